#include "run_log.h"

#include <cstring>

namespace {

const char kProgramVersion[] = "1.0.0.3";
const DWORD kPathChars = 1024;

HANDLE LogFile = INVALID_HANDLE_VALUE;
bool LogFailed = false;

// The line being built. Room is kept for the cut mark and the line end, so that a cut line
// still ends within kRunLogLineChars.
const size_t kLineRoom = kRunLogLineChars - (sizeof kCutMark - 1) - 2;
char Line[kRunLogLineChars];
size_t LineLength = 0;
bool LineCut = false;

bool Logging()
{
    return LogFile != INVALID_HANDLE_VALUE && !LogFailed;
}

// A piece goes in whole or not at all, so that an escape is never split.
void Put(const char* piece, size_t length)
{
    if (LineCut || LineLength + length > kLineRoom) {
        LineCut = true;
        return;
    }
    std::memcpy(Line + LineLength, piece, length);
    LineLength += length;
}

void Put(const char* text)
{
    Put(text, std::strlen(text));
}

void PutNumber(DWORD value)
{
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[10];
    for (size_t i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    Put(text, count);
}

void PutTwoDigits(WORD value)
{
    const char text[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
    Put(text, 2);
}

// Data from the registry and the file system is untrusted: quoted, with every byte outside
// printable ASCII (and the quote and backslash themselves) escaped, so that it can never end
// the line or pass for an event.
void PutQuoted(const BYTE* data, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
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
            const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            Put(escaped, 4);
        }
    }
    Put("\"");
}

void PutQuoted(const char* text)
{
    PutQuoted(reinterpret_cast<const BYTE*>(text), std::strlen(text));
}

void PutError(LONG status)
{
    Put(" error ");
    PutNumber(static_cast<DWORD>(status));
}

// A key open: " opened", or " error N".
void PutStatus(LONG status)
{
    if (status == ERROR_SUCCESS)
        Put(" opened");
    else
        PutError(status);
}

// A value query: its error if it failed, then the type and size it reported.
void PutQuery(LONG status, DWORD type, DWORD size)
{
    if (status != ERROR_SUCCESS)
        PutError(status);
    Put(" type ");
    PutNumber(type);
    Put(" size ");
    PutNumber(size);
}

void StartLine(const char* event)
{
    LineLength = 0;
    LineCut = false;
    Put(event);
}

void EndLine()
{
    // After a failed write the record is broken anyway; no more attempts.
    if (!Logging())
        return;
    if (LineCut) {
        std::memcpy(Line + LineLength, kCutMark, sizeof kCutMark - 1);
        LineLength += sizeof kCutMark - 1;
    }
    Line[LineLength++] = '\r';
    Line[LineLength++] = '\n';
    DWORD written = 0;
    if (WriteFile(LogFile, Line, static_cast<DWORD>(LineLength), &written, nullptr) == FALSE ||
        written != LineLength)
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

} // namespace

bool OpenRunLog()
{
    char path[kPathChars];
    // 0: unset or empty. A path that does not fit is not cut short and opened elsewhere.
    const DWORD length = GetEnvironmentVariableA(kRunLogVariable, path, kPathChars);
    if (length == 0 || length >= kPathChars)
        return false;
    // Appended to, never truncated; readable by others while it is written. The handle is not
    // inheritable, so no child holds the file open.
    LogFile = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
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
    Put(", ");
    PutNumber(now.wYear);
    Put("-");
    PutTwoDigits(now.wMonth);
    Put("-");
    PutTwoDigits(now.wDay);
    Put(" ");
    PutTwoDigits(now.wHour);
    Put(":");
    PutTwoDigits(now.wMinute);
    Put(":");
    PutTwoDigits(now.wSecond);
    Put(" local time");
    EndLine();

    char path[kPathChars];
    LogPath("program ", path, GetModuleFileNameA(nullptr, path, kPathChars));
    LogPath("directory ", path, GetCurrentDirectoryA(kPathChars, path));
}

namespace {

// One view's reading, each line behind `view` ("" for the program's own view).
void LogOutlookReading(const char* view, const OutlookReading& seen)
{
    StartLine(view);
    Put("office key");
    PutStatus(seen.officeStatus);
    EndLine();
    if (seen.officeStatus == ERROR_SUCCESS) {
        const int listed = seen.subkeys < kTracedSubkeys ? seen.subkeys : kTracedSubkeys;
        for (int i = 0; i < listed; ++i) {
            StartLine(view);
            Put("office subkey ");
            PutQuoted(seen.listed[i]);
            EndLine();
        }
        StartLine(view);
        Put("office subkeys ");
        PutNumber(static_cast<DWORD>(seen.subkeys));
        Put(" seen, ");
        PutNumber(static_cast<DWORD>(seen.subkeys - listed));
        Put(" more not listed; the scan ended with code ");
        PutNumber(static_cast<DWORD>(seen.scanEndStatus));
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
    if (seen.bitnessStatus != kStepNotReached) {
        StartLine(view);
        Put("outlook Bitness");
        PutQuery(seen.bitnessStatus, seen.bitnessType, seen.bitnessSize);
        if (seen.bitnessStatus == ERROR_SUCCESS) {
            Put(" data ");
            PutQuoted(seen.bitness, seen.bitnessSize < sizeof seen.bitness ? seen.bitnessSize : sizeof seen.bitness);
        }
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
    StartLine("outlook 64-bit ");
    Put(answer ? "yes" : "no");
    switch (trace.answered) {
    case OutlookView::Bits32:
        Put(", answered by the 32-bit view");
        break;
    case OutlookView::Bits64:
        Put(", answered by the 64-bit view");
        break;
    case OutlookView::None:
        Put(", no Bitness read");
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
        PutQuery(trace.queryStatus, trace.type, trace.size);
    }
    Put(answer ? "; installed yes" : "; installed no");
    EndLine();
}

void LogCommand(const char* commandLine, const CommandOutcome& outcome)
{
    if (!Logging())
        return;
    StartLine("command ");
    PutQuoted(commandLine);
    if (outcome.failedStep == nullptr) {
        Put(" exit code ");
    } else {
        Put(" failed at ");
        Put(outcome.failedStep);
        Put(", error ");
    }
    PutNumber(outcome.code);
    EndLine();
}

void LogAddinFile(const char* path, BOOL deleted, DWORD error)
{
    if (!Logging())
        return;
    StartLine("addin-file ");
    if (path == nullptr && error == 0) {
        Put("not tried: the Windows directory is too long");
    } else if (path == nullptr) {
        Put("not tried: no Windows directory, error ");
        PutNumber(error);
    } else {
        PutQuoted(path);
        if (deleted != FALSE) {
            Put(" deleted");
        } else {
            Put(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? " absent, error " : " not deleted, error ");
            PutNumber(error);
        }
    }
    EndLine();
}

void LogExit(int exitCode)
{
    if (!Logging())
        return;
    StartLine("exit ");
    PutNumber(static_cast<DWORD>(exitCode));
    EndLine();
}
