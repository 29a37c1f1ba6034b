// The slice of the Windows API that vorsel uses, for the native unit tests. Declared here from
// the documented signatures and values; behind it is the in-memory model in test/standin/.
// Widths follow Windows: DWORD and LONG are 32-bit whatever `long` is here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define WINAPI

// BOOL is int, not bool, and these calls signal success with any nonzero value, so test a result
// against FALSE rather than comparing it with TRUE.
typedef int BOOL;
typedef BOOL* PBOOL;
typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef std::int32_t LONG;
typedef unsigned int UINT;
typedef unsigned short USHORT;
typedef std::uint32_t ULONG;
typedef unsigned char BOOLEAN;
// WCHAR takes wchar_t's width from the compiler. Here a WCHAR buffer's size in bytes can differ
// from Windows, while its length in characters does not, so size wide buffers by count, not by
// bytes.
typedef wchar_t WCHAR;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
// SIZE_T follows the pointer width through std::size_t, unlike DWORD, which stays 32 bits.
typedef std::size_t SIZE_T;
typedef void* PVOID;
typedef DWORD ACCESS_MASK;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD REGSAM;

// HINSTANCE__ and HKEY__ are declared but never defined, so HMODULE, HKEY and HANDLE are distinct
// pointer types. Passing one where another is expected fails to compile, and none can be
// dereferenced.
struct HINSTANCE__;
typedef HINSTANCE__* HMODULE;
// What GetProcAddress returns; the caller casts it to the function's own type.
typedef std::intptr_t(WINAPI* FARPROC)();

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;

// A 64-bit value split into 32-bit halves; rebuild it as (high << 32) | low, so high 1 and low 0
// give 4294967296.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;

// CreateProcessA fills this in, and both hProcess and hThread are handles the caller must pass to
// CloseHandle.
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// The file size is (nFileSizeHigh << 32) | nFileSizeLow. The two index halves together with
// dwVolumeSerialNumber tell whether two handles reach the same file.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

// Only two classes are declared, so their numbers are given explicitly; default numbering would
// make TokenElevation 0 and send the wrong class to GetTokenInformation.
enum TOKEN_INFORMATION_CLASS { TokenElevation = 20, TokenVirtualizationEnabled = 24 };

struct TOKEN_ELEVATION {
    // Nonzero when the token is elevated; sized as a DWORD, so pass sizeof(TOKEN_ELEVATION) as the
    // information length.
    DWORD TokenIsElevated;
};

// Only the offset that a read on a synchronous handle starts at is modelled.
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

#define FALSE 0
#define TRUE 1

// An integer turned into a pointer: a tag that the Reg calls accept as a root key, not the address
// of any HKEY__, which has no definition.
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

// STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY
#define KEY_READ 0x00020019u
// A 32-bit program's way to the registry view of 64-bit programs; ignored on 32-bit Windows.
#define KEY_WOW64_64KEY 0x0100u

// ERROR_SUCCESS is a plain int 0 while the other codes are unsigned. The Reg calls return these
// codes directly as LONG, and the other calls leave them for GetLastError.
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MORE_DATA 234u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u

// All pointer bits set, not null. CreateFileW and ReOpenFile report failure with this value, so a
// null check alone misses it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~static_cast<std::uintptr_t>(0)))
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// Same bit as FILE_READ_DATA; which right it grants depends on whether the handle names a
// directory.
#define FILE_LIST_DIRECTORY 0x0001u
#define DELETE 0x00010000u
#define SYNCHRONIZE 0x00100000u
#define CREATE_NEW 1u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
// CreateFileW needs FILE_FLAG_BACKUP_SEMANTICS to open a directory. FILE_FLAG_OPEN_REPARSE_POINT
// opens a link itself instead of its target.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
// Every bit set, including FILE_ATTRIBUTE_DIRECTORY, so compare GetFileAttributesW's result with
// this before testing any attribute bit.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_TYPE_DISK 0x0001u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_FIXED 3u

