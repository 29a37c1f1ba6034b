// UAC virtualization of this process's token, off while a file that must be the real one opens.
#pragma once

#include <windows.h>

// A virtualized process (this 32-bit program, started by an administrator who is not elevated)
// writes what it may not write under Program Files or the Windows folder into that user's
// VirtualStore, silently. Turns it off; *restore: the token that turns it on again, or nullptr
// when it was not on. False when its state cannot be known or it cannot be turned off.
bool VirtualizationOff(HANDLE* restore);
// On again through `token` (nullptr: nothing to do), which is closed: 0, or the error.
DWORD VirtualizationOn(HANDLE token);
