// Read-only registry probes: which Outlook build the newest Office has, and which product
// components are marked installed. Any failure on the way is the answer false.
#pragma once

#include <windows.h>

struct OfficeVersion {
    int major = 0;
    int minor = 0;
};

// Reads an Office version subkey name the way "%d.%d" would, except that numbers outside
// the int range saturate instead of being undefined. What is not read stays 0.
OfficeVersion ParseOfficeVersion(const char* name) noexcept;

// What a probe saw on the way to its answer, for whoever wants to show it. The probes fill it
// in as they go and make no call for it; the fields of a step never reached keep their presets.
const LONG kStepNotReached = -1;

// A subkey name of up to 31 characters and its terminator; longer names end the scan.
const DWORD kSubkeyNameChars = 32;
// "Bitness" and Click-to-Run's "Platform" are read into this many bytes; larger data is no answer.
const DWORD kBitnessDataBytes = 32;
// "SOFTWARE\Microsoft\Office\<name>\Outlook" and its terminator, at most.
const DWORD kOutlookKeyChars = 25 + 1 + (kSubkeyNameChars - 1) + 8 + 1;

// One query of a value that says whether something is 64-bit.
struct X64Value {
    LONG status = kStepNotReached;
    DWORD type = 0;
    DWORD size = 0;                          // as the query reported it
    BYTE data[kBitnessDataBytes] = {};       // the bytes returned, on success
};

// One reading of Office's keys in one registry view.
struct OutlookReading {
    LONG officeStatus = kStepNotReached;
    int subkeys = 0;                                     // names enumerated
    char (*names)[kSubkeyNameChars] = nullptr;           // where the first nameRoom of them go, if
    int nameRoom = 0;                                    // the trace's owner wants them
    LONG scanEndStatus = kStepNotReached;                // the call that ended the scan
    char chosen[kSubkeyNameChars] = "";                  // the newest version's name, if any
    char outlookKey[kOutlookKeyChars] = "";              // its Outlook key, as opened
    LONG outlookStatus = kStepNotReached;
    X64Value bitness;
};

// Where Click-to-Run keeps its "Platform", in the 64-bit view.
const char kClickToRunKeyPath[] = "SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration";

// What gave the answer: the "Bitness" of the view of 32-bit programs (the program's own, and on
// 32-bit Windows the only one), that of the 64-bit view, or Click-to-Run's "Platform".
enum class OutlookSource { None, Bits32, Bits64, ClickToRun };

struct OutlookTrace {
    OutlookReading first;                 // the program's own view, that of 32-bit programs
    LONG wow64Status = kStepNotReached;   // IsWow64Process, asked only when the first found no Bitness
    BOOL wow64 = FALSE;
    OutlookReading second;                // the 64-bit view, read only on 64-bit Windows
    LONG clickToRunStatus = kStepNotReached; // its key; read only where the 64-bit view had no Bitness
    X64Value platform;
    OutlookSource answered = OutlookSource::None;
};

const DWORD kInstalledDataBytes = 4;

struct ComponentTrace {
    LONG openStatus = kStepNotReached;
    LONG queryStatus = kStepNotReached;
    DWORD type = 0;
    DWORD size = 0;                          // as the query reported it
    BYTE data[kInstalledDataBytes] = {};     // the bytes returned, on success
};

// Reads the program's own registry view first; only when that has no "Bitness" for the newest
// Office and Windows is 64-bit, the 64-bit view, where a 64-bit Office keeps its keys; and only
// when that has none either, Click-to-Run's "Platform", the bitness of all the Office it installs.
bool IsOutlook64Bit(OutlookTrace* trace = nullptr) noexcept;
bool IsComponentInstalled(const char* subKeyPath, ComponentTrace* trace = nullptr) noexcept;
