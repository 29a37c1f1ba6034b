// Where a run record may be written, and its file: only a plain file on a fixed disk, opened
// safely for appending, and held to its cap.
#pragma once

#include <windows.h>

const char kRunLogVariable[] = "VORSEL_LOG";

// The paths the program reads into its own buffers (the record's, the program's, its folder)
// have at most this many characters with their terminator.
const DWORD kPathChars = 1024;

// The record grows to the size this line names; the line that would pass it is replaced by this
// one, written once, and nothing is written after that, in this run or a later one.
constexpr char kRecordFullLine[] = "record full: it reached 1048576 bytes, and nothing more is written to it\r\n";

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
constexpr DWORD kRunLogCapBytes = FirstNumber(kRecordFullLine);

// Opens the file named by VORSEL_LOG for appending. The record runs as whoever runs the program,
// often SYSTEM, so it goes only to a plain file on a fixed disk, named by a full path whose
// folders exist and are no junctions, links or mount points, held from their check until the
// file is open; a device, a network path, a folder, a link, a file with more than one name or a
// folder held open for deletion is refused, and nothing is created or written. False then, and
// when the variable is unset or empty or the open fails.
bool OpenRecordFile();
// Whether lines still go to the record: it is open, no write has failed, it is not full.
bool RecordWritable();
// Appends one line, or in its place the record-full line where it would pass the cap.
void AppendToRecord(const char* line, DWORD length);
void CloseRecordFile();
