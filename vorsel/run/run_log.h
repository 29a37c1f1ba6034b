// The opt-in record of a run, for diagnosis in the field: when the environment variable
// VORSEL_LOG names a file, each run appends what it saw and did to it, one event a line.
// Without it nothing here touches a file, and the run's own calls are the same either way.
#pragma once

#include "hidden_command.h"
#include "run_lock.h"
#include "probes/installation_probes.h"

#include <windows.h>

// How the add-in file's removal went.
enum class AddinResult { Deleted, Absent, NotDeleted, NoWindowsDirectory, PathTooLong };

struct AddinOutcome {
    AddinResult result = AddinResult::NoWindowsDirectory;
    DWORD error = 0;           // the system error code, where there is one
    const char* path = nullptr; // the file's full path, when it was tried
};

// Opens the record where VORSEL_LOG names it, if it may go there (record_file.h). False, and
// every Log call a no-op, when it is unset, empty or refused, or the open fails. `locked`: this
// run holds the run lock, and may start a full record anew.
bool OpenRunLog(bool locked);
void CloseRunLog();

void LogRunStart();
// How the run lock went; for a lock not taken, the result too: this run changed nothing.
void LogRunLock(const RunLockOutcome& lock);
// The record lists the first kListedSubkeys Office subkey names of each view's scan and counts
// the rest. This gives the trace room for them; none when there is no record.
const int kListedSubkeys = 16;
void PrepareOutlookTrace(OutlookTrace* trace);
void LogOutlookProbe(const OutlookTrace& trace, bool answer);
void LogComponentProbe(const char* profileKey, const ComponentTrace& trace, bool answer);
void LogCommand(const char* commandLine, const CommandOutcome& outcome);
void LogAddinFile(const AddinOutcome& outcome);
// "result ok" when every command exited 0 and the add-in file is gone, else what failed.
void LogResult(const CommandOutcome* commands, int count, const AddinOutcome& addin);
void LogExit(int exitCode);
