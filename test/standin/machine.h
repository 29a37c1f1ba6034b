// The stand-in's machine: the state that its parts (registry, files and folders, processes, the
// token) share, and the helpers every call uses: counting and arming calls, the journal, handles.
#pragma once

#include "standin.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace model {

struct Value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};

struct Key {
    std::string name;
    std::string path;
    bool view64 = false; // in the 64-bit view of 64-bit Windows
    std::vector<std::unique_ptr<Key>> subkeys;
    std::vector<Value> values;
};

enum class Kind { Key, Process, Thread, File, Token };

enum class NodeKind { Folder, File, Device, FolderLink, FileLink };

struct OtherOpen {
    DWORD access;
    DWORD share;
};

struct Node {
    NodeKind kind;
    std::string contents = std::string(); // files
    DWORD links = 1;                      // files
    std::string target = std::string();   // links: where they lead, as a key of `nodes`
    std::uint64_t unseen = 0;             // files: bytes before `contents` that no call shows
    std::vector<OtherOpen> others = {};   // another process's opens
    bool deleteWithOthers = false;        // files: gone when those opens close
    std::uint64_t id = 0;                 // files: its file index, given when first asked for
    std::string head = std::string();     // files: the first of the `unseen` bytes; zeros after
};

struct Handle {
    Kind kind;
    Key* key;       // for keys
    int process;    // 1-based number: start order for processes and threads, open order for files
    DWORD exitCode; // for processes
    std::string path = std::string(); // for files: the node's key
    bool append = false;              // for files: every write goes to the end
    size_t position = 0;              // for files
    DWORD access = 0;                 // for files, folders and tokens: as opened
    DWORD share = 0;
    std::string spelled = std::string(); // for files: the path as the program named it
    bool deleteOnClose = false;          // for files
    bool asynchronous = false;           // for files: opened without synchronous I/O
    std::string openedAt = std::string(); // for files: the node's key when opened by name
};

struct Machine {
    Machine() { hklm64.view64 = true; }

    Key hklm;   // the one view of 32-bit Windows, or the 32-bit view of 64-bit Windows
    Key hklm64; // the 64-bit view
    bool windows64 = false;
    std::map<std::uintptr_t, Handle> handles;
    std::uintptr_t nextHandle = 0x1000;
    int badCloses = 0;
    DWORD lastError = 0;
    int calls[static_cast<int>(standin::Api::Count)] = {};
    std::multimap<std::pair<int, int>, DWORD> failures; // (api, nth) -> error
    std::multimap<std::pair<int, int>, std::function<void()>> actions;
    std::deque<DWORD> exitCodes;
    std::string windowsDirectory = "C:\\Windows";
    std::string systemWindowsDirectory = "C:\\Windows";
    DWORD processId = 4242;
    std::uint64_t slept = 0;
    std::map<std::string, std::wstring> environment; // as Windows keeps it, in UTF-16
    std::string currentDirectory = "C:\\Program Files\\Ostrand";
    std::string modulePath = "C:\\Program Files\\Ostrand\\vorsel.exe";
    SYSTEMTIME localTime{2026, 3, 3, 4, 5, 6, 7, 0};
    // By lower-case full path without a trailing backslash ("c:\logs"); a drive's root is "c:".
    std::map<std::string, Node> nodes{{"c:", Node{NodeKind::Folder}}, {"c:\\windows", Node{NodeKind::Folder}}};
    std::map<char, UINT> drives{{'c', DRIVE_FIXED}};
    // By drive: what its volume's device says, where a test sets it rather than the drive's type.
    std::map<char, FILE_FS_DEVICE_INFORMATION> volumeDevices;
    // The last part of each node's path as it was first spelled ("Logs"); lower case without one.
    std::map<std::string, std::string> spelling{{"c:", "C:"}, {"c:\\windows", "Windows"}};
    bool wineLinks = false;
    bool wineReopen = false;      // ReOpenFile looks the handle's name up again, as Wine's does
    std::uint64_t nextFileId = 1;
    bool redirectionOff = false;     // WoW64's file-system redirection, for the program's thread
    bool caseSensitiveNames = false; // the object manager's default
    std::vector<std::string> made;
    bool elevated = true;
    bool virtualized = false;
    UINT codePage = 1252;
    std::set<std::string> missingExports;
    USHORT nativeMachine = 0; // 0: as the machine's bitness says
    std::string finalName;    // when set, every file's name
    std::map<std::string, std::string> folderFinalNames; // by a folder's key: the name Windows gives it
    bool redirectionGuard = false;
    std::vector<standin::FileOpen> fileOpens;
    std::vector<standin::KeyOpen> keyOpens;
    std::vector<standin::ProcessStart> starts;
    std::vector<std::string> deleted;
    std::vector<std::string> journal;
    bool recording = true;
};

extern Machine* machine;

// Allocation failure is aimed at the program: the stand-in's own bookkeeping is exempt.
extern int apiDepth;
extern int programAllocations;
extern int failAllocationAt;

struct ApiScope {
    ApiScope() { ++apiDepth; }
    ~ApiScope() { --apiDepth; }
    ApiScope(const ApiScope&) = delete;
    ApiScope& operator=(const ApiScope&) = delete;
};

bool SameName(const std::string& a, const std::string& b);
std::vector<std::string> SplitPath(const std::string& path);
std::string Lower(std::string text);
std::vector<BYTE> LittleEndian(std::uint64_t value, int bytes);

// Counts the call; returns the armed error for it, or 0.
DWORD Armed(standin::Api api);
// For a call that reports failure through GetLastError: counts it, and when it is armed to fail,
// sets the error as the last error and says so.
bool FailsArmed(standin::Api api);
void Note(std::string entry);

HANDLE NewHandle(const Handle& handle);
Handle* Find(const void* handle, Kind kind);
std::string Label(const Handle& handle);
// A key's path, with " [64-bit view]" behind one in that view.
std::string KeyLabel(const Key& key);
// Closes a handle of the given kind; false (and a bad close) when it was not open.
bool Close(const void* handle, Kind kind, const std::string& api);
// A call on an open file: its journal entry, then its armed failure. The file, or nullptr with
// the error code set when the call fails.
Handle* FileCall(const char* api, standin::Api id, const void* handle);
// Copies text and its terminator into a caller's buffer of `size` characters, as the
// GetXxxA functions that return a length do: the length on success, else the size needed.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size);
// The same for the GetXxxW functions, in UTF-16 characters.
DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size);

// The ANSI code page's text in UTF-16: code page 1252 read as each byte's own character; UTF-8
// where that is the ANSI code page; 932, 936 and 950 walked from the start, a lead byte and its
// trail byte one character.
std::wstring Widen(const std::string& bytes);
// The model keeps every name in UTF-8, whatever the code page: as Windows keeps them in UTF-16.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& bytes);

} // namespace model
