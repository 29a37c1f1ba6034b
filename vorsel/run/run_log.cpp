#include "run_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

const char kProgramVersion[] = VORSEL_VERSION;
const DWORD kPathChars = 1024;

HANDLE LogFile = INVALID_HANDLE_VALUE;
bool LogFailed = false;
// The record's size as this run knows it: what it found plus what it wrote, or past the cap.
DWORD RecordBytes = 0;

// The line being built: up to kRunLogLineChars with its line end. A line that would be longer
// is cut back to the last piece that leaves room for the cut mark.
const size_t kLineText = kRunLogLineChars - 2;
const size_t kCutRoom = kLineText - (sizeof kCutMark - 1);
char Line[kRunLogLineChars];
size_t LineLength = 0;
size_t LineCutPoint = 0;
bool LineCut = false;

bool Logging()
{
    return LogFile != INVALID_HANDLE_VALUE && !LogFailed;
}

// A piece goes in whole or not at all, so that an escape is never split: one that would not
// fit ends the line at the last cut point.
bool Fits(size_t length)
{
    if (LineCut)
        return false;
    if (LineLength + length <= kLineText)
        return true;
    LineLength = LineCutPoint;
    LineCut = true;
    return false;
}

void Grow(size_t length)
{
    LineLength += length;
    if (LineLength <= kCutRoom)
        LineCutPoint = LineLength;
}

void Put(const char* piece, size_t length)
{
    if (Fits(length)) {
        std::memcpy(Line + LineLength, piece, length);
        Grow(length);
    }
}

void Put(const char* text)
{
    Put(text, std::strlen(text));
}

// Numbers and times are formatted by the C runtime straight into the line, bounded by the room
// left. msvcrt's _vsnprintf returns -1 when the text does not fit, and writes no terminator when
// it just fits: only the length counts, and what it wrote past the line's end is never sent.
__attribute__((format(printf, 1, 2))) void PutFormat(const char* format, ...)
{
    if (LineCut)
        return;
    const size_t room = kLineText - LineLength;
    va_list arguments;
    va_start(arguments, format);
    const int length = _vsnprintf(Line + LineLength, room, format, arguments);
    va_end(arguments);
    const size_t size = length < 0 ? room + 1 : static_cast<size_t>(length);
    if (Fits(size))
        Grow(size);
}

// Data from the registry and the file system is untrusted: quoted, with every byte outside
// printable ASCII (and the quote and backslash themselves) escaped, so that it can never end
// the line or pass for an event.
void PutQuoted(const BYTE* data, size_t size)
{
    Put("\"");
    for (size_t i = 0; i < size; ++i) {
        const BYTE byte = data[i];
        if (byte == '"' || byte == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(byte)};
            Put(escaped, 2);
        } else if (byte >= 0x20 && byte < 0x7F) {
            const char plain = static_cast<char>(byte);
            Put(&plain, 1);
        } else {
            PutFormat("\\x%02x", static_cast<unsigned>(byte));
        }
    }
    Put("\"");
}

void PutQuoted(const char* text)
{
    PutQuoted(reinterpret_cast<const BYTE*>(text), std::strlen(text));
}

// A system error code; registry calls return theirs as a LONG.
void PutError(DWORD code)
{
    PutFormat(" error %u", static_cast<unsigned>(code));
}

// A key open: " opened", or " error N".
void PutStatus(LONG status)
{
    if (status == ERROR_SUCCESS)
        Put(" opened");
    else
        PutError(status);
}

// A value query: on success the type and size it reported and the bytes it returned, else its
// error (what type and size then hold means nothing, but for data too large to read).
void PutQuery(LONG status, DWORD type, DWORD size, const BYTE* data, DWORD room)
{
    if (status == ERROR_SUCCESS) {
        PutFormat(" type %u size %u data ", static_cast<unsigned>(type), static_cast<unsigned>(size));
        PutQuoted(data, size < room ? size : room);
        return;
    }
    PutError(status);
    if (status == ERROR_FILE_NOT_FOUND) {
        Put(" (no such value)");
    } else if (status == static_cast<LONG>(ERROR_MORE_DATA)) {
        PutFormat(" (it holds %u bytes, more than %u)", static_cast<unsigned>(size), static_cast<unsigned>(room));
    }
}

