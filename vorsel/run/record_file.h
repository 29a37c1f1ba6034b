// Where a run record may be written, and its file: only a plain file on a fixed disk, opened
// safely for appending, and held to its cap.
#pragma once

#include "record_line.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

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
// replaced, the record is then past the cap, and this run writes to it no more.
constexpr char kRecordFullText[] = "record full: it reached 1048576 bytes, and nothing more is written to it";
constexpr DWORD kRunLogCapBytes = FirstNumber(kRecordFullText);
// The most a run writes: it has fewer lines than this (62 where every probe reads all it can),
// none longer than the longest. A record found with less room than this before the cap is
// started anew, so that the latest run is always there whole; only runs that write at the same
// time can still meet the cap.
const DWORD kRunLines = 64;
const DWORD kRunRoomBytes = kRunLines * kRunLogLineChars;
static_assert(kRunRoomBytes < kRunLogCapBytes, "a run fits an empty record");

// How a run holds its record: readable and writable by others meanwhile, never deletable by them.
const DWORD kRecordShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens the file named by VORSEL_LOG for appending. The record runs as whoever runs the program,
// often SYSTEM, so it goes only to a plain file on a fixed disk, named by a full path whose
// folders exist and are no junctions, links or mount points, held from their check until the
// file is open, and opened in the held folder by its own name, with WoW64's redirection off
// meanwhile; the path is read and used in UTF-16 throughout, so that it names the same file in
// every code page. A device, a network path, a folder, a link, a file with more than one name, a
// folder held open for deletion, or a file that Windows names otherwise once open is refused,
// and nothing is created or written. False then, and when the variable is unset or empty or the
// open fails. `mayStartAnew`: this run holds the run lock, so no other run is writing and a
// record too near its cap may be started anew; without it the record is only appended to.
bool OpenRecordFile(bool mayStartAnew);
// What the record held when this run's open started it anew (RecordBytes' cap less a run's room
// was passed), 0 when it did not.
std::uint64_t RecordDroppedBytes();

// The record's file at `path` (its text checked already, `length` characters),
// opened for appending, or made, under the rules above; *size: what it holds. RedirectionGuard is
// asked for first. INVALID_HANDLE_VALUE when it is refused or the open fails.
HANDLE OpenRecordForAppending(const WCHAR* path, size_t length, std::uint64_t* size);

// How an open of a record to read ended.
enum class RecordOpenResult {
    Opened,
    NotAPlainPath, // the text alone is refused
    NotThere,      // no such file, folder or drive
    NotAFile,      // a folder or a device
    Refused,       // where no run writes a record: a link, a junction, not a fixed disk, ...
    CannotOpen,    // the open itself failed; the error is its NTSTATUS
};
// Opens the record at `path` (UTF-16, not terminated; `length` characters) to read it, under every
// rule that decides where a run may write one, sharing reading, writing and deletion so that no
// run is ever kept from it; the folders are released before it returns. INVALID_HANDLE_VALUE,
// *result and *error (a system error code, or the open's NTSTATUS) when it is not opened.
HANDLE OpenRecordToRead(const WCHAR* path, size_t length, RecordOpenResult* result, DWORD* error);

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
