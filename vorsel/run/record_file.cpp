#include "record_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

HANDLE RecordFile = INVALID_HANDLE_VALUE;
bool RecordFailed = false;
// The record's size as this run knows it: what it found plus what it wrote, or past the cap.
DWORD RecordBytes = 0;

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool SameText(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (x != b[i])
            return false;
    }
    return b[length] == '\0';
}

// Names that Windows opens as a device in any folder and with any extension: the part before
// the first full stop, without trailing blanks, is what it compares.
bool IsDeviceName(const char* part, size_t length)
{
    size_t base = 0;
    while (base < length && part[base] != '.')
        ++base;
    while (base > 0 && part[base - 1] == ' ')
        --base;
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::any_of(std::begin(kNames), std::end(kNames), [&](const char* name) { return SameText(part, name, base); }))
        return true;
    if (base != 4 || !(SameText(part, "COM", 3) || SameText(part, "LPT", 3)))
        return false;
    // COM0 to COM9, and COM with a superscript 1, 2 or 3 in the ANSI code page; likewise LPT.
    const unsigned char digit = static_cast<unsigned char>(part[3]);
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// "X:\folder\file": a drive letter and plain parts. No network or device namespace (\\...),
// no relative or drive-relative path, no "." or "..", no part that Windows would trim (a
// trailing full stop or blank), no stream (":"), no wildcard, no device name.
bool IsPlainFullPath(const char* path, size_t length)
{
    if (length < 4 || !IsLetter(path[0]) || path[1] != ':' || path[2] != '\\')
        return false;
    size_t start = 3;
    for (size_t i = 3; i <= length; ++i) {
        if (i < length && path[i] != '\\') {
            const unsigned char c = static_cast<unsigned char>(path[i]);
            if (c < 0x20 || std::strchr("/:*?\"<>|", c) != nullptr)
                return false;
            continue;
        }
        const char* part = path + start;
        const size_t size = i - start;
        if (size == 0 || part[size - 1] == '.' || part[size - 1] == ' ' || IsDeviceName(part, size))
            return false;
        start = i + 1;
    }
    return true;
}

bool IsPlainFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The folders on the way, held from their check until the record is open and checked. A folder
// held open without delete sharing cannot be renamed, deleted or replaced by a junction, which
// would send the record, written with the program's rights, elsewhere. The hold lists the
// folder: an open that asks for attributes alone takes no part in sharing, and so would neither
// keep the folder in place nor be refused where someone holds it open for deletion.
const size_t kMostFolders = kPathChars / 2; // "X:\a\b\...": a folder takes two characters at least
HANDLE HeldFolders[kMostFolders];
size_t HeldCount = 0;

void ReleaseFolders()
{
    while (HeldCount > 0)
        CloseHandle(HeldFolders[--HeldCount]);
}

// Each folder from the drive's root down: held, then found a plain folder by its handle and by
// its name (Wine shows a junction's reparse attribute by name only). False at the first that is
// not; what is held stays held for ReleaseFolders.
bool HoldFolders(char* path, size_t length)
{
    for (size_t i = 3; i < length; ++i) {
        if (path[i] != '\\')
            continue;
        path[i] = '\0';
        HANDLE folder = CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD byName = INVALID_FILE_ATTRIBUTES;
        if (folder != INVALID_HANDLE_VALUE) {
            HeldFolders[HeldCount++] = folder;
            byName = GetFileAttributesA(path);
        }
        path[i] = '\\';
        BY_HANDLE_FILE_INFORMATION info{};
        if (folder == INVALID_HANDLE_VALUE || GetFileInformationByHandle(folder, &info) == FALSE ||
            !IsPlainFolder(info.dwFileAttributes) || !IsPlainFolder(byName))
            return false;
    }
    return true;
}

// The record's file, opened for appending in folders that HoldFolders holds; INVALID_HANDLE_VALUE
// when it is refused.
HANDLE OpenFile(char* path, size_t length)
{
    const char root[] = {path[0], ':', '\\', '\0'};
    if (GetDriveTypeA(root) != DRIVE_FIXED || !HoldFolders(path, length))
        return INVALID_HANDLE_VALUE;

    // A missing file is made, and then only where none has appeared since; an existing one must
    // be a plain file.
    DWORD disposition = OPEN_EXISTING;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return INVALID_HANDLE_VALUE;
        disposition = CREATE_NEW;
    } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return INVALID_HANDLE_VALUE;
    }
    // Appended to, never truncated; readable and writable by others meanwhile. Not inheritable,
    // so no child holds it open. Should the name have become a link since the check, the link
    // itself is opened, and refused below.
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    // What was opened: a file on disk with this one name. A hard link would let the record be
    // appended to a file that lives elsewhere.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == FALSE ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    const bool large = info.nFileSizeHigh != 0 || info.nFileSizeLow > kRunLogCapBytes;
    RecordBytes = large ? kRunLogCapBytes + 1 : info.nFileSizeLow;
    return file;
}

// After a failed write the record is broken anyway; no more attempts.
void Write(const char* data, DWORD length)
{
    DWORD written = 0;
    if (WriteFile(RecordFile, data, length, &written, nullptr) == FALSE || written != length)
        RecordFailed = true;
    RecordBytes += length;
}

} // namespace

bool OpenRecordFile()
{
    char path[kPathChars];
    // 0: unset or empty. A path that does not fit is not cut short and opened elsewhere.
    const DWORD length = GetEnvironmentVariableA(kRunLogVariable, path, kPathChars);
    if (length == 0 || length >= kPathChars || !IsPlainFullPath(path, length))
        return false;
    RecordFile = OpenFile(path, length);
    // Once open and checked, the file is the record wherever its folders go.
    ReleaseFolders();
    RecordFailed = false;
    return RecordFile != INVALID_HANDLE_VALUE;
}

bool RecordWritable()
{
    return RecordFile != INVALID_HANDLE_VALUE && !RecordFailed;
}

void AppendToRecord(const char* line, DWORD length)
{
    if (!RecordWritable())
        return;
    if (RecordBytes + length <= kRunLogCapBytes) {
        Write(line, length);
        return;
    }
    // Only the run that reaches the cap says so; the record is past it for every later one.
    if (RecordBytes <= kRunLogCapBytes)
        Write(kRecordFullLine, sizeof kRecordFullLine - 1);
    RecordFailed = true;
}

void CloseRecordFile()
{
    if (RecordFile != INVALID_HANDLE_VALUE)
        CloseHandle(RecordFile);
    RecordFile = INVALID_HANDLE_VALUE;
}
