#include "registration_run.h"

#include "hidden_command.h"
#include "plugins/plugin_table.h"
#include "run_lock.h"
#include "run_log.h"
#include "probes/installation_probes.h"

#include <windows.h>

#include <cstring>

namespace {

const char kAddinFileSuffix[] = "\\addins\\pelk.ecf";
const UINT kWindowsPathChars = 1024;

AddinOutcome RemoveAddinFile(char (&path)[kWindowsPathChars])
{
    AddinOutcome outcome;
    // 0 is failure, and a result of the buffer size or more is the size the path would need.
    // Either way, or when the suffix would not fit behind the path, nothing is deleted.
    const UINT length = GetWindowsDirectoryA(path, kWindowsPathChars);
    if (length == 0) {
        outcome.error = GetLastError();
        return outcome;
    }
    if (length > kWindowsPathChars - sizeof kAddinFileSuffix) {
        outcome.result = AddinResult::PathTooLong;
        return outcome;
    }
    // Appended behind whole characters: the folder ends where a character ends, so the suffix's
    // backslash starts one of its own in any code page, and nothing is split or searched.
    std::memcpy(path + length, kAddinFileSuffix, sizeof kAddinFileSuffix);
    outcome.path = path;
    if (DeleteFileA(path) != FALSE) {
        outcome.result = AddinResult::Deleted;
        return outcome;
    }
    outcome.error = GetLastError();
    const bool absent = outcome.error == ERROR_FILE_NOT_FOUND || outcome.error == ERROR_PATH_NOT_FOUND;
    outcome.result = absent ? AddinResult::Absent : AddinResult::NotDeleted;
    return outcome;
}

void RegisterAsInstalled()
{
    // Every probe runs before the first command: a registration may change what they read.
    OutlookTrace outlookTrace;
    PrepareOutlookTrace(&outlookTrace);
    const bool outlook64Bit = IsOutlook64Bit(&outlookTrace);
    LogOutlookProbe(outlookTrace, outlook64Bit);
    bool installed[kPluginCount];
    for (int i = 0; i < kPluginCount; ++i) {
        ComponentTrace trace;
        installed[i] = IsComponentInstalled(PluginRegistrationTable[i].profileKey, &trace);
        LogComponentProbe(PluginRegistrationTable[i].profileKey, trace, installed[i]);
    }

    CommandOutcome outcomes[kPluginCount];
    for (int i = 0; i < kPluginCount; ++i) {
        const char* command = ChooseCommand(PluginRegistrationTable[i], installed[i], outlook64Bit);
        RunHiddenCommand(command, &outcomes[i]);
        LogCommand(command, outcomes[i]);
    }

    char addinPath[kWindowsPathChars];
    const AddinOutcome addin = RemoveAddinFile(addinPath);
    LogAddinFile(addin);
    LogResult(outcomes, kPluginCount, addin);
}

} // namespace

int RunRegistration()
{
    // From before the first probe to the record's last line; taken whether or not there is a
    // record, since what must not interleave is the registrations.
    const RunLockOutcome lock = TakeRunLock();
    // Only with VORSEL_LOG set; the Log calls do nothing otherwise.
    OpenRunLog(lock.result == RunLockResult::Held);
    LogRunStart();
    LogRunLock(lock);
    if (lock.result != RunLockResult::NotTaken)
        RegisterAsInstalled();
    LogExit(0);
    CloseRunLog();
    ReleaseRunLock();
    return 0;
}
