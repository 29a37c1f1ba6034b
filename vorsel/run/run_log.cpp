/*
 * Writes the run's record as lines of text. Each Log function first checks that the record still
 * takes lines, builds one line with StartLine and the Put calls, and EndLine hands the finished
 * line to AppendToRecord. OpenRunLog has to come before every other call and CloseRunLog after the
 * last one. LogRunStart writes the block's opening lines, and the probe, command, result and exit
 * functions follow in the order the run calls them. PrepareOutlookTrace must run before the
 * Outlook probe so that the probe has room for subkey names. Once a write fails or the cap is
 * passed, Logging turns false and every later call writes nothing.
 */
#include "run_log.h"

#include "record/late_bound.h"
#include "plugins/plugin_table.h"
#include "record_writer.h"
#include "record/record_line.h"

#include <cstdint>

namespace {

const char kProgramVersion[] = VORSEL_VERSION;

// Checked at the top of every Log call and again by EndLine. Once a write fails or the record
// passes its cap, this stays false for the rest of the run, and lines started after that are never
// appended.
bool Logging()
{
    return RecordWritable();
}

void EndLine()
{
    if (!Logging())
        return;
    // FinishLine returns the line built since StartLine and its length. AppendToRecord puts the
    // record-full line in its place when this line would pass the cap.
    DWORD length = 0;
    const char* line = FinishLine(&length);
    AppendToRecord(line, length);
}

// A path that a GetXxxW call put into a kPathChars buffer: 0 is failure, and the buffer's size
// or more means the path did not fit. Read in UTF-16, so that a name the ANSI code page lacks is
// not shown as a look-alike ("Lodz" for "Łódź") or as question marks.
void LogPath(const char* event, const WCHAR* path, DWORD length)
{
    StartLine(event);
    // GetModuleFileNameW returns the buffer size when it truncates, and GetCurrentDirectoryW
    // returns the size it would need, so in both cases "unknown" is written instead of a cut-off
    // path.
    if (length == 0 || length >= kPathChars)
        Put("unknown");
    else
        PutQuotedWide(path, length);
    EndLine();
}

// The processor architecture Windows runs on natively. Only IsWow64Process2 (Windows 10 1709 and
// later) tells Arm64 apart: on Arm64 the older calls describe the emulated machine instead.
void LogMachine()
{
    StartLine("machine native ");
    const auto wow64Process2 = LateBound<decltype(&IsWow64Process2)>("kernel32.dll", "IsWow64Process2");
    USHORT process = 0;
    USHORT native = 0;
    // A null result from LateBound means the function could not be found, so the architecture
    // stays unknown and no other call stands in for it.
    if (wow64Process2 == nullptr) {
        Put("unknown, IsWow64Process2 is not in this Windows");
    } else if (wow64Process2(GetCurrentProcess(), &process, &native) == FALSE) {
        Put("unknown, IsWow64Process2");
        PutError(GetLastError());
    } else if (native == IMAGE_FILE_MACHINE_I386) {
        Put("x86");
    } else if (native == IMAGE_FILE_MACHINE_AMD64) {
        Put("x64");
    } else if (native == IMAGE_FILE_MACHINE_ARM64) {
        Put("arm64");
    } else {
        // Any other native machine value is written as four hex digits rather than a name.
        PutFormat("0x%04x", static_cast<unsigned>(native));
    }
    EndLine();
}

} // namespace

bool OpenRunLog(bool locked)
{
    // Only a run that holds the lock may start a too-full record anew; every other run only
    // appends to it.
    return OpenRecordFile(locked);
}

void CloseRunLog()
{
    CloseRecordFile();
}

