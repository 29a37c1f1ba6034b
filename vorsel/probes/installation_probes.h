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
const DWORD kBitnessDataBytes = 32;
// "SOFTWARE\Microsoft\Office\<name>\Outlook" and its terminator, at most.
const DWORD kOutlookKeyChars = 25 + 1 + (kSubkeyNameChars - 1) + 8 + 1;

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
    LONG bitnessStatus = kStepNotReached;
    DWORD bitnessType = 0;
    DWORD bitnessSize = 0;                               // as the query reported it
    BYTE bitness[kBitnessDataBytes] = {};                // the bytes returned, on success
};

// The view of 32-bit programs is this program's own, and on 32-bit Windows the only one.
enum class OutlookView { None, Bits32, Bits64 };

struct OutlookTrace {
    OutlookReading first;                 // the program's own view, that of 32-bit programs
    LONG wow64Status = kStepNotReached;   // IsWow64Process, asked only when the first found no Bitness
    BOOL wow64 = FALSE;
    OutlookReading second;                // the 64-bit view, read only on 64-bit Windows
    OutlookView answered = OutlookView::None; // the view whose Bitness gave the answer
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
// Office and Windows is 64-bit, the 64-bit view, where a 64-bit Office keeps its keys.
bool IsOutlook64Bit(OutlookTrace* trace = nullptr) noexcept;
bool IsComponentInstalled(const char* subKeyPath, ComponentTrace* trace = nullptr) noexcept;
