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

// Opens the file named by VORSEL_LOG for appending. False, and every Log call a no-op, when the
// variable is unset or empty or the file cannot be opened.
bool OpenRunLog();
void CloseRunLog();

void LogRunStart();
void LogOutlookProbe(const OutlookTrace& trace, bool answer);
void LogComponentProbe(const char* profileKey, const ComponentTrace& trace, bool answer);
void LogCommand(const char* commandLine, const CommandOutcome& outcome);
// path is null when the Windows directory could not be had, or was too long (error 0).
void LogAddinFile(const char* path, BOOL deleted, DWORD error);
void LogExit(int exitCode);
