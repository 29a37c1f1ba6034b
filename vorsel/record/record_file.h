// Where a run record may be, and its file: only a plain file on a fixed disk, opened safely, by a
// run to append to it and by a reader to read it; and the cap both hold it to.
#pragma once

#include "record_line.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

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

// What a run does to its record while the open's window still stands (the folders held, WoW64's
// redirection off), right after the file is open and checked: `size` is what it holds.
typedef void (*WhileOpen)(HANDLE file, std::uint64_t size);

// The record's file at `path` (its text checked already, `length` characters),
// opened for appending, or made, under the rules above; *size: what it holds. RedirectionGuard is
// asked for first. INVALID_HANDLE_VALUE when it is refused or the open fails.
HANDLE OpenRecordForAppending(const WCHAR* path, size_t length, std::uint64_t* size, WhileOpen whileOpen);

// Whether `reopened`, a new open of the file `checked` has open (through ReOpenFile), is that same
// file with its one name: Windows reopens the file by its handle, but Wine looks its name up again,
// which may lead elsewhere once it was renamed.
bool SameFileReopened(HANDLE checked, HANDLE reopened);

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