void LogRunStart()
{
    if (!Logging())
        return;
    // Ahead of this run's own lines: what the record held before it started anew.
    const std::uint64_t dropped = RecordDroppedBytes();
    // This line comes first because a record emptied by this run then begins with it, and a later
    // run empties only a file that begins with "record restarted: " or "run vorsel ".
    if (dropped != 0) {
        // Twenty-four bytes hold the twenty digits of the largest 64-bit value plus the
        // terminator. The digits are filled from the end, so for 1050000 the pointer `first` stops
        // at the "1", seven characters before the terminator.
        char digits[24];
        char* first = digits + sizeof digits - 1;
        *first = '\0';
        for (std::uint64_t rest = dropped; rest != 0; rest /= 10)
            *--first = static_cast<char>('0' + rest % 10);
        StartLine("record restarted: it held ");
        Put(first);
        PutFormat(" bytes, too near its cap of %u for a run's %u; the runs before this one were dropped",
                  static_cast<unsigned>(kRunLogCapBytes), static_cast<unsigned>(kRunRoomBytes));
        EndLine();
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // This text must stay the usual first text of a record, because a file that begins with
    // anything else is never emptied by a later run.
    StartLine("run vorsel ");
    Put(kProgramVersion);
    PutFormat(", %u-%02u-%02u %02u:%02u:%02u local time", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
    // Which process wrote the block: its exit line names it again, so that a reader never takes
    // the lines of two runs that wrote at once for one run's.
    PutFormat(", process %lu", static_cast<unsigned long>(GetCurrentProcessId()));
    EndLine();

    // The usual cause of a failed registration is a process without administrative rights.
    StartLine("process elevated ");
    // The token is opened only to query it, and it is closed whether or not GetTokenInformation
    // succeeds.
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

    // Only where it was on: then nothing went to this user's VirtualStore.
    const RecordVirtualization virtualization = RecordOpenVirtualization();
    if (virtualization.wasOn) {
        StartLine("process virtualized yes: turned off while the record opened, ");
        if (virtualization.error == 0) {
            Put("then on again for the run");
        } else {
            Put("but not on again, SetTokenInformation");
            PutError(virtualization.error);
        }
        EndLine();
    }

    StartLine("process wow64 ");
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) == FALSE) {
        Put("unknown, IsWow64Process");
        PutError(GetLastError());
    } else {
        Put(wow64 != FALSE ? "yes: a 32-bit program on 64-bit Windows" : "no: 32-bit Windows");
    }
    EndLine();
    LogMachine();

    StartLine("process code page ");
    // The bytes of quoted narrow text are in this code page, so a reader needs this number to
    // decode them.
    PutFormat("%u: the ANSI code page, in which the bytes of quoted text are", GetACP());
    EndLine();

    // Each call fills path before it is read.
    WCHAR path[kPathChars];
    // One buffer serves both paths: each path is logged before the next call overwrites it.
    const DWORD program = GetModuleFileNameW(nullptr, path, kPathChars);
    LogPath("program ", path, program);
    const DWORD directory = GetCurrentDirectoryW(kPathChars, path);
    LogPath("directory ", path, directory);
}

namespace {

// Holds room for the subkey names of both readings, first and second, with kListedSubkeys names
// each. It is static so the pointers that PrepareOutlookTrace hands out stay valid through
// LogOutlookProbe.
char ListedNames[2][kListedSubkeys][kSubkeyNameChars];

} // namespace

void PrepareOutlookTrace(OutlookTrace* trace)
{
    if (!Logging())
        return;
    // The probe gets name buffers only while lines still go to the record.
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
        // Names beyond the buffer's room are counted but not listed. With 12 subkeys and room for
        // 8, eight name lines follow, and the summary line says 4 more were not listed.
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
    // kStepNotReached marks a step the probe never got to, and no line is written for such a step.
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
    // The second reading's lines carry the "64-bit view: " prefix so they can be told apart from
    // the first reading's lines.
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
        // When neither view answered, the line mentions Platform only if the Click-to-Run key was
        // tried.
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
    PutQuoted(ProfileName(profileKey));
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
    // A command that did not reach its exit carries the name of the step that failed and an error
    // code in place of an exit code.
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
    // An add-in file that was already absent counts as gone, just like one that was deleted, so
    // neither case is reported as a failure.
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
    // The separator also serves as the outcome flag. It starts with a blank until the first
    // failure is written, so " ok" appears only when every command exited 0 and the add-in file is
    // gone. For example, command 2 exiting with 5 gives "result failed: command 2 exit code 5".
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
    // The process id repeated here closes the block that LogRunStart opened with the same id.
    PutFormat("%d, process %lu", exitCode, static_cast<unsigned long>(GetCurrentProcessId()));
    EndLine();
}

void LogRunLock(const RunLockOutcome& lock)
{
    if (!Logging())
        return;
    // Each poll waits 100 ms, so the number of polls equals tenths of a second: 25 polls are
    // written as "2.5 s", and NotTaken's 3000 polls as "300 s".
    const unsigned tenths = static_cast<unsigned>(lock.polls * kRunLockPollMs / 100);
    StartLine("lock ");
    switch (lock.result) {
    case RunLockResult::Held:
        Put("held");
        if (lock.polls != 0)
            PutFormat(" after %u.%u s: another run had it", tenths / 10, tenths % 10);
        break;
    case RunLockResult::NotTaken:
        PutFormat("not taken: another run held it for %u s; this run changes nothing", tenths / 10);
        break;
    case RunLockResult::Unavailable:
        Put("none,");
        PutError(lock.error);
        Put(": this run does not take turns with others");
        break;
    }
    EndLine();
    // A run that did not get the lock never reaches LogResult, so its result line is written here
    // instead.
    if (lock.result == RunLockResult::NotTaken) {
        StartLine("result failed: lock not taken, nothing done");
        EndLine();
    }
}