void StartLine(const char* event)
{
    LineLength = 0;
    LineCutPoint = 0;
    LineCut = false;
    Put(event);
}

// After a failed write the record is broken anyway; no more attempts.
void Write(const char* data, DWORD length)
{
    DWORD written = 0;
    if (WriteFile(LogFile, data, length, &written, nullptr) == FALSE || written != length)
        LogFailed = true;
    RecordBytes += length;
}

void EndLine()
{
    if (!Logging())
        return;
    if (LineCut) {
        std::memcpy(Line + LineLength, kCutMark, sizeof kCutMark - 1);
        LineLength += sizeof kCutMark - 1;
    }
    Line[LineLength++] = '\r';
    Line[LineLength++] = '\n';
    const DWORD length = static_cast<DWORD>(LineLength);
    if (RecordBytes + length <= kRunLogCapBytes) {
        Write(Line, length);
        return;
    }
    // Only the run that reaches the cap says so; the record is past it for every later one.
    if (RecordBytes <= kRunLogCapBytes)
        Write(kRecordFullLine, sizeof kRecordFullLine - 1);
    LogFailed = true;
}

const char* LastPart(const char* path)
{
    const char* last = std::strrchr(path, '\\');
    return last != nullptr ? last + 1 : path;
}

// A path that a GetXxxA call put into a kPathChars buffer: 0 is failure, and the buffer's size
// or more means the path did not fit.
void LogPath(const char* event, const char* path, DWORD length)
{
    StartLine(event);
    if (length == 0 || length >= kPathChars)
        Put("unknown");
    else
        PutQuoted(reinterpret_cast<const BYTE*>(path), length);
    EndLine();
}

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

} // namespace

namespace {

// The record's file, opened for appending in folders that HoldFolders holds; INVALID_HANDLE_VALUE
// when it is refused.
HANDLE OpenRecordFile(char* path, size_t length)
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

} // namespace

bool OpenRunLog()
{
    char path[kPathChars];
    // 0: unset or empty. A path that does not fit is not cut short and opened elsewhere.
    const DWORD length = GetEnvironmentVariableA(kRunLogVariable, path, kPathChars);
    if (length == 0 || length >= kPathChars || !IsPlainFullPath(path, length))
        return false;
    LogFile = OpenRecordFile(path, length);
    // Once open and checked, the file is the record wherever its folders go.
    ReleaseFolders();
    LogFailed = false;
    return LogFile != INVALID_HANDLE_VALUE;
}

void CloseRunLog()
{
    if (LogFile != INVALID_HANDLE_VALUE)
        CloseHandle(LogFile);
    LogFile = INVALID_HANDLE_VALUE;
}

void LogRunStart()
{
    if (!Logging())
        return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    StartLine("run vorsel ");
    Put(kProgramVersion);
    PutFormat(", %u-%02u-%02u %02u:%02u:%02u local time", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
    EndLine();

    // The usual cause of a failed registration is a process without administrative rights.
    StartLine("process elevated ");
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
        Put("unknown, OpenProcessToken");
        PutError(GetLastError());
    } else {
        TOKEN_ELEVATION elevation{};
        DWORD returned = 0;
        // Before Windows Vista there is no elevation to ask for: the call fails.
        if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned) == FALSE) {
            Put("unknown, GetTokenInformation");
            PutError(GetLastError());
        } else {
            Put(elevation.TokenIsElevated != 0 ? "yes" : "no");
        }
        CloseHandle(token);
    }
    EndLine();

    StartLine("process wow64 ");
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) == FALSE) {
        Put("unknown, IsWow64Process");
        PutError(GetLastError());
    } else {
        Put(wow64 != FALSE ? "yes: a 32-bit program on 64-bit Windows" : "no: 32-bit Windows");
    }
    EndLine();

    StartLine("process code page ");
    PutFormat("%u: the ANSI code page, in which the bytes of quoted text are", GetACP());
    EndLine();

    char path[kPathChars];
    LogPath("program ", path, GetModuleFileNameA(nullptr, path, kPathChars));
    LogPath("directory ", path, GetCurrentDirectoryA(kPathChars, path));
}