#define TOKEN_QUERY 0x0008u
#define TOKEN_ADJUST_DEFAULT 0x0080u

#define CP_UTF8 65001u

// GetFinalPathNameByHandleW: the name as opened, not normalized; with its drive letter.
#define FILE_NAME_OPENED 0x8u
// Zero, so OR-ing it into the flags changes nothing; it only names the choice.
#define VOLUME_NAME_DOS 0x0u

// CompareStringOrdinal's answer when the two compare equal.
#define CSTR_EQUAL 2

// IsWow64Process2 reports this as the process machine when the process does not run under WOW64.
#define IMAGE_FILE_MACHINE_UNKNOWN 0u
#define IMAGE_FILE_MACHINE_I386 0x014cu
#define IMAGE_FILE_MACHINE_ARMNT 0x01c4u
#define IMAGE_FILE_MACHINE_AMD64 0x8664u
#define IMAGE_FILE_MACHINE_ARM64 0xaa64u

enum PROCESS_MITIGATION_POLICY { ProcessRedirectionTrustPolicy = 16 };

#define CREATE_NO_WINDOW 0x08000000u
// As a wait time, INFINITE makes WaitForSingleObject wait with no timeout. WAIT_OBJECT_0 is its
// answer once the object is signalled.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// lpcchName is in and out: it holds the buffer size in characters on entry, and the name's length
// without terminator on return.
LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// lpcbData counts bytes in both directions; a buffer too small gives ERROR_MORE_DATA.
LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData);
LONG WINAPI RegCloseKey(HKEY hKey);

// lpCommandLine is writable because the call may change it in place, so pass a char buffer, never
// a string literal.
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation);
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
BOOL WINAPI CloseHandle(HANDLE hObject);
DWORD WINAPI GetLastError();
HANDLE WINAPI GetCurrentProcess();
BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);

// Returns the characters copied without terminator, or the size needed with terminator when uSize
// is too small. With uSize 10 and a 10-character path it returns 11, so a result >= uSize means
// retry with a larger buffer.
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);

// Follows the same size rule as GetWindowsDirectoryA in wide characters, and returns 0 when the
// variable is absent.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName);
DWORD WINAPI GetFileType(HANDLE hFile);
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, LPDWORD ReturnLength);
BOOL WINAPI SetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength);
UINT WINAPI GetACP();

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
// Returns null when the module lacks the name, so check before casting to the function's type.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Not in every Windows: a program finds them with GetProcAddress, never by name.
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags);
// Equal strings give CSTR_EQUAL, not 0, and failure gives 0. A count of -1 means the string runs
// to its terminator.
int WINAPI CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase);
BOOL WINAPI SetProcessMitigationPolicy(PROCESS_MITIGATION_POLICY MitigationPolicy, PVOID lpBuffer, SIZE_T dwLength);
BOOL WINAPI IsWow64Process2(HANDLE hProcess, USHORT* pProcessMachine, USHORT* pNativeMachine);
// The OldValue this writes must be handed back to Wow64RevertWow64FsRedirection to restore
// redirection.
BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue);
BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID OlValue);
HANDLE WINAPI ReOpenFile(HANDLE hOriginalFile, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwFlagsAndAttributes);
void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
// Uses the same return rule as GetWindowsDirectoryA, counted in wide characters.
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
DWORD WINAPI GetCurrentProcessId();
void WINAPI Sleep(DWORD dwMilliseconds);

// msvcrt's bounded formatting, which the Windows build gets from <stdio.h>: when the text does
// not fit it returns -1, and when it just fits it writes no terminator.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list arguments);
// On truncation it returns nSize itself, so with nSize 260 a result of 260 means the path did not
// fit and the buffer must grow.
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// Returns the needed size with terminator when nBufferLength is too small, and the copied length
// without it otherwise.
DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
