// Runs take turns: two runs at once would interleave their registrations, and the one whose
// commands land last need not be the one that saw the machine last. A run holds a lock on the
// whole machine from before its first probe until its record's last line.
#pragma once

#include <windows.h>

// The lock is a file in the Windows folder, which only administrators and SYSTEM may make files
// in; the run holds it open without sharing and marked for deletion on close, so that the
// system lets it go with the last handle, however the run ends.
const WCHAR kRunLockName[] = L"vorsel.lock";

// A later run asks again every kRunLockPollMs for at most kRunLockPolls times (five minutes).
const DWORD kRunLockPollMs = 100;
const DWORD kRunLockPolls = 3000;
// A lock file that its last holder has closed may still be there, pending deletion, while
// another program (a scanner) has it open: Windows refuses its open with ERROR_ACCESS_DENIED
// meanwhile, so that error is asked again for a while (two seconds) before it counts as a refusal.
const DWORD kRunLockDeniedPolls = 20;

enum class RunLockResult {
    Held,       // this run has its turn
    NotTaken,   // another run held it past the bound: this run changes nothing
    Unavailable // the lock cannot be had (no rights to the Windows folder, say): the run goes on
};

struct RunLockOutcome {
    RunLockResult result = RunLockResult::Unavailable;
    DWORD error = 0; // why it is unavailable
    DWORD polls = 0; // how often it waited kRunLockPollMs before it was held, or gave up
};

RunLockOutcome TakeRunLock();
void ReleaseRunLock();
