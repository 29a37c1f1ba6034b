/*
 * Turns UAC virtualization off on this process's token and back on, keeping the token open between
 * the two calls so that VirtualizationOn can restore it and close it.
 */
#include "virtualization.h"

bool VirtualizationOff(HANDLE* restore)
{
    *restore = nullptr;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &token) == FALSE)
        return false;
    DWORD enabled = 0;
    DWORD returned = 0;
    if (GetTokenInformation(token, TokenVirtualizationEnabled, &enabled, sizeof enabled, &returned) == FALSE) {
        // Before Windows Vista there is no such class, and no virtualization.
        const bool none = GetLastError() == ERROR_INVALID_PARAMETER;
        CloseHandle(token);
        return none;
    }
    DWORD off = 0;
    // Already off gives true with nothing to restore; a failed switch gives false.
    if (enabled == 0 || SetTokenInformation(token, TokenVirtualizationEnabled, &off, sizeof off) == FALSE) {
        CloseHandle(token);
        return enabled == 0;
    }
    *restore = token;
    return true;
}

DWORD VirtualizationOn(HANDLE token)
{
    if (token == nullptr)
        return 0;
    DWORD on = 1;
    // The error is read before CloseHandle, whose own failure could replace it.
    const DWORD error = SetTokenInformation(token, TokenVirtualizationEnabled, &on, sizeof on) == FALSE ? GetLastError() : 0;
    CloseHandle(token);
    return error;
}
