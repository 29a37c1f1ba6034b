// The record as a run writes it: opened where VORSEL_LOG names it, started anew where a run might
// not fit, appended to up to its cap.
#include "record_writer.h"

#include "record/late_bound.h"
#include "record/record_path.h"
#include "virtualization.h"

#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

HANDLE RecordFile = INVALID_HANDLE_VALUE;
bool RecordFailed = false;
// The record's size as this run knows it: what it found plus what it wrote, or past the cap.
DWORD RecordBytes = 0;
// What the record held when this run started it anew; 0 when it did not.
std::uint64_t DroppedBytes = 0;

RecordVirtualization Virtualization;

// Whether this run holds the run lock, and may start a record anew: no other run writes to it.
bool MayStartAnew = false;

// A run's first line, in a record that a run started or started anew.
const char* const kRecordBeginnings[] = {"run vorsel ", "record restarted: "};

// Whether the file begins as a record does. A file that does not (an installer's log named by
// mistake, the product's own) is never emptied: it is appended to up to the cap, as before.
bool BeginsAsARecord(HANDLE file)
{
    char first[32] = {};
    OVERLAPPED start{}; // from its first byte, whatever the handle's position
    DWORD read = 0;
    if (ReadFile(file, first, sizeof first, &read, &start) == FALSE)
        return false;
    return std::any_of(std::begin(kRecordBeginnings), std::end(kRecordBeginnings), [&](const char* beginning) {
        const size_t length = std::strlen(beginning);
        return read >= length && std::memcmp(first, beginning, length) == 0;
    });
}

// A record with no room left for a whole run is started anew, so that the latest run is always
// written whole: emptied through a second open of its own checked handle, so that no name is
// walked again, while the open's window still stands. Where that open or the call is refused, the
// record stays as it is, and the run writes what fits before the cap.
void StartAnewIfFull(HANDLE file, std::uint64_t held)
{
    if (!MayStartAnew || held <= kRunLogCapBytes - kRunRoomBytes)
        return;
    const auto reopen = LateBound<decltype(&ReOpenFile)>("kernel32.dll", "ReOpenFile");
    const auto setInformation = LateBound<decltype(&NtSetInformationFile)>("ntdll.dll", "NtSetInformationFile");
    if (reopen == nullptr || setInformation == nullptr)
        return;
    HANDLE writer = reopen(file, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE, kRecordShare, 0);
    if (writer == INVALID_HANDLE_VALUE)
        return;
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER end{}; // FILE_END_OF_FILE_INFORMATION: the new end, 0
    if (SameFileReopened(file, writer) && BeginsAsARecord(writer) &&
        NT_SUCCESS(setInformation(writer, &status, &end, sizeof end, FileEndOfFileInformation)))
        DroppedBytes = held;
    CloseHandle(writer);
}

// After a failed write the record is broken anyway; no more attempts.
void Write(const char* data, DWORD length)
{
    DWORD written = 0;
    if (WriteFile(RecordFile, data, length, &written, nullptr) == FALSE || written != length)
        RecordFailed = true;
    RecordBytes += length;
}

// The run sees what it would see without the record: virtualized, if it was.
void VirtualizationBackOn(HANDLE token)
{
    Virtualization = RecordVirtualization{};
    Virtualization.wasOn = token != nullptr;
    Virtualization.error = VirtualizationOn(token);
}

// The record's path as the variable holds it, in UTF-16, as Windows names files: never made ANSI,
// so no code page can give a look-alike ("L" for "Ł") or split a two-byte character. 0: unset,
// empty, or too long to hold whole.
DWORD ReadRecordPath(WCHAR (&path)[kPathChars])
{
    const DWORD chars = GetEnvironmentVariableW(kRunLogVariable, path, kPathChars);
    return chars < kPathChars ? chars : 0;
}

} // namespace

bool OpenRecordFile(bool mayStartAnew)
{
    WCHAR path[kPathChars];
    DroppedBytes = 0;
    // A path that does not fit is not cut short and opened elsewhere.
    const DWORD length = ReadRecordPath(path);
    if (length == 0 || !IsPlainFullPath(path, length))
        return false;
    HANDLE virtualized = nullptr;
    if (!VirtualizationOff(&virtualized))
        return false;
    std::uint64_t size = 0;
    MayStartAnew = mayStartAnew;
    RecordFile = OpenRecordForAppending(path, length, &size, StartAnewIfFull);
    VirtualizationBackOn(virtualized);
    RecordBytes = DroppedBytes != 0        ? 0
                  : size > kRunLogCapBytes ? kRunLogCapBytes + 1
                                           : static_cast<DWORD>(size);
    RecordFailed = false;
    return RecordFile != INVALID_HANDLE_VALUE;
}

std::uint64_t RecordDroppedBytes()
{
    return DroppedBytes;
}

RecordVirtualization RecordOpenVirtualization()
{
    return Virtualization;
}

bool RecordWritable()
{
    return RecordFile != INVALID_HANDLE_VALUE && !RecordFailed && RecordBytes <= kRunLogCapBytes;
}

void AppendToRecord(const char* line, DWORD length)
{
    if (!RecordWritable())
        return;
    if (RecordBytes + length <= kRunLogCapBytes) {
        Write(line, length);
        return;
    }
    static char full[kRunLogLineChars];
    std::memset(full, ' ', sizeof full);
    std::memcpy(full, kRecordFullText, sizeof kRecordFullText - 1);
    full[sizeof full - 2] = '\r';
    full[sizeof full - 1] = '\n';
    Write(full, sizeof full);
}

void CloseRecordFile()
{
    if (RecordFile != INVALID_HANDLE_VALUE)
        CloseHandle(RecordFile);
    RecordFile = INVALID_HANDLE_VALUE;
}