namespace {

char ListedNames[2][kListedSubkeys][kSubkeyNameChars];

} // namespace

void PrepareOutlookTrace(OutlookTrace* trace)
{
    if (!Logging())
        return;
    trace->first.names = ListedNames[0];
    trace->second.names = ListedNames[1];
    trace->first.nameRoom = trace->second.nameRoom = kListedSubkeys;
}

namespace {

void PutX64Value(const X64Value& value)
{
    PutQuery(value.status, value.type, value.size, value.data, sizeof value.data);
}

// One view's reading, each line behind `view` ("" for the program's own view).
void LogOutlookReading(const char* view, const OutlookReading& seen)
{
    StartLine(view);
    Put("office key");
    PutStatus(seen.officeStatus);
    EndLine();
    if (seen.officeStatus == ERROR_SUCCESS) {
        const int listed = seen.subkeys < seen.nameRoom ? seen.subkeys : seen.nameRoom;
        for (int i = 0; i < listed; ++i) {
            StartLine(view);
            Put("office subkey ");
            PutQuoted(seen.names[i]);
            EndLine();
        }
        StartLine(view);
        PutFormat("office subkeys %d seen, %d more not listed; the scan ended with code %u", seen.subkeys,
                  seen.subkeys - listed, static_cast<unsigned>(seen.scanEndStatus));
        EndLine();
        StartLine(view);
        Put("office newest ");
        if (seen.chosen[0] == '\0')
            Put("none");
        else
            PutQuoted(seen.chosen);
        EndLine();
    }
    if (seen.outlookStatus != kStepNotReached) {
        StartLine(view);
        Put("outlook key ");
        PutQuoted(seen.outlookKey);
        PutStatus(seen.outlookStatus);
        EndLine();
    }
    if (seen.bitness.status != kStepNotReached) {
        StartLine(view);
        Put("outlook Bitness");
        PutX64Value(seen.bitness);
        EndLine();
    }
}

} // namespace

void LogOutlookProbe(const OutlookTrace& trace, bool answer)
{
    if (!Logging())
        return;
    LogOutlookReading("", trace.first);
    if (trace.wow64Status != kStepNotReached) {
        StartLine("windows 64-bit ");
        if (trace.wow64Status != ERROR_SUCCESS) {
            Put("unknown, IsWow64Process");
            PutError(trace.wow64Status);
            Put(": the 64-bit view is not read");
        } else if (trace.wow64 != FALSE) {
            Put("yes: the 32-bit view has no Bitness, the 64-bit view is read");
        } else {
            Put("no: one registry view");
        }
        EndLine();
    }
    if (trace.second.officeStatus != kStepNotReached)
        LogOutlookReading("64-bit view: ", trace.second);
    if (trace.clickToRunStatus != kStepNotReached) {
        StartLine("64-bit view: click-to-run key ");
        PutQuoted(kClickToRunKeyPath);
        PutStatus(trace.clickToRunStatus);
        EndLine();
    }
    if (trace.platform.status != kStepNotReached) {
        StartLine("64-bit view: click-to-run Platform");
        PutX64Value(trace.platform);
        EndLine();
    }
    StartLine("outlook 64-bit ");
    Put(answer ? "yes" : "no");
    switch (trace.answered) {
    case OutlookSource::Bits32:
        Put(", answered by the 32-bit view");
        break;
    case OutlookSource::Bits64:
        Put(", answered by the 64-bit view");
        break;
    case OutlookSource::ClickToRun:
        Put(", answered by Click-to-Run's Platform");
        break;
    case OutlookSource::None:
        Put(trace.clickToRunStatus != kStepNotReached ? ", no Bitness or Platform read" : ", no Bitness read");
        break;
    }
    EndLine();
}

