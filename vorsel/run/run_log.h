// The opt-in record of a run, for diagnosis in the field: when the environment variable
// VORSEL_LOG names a file, each run appends what it saw and did to it, one event a line.
// Without it nothing here touches a file, and the run's own calls are the same either way.
#pragma once

#include "hidden_command.h"
#include "probes/installation_probes.h"

#include <windows.h>

const char kRunLogVariable[] = "VORSEL_LOG";

// Lines, CRLF included, are cut to this length; a cut line ends with kCutMark.
const int kRunLogLineChars = 512;
const char kCutMark[] = " [cut]";

// The record grows to this size; the line that would pass it is replaced by kRecordFullLine,
// written once, and nothing is written after that, in this run or a later one.
const DWORD kRunLogCapBytes = 1024 * 1024;
const char kRecordFullLine[] = "record full: it reached 1048576 bytes, and nothing more is written to it\r\n";

// How the add-in file's removal went.
enum class AddinResult { Deleted, Absent, NotDeleted, NoWindowsDirectory, PathTooLong };

struct AddinOutcome {
    AddinResult result = AddinResult::NoWindowsDirectory;
    DWORD error = 0;           // the system error code, where there is one
    const char* path = nullptr; // the file's full path, when it was tried
};

// Opens the file named by VORSEL_LOG for appending. The record runs as whoever runs the program,
// often SYSTEM, so it goes only to a plain file on a fixed disk, named by a full path whose
// folders exist and are no junctions, links or mount points, held from their check until the
// file is open; a device, a network path, a folder, a link, a file with more than one name or a
// folder held open for deletion is refused, and nothing is created or written. False,
// and every Log call a no-op, then and when the variable is unset or empty or the open fails.
bool OpenRunLog();
void CloseRunLog();

void LogRunStart();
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
