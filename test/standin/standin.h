// Control side of the native Windows stand-in: build a machine, script what its calls do,
// and read back what the program asked of it.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Documented values that the tests need and the program does not.
#define KEY_WOW64_32KEY 0x0200u
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_QWORD 11u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_DISK_FULL 112u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_FILE_EXISTS 80u
#define DRIVE_REMOVABLE 2u
#define DRIVE_REMOTE 4u
#define FILE_TYPE_CHAR 0x0002u
#define WAIT_FAILED 0xFFFFFFFFu

namespace standin {

enum class Api {
    RegOpenKeyExA,
    RegEnumKeyExA,
    RegQueryValueExA,
    RegCloseKey,
    CreateProcessA,
    WaitForSingleObject,
    GetExitCodeProcess,
    CloseHandle,
    GetWindowsDirectoryA,
    DeleteFileA,
    CreateFileW,
    WriteFile,
    GetModuleFileNameW,
    GetCurrentDirectoryW,
    IsWow64Process,
    GetFileAttributesW,
    GetDriveTypeW,
    GetFileType,
    GetFileInformationByHandle,
    OpenProcessToken,
    GetTokenInformation,
    SetTokenInformation,
    NtCreateFile,
    NtSetInformationFile,
    NtQueryVolumeInformationFile,
    GetFinalPathNameByHandleW,
    SetProcessMitigationPolicy,
    IsWow64Process2,
    Wow64DisableWow64FsRedirection,
    Wow64RevertWow64FsRedirection,
    ReOpenFile,
    CompareStringOrdinal,
    ReadFile,
    GetSystemWindowsDirectoryW,
    Sleep,
    GetCurrentProcessId,
    Count
};

// Back to an empty 32-bit Windows machine: no keys, Windows directory C:\Windows, every child
// exiting 0, no failures armed, nothing recorded.
void Reset();

// 64-bit Windows, where the program is a WoW64 process: HKLM has two views, and the program's
// keys open in the 32-bit one unless it asks for the other with KEY_WOW64_64KEY. On 32-bit
// Windows there is one view, and both names below stand for it.
void SetWindows64(bool on);

enum class View { Bits32, Bits64 };

// The registry below HKEY_LOCAL_MACHINE, in the view 32-bit programs see unless one is named.
// Names compare without case; subkeys enumerate in the order they were created. Missing
// parents are created on the way.
void CreateKey(const std::string& path);
void CreateKey(View view, const std::string& path);
void SetValue(const std::string& keyPath, const std::string& name, DWORD type, const std::vector<BYTE>& data);
void SetValue(View view, const std::string& keyPath, const std::string& name, DWORD type,
              const std::vector<BYTE>& data);

std::vector<BYTE> Text(const std::string& text);        // the characters only
std::vector<BYTE> TextZ(const std::string& text);       // with a terminating zero
std::vector<BYTE> Dword(DWORD value);                   // little-endian, 4 bytes
std::vector<BYTE> Qword(std::uint64_t value);           // little-endian, 8 bytes

// The nth call (counted from 1 since Reset) of `api` fails with `error`: as its return value
// for the registry, through GetLastError for the rest.
void FailCall(Api api, int nth, DWORD error);

// Runs `action` as the nth call of `api` begins, before that call looks at the machine: for
// whatever another process might change between two of the program's calls.
void BeforeCall(Api api, int nth, std::function<void()> action);

// Exit codes for the children started from now on, in start order; later children exit 0.
void ScriptExitCodes(const std::vector<DWORD>& codes);

void SetWindowsDirectory(const std::string& path);
// What GetSystemWindowsDirectoryW says, the folder Windows is in, whatever GetWindowsDirectoryA
// says: after Reset C:\Windows, which exists.
void SetSystemWindowsDirectory(const std::string& path);
// The program's process id (after Reset 4242), as another run would have its own.
void SetProcessId(DWORD id);
// Sleep returns at once; the time it would have waited is counted here.
std::uint64_t SleptMilliseconds();

// The process's environment (a variable set to "" exists but is empty), its current directory,
// its own path (both in UTF-8, whatever the code page: Windows keeps them in UTF-16) and the
// local time. After Reset: no variables, C:\Program Files\Ostrand,
// C:\Program Files\Ostrand\vorsel.exe, 2026-03-04 05:06:07.
void SetEnvironmentVariable(const std::string& name, const std::string& value);
// Windows keeps the environment in UTF-16; the value above is in the ANSI code page, converted as
// SetEnvironmentVariableA converts it (an invalid sequence becomes the code page's default
// character); the one below is the UTF-16 itself.
void SetEnvironmentVariableWide(const std::string& name, const std::wstring& value);
// UTF-8 text in UTF-16, for the value above.
std::wstring Wide(const std::string& utf8);
void SetCurrentDirectory(const std::string& path);
void SetModulePath(const std::string& path);
void SetLocalTime(const SYSTEMTIME& time);

// The file system that the run record works on (DeleteFileA does not look at it). Paths here are
// UTF-8, whatever the code page, and the model keeps them so; they compare without case, and "/"
// separates as "\" does; a drive-relative path ("C:logs\x.log") is relative to the process's
// current folder on its drive, to the root on any other. After Reset: drive C: is a fixed disk
// that holds only its root folder; no other drive exists.
void SetDriveType(char letter, UINT type);
// What NtQueryVolumeInformationFile says of the drive's volume, where it is not what the drive's
// type implies (as SetDriveType last set it: a fixed disk is FILE_DEVICE_DISK, mounted).
void SetVolumeDevice(char letter, ULONG deviceType, ULONG characteristics);
void CreateFolder(const std::string& path);                           // with missing parents
void SetFile(const std::string& path, const std::string& contents);   // with missing folders
void SetHardLinks(const std::string& path, DWORD links);              // of a file set before
// A file set before reports `size` bytes, its contents the last of them (a record past 4 GiB),
// `head` the first, zeros between.
// Folders open with FILE_FLAG_BACKUP_SEMANTICS; opens share or refuse to share as Windows's do.
void SetFileSize(const std::string& path, std::uint64_t size, const std::string& head = std::string());
// Wine's ReOpenFile looks the handle's name up again, where Windows's reopens the file the handle
// has open: after a rename, the name may lead to another file. Off after Reset.
void SetWineReopen(bool on);
void SetDevice(const std::string& path);                              // a character device
// A junction (to a folder) or a symbolic link (to a file) at `path`. A path through it leads to
// the target; GetFileAttributesW, and CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT, see the
// link itself when it is the last part. Where something is there already, it is replaced as
// another process would rename it away: not while it, or anything below it, is open without
// FILE_SHARE_DELETE; then nothing changes and the answer is false.
bool SetJunction(const std::string& path, const std::string& target);
bool SetFileLink(const std::string& path, const std::string& target);
bool SetFolder(const std::string& path); // an empty folder, in the same way
// Another process makes the folder at `path` a mount point to `target` in place, as NTFS lets
// anyone who may write its attributes: that takes no part in sharing, so it succeeds while the
// folder is held, but only while the folder is empty (false otherwise, and nothing changes).
// An open relative to a handle on the folder starts below it, and does not follow it.
bool MakeMountPoint(const std::string& path, const std::string& target);
// Wine keeps a link as a Unix symbolic link: its handle, opened with FILE_FLAG_OPEN_REPARSE_POINT,
// shows no reparse attribute; only its name does. Off after Reset (NTFS).
void SetWineLinks(bool on);
// WoW64's file-system redirection, on 64-bit Windows (SetWindows64): this 32-bit program's full
// paths below <Windows>\System32 lead to <Windows>\SysWOW64, but for catroot, catroot2,
// driverstore, drivers\etc, logfiles and spool; <Windows>\lastgood\System32 likewise;
// <Windows>\Sysnative leads to the real System32, and is not there with redirection off. Opens
// relative to a handle are not redirected again. Wow64DisableWow64FsRedirection turns it off
// for the thread; 32-bit Windows fails that call with ERROR_INVALID_FUNCTION.
bool Wow64RedirectionOn();
// The object manager's default for names opened without OBJ_CASE_INSENSITIVE: case-insensitive,
// as Windows ships; on, such names compare by case (ObCaseInsensitive 0). Win32 calls always ask
// for case-insensitive names.
void SetCaseSensitiveNames(bool on);
// Another process opens `path` (a file or folder) with this access and sharing, until Reset:
// opens that do not share with it fail with ERROR_SHARING_VIOLATION, as do those it does not
// share with. OpenForDeletion: DELETE access, sharing everything.
void OpenElsewhere(const std::string& path, DWORD access, DWORD share);
void OpenForDeletion(const std::string& path);
// The same, as an open that Windows refuses when it does not share with the opens there: false
// then, and nothing is opened.
bool TryOpenElsewhere(const std::string& path, DWORD access, DWORD share);
// Another process moves the folder at `from`, with all it holds, to `to` (in an existing folder),
// as NTFS lets it: refused while it or anything below it is open without delete sharing. The
// handles open below it follow. False, and nothing changes, otherwise.
bool MoveFolderElsewhere(const std::string& from, const std::string& to);
// That other process closes what it opened at `path`; a file it made to be deleted on close
// (MadeElsewhere) goes with it.
void CloseElsewhere(const std::string& path);
// Another process makes the file at `path` (its folder must exist, and `elevated` or not as
// UAC lets the program make files there) and holds it open: what CreateFileW with OPEN_ALWAYS
// would do for it. False, and nothing changes, where that open would be refused.
bool MadeElsewhere(const std::string& path, DWORD access, DWORD share, bool deleteOnClose, bool elevated);
// Another process renames or moves the file at `from` to `to` (in an existing folder), as NTFS
// lets it: its open for deletion must share with every open there, and every open must share
// deletion. The handles open on it follow the file. False, and nothing changes, otherwise.
bool RenameElsewhere(const std::string& from, const std::string& to);
// Every file a call of the program made, by the path Windows would name it by, in order; deleted
// ones too.
const std::vector<std::string>& MadeFiles();
bool FileExists(const std::string& path); // a file or a device, not a folder or a link
std::string FileContents(const std::string& path);

// The process's token (elevated or not, or armed to fail) and the ANSI code page. After Reset:
// elevated, code page 1252; also 65001 (UTF-8) and the two-byte 932, 936 and 950, whose lead
// bytes the model knows and whose characters only as far as the tests name them.
void SetElevated(bool elevated);
void SetCodePage(UINT codePage);
// UAC virtualization of a token that is not elevated: a file that such a token may not make or
// write (below C:\Program Files, C:\Program Files (x86) or C:\Windows) is made or written in
// kVirtualStore instead, an existing one copied there first; without virtualization the open is
// refused with ERROR_ACCESS_DENIED. Turned on here, the token is not elevated. The program turns
// it off and on with SetTokenInformation, which needs TOKEN_ADJUST_DEFAULT.
const char kVirtualStore[] = "C:\\Users\\Operator\\AppData\\Local\\VirtualStore";
void SetVirtualized(bool on);
bool Virtualized();

// Calls that the program finds with GetProcAddress: each is there (in kernel32 or ntdll) unless
// removed, as on a Windows too old for it.
void RemoveExport(const std::string& name);
// What IsWow64Process2 says of the machine. After Reset, and SetWindows64: x86 or x64.
void SetNativeMachine(USHORT machine);
// GetFinalPathNameByHandleW names every open file (not folder) `name` from now on, as Windows
// names a file that an open reached some other way than its path.
void ReportFinalName(const std::string& name);
// GetFinalPathNameByHandleW names the folder at `path` `name`, as Windows names a folder reached
// through a drive that subst made by the folder it stands for, which may be longer.
void ReportFolderFinalName(const std::string& path, const std::string& name);
// Whether SetProcessMitigationPolicy switched RedirectionGuard on.
bool RedirectionGuarded();

struct FileOpen {
    std::string path;
    DWORD access;
    DWORD share;
    bool securityAttributesGiven;
    DWORD disposition;
    bool reachedFolder = false; // the open succeeded on a folder
    DWORD flags = 0;            // CreateFileW's flags and attributes
    const void* securityDescriptor = nullptr;
};
const std::vector<FileOpen>& FileOpens();

// The nth operator new made by the program (not by the stand-in) from now on throws
// std::bad_alloc; 0 disarms. ProgramAllocations counts them since Reset.
void FailAllocation(int nth);
int ProgramAllocations();

struct KeyOpen {
    HKEY root;
    std::string path;
    DWORD options;
    REGSAM access;
};

struct ProcessStart {
    bool applicationNameGiven;
    std::string commandLine; // the text of the buffer at the call
    const char* buffer;
    bool securityAttributesGiven;
    BOOL inheritHandles;
    DWORD creationFlags;
    bool environmentGiven;
    bool currentDirectoryGiven;
    STARTUPINFOA startup; // as received
};

// Off: calls are no longer journaled or their key opens kept (for long timing loops).
void SetRecording(bool on);

const std::vector<KeyOpen>& KeyOpens();
const std::vector<ProcessStart>& ProcessStarts();
const std::vector<std::string>& DeletedFiles();

// Every call in order, e.g. "RegOpenKeyExA SOFTWARE\Microsoft\Office" (with " [64-bit view]"
// behind a key asked for, or opened, in that view), "IsWow64Process", "CreateProcessA regsvr32 /s
// .\pelk.dll", "WaitForSingleObject process1 4294967295", "CloseHandle thread1", "WriteFile file1".
const std::vector<std::string>& Journal();

// Handles (keys, processes, threads, files, tokens) open right now, and closes of handles that were not open.
int OpenHandles();
int BadCloses();

} // namespace standin