void LogComponentProbe(const char* profileKey, const ComponentTrace& trace, bool answer)
{
    if (!Logging())
        return;
    StartLine("component ");
    PutQuoted(LastPart(profileKey));
    Put(" key");
    PutStatus(trace.openStatus);
    if (trace.queryStatus != kStepNotReached) {
        Put(", installed");
        PutQuery(trace.queryStatus, trace.type, trace.size, trace.data, sizeof trace.data);
    }
    Put(answer ? "; installed yes" : "; installed no");
    EndLine();
}

namespace {

// regsvr32's documented exit codes.
const char* const kRegsvr32Codes[] = {
    "regsvr32: done",
    "regsvr32: bad arguments",
    "regsvr32: OLE could not be started",
    "regsvr32: the DLL could not be loaded",
    "regsvr32: the DLL lacks the entry point",
    "regsvr32: the DLL's registration call failed",
};

// The step and error of a command that did not run to its end, or its exit code.
void PutCommandOutcome(const CommandOutcome& outcome)
{
    if (outcome.failedStep != nullptr) {
        Put(" failed at ");
        Put(outcome.failedStep);
        Put(",");
        PutError(outcome.code);
        return;
    }
    PutFormat(" exit code %u", static_cast<unsigned>(outcome.code));
}

bool AddinFileGone(const AddinOutcome& addin)
{
    return addin.result == AddinResult::Deleted || addin.result == AddinResult::Absent;
}

void PutAddinOutcome(const AddinOutcome& addin)
{
    switch (addin.result) {
    case AddinResult::Deleted:
        Put(" deleted");
        break;
    case AddinResult::Absent:
        Put(" absent,");
        PutError(addin.error);
        break;
    case AddinResult::NotDeleted:
        Put(" not deleted,");
        PutError(addin.error);
        break;
    case AddinResult::NoWindowsDirectory:
        Put(" not tried: no Windows directory,");
        PutError(addin.error);
        break;
    case AddinResult::PathTooLong:
        Put(" not tried: the Windows directory is too long");
        break;
    }
}

} // namespace

void LogCommand(const char* commandLine, const CommandOutcome& outcome)
{
    if (!Logging())
        return;
    StartLine("command ");
    PutQuoted(commandLine);
    PutCommandOutcome(outcome);
    if (outcome.failedStep == nullptr) {
        // Large codes are an exception's or a status's, which read better in hex.
        if (outcome.code >= 0x80000000u) {
            PutFormat(" (0x%08x)", static_cast<unsigned>(outcome.code));
        } else if (outcome.code < sizeof kRegsvr32Codes / sizeof kRegsvr32Codes[0]) {
            Put(" (");
            Put(kRegsvr32Codes[outcome.code]);
            Put(")");
        }
    }
    EndLine();
}

void LogAddinFile(const AddinOutcome& outcome)
{
    if (!Logging())
        return;
    StartLine("addin-file");
    if (outcome.path != nullptr) {
        Put(" ");
        PutQuoted(outcome.path);
    }
    PutAddinOutcome(outcome);
    EndLine();
}

void LogResult(const CommandOutcome* commands, int count, const AddinOutcome& addin)
{
    if (!Logging())
        return;
    StartLine("result");
    const char* separator = " failed: ";
    for (int i = 0; i < count; ++i) {
        if (commands[i].failedStep == nullptr && commands[i].code == 0)
            continue;
        Put(separator);
        PutFormat("command %d", i + 1);
        PutCommandOutcome(commands[i]);
        separator = "; ";
    }
    if (!AddinFileGone(addin)) {
        Put(separator);
        Put("addin-file");
        PutAddinOutcome(addin);
        separator = "; ";
    }
    if (separator[0] == ' ')
        Put(" ok");
    EndLine();
}

void LogExit(int exitCode)
{
    if (!Logging())
        return;
    StartLine("exit ");
    PutFormat("%d", exitCode);
    EndLine();
}
