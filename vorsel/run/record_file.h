// Where a run record may be written, and its file: only a plain file on a fixed disk, opened
// safely for appending, and held to its cap.
#pragma once

#include "record_line.h"

#include <windows.h>

const WCHAR kRunLogVariable[] = L"VORSEL_LOG";

// The paths the program reads into its own buffers (the record's, the program's, its folder)
// have at most this many characters with their terminator.
const DWORD kPathChars = 1024;

// The first number in a text, so that the cap is written in one place.
inline constexpr DWORD FirstNumber(const char* text)
{
    while (*text < '0' || *text > '9')
        ++text;
    DWORD number = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        number = number * 10 + static_cast<DWORD>(*text - '0');
    return number;
}

// The record grows to the size this text names. The line that would pass it is replaced by the
// record-full line: this text, blanks, CR LF, as long as the longest line. Whatever line it
// replaced, the record is then past the cap, and no run writes to it again.
constexpr char kRecordFullText[] = "record full: it reached 1048576 bytes, and nothing more is written to it";
constexpr DWORD kRunLogCapBytes = FirstNumber(kRecordFullText);

// Opens the file named by VORSEL_LOG for appending. The record runs as whoever runs the program,
// often SYSTEM, so it goes only to a plain file on a fixed disk, named by a full path whose
// folders exist and are no junctions, links or mount points, held from their check until the
// file is open, and opened in the held folder by its own name, with WoW64's redirection off
// meanwhile; the path is read and used in UTF-16 throughout, so that it names the same file in
// every code page. A device, a network path, a folder, a link, a file with more than one name, a
// folder held open for deletion, or a file that Windows names otherwise once open is refused,
// and nothing is created or written. False then, and when the variable is unset or empty or the
// open fails.
bool OpenRecordFile();
// Whether UAC virtualization was on when the record opened: it is off while the file opens, so
// that nothing goes to a VirtualStore, and on again for the run; `error` is turning it on
// again's, 0 when that worked.
struct RecordVirtualization {
    bool wasOn = false;
    DWORD error = 0;
};
RecordVirtualization RecordOpenVirtualization();
// Whether lines still go to the record: it is open, no write has failed, it is not past the cap.
bool RecordWritable();
// Appends one line, or in its place the record-full line where it would pass the cap.
void AppendToRecord(const char* line, DWORD length);
void CloseRecordFile();
