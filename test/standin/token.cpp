#include "machine.h"

using namespace model;

namespace standin {

void SetElevated(bool elevated)
{
    machine->elevated = elevated;
}

void SetVirtualized(bool on)
{
    machine->virtualized = on;
    // Turning virtualization on clears elevation, so the two are never both set by this call;
    // turning it off leaves elevation as it was.
    if (on)
        machine->elevated = false;
}

bool Virtualized()
{
    return machine->virtualized;
}

bool RedirectionGuarded()
{
    return machine->redirectionGuard;
}

} // namespace standin

using standin::Api;

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle)
{
    ApiScope scope;
    Note("OpenProcessToken " + std::to_string(DesiredAccess));
    if (FailsArmed(Api::OpenProcessToken))
        return FALSE;
    // Only the handle GetCurrentProcess returns is accepted; any other value fails with
    // ERROR_INVALID_HANDLE.
    if (ProcessHandle != GetCurrentProcess()) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    Handle token{Kind::Token, nullptr, 1, 0};
    // The access mask is kept on the handle so that SetTokenInformation can later refuse a token
    // opened without TOKEN_ADJUST_DEFAULT.
    token.access = DesiredAccess;
    *TokenHandle = NewHandle(token);
    machine->lastError = 0;
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, LPDWORD ReturnLength)
{
    ApiScope scope;
    Note("GetTokenInformation " + std::to_string(static_cast<int>(TokenInformationClass)));
    if (FailsArmed(Api::GetTokenInformation))
        return FALSE;
    if (Find(TokenHandle, Kind::Token) == nullptr) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // Virtualization is answered first. A buffer too short for it falls through to the elevation
    // check below and fails there with ERROR_INVALID_PARAMETER, as any other class does.
    if (TokenInformationClass == TokenVirtualizationEnabled && TokenInformationLength >= sizeof(DWORD)) {
        *static_cast<DWORD*>(TokenInformation) = machine->virtualized ? 1 : 0;
        *ReturnLength = sizeof(DWORD);
        machine->lastError = 0;
        return TRUE;
    }
    if (TokenInformationClass != TokenElevation || TokenInformationLength < sizeof(TOKEN_ELEVATION)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    static_cast<TOKEN_ELEVATION*>(TokenInformation)->TokenIsElevated = machine->elevated ? 1 : 0;
    *ReturnLength = sizeof(TOKEN_ELEVATION);
    machine->lastError = 0;
    return TRUE;
}

BOOL WINAPI SetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength)
{
    ApiScope scope;
    // The value is read before the failure and handle checks, so the journal records it even for a
    // call that fails; a length under a DWORD logs 0.
    const DWORD value = TokenInformationLength >= sizeof(DWORD) ? *static_cast<DWORD*>(TokenInformation) : 0;
    Note("SetTokenInformation " + std::to_string(static_cast<int>(TokenInformationClass)) + " " +
         std::to_string(value));
    if (FailsArmed(Api::SetTokenInformation))
        return FALSE;
    const Handle* token = Find(TokenHandle, Kind::Token);
    if (token == nullptr) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if ((token->access & TOKEN_ADJUST_DEFAULT) == 0) {
        machine->lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    // This is checked after access, so a token lacking TOKEN_ADJUST_DEFAULT reports
    // ERROR_ACCESS_DENIED even when the class or length is also wrong.
    if (TokenInformationClass != TokenVirtualizationEnabled || TokenInformationLength != sizeof(DWORD)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    machine->virtualized = value != 0;
    machine->lastError = 0;
    return TRUE;
}

BOOL WINAPI SetProcessMitigationPolicy(PROCESS_MITIGATION_POLICY MitigationPolicy, PVOID lpBuffer, SIZE_T dwLength)
{
    ApiScope scope;
    Note("SetProcessMitigationPolicy " + std::to_string(static_cast<int>(MitigationPolicy)));
    if (FailsArmed(Api::SetProcessMitigationPolicy))
        return FALSE;
    if (MitigationPolicy != ProcessRedirectionTrustPolicy || dwLength != sizeof(DWORD)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Only bit 0 of the caller's DWORD sets the guard, so a value of 3 turns it on and a value of
    // 2 turns it off.
    machine->redirectionGuard = (*static_cast<DWORD*>(lpBuffer) & 1) != 0;
    machine->lastError = 0;
    return TRUE;
}
