/*
 * Simulates process creation and a process's view of itself against the shared machine:
 * CreateProcessA records each start and hands out process and thread handles, WaitForSingleObject
 * returns at once, and GetExitCodeProcess reads back an exit code scripted beforehand. The
 * environment, module path, current directory and WoW64 answers come from fields the standin
 * controls set. Most calls follow one order: journal, armed failure, handle check, then the result
 * with the error code cleared.
 */
#include "machine.h"

#include <cstring>

using namespace model;

namespace standin {

void ScriptExitCodes(const std::vector<DWORD>& codes)
{
    ApiScope scope;
    // Replaces any codes still queued; each successful CreateProcessA takes the next, and 0 once
    // they run out.
    machine->exitCodes.assign(codes.begin(), codes.end());
}

void SetEnvironmentVariable(const std::string& name, const std::string& value)
{
    ApiScope scope;
    // The value is ANSI code page text, widened as Widen reads that page; the Wide variant stores
    // UTF-16 as given.
    machine->environment[name] = Widen(value);
}

void SetEnvironmentVariableWide(const std::string& name, const std::wstring& value)
{
    ApiScope scope;
    machine->environment[name] = value;
}

std::wstring Wide(const std::string& utf8)
{
    // Reads its argument as UTF-8, unlike SetEnvironmentVariable's ANSI text.
    return FromUtf8(utf8);
}

void SetCurrentDirectory(const std::string& path)
{
    ApiScope scope;
    machine->currentDirectory = path;
}

void SetModulePath(const std::string& path)
{
    ApiScope scope;
    machine->modulePath = path;
}

void SetNativeMachine(USHORT nativeMachine)
{
    machine->nativeMachine = nativeMachine;
}

const std::vector<ProcessStart>& ProcessStarts()
{
    return machine->starts;
}

} // namespace standin

using standin::Api;

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation)
{
    ApiScope scope;
    const std::string commandLine = lpCommandLine != nullptr ? lpCommandLine : "";
    Note("CreateProcessA " + commandLine);
    // Recorded before the armed check, so a start armed to fail still appears in ProcessStarts;
    // the startup info is copied, so lpStartupInfo must not be null.
    machine->starts.push_back({lpApplicationName != nullptr, commandLine, lpCommandLine,
                               lpProcessAttributes != nullptr || lpThreadAttributes != nullptr, bInheritHandles,
                               dwCreationFlags, lpEnvironment != nullptr, lpCurrentDirectory != nullptr,
                               *lpStartupInfo});
    if (FailsArmed(Api::CreateProcessA))
        return FALSE;
    // The call may write into the command line; a read-only one faults here as it would there.
    if (!commandLine.empty()) {
        // volatile keeps the read and write-back, which changes nothing but faults on read-only
        // memory.
        volatile char* text = lpCommandLine;
        text[0] = text[0];
    }

    // Numbers count failed starts too: if the first start fails and the second succeeds, the
    // second gets number 2, process id 1002 and thread id 2002.
    const int number = static_cast<int>(machine->starts.size());
    DWORD exitCode = 0;
    // Only successful starts take an exit code, in the order scripted.
    if (!machine->exitCodes.empty()) {
        exitCode = machine->exitCodes.front();
        machine->exitCodes.pop_front();
    }
    // Both handles carry the same number, so the journal labels them process2 and thread2.
    lpProcessInformation->hProcess = NewHandle({Kind::Process, nullptr, number, exitCode});
    lpProcessInformation->hThread = NewHandle({Kind::Thread, nullptr, number, 0});
    lpProcessInformation->dwProcessId = static_cast<DWORD>(1000 + number);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(2000 + number);
    machine->lastError = 0;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    ApiScope scope;
    // Only a process handle is accepted; a thread's handle counts as not open. dwMilliseconds only
    // reaches the journal, as the process counts as finished at once.
    Handle* open = Find(hHandle, Kind::Process);
    Note("WaitForSingleObject " + (open != nullptr ? Label(*open) : std::string("<not open>")) + " " +
         std::to_string(dwMilliseconds));
    if (FailsArmed(Api::WaitForSingleObject))
        return WAIT_FAILED;
    if (open == nullptr) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    machine->lastError = 0;
    return WAIT_OBJECT_0;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    ApiScope scope;
    // The entry names no handle, and the armed failure comes before the handle lookup.
    Note("GetExitCodeProcess");
    if (FailsArmed(Api::GetExitCodeProcess))
        return FALSE;
    Handle* open = Find(hProcess, Kind::Process);
    if (open == nullptr) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    *lpExitCode = open->exitCode;
    machine->lastError = 0;
    return TRUE;
}

