// The check: whether this machine's plug-in registration is in step, judged from the run record
// and the machine as the program's own probes read it now. Reads; writes nothing anywhere.
#pragma once

#include <windows.h>

#include <string>

// The exit codes, and what the one line printed says.
enum CheckExit : int {
    kInStep = 0,        // the last run, whole and one run's, said "result ok" and saw the machine as it is now
    kNotInStep = 1,     // the last run failed, or Outlook's bitness or a component changed since
    kNotInstalled = 2,  // neither component is installed now, whatever the record says
    kCannotTell = 3,    // no record, none readable, or a last run without a result of its own
    kBadArguments = 87, // not one argument, or a path no record may have (ERROR_INVALID_PARAMETER)
};

// `arguments`: the command line's arguments after the program's name. *line: what to print.
int RunCheck(int count, const WCHAR* const* arguments, std::string* line);
