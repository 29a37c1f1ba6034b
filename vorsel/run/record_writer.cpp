// The record as a run writes it: opened where VORSEL_LOG names it, started anew where a run might
// not fit, appended to up to its cap.
#include "record_writer.h"

#include "record/late_bound.h"
#include "record/record_path.h"
#include "virtualization.h"

#include <winternl.h>

#include <cstdint>
#include <cstring>

namespace {

HANDLE RecordFile = INVALID_HANDLE_VALUE;
bool RecordFailed = false;
// The record's size as this run knows it: what it found plus what it wrote, or past the cap.
DWORD RecordBytes = 0;
// What the record held when this run started it anew; 0 when it did not.
std::uint64_t DroppedBytes = 0;

RecordVirtualization Virtualization;

// A record with no room left for a whole run is started anew, so that the latest run is always
// written whole: emptied through a second open of its own checked handle, so that no name is
// walked again. Where that open or the call is refused, the record stays as it is, and the run
// writes what fits before the cap.
void StartAnew(HANDLE file, std::uint64_t held)
{
    const auto reopen = LateBound<decltype(&ReOpenFile)>("kernel32.dll", "ReOpenFile");
    const auto setInformation = LateBound<decltype(&NtSetInformationFile)>("ntdll.dll", "NtSetInformationFile");
    if (reopen == nullptr || setInformation == nullptr)
        return;
    HANDLE writer = reopen(file, FILE_WRITE_DATA | SYNCHRONIZE, kRecordShare, 0);
    if (writer == INVALID_HANDLE_VALUE)
        return;
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER end{}; // FILE_END_OF_FILE_INFORMATION: the new end, 0
    if (NT_SUCCESS(setInformation(writer, &status, &end, sizeof end, FileEndOfFileInformation))) {
        DroppedBytes = held;
        RecordBytes = 0;
    }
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
    RecordFile = OpenRecordForAppending(path, length, &size);
    VirtualizationBackOn(virtualized);
    RecordBytes = size > kRunLogCapBytes ? kRunLogCapBytes + 1 : static_cast<DWORD>(size);
    if (mayStartAnew && RecordFile != INVALID_HANDLE_VALUE && RecordBytes > kRunLogCapBytes - kRunRoomBytes)
        StartAnew(RecordFile, size);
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