HANDLE WINAPI GetCurrentProcess()
{
    // No scope, journal or count; the WoW64 checks compare against this value.
    return INVALID_HANDLE_VALUE; // the pseudo-handle, -1
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process)
{
    ApiScope scope;
    Note("IsWow64Process");
    if (FailsArmed(Api::IsWow64Process))
        return FALSE;
    if (hProcess != GetCurrentProcess()) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    *Wow64Process = machine->windows64 ? TRUE : FALSE;
    machine->lastError = 0;
    return TRUE;
}

BOOL WINAPI IsWow64Process2(HANDLE hProcess, USHORT* pProcessMachine, USHORT* pNativeMachine)
{
    ApiScope scope;
    Note("IsWow64Process2");
    if (FailsArmed(Api::IsWow64Process2))
        return FALSE;
    if (hProcess != GetCurrentProcess() || pProcessMachine == nullptr) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    const bool wow64 = machine->windows64;
    *pProcessMachine = static_cast<USHORT>(wow64 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_UNKNOWN);
    if (pNativeMachine != nullptr)
        *pNativeMachine = static_cast<USHORT>(machine->nativeMachine != 0 ? machine->nativeMachine
                                              : machine->windows64      ? IMAGE_FILE_MACHINE_AMD64
                                                                        : IMAGE_FILE_MACHINE_I386);
    machine->lastError = 0;
    return TRUE;
}

// The length without the terminator, or where the buffer is too small the size it needs with it.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    ApiScope scope;
    std::string name;
    // Each UTF-16 unit is cut to a char, so only ASCII names match as written, and the map lookup
    // is exact and case-sensitive.
    for (const WCHAR* c = lpName; *c != 0; ++c)
        name += static_cast<char>(*c);
    // Neither counted nor armable, unlike most calls here.
    Note("GetEnvironmentVariableW " + name);
    auto found = machine->environment.find(name);
    if (found == machine->environment.end()) {
        machine->lastError = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    // Cleared even when the buffer is too small and nothing is copied.
    machine->lastError = 0;
    const std::wstring& value = found->second;
    if (value.size() + 1 > nSize)
        return static_cast<DWORD>(value.size() + 1);
    std::memcpy(lpBuffer, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(value.size());
}

// Windows keeps both paths in UTF-16; the model keeps them in UTF-8, as it keeps every name.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    ApiScope scope;
    Note("GetModuleFileNameW");
    if (FailsArmed(Api::GetModuleFileNameW))
        return 0;
    // Only the program's own module, named by a null hModule, is known.
    if (hModule != nullptr) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    // Too small a buffer: the path cut to fit, terminated, and the buffer's size returned.
    const std::wstring path = FromUtf8(machine->modulePath);
    // With a 40-character path and nSize 10, nine characters and a terminator are written and 10
    // returned; nSize 0 writes nothing and returns 0, the error set either way.
    if (path.size() + 1 > nSize) {
        if (nSize != 0) {
            std::copy(path.begin(), path.begin() + (nSize - 1), lpFilename);
            lpFilename[nSize - 1] = L'\0';
        }
        machine->lastError = ERROR_INSUFFICIENT_BUFFER;
        return nSize;
    }
    machine->lastError = 0;
    return CopyOut(path, lpFilename, nSize);
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    ApiScope scope;
    Note("GetCurrentDirectoryW");
    if (FailsArmed(Api::GetCurrentDirectoryW))
        return 0;
    // Cleared before CopyOut, so a too-small buffer returns the needed size with no error code.
    machine->lastError = 0;
    return CopyOut(FromUtf8(machine->currentDirectory), lpBuffer, nBufferLength);
}
