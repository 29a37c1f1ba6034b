#include "run_lock.h"

#include "record/record_file.h"
#include "virtualization.h"

#include <cstring>

namespace {

HANDLE Lock = INVALID_HANDLE_VALUE;

// A self-relative security descriptor, "D:P(A;;FA;;;SY)(A;;FA;;;BA)": only SYSTEM and the
// Administrators may open the file, and nothing is inherited from the folder. While a run holds
// it nobody can open it; this keeps a file left behind by a crash from anyone else's hold too.
alignas(4) const BYTE kLockSecurity[] = {
    0x01, 0x00, 0x04, 0x90,                         // revision; self-relative, DACL present, protected
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // no owner, no group: the token's defaults
    0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, // no SACL; the DACL at 20
    0x02, 0x00, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, // ACL revision 2, 52 bytes, 2 ACEs
    0x00, 0x00, 0x14, 0x00, 0xFF, 0x01, 0x1F, 0x00, // allowed, 20 bytes, FILE_ALL_ACCESS
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x12, 0x00, 0x00, 0x00, // S-1-5-18
    0x00, 0x00, 0x18, 0x00, 0xFF, 0x01, 0x1F, 0x00, // allowed, 24 bytes, FILE_ALL_ACCESS
    0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x20, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00, // S-1-5-32-544
};
static_assert(sizeof kLockSecurity == 72, "the descriptor's own sizes");

// The system's Windows folder, not a user's own on a Remote Desktop server, and the lock's name
// in it: 0 when it does not fit or cannot be had (*error).
DWORD LockPath(WCHAR (&path)[kPathChars], DWORD* error)
{
    const UINT length = GetSystemWindowsDirectoryW(path, kPathChars);
    if (length == 0) {
        *error = GetLastError();
        return 0;
    }
    const size_t name = sizeof kRunLockName / sizeof kRunLockName[0];
    if (length + 1 + name > kPathChars) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    DWORD end = length;
    if (path[end - 1] != L'\\')
        path[end++] = L'\\';
    std::memcpy(path + end, kRunLockName, sizeof kRunLockName);
    return end + static_cast<DWORD>(name) - 1;
}

} // namespace

RunLockOutcome TakeRunLock()
{
    RunLockOutcome outcome;
    WCHAR path[kPathChars];
    if (LockPath(path, &outcome.error) == 0)
        return outcome;
    // Virtualized, the file would be made in this user's VirtualStore, a lock nobody else sees.
    HANDLE virtualized = nullptr;
    if (!VirtualizationOff(&virtualized)) {
        outcome.error = ERROR_ACCESS_DENIED;
        return outcome;
    }
    SECURITY_ATTRIBUTES security{sizeof security, const_cast<BYTE*>(kLockSecurity), FALSE};
    DWORD denied = 0;
    for (;;) {
        // The link itself where one was put there, never what it leads to.
        Lock = CreateFileW(path, DELETE, 0, &security, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (Lock != INVALID_HANDLE_VALUE) {
            outcome.result = RunLockResult::Held;
            break;
        }
        const DWORD error = GetLastError();
        const bool busy = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && denied++ < kRunLockDeniedPolls);
        if (!busy) {
            outcome.error = error;
            break;
        }
        if (outcome.polls == kRunLockPolls) {
            outcome.result = RunLockResult::NotTaken;
            break;
        }
        Sleep(kRunLockPollMs);
        ++outcome.polls;
    }
    VirtualizationOn(virtualized);
    return outcome;
}

void ReleaseRunLock()
{
    if (Lock != INVALID_HANDLE_VALUE)
        CloseHandle(Lock);
    Lock = INVALID_HANDLE_VALUE;
}
