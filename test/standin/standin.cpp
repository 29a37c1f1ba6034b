#include "standin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <set>

namespace {

// One registry value: its name as set, the type code given to SetValue and the raw bytes
// RegQueryValueExA copies out.
struct Value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};

// A registry key. Subkeys are owned through unique_ptr, so the Key* held by open handles keeps its
// address as siblings are added; path is the backslash-joined path below the root, empty for a
// root itself.
struct Key {
    std::string name;
    std::string path;
    bool view64 = false; // in the 64-bit view of 64-bit Windows
    std::vector<std::unique_ptr<Key>> subkeys;
    std::vector<Value> values;
};

// Find matches on kind, so a handle of one kind is never found when another kind is asked for.
enum class Kind { Key, Process, Thread, File, Token };

// FolderLink and FileLink nodes carry a target that Resolve follows; writes to a Device node
// vanish.
enum class NodeKind { Folder, File, Device, FolderLink, FileLink };

// An open held outside the program, set by OpenElsewhere, which SharesWithOpens weighs like the
// program's own handles.
struct OtherOpen {
    DWORD access;
    DWORD share;
};

struct Node {
    NodeKind kind;
    std::string contents = std::string(); // files
    DWORD links = 1;                      // files
    std::string target = std::string();   // links: where they lead, as a key of `nodes`
    // GetFileInformationByHandle reports unseen plus the length of contents as the size;
    // SetFileSize sets it.
    std::uint64_t unseen = 0;             // files: bytes before `contents` that no call shows
    std::vector<OtherOpen> others = {};   // another process's opens
};

// Handles are brace-initialised in declaration order by NewHandle's callers, so the field order
// here is relied on; fields that do not apply to a kind stay at their defaults.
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
};

struct Machine {
    // Only the 64-bit root is marked; Walk copies the mark to every key made below it, which is
    // what KeyLabel tags.
    Machine() { hklm64.view64 = true; }

    Key hklm;   // the one view of 32-bit Windows, or the 32-bit view of 64-bit Windows
    Key hklm64; // the 64-bit view
    bool windows64 = false;
    std::map<std::uintptr_t, Handle> handles;
    // Handle values start here and grow by four, never reused within one Machine.
    std::uintptr_t nextHandle = 0x1000;
    // Closes of handles that were not open as the expected kind.
    int badCloses = 0;
    DWORD lastError = 0;
    // Calls made so far per Api, indexed by its number; Armed compares these running counts with
    // the armed nth.
    int calls[static_cast<int>(standin::Api::Count)] = {};
    std::multimap<std::pair<int, int>, DWORD> failures; // (api, nth) -> error
    // Callbacks Armed runs just before the nth call of an api goes on, so a test can change the
    // machine mid-run.
    std::multimap<std::pair<int, int>, std::function<void()>> actions;
    // Exit codes handed to successfully started processes in order; once empty, processes exit
    // with 0.
    std::deque<DWORD> exitCodes;
    std::string windowsDirectory = "C:\\Windows";
    std::map<std::string, std::string> environment;
    std::string currentDirectory = "C:\\Program Files\\Ostrand";
    std::string modulePath = "C:\\Program Files\\Ostrand\\vorsel.exe";
    SYSTEMTIME localTime{2026, 3, 3, 4, 5, 6, 7, 0};
    // By lower-case full path without a trailing backslash ("c:\logs"); a drive's root is "c:".
    std::map<std::string, Node> nodes{{"c:", Node{NodeKind::Folder}}};
    // Lower-case drive letters with the GetDriveTypeA answer for each.
    std::map<char, UINT> drives{{'c', DRIVE_FIXED}};
    // The last part of each node's path as it was first spelled ("Logs"); lower case without one.
    std::map<std::string, std::string> spelling{{"c:", "C:"}};
    // When set, GetFileInformationByHandle hides the reparse-point attribute.
    bool wineLinks = false;
    // Spelled paths of the files OpenNode and Virtualize made, in order.
    std::vector<std::string> made;
    bool elevated = true;
    bool virtualized = false;
    UINT codePage = 1252;
    std::set<std::string> missingExports;
    USHORT nativeMachine = 0; // 0: as the machine's bitness says
    std::string finalName;    // when set, every file's name
    // Set by SetProcessMitigationPolicy, read by RedirectionGuarded.
    bool redirectionGuard = false;
    std::vector<standin::FileOpen> fileOpens;
    std::vector<standin::KeyOpen> keyOpens;
    std::vector<standin::ProcessStart> starts;
    std::vector<std::string> deleted;
    std::vector<std::string> journal;
    // When false, the journal and key opens stop growing; call counts and the other records go on.
    bool recording = true;
};

// On the heap so that Reset can delete it and build a fresh one with the defaults above.
Machine* machine = new Machine;

// Allocation failure is aimed at the program: the stand-in's own bookkeeping is exempt.
int apiDepth = 0;
// Counts operator new calls made while no ApiScope is alive.
int programAllocations = 0;
// The absolute number of the program allocation that is to fail; 0 arms none.
int failAllocationAt = 0;

struct ApiScope {
    ApiScope() { ++apiDepth; }
    ~ApiScope() { --apiDepth; }
    ApiScope(const ApiScope&) = delete;
    ApiScope& operator=(const ApiScope&) = delete;
};

// Byte-by-byte comparison through std::tolower; names of different lengths never match.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A leading, doubled or trailing backslash makes no empty part, and an empty path makes no parts
// at all, which Walk reads as the starting key.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Scans the subkeys in creation order and returns the first whose name matches in any case, or
// nullptr.
Key* FindSubkey(Key* key, const std::string& name)
{
    for (auto& sub : key->subkeys)
        if (SameName(sub->name, name))
            return sub.get();
    return nullptr;
}

// Missing parts are made only when create is set; each new key takes its parent's view and a path
// joined with a backslash, and an empty path returns key unchanged.
Key* Walk(Key* key, const std::string& path, bool create)
{
    for (const std::string& part : SplitPath(path)) {
        Key* next = FindSubkey(key, part);
        if (next == nullptr) {
            if (!create)
                return nullptr;
            auto made = std::make_unique<Key>();
            made->name = part;
            made->path = key->path.empty() ? part : key->path + "\\" + part;
            made->view64 = key->view64;
            next = made.get();
            key->subkeys.push_back(std::move(made));
        }
        key = next;
    }
    return key;
}

// Takes its argument by value and lowers that copy byte by byte.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The key of a path: lower case, "/" read as "\", no trailing backslash. A drive-relative path
// ("C:logs\x.log") is relative to that drive's current folder: the process's on its own drive,
// the root on any other. Empty when it is not "X:...".
std::string NodeKey(const std::string& path)
{
    // A path that does not begin with a letter and a colon, such as a UNC or a relative one, has
    // no key.
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return std::string();
    std::string key = Lower(path);
    std::replace(key.begin(), key.end(), '/', '\\');
    // Example: with the current folder "C:\Work", "C:logs\x.log" becomes "c:\work\logs\x.log",
    // while "D:x.log" becomes "d:\x.log".
    if (key.size() > 2 && key[2] != '\\') {
        const std::string current = Lower(machine->currentDirectory);
        const std::string folder = current.compare(0, 2, key, 0, 2) == 0 ? current : key.substr(0, 2);
        key = folder + "\\" + key.substr(2);
    }
    // A drive's root keeps its two characters, so "C:\" and "c:" are the same node.
    while (key.size() > 2 && key.back() == '\\')
        key.pop_back();
    return key;
}

// "c:\logs\x.log" gives "c:\logs", and "c:" gives the empty string, which ends MakeFolders' climb.
std::string Parent(const std::string& key)
{
    const size_t slash = key.rfind('\\');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// Notes how a path spells each part that has no spelling yet.
void Spell(const std::string& path)
{
    const std::string key = NodeKey(path);
    std::string spelled = path;
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    // Only absolute paths are spelled: only there does each character of the path sit at the same
    // place in its key.
    if (key.empty() || spelled.size() < 3 || spelled[2] != '\\')
        return;
    // Example: "C:\Logs\App.log" notes "App.log" for "c:\logs\app.log" and "Logs" for "c:\logs",
    // stopping at the drive.
    for (std::string at = key; at.size() > 2; at = Parent(at)) {
        const size_t end = at.size();
        const size_t start = at.rfind('\\') + 1;
        // insert leaves an existing entry alone, so the first spelling of a part stays.
        if (end <= spelled.size())
            machine->spelling.insert({at, spelled.substr(start, end - start)});
    }
}

// A node's full path as Windows spells it: each part as it was first spelled, the drive in capitals.
std::string Spelled(const std::string& key)
{
    std::string spelled;
    // Walks the key's prefixes from the drive outward, looking each up in spelling; a part never
    // spelled keeps its lower-case text.
    for (size_t end = key.find('\\'); ; end = key.find('\\', end + 1)) {
        const std::string prefix = end == std::string::npos ? key : key.substr(0, end);
        const size_t start = prefix.rfind('\\') == std::string::npos ? 0 : prefix.rfind('\\') + 1;
        auto found = machine->spelling.find(prefix);
        std::string part = found != machine->spelling.end() ? found->second : prefix.substr(start);
        // Example: with "Logs" noted for "c:\logs", "c:\logs\x.log" comes out as "C:\Logs\x.log"
        // if "x.log" was never spelled.
        if (prefix.size() == 2)
            part = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])))) + ":";
        spelled += (spelled.empty() ? "" : "\\") + part;
        if (end == std::string::npos)
            return spelled;
    }
}

// Follows the links on the way to a path: every one before its last part, and that one too when
// `last` is set. Empty when a link leads nowhere or in a circle.
std::string Resolve(const std::string& path, bool last)
{
    std::string key = NodeKey(path);
    if (key.empty())
        return key;
    // Sixteen hops bound a chain of links, so a circle ends with an empty key instead of looping.
    for (int hops = 0; hops < 16; ++hops) {
        bool followed = false;
        // Prefixes are tried from the shortest, so the outermost link is followed first and the
        // next hop rescans the new key.
        for (size_t end = key.find('\\'); !followed; end = key.find('\\', end + 1)) {
            const bool whole = end == std::string::npos;
            const std::string prefix = whole ? key : key.substr(0, end);
            auto found = machine->nodes.find(prefix);
            const bool link = found != machine->nodes.end() &&
                              (found->second.kind == NodeKind::FolderLink || found->second.kind == NodeKind::FileLink);
            if (link && (!whole || last)) {
                // Example: with "c:\data" a folder link to "d:\real", "c:\data\x.log" becomes
                // "d:\real\x.log", and the next hop finds no link and returns it.
                key = found->second.target + (whole ? std::string() : key.substr(end));
                followed = true;
            }
            if (whole)
                break;
        }
        if (!followed)
            return key;
    }
    return std::string();
}

// Access that takes part in sharing: reading or listing, writing or appending, deleting.
// Attributes alone do not.
const DWORD kReadAccess = 0x0001 | 0x0020 | 0x80000000u | 0x20000000u; // data or list, execute, generic
const DWORD kWriteAccess = 0x0002 | 0x0004 | 0x40000000u | 0x10000000u; // data, append, generic
const DWORD kDeleteAccess = 0x00010000u | 0x10000000u;

// Whether two opens can stand side by side: each shares what the other asks for.
bool Compatible(DWORD access, DWORD share, DWORD otherAccess, DWORD otherShare)
{
    const auto refuses = [](DWORD asked, DWORD shared) {
        return ((asked & kReadAccess) != 0 && (shared & FILE_SHARE_READ) == 0) ||
               ((asked & kWriteAccess) != 0 && (shared & FILE_SHARE_WRITE) == 0) ||
               ((asked & kDeleteAccess) != 0 && (shared & FILE_SHARE_DELETE) == 0);
    };
    // Example: an open with write access sharing only reading blocks a new open that shares only
    // reading, because the new one refuses the old one's writing.
    return !refuses(access, otherShare) && !refuses(otherAccess, share);
}

// Whether an open of `key` with this access and sharing can stand beside those already there.
bool SharesWithOpens(const std::string& key, DWORD access, DWORD share)
{
    if ((access & (kReadAccess | kWriteAccess | kDeleteAccess)) == 0)
        return true; // attributes alone: no sharing is checked
    // Called only for a key that exists; operator[] would otherwise add a node.
    const Node& node = machine->nodes[key];
    for (const OtherOpen& other : node.others)
        if (!Compatible(access, share, other.access, other.share))
            return false;
    // Every program handle on the same node counts, whichever call opened it.
    for (const auto& entry : machine->handles) {
        const Handle& open = entry.second;
        if (open.kind == Kind::File && open.path == key && !Compatible(access, share, open.access, open.share))
            return false;
    }
    return true;
}

// Climbs until an existing node, or the empty parent of a drive root, then makes folders on the
// way back down; a node already at key is left whatever its kind.
void MakeFolders(const std::string& key)
{
    if (key.empty() || machine->nodes.count(key) != 0)
        return;
    MakeFolders(Parent(key));
    machine->nodes[key] = Node{NodeKind::Folder};
}

// Puts `node` at `key`, as another process that renames what is there away: refused while that,
// or anything below it, is open without delete sharing.
bool Replace(const std::string& key, const Node& node)
{
    for (const auto& entry : machine->handles) {
        const Handle& open = entry.second;
        // The backslash keeps "c:\logs" from counting as below "c:\log".
        const bool below = open.path == key || open.path.compare(0, key.size() + 1, key + "\\") == 0;
        // An open for attributes alone takes no part in sharing, so it never blocks the
        // replacement.
        const bool shares = (open.access & (kReadAccess | kWriteAccess | kDeleteAccess)) != 0;
        if (open.kind == Kind::File && below && shares && (open.share & FILE_SHARE_DELETE) == 0)
            return false;
    }
    // Folders above key are made as needed; the node at key is overwritten whatever it was.
    MakeFolders(Parent(key));
    machine->nodes[key] = node;
    return true;
}

// A FileLink gets only the reparse-point attribute, neither directory nor normal.
DWORD Attributes(const Node& node)
{
    switch (node.kind) {
    case NodeKind::Folder:
        return FILE_ATTRIBUTE_DIRECTORY;
    case NodeKind::File:
        return FILE_ATTRIBUTE_NORMAL;
    case NodeKind::Device:
        return FILE_ATTRIBUTE_DEVICE;
    case NodeKind::FolderLink:
        return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    case NodeKind::FileLink:
        break;
    }
    return FILE_ATTRIBUTE_REPARSE_POINT;
}

Key* Root(standin::View view)
{
    return machine->windows64 && view == standin::View::Bits64 ? &machine->hklm64 : &machine->hklm;
}

// A key's name in the journal, tagged when it belongs to the 64-bit view.
std::string KeyLabel(const Key& key)
{
    return key.view64 ? key.path + " [64-bit view]" : key.path;
}

// Counts the call; returns the armed error for it, or 0.
DWORD Armed(standin::Api api)
{
    const int index = static_cast<int>(api);
    // Counts are 1-based: the first call of an api is nth 1.
    const int nth = ++machine->calls[index];
    const auto range = machine->actions.equal_range({index, nth});
    // Actions run before the failure check, so one may rearrange the machine that this very call
    // then sees.
    for (auto action = range.first; action != range.second; ++action)
        action->second();
    // Of several failures armed for the same call, find returns one of them.
    auto found = machine->failures.find({index, nth});
    return found == machine->failures.end() ? 0 : found->second;
}

// For a call that reports failure through GetLastError: counts it, and when it is armed to fail,
// sets the error as the last error and says so.
bool FailsArmed(standin::Api api)
{
    const DWORD error = Armed(api);
    // lastError is left alone when the call is not armed.
    if (error != 0)
        machine->lastError = error;
    return error != 0;
}

void Note(std::string entry)
{
    if (machine->recording)
        machine->journal.push_back(std::move(entry));
}

// The value is only a key into handles and is never dereferenced.
HANDLE NewHandle(const Handle& handle)
{
    const std::uintptr_t value = machine->nextHandle;
    machine->nextHandle += 4;
    machine->handles[value] = handle;
    return reinterpret_cast<HANDLE>(value);
}

Handle* Find(const void* handle, Kind kind)
{
    auto found = machine->handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == machine->handles.end() || found->second.kind != kind)
        return nullptr;
    return &found->second;
}

// Example: the third file open is "file3"; keys go through KeyLabel, and every kind other than
// process, thread or token is called a file.
std::string Label(const Handle& handle)
{
    const char* kind = handle.kind == Kind::Process  ? "process"
                       : handle.kind == Kind::Thread ? "thread"
                       : handle.kind == Kind::Token  ? "token"
                                                     : "file";
    return kind + std::to_string(handle.process);
}

// A call on an open file: its journal entry, then its armed failure. The file, or nullptr with
// the error code set when the call fails.
Handle* FileCall(const char* api, standin::Api id, const void* handle)
{
    Handle* open = Find(handle, Kind::File);
    Note(std::string(api) + " " + (open != nullptr ? Label(*open) : std::string("<not open>")));
    // An armed failure is reported even for a handle that is not open, with its own error as the
    // last error.
    if (FailsArmed(id))
        return nullptr;
    if (open == nullptr)
        machine->lastError = ERROR_INVALID_HANDLE;
    return open;
}

// Copies text and its terminator into a caller's buffer of `size` characters, as the
// GetXxxA functions that return a length do: the length on success, else the size needed.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    // Example: "C:\Windows" needs 11 characters; a size of 10 returns 11 and writes nothing, a
    // size of 11 copies it and returns 10.
    if (text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// Closes a handle of the given kind; false (and a bad close) when it was not open.
bool Close(const void* handle, Kind kind, const std::string& api)
{
    Handle* open = Find(handle, kind);
    if (open == nullptr) {
        ++machine->badCloses;
        Note(api + " <not open>");
        return false;
    }
    Note(api + " " + (kind == Kind::Key ? KeyLabel(*open->key) : Label(*open)));
    // A file marked by NtSetInformationFile leaves the tree as its handle closes.
    if (open->deleteOnClose)
        machine->nodes.erase(open->path);
    machine->handles.erase(reinterpret_cast<std::uintptr_t>(handle));
    return true;
}

std::vector<BYTE> LittleEndian(std::uint64_t value, int bytes)
{
    std::vector<BYTE> data;
    // Example: a value of 0x01020304 over four bytes gives 04 03 02 01.
    for (int i = 0; i < bytes; ++i)
        data.push_back(static_cast<BYTE>(value >> (8 * i)));
    return data;
}

// Below these, a token that is not elevated may not make or write a file.
bool AdminOnly(const std::string& key)
{
    // Matching the folder plus a backslash covers only what lies below it and keeps "c:\windowsx"
    // out.
    for (const std::string folder : {"c:\\program files", "c:\\program files (x86)", "c:\\windows"})
        if (key.compare(0, folder.size() + 1, folder + "\\") == 0)
            return true;
    return false;
}

// Where UAC sends an open that makes or writes a file: `key`, its VirtualStore twin (an existing
// file copied there first), or "" when it is refused.
std::string Virtualize(const std::string& key, bool writes)
{
    // Elevated tokens, opens that neither make nor write a file, and paths outside the admin-only
    // folders go through as asked.
    if (machine->elevated || !writes || !AdminOnly(key))
        return key;
    // Without virtualization a non-elevated write below an admin-only folder is refused outright.
    if (!machine->virtualized)
        return std::string();
    // The twin keeps the path below the drive: "c:\windows\x.ini" is sent to the store's key
    // followed by "\windows\x.ini".
    const std::string store = NodeKey(standin::kVirtualStore) + key.substr(2);
    // Spells the twin's parts as the real path was spelled, so made files and final names carry
    // the same capitals.
    Spell(standin::kVirtualStore + Spelled(key).substr(2));
    MakeFolders(Parent(store));
    auto real = machine->nodes.find(key);
    // A file is copied only once: a twin that already exists keeps what the program wrote there.
    if (real != machine->nodes.end() && real->second.kind == NodeKind::File && machine->nodes.count(store) == 0) {
        machine->nodes[store] = Node{NodeKind::File, real->second.contents};
        machine->made.push_back(Spelled(store));
    }
    return store;
}

// NTSTATUS results for NtCreateFile and NtSetInformationFile; NtCreateFile maps OpenNode's error
// codes onto them.
const NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022u);
const NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
const NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000034u);
const NTSTATUS kStatusCollision = static_cast<NTSTATUS>(0xC0000035u);
const NTSTATUS kStatusPathNotFound = static_cast<NTSTATUS>(0xC000003Au);
const NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043u);

// An open of the node at `key` as CreateFileA and NtCreateFile make it (OPEN_EXISTING, CREATE_NEW
// or OPEN_ALWAYS): its handle, or INVALID_HANDLE_VALUE and *error. A relative open's parent is
// the folder its handle holds, which may have been made a link since.
HANDLE OpenNode(std::string key, const std::string& spelled, DWORD access, DWORD share, DWORD disposition, bool backup,
                bool relative, DWORD* error)
{
    if (!key.empty()) {
        // A write, or an open that would make a file not there yet, is what virtualization
        // reroutes.
        const bool makes = machine->nodes.count(key) == 0 && disposition != OPEN_EXISTING;
        key = Virtualize(key, makes || (access & kWriteAccess) != 0);
        if (key.empty()) {
            *error = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
    }
    auto parent = machine->nodes.find(Parent(key));
    // A drive's root has no parent to check; a relative open may go on below a folder that has
    // become a link since its handle was taken.
    const bool parentFolder = key.size() == 2 || (parent != machine->nodes.end() &&
                              (parent->second.kind == NodeKind::Folder ||
                               (relative && parent->second.kind == NodeKind::FolderLink)));
    if (key.empty() || !parentFolder) {
        *error = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    auto found = machine->nodes.find(key);
    const bool folder = found != machine->nodes.end() &&
                        (found->second.kind == NodeKind::Folder || found->second.kind == NodeKind::FolderLink);
    // Folders open only with backup semantics and OPEN_EXISTING; otherwise ERROR_ACCESS_DENIED.
    if (folder && (!backup || disposition != OPEN_EXISTING)) {
        *error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    // Sharing is checked before CREATE_NEW, so a file held without sharing reports a sharing
    // violation rather than ERROR_FILE_EXISTS.
    if (found != machine->nodes.end() && !SharesWithOpens(key, access, share)) {
        *error = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    if (found != machine->nodes.end() && disposition == CREATE_NEW) {
        *error = ERROR_FILE_EXISTS;
        return INVALID_HANDLE_VALUE;
    }
    if (found == machine->nodes.end()) {
        if (disposition == OPEN_EXISTING) {
            *error = ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        machine->nodes[key] = Node{NodeKind::File};
        // Only the last part is spelled here, from the name the caller gave.
        machine->spelling.insert({key, spelled.substr(spelled.rfind('\\') + 1)});
        machine->made.push_back(Spelled(key));
    }
    *error = 0;
    // process is this open's 1-based place among recorded file opens, failed ones included,
    // because both callers record before calling.
    Handle handle{Kind::File, nullptr, static_cast<int>(machine->fileOpens.size()), 0, key,
                  (access & FILE_APPEND_DATA) != 0, 0, access, share};
    handle.spelled = spelled;
    return NewHandle(handle);
}

} // namespace

namespace standin {

void Reset()
{
    // Inside an ApiScope, so tearing down and rebuilding the machine is not counted as the
    // program's; both allocation counters restart.
    ApiScope scope;
    delete machine;
    machine = new Machine;
    programAllocations = 0;
    failAllocationAt = 0;
}

void SetWindows64(bool on)
{
    machine->windows64 = on;
}

void CreateKey(const std::string& path)
{
    // Without a view, setup goes to the 32-bit tree.
    CreateKey(View::Bits32, path);
}

void CreateKey(View view, const std::string& path)
{
    ApiScope scope;
    // Existing keys are kept; only missing parts are made.
    Walk(Root(view), path, true);
}

void SetValue(const std::string& keyPath, const std::string& name, DWORD type, const std::vector<BYTE>& data)
{
    SetValue(View::Bits32, keyPath, name, type, data);
}

void SetValue(View view, const std::string& keyPath, const std::string& name, DWORD type,
              const std::vector<BYTE>& data)
{
    ApiScope scope;
    // Overwrites a value of the same name in any case, else appends one, so repeated calls add no
    // second value of that name.
    Key* key = Walk(Root(view), keyPath, true);
    for (Value& value : key->values) {
        if (SameName(value.name, name)) {
            value.type = type;
            value.data = data;
            return;
        }
    }
    key->values.push_back({name, type, data});
}

std::vector<BYTE> Text(const std::string& text)
{
    // The text's bytes with no terminator; TextZ adds the zero.
    return std::vector<BYTE>(text.begin(), text.end());
}

std::vector<BYTE> TextZ(const std::string& text)
{
    std::vector<BYTE> data = Text(text);
    data.push_back(0);
    return data;
}

std::vector<BYTE> Dword(DWORD value)
{
    // Four bytes, least significant first.
    return LittleEndian(value, 4);
}

std::vector<BYTE> Qword(std::uint64_t value)
{
    return LittleEndian(value, 8);
}

void FailCall(Api api, int nth, DWORD error)
{
    ApiScope scope;
    // nth counts from 1 over the whole run, calls already made included, so arming a count already
    // passed never fires.
    machine->failures.insert({{static_cast<int>(api), nth}, error});
}

void BeforeCall(Api api, int nth, std::function<void()> action)
{
    ApiScope scope;
    // Several actions may be armed for one call; Armed runs each of them before that call goes on.
    machine->actions.insert({{static_cast<int>(api), nth}, std::move(action)});
}

void ScriptExitCodes(const std::vector<DWORD>& codes)
{
    ApiScope scope;
    // Replaces any codes still queued.
    machine->exitCodes.assign(codes.begin(), codes.end());
}

void SetWindowsDirectory(const std::string& path)
{
    ApiScope scope;
    machine->windowsDirectory = path;
}

void SetEnvironmentVariable(const std::string& name, const std::string& value)
{
    ApiScope scope;
    machine->environment[name] = value;
}

void SetCurrentDirectory(const std::string& path)
{
    ApiScope scope;
    // Also moves where NodeKey puts drive-relative paths on the current drive.
    machine->currentDirectory = path;
}

void SetModulePath(const std::string& path)
{
    ApiScope scope;
    machine->modulePath = path;
}

void SetLocalTime(const SYSTEMTIME& time)
{
    machine->localTime = time;
}

void SetDriveType(char letter, UINT type)
{
    ApiScope scope;
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    // Also makes the drive's root a folder, replacing any node already at the root.
    machine->drives[drive] = type;
    machine->nodes[std::string(1, drive) + ":"] = Node{NodeKind::Folder};
}

void CreateFolder(const std::string& path)
{
    ApiScope scope;
    // Spelled first so the folders made keep the path's capitals.
    Spell(path);
    MakeFolders(NodeKey(path));
}

void SetFile(const std::string& path, const std::string& contents)
{
    ApiScope scope;
    Spell(path);
    const std::string key = NodeKey(path);
    MakeFolders(Parent(key));
    // Overwrites whatever node was there, links and outside opens included, with a plain file.
    machine->nodes[key] = Node{NodeKind::File, contents};
}

void SetFileSize(const std::string& path, std::uint64_t size)
{
    ApiScope scope;
    // The node must exist (at throws std::out_of_range otherwise). Example: 10 bytes of contents
    // and a size of 5000 give 4990 unseen bytes.
    Node& node = machine->nodes.at(NodeKey(path));
    node.unseen = size - node.contents.size();
}

void SetHardLinks(const std::string& path, DWORD links)
{
    ApiScope scope;
    // The node must exist; GetFileInformationByHandle reports this count.
    machine->nodes.at(NodeKey(path)).links = links;
}

void SetDevice(const std::string& path)
{
    ApiScope scope;
    Spell(path);
    const std::string key = NodeKey(path);
    MakeFolders(Parent(key));
    // Writes to this node vanish, and GetFileType calls it a character device.
    machine->nodes[key] = Node{NodeKind::Device};
}

bool SetJunction(const std::string& path, const std::string& target)
{
    ApiScope scope;
    // Acts as another process would: false when the path or anything below it is open without
    // delete sharing, see Replace.
    return Replace(NodeKey(path), Node{NodeKind::FolderLink, "", 1, NodeKey(target)});
}

bool SetFileLink(const std::string& path, const std::string& target)
{
    ApiScope scope;
    return Replace(NodeKey(path), Node{NodeKind::FileLink, "", 1, NodeKey(target)});
}

bool MakeMountPoint(const std::string& path, const std::string& target)
{
    ApiScope scope;
    const std::string key = NodeKey(path);
    auto found = machine->nodes.find(key);
    // Only an existing plain folder can become a mount point.
    if (found == machine->nodes.end() || found->second.kind != NodeKind::Folder)
        return false;
    // The map is sorted, so the first key at or after "key\" is below the folder exactly when
    // anything is.
    auto first = machine->nodes.lower_bound(key + "\\");
    if (first != machine->nodes.end() && first->first.compare(0, key.size() + 1, key + "\\") == 0)
        return false; // not empty
    // Turned in place, so outside opens on the folder stay with it.
    found->second.kind = NodeKind::FolderLink;
    found->second.target = NodeKey(target);
    return true;
}

bool SetFolder(const std::string& path)
{
    ApiScope scope;
    // Like SetJunction, may be refused by open handles; a link or file at the path becomes a plain
    // folder.
    return Replace(NodeKey(path), Node{NodeKind::Folder});
}

void SetWineLinks(bool on)
{
    machine->wineLinks = on;
}

void OpenElsewhere(const std::string& path, DWORD access, DWORD share)
{
    ApiScope scope;
    // The node must exist; the open stays for the rest of the test.
    machine->nodes.at(NodeKey(path)).others.push_back({access, share});
}

void OpenForDeletion(const std::string& path)
{
    // Delete access with full sharing: it blocks only opens that do not share deletion.
    OpenElsewhere(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

const std::vector<std::string>& MadeFiles()
{
    return machine->made;
}

bool FileExists(const std::string& path)
{
    ApiScope scope;
    // Links are not followed, and folders or links do not count as files.
    auto found = machine->nodes.find(NodeKey(path));
    return found != machine->nodes.end() &&
           (found->second.kind == NodeKind::File || found->second.kind == NodeKind::Device);
}

std::string FileContents(const std::string& path)
{
    ApiScope scope;
    auto found = machine->nodes.find(NodeKey(path));
    // Empty for a missing node; bytes set aside by SetFileSize are not included.
    return found == machine->nodes.end() ? std::string() : found->second.contents;
}

void SetElevated(bool elevated)
{
    machine->elevated = elevated;
}

void SetCodePage(UINT codePage)
{
    machine->codePage = codePage;
}

void SetVirtualized(bool on)
{
    machine->virtualized = on;
    // Turning it on also drops elevation, since only a non-elevated token is virtualized; turning
    // it off leaves elevation alone.
    if (on)
        machine->elevated = false;
}

bool Virtualized()
{
    return machine->virtualized;
}

void RemoveExport(const std::string& name)
{
    ApiScope scope;
    // GetProcAddress then finds no entry of this name.
    machine->missingExports.insert(name);
}

void SetNativeMachine(USHORT nativeMachine)
{
    // 0 lets IsWow64Process2 derive the native machine from the machine's bitness.
    machine->nativeMachine = nativeMachine;
}

void ReportFinalName(const std::string& name)
{
    ApiScope scope;
    machine->finalName = name;
}

bool RedirectionGuarded()
{
    return machine->redirectionGuard;
}

const std::vector<FileOpen>& FileOpens()
{
    return machine->fileOpens;
}

void FailAllocation(int nth)
{
    // Example: after 10 program allocations, FailAllocation(3) makes the 13th fail, the third from
    // now; 0 disarms.
    failAllocationAt = nth == 0 ? 0 : programAllocations + nth;
}

int ProgramAllocations()
{
    return programAllocations;
}

void SetRecording(bool on)
{
    // The journal and key opens stop growing; counts and other records go on.
    machine->recording = on;
}

const std::vector<KeyOpen>& KeyOpens()
{
    return machine->keyOpens;
}

const std::vector<ProcessStart>& ProcessStarts()
{
    return machine->starts;
}

const std::vector<std::string>& DeletedFiles()
{
    return machine->deleted;
}

const std::vector<std::string>& Journal()
{
    return machine->journal;
}

int OpenHandles()
{
    // All kinds together, keys included.
    return static_cast<int>(machine->handles.size());
}

int BadCloses()
{
    return machine->badCloses;
}

} // namespace standin

using standin::Api;

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    ApiScope scope;
    const std::string path = lpSubKey != nullptr ? lpSubKey : "";
    // Journal and record come before the armed failure, so opens that fail are seen too.
    Note("RegOpenKeyExA " + path + ((samDesired & KEY_WOW64_64KEY) != 0 ? " [64-bit view]" : ""));
    if (machine->recording)
        machine->keyOpens.push_back({hKey, path, ulOptions, samDesired});
    if (const DWORD error = Armed(Api::RegOpenKeyExA))
        return static_cast<LONG>(error);

    // Below an open key the view is that key's; the flag only picks the view of a root.
    Key* parent = nullptr;
    // Only HKEY_LOCAL_MACHINE is a root; any other handle must be a key already opened here.
    if (hKey == HKEY_LOCAL_MACHINE)
        parent = Root((samDesired & KEY_WOW64_64KEY) != 0 ? standin::View::Bits64 : standin::View::Bits32);
    else if (Handle* open = Find(hKey, Kind::Key))
        parent = open->key;
    if (parent == nullptr)
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // Opens never make keys; an empty or null subkey opens the parent again under a fresh handle.
    Key* key = Walk(parent, path, false);
    if (key == nullptr)
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    *phkResult = static_cast<HKEY>(NewHandle({Kind::Key, key, 0, 0}));
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    ApiScope scope;
    Note("RegEnumKeyExA " + std::to_string(dwIndex));
    if (const DWORD error = Armed(Api::RegEnumKeyExA))
        return static_cast<LONG>(error);
    Handle* open = Find(hKey, Kind::Key);
    // Reserved, class and last-write-time arguments are not modelled and are turned away.
    if (open == nullptr || lpReserved != nullptr || lpClass != nullptr || lpcchClass != nullptr ||
        lpftLastWriteTime != nullptr)
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // Indexes follow creation order; past the end, ERROR_NO_MORE_ITEMS ends the enumeration.
    if (dwIndex >= open->key->subkeys.size())
        return static_cast<LONG>(ERROR_NO_MORE_ITEMS);

    const std::string& name = open->key->subkeys[dwIndex]->name;
    // Example: a seven-character name needs eight with its terminator; a count of 7 gets seven
    // bytes copied, the count unchanged.
    if (name.size() + 1 > *lpcchName) {
        // What lands in the buffer then is not promised; leave an unterminated fragment.
        std::memcpy(lpName, name.data(), *lpcchName);
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    // On success the count written back leaves out the terminator.
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// What a failed query leaves in the buffer is not promised: leave what would pass for an answer
// ("x64" and a zero, over and over), so that judging such a buffer shows.
void Scribble(LPBYTE data, LPDWORD size)
{
    // All *size bytes are written, so a four-byte buffer ends up holding exactly "x64" and its
    // zero.
    static const BYTE kPlausible[4] = {'x', '6', '4', 0};
    if (data == nullptr || size == nullptr)
        return;
    for (DWORD i = 0; i < *size; ++i)
        data[i] = kPlausible[i % 4];
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData)
{
    ApiScope scope;
    // A null name asks for the value with an empty name.
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    Note("RegQueryValueExA " + name);
    if (const DWORD error = Armed(Api::RegQueryValueExA)) {
        Scribble(lpData, lpcbData);
        return static_cast<LONG>(error);
    }
    Handle* open = Find(hKey, Kind::Key);
    if (open == nullptr || lpReserved != nullptr)
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    const Value* value = nullptr;
    // No break, so the last match is the one used.
    for (const Value& candidate : open->key->values)
        if (SameName(candidate.name, name))
            value = &candidate;
    // A missing value scribbles over the buffer too; a bad handle leaves it alone.
    if (value == nullptr) {
        Scribble(lpData, lpcbData);
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }

    const DWORD size = static_cast<DWORD>(value->data.size());
    if (lpType != nullptr)
        *lpType = value->type;
    // A null lpData asks only for type and size. Example: 8 bytes of data into a 4-byte buffer
    // return ERROR_MORE_DATA with *lpcbData set to 8.
    if (lpData != nullptr && size > *lpcbData) {
        Scribble(lpData, lpcbData);
        *lpcbData = size;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (lpData != nullptr && size != 0)
        std::memcpy(lpData, value->data.data(), size);
    if (lpcbData != nullptr)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
    ApiScope scope;
    // An armed failure leaves the key open.
    if (const DWORD error = Armed(Api::RegCloseKey))
        return static_cast<LONG>(error);
    return Close(hKey, Kind::Key, "RegCloseKey") ? ERROR_SUCCESS : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                           BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation)
{
    ApiScope scope;
    const std::string commandLine = lpCommandLine != nullptr ? lpCommandLine : "";
    Note("CreateProcessA " + commandLine);
    // Recorded before the armed failure, so a failed start is still listed and still takes a
    // number; the startup info is copied, so it must not be null.
    machine->starts.push_back({lpApplicationName != nullptr, commandLine, lpCommandLine,
                               lpProcessAttributes != nullptr || lpThreadAttributes != nullptr, bInheritHandles,
                               dwCreationFlags, lpEnvironment != nullptr, lpCurrentDirectory != nullptr,
                               *lpStartupInfo});
    if (FailsArmed(Api::CreateProcessA))
        return FALSE;
    // The call may write into the command line; a read-only one faults here as it would there.
    if (!commandLine.empty()) {
        // volatile keeps the write of the first character from being dropped, so the probe really
        // touches the buffer.
        volatile char* text = lpCommandLine;
        text[0] = text[0];
    }

    // Each process gets its 1-based place among recorded starts.
    const int number = static_cast<int>(machine->starts.size());
    DWORD exitCode = 0;
    // Only successful starts take a scripted code; none left means exit code 0.
    if (!machine->exitCodes.empty()) {
        exitCode = machine->exitCodes.front();
        machine->exitCodes.pop_front();
    }
    lpProcessInformation->hProcess = NewHandle({Kind::Process, nullptr, number, exitCode});
    lpProcessInformation->hThread = NewHandle({Kind::Thread, nullptr, number, 0});
    // Example: the second start gets process id 1002 and thread id 2002.
    lpProcessInformation->dwProcessId = static_cast<DWORD>(1000 + number);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(2000 + number);
    machine->lastError = 0;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    ApiScope scope;
    // Only process handles can be waited on; every wait ends at once, whatever the timeout.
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
    Note("GetExitCodeProcess");
    // The armed failure is checked before the handle is looked up.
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

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    ApiScope scope;
    if (FailsArmed(Api::CloseHandle))
        return FALSE;
    // Any handle not open as a thread, file or token is tried as a process, so keys and unknown
    // values become bad closes.
    Kind kind = Kind::Process;
    for (Kind candidate : {Kind::Thread, Kind::File, Kind::Token})
        if (Find(hObject, candidate) != nullptr)
            kind = candidate;
    // A successful close clears the error code, as some Windows functions do.
    const bool closed = Close(hObject, kind, "CloseHandle");
    machine->lastError = closed ? 0 : ERROR_INVALID_HANDLE;
    return closed ? TRUE : FALSE;
}

DWORD WINAPI GetLastError()
{
    return machine->lastError;
}

HANDLE WINAPI GetCurrentProcess()
{
    return INVALID_HANDLE_VALUE; // the pseudo-handle, -1
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process)
{
    ApiScope scope;
    Note("IsWow64Process");
    if (FailsArmed(Api::IsWow64Process))
        return FALSE;
    // Only the current-process pseudo-handle is accepted. The program counts as 32-bit, so it runs
    // under WOW64 exactly when the machine is 64-bit Windows.
    if (hProcess != GetCurrentProcess()) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    *Wow64Process = machine->windows64 ? TRUE : FALSE;
    machine->lastError = 0;
    return TRUE;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    ApiScope scope;
    Note("GetWindowsDirectoryA");
    // lastError is left as it was on success.
    if (FailsArmed(Api::GetWindowsDirectoryA))
        return 0;
    // Too small a buffer: the size needed, terminator included, and nothing written.
    return CopyOut(machine->windowsDirectory, lpBuffer, uSize);
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    ApiScope scope;
    // Records the name only: the file tree is untouched and the call succeeds whether or not the
    // file exists.
    Note(std::string("DeleteFileA ") + lpFileName);
    machine->deleted.push_back(lpFileName);
    if (FailsArmed(Api::DeleteFileA))
        return FALSE;
    machine->lastError = 0;
    return TRUE;
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize)
{
    ApiScope scope;
    Note(std::string("GetEnvironmentVariableA ") + lpName);
    // Not armable; names match case-sensitively, as the map stores them.
    auto found = machine->environment.find(lpName);
    if (found == machine->environment.end()) {
        machine->lastError = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    machine->lastError = 0;
    return CopyOut(found->second, lpBuffer, nSize);
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    ApiScope scope;
    Note(std::string("CreateFileA ") + lpFileName);
    // Recorded before the armed failure and the argument checks, so every attempt appears in
    // FileOpens.
    machine->fileOpens.push_back(
        {lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes != nullptr, dwCreationDisposition});
    if (FailsArmed(Api::CreateFileA))
        return INVALID_HANDLE_VALUE;
    // Only what the program asks for is modelled: open, or create, a file for writing; open a
    // folder, as what it is, to hold it.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    // CREATE_ALWAYS, TRUNCATE_EXISTING, a template file or any other flag gives
    // ERROR_INVALID_PARAMETER.
    const bool dispositionKnown = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == OPEN_EXISTING ||
                                  dwCreationDisposition == OPEN_ALWAYS;
    if (!dispositionKnown || hTemplateFile != nullptr || (dwFlagsAndAttributes & ~flags) != 0) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    // Links before the last part are always followed; with FILE_FLAG_OPEN_REPARSE_POINT a link in
    // the last part is opened as itself.
    const std::string key = Resolve(lpFileName, (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) == 0);
    const bool backup = (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    DWORD error = 0;
    // The error is written even on success, when OpenNode leaves it 0.
    HANDLE handle = OpenNode(key, lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, backup, false, &error);
    machine->lastError = error;
    return handle;
}

NTSTATUS NTAPI NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                            PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                            ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                            ULONG EaLength)
{
    ApiScope scope;
    const UNICODE_STRING* text = ObjectAttributes->ObjectName;
    std::string name;
    // Length counts bytes; each UTF-16 unit is narrowed to its low byte, which keeps ASCII names
    // as they are.
    for (size_t i = 0; i < text->Length / sizeof(WCHAR); ++i)
        name += static_cast<char>(text->Buffer[i]);
    Handle* root = Find(ObjectAttributes->RootDirectory, Kind::File);
    // The journal names the file under the root's spelling, or under "<not open>" when the root is
    // no open file.
    const std::string spelled = (root != nullptr ? root->spelled : std::string("<not open>")) + "\\" + name;
    Note("NtCreateFile " + spelled);
    machine->fileOpens.push_back({spelled, DesiredAccess, ShareAccess, false, CreateDisposition});
    if (FailsArmed(Api::NtCreateFile))
        return kStatusAccessDenied;
    // Only what the program asks for is modelled: a file by its name in a folder whose handle it
    // holds, opened or made, synchronous, case-insensitive.
    const ULONG options = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
    // Any other shape of call, including a name with a backslash or options beyond the two
    // required ones and FILE_OPEN_REPARSE_POINT, is an invalid parameter.
    if (root == nullptr || name.empty() || name.find('\\') != std::string::npos || IoStatusBlock == nullptr ||
        AllocationSize != nullptr || EaBuffer != nullptr || EaLength != 0 || FileAttributes != FILE_ATTRIBUTE_NORMAL ||
        (CreateOptions & options) != options || (CreateOptions & ~(options | FILE_OPEN_REPARSE_POINT)) != 0 ||
        (CreateDisposition != FILE_OPEN && CreateDisposition != FILE_CREATE) ||
        (DesiredAccess & SYNCHRONIZE) == 0 || ObjectAttributes->Attributes != OBJ_CASE_INSENSITIVE ||
        ObjectAttributes->Length != sizeof(OBJECT_ATTRIBUTES))
        return kStatusInvalidParameter;
    // The walk starts below the folder the handle holds, whatever that folder has become since.
    std::string key = root->path + "\\" + Lower(name);
    auto found = machine->nodes.find(key);
    const bool link = found != machine->nodes.end() &&
                      (found->second.kind == NodeKind::FolderLink || found->second.kind == NodeKind::FileLink);
    // The name has no backslash, so only a link at the last part can be met here; it is followed
    // unless FILE_OPEN_REPARSE_POINT is given.
    if (link && (CreateOptions & FILE_OPEN_REPARSE_POINT) == 0)
        key = Resolve(Spelled(found->second.target), true);
    DWORD error = 0;
    HANDLE handle = OpenNode(key, spelled, DesiredAccess, ShareAccess,
                             CreateDisposition == FILE_CREATE ? CREATE_NEW : OPEN_EXISTING, false, true, &error);
    if (handle == INVALID_HANDLE_VALUE) {
        // Each error code OpenNode can set has its status; any other, such as ERROR_ACCESS_DENIED,
        // becomes access denied.
        return error == ERROR_FILE_NOT_FOUND       ? kStatusNotFound
               : error == ERROR_FILE_EXISTS        ? kStatusCollision
               : error == ERROR_SHARING_VIOLATION  ? kStatusSharingViolation
               : error == ERROR_PATH_NOT_FOUND     ? kStatusPathNotFound
                                                   : kStatusAccessDenied;
    }
    IoStatusBlock->Status = 0;
    IoStatusBlock->Information = CreateDisposition == FILE_CREATE ? 2 : 1; // FILE_CREATED, FILE_OPENED
    *FileHandle = handle;
    return 0;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped)
{
    ApiScope scope;
    // Zeroed first so a failing call reports nothing written; on success the count is written, so
    // it must not be null.
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = 0;
    Handle* open = FileCall("WriteFile", Api::WriteFile, hFile);
    if (open == nullptr)
        return FALSE;
    // Overlapped writes are not modelled.
    if (lpOverlapped != nullptr) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    Node& node = machine->nodes[open->path];
    if (node.kind == NodeKind::Device) { // written and gone, as with NUL
        *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
        machine->lastError = 0;
        return TRUE;
    }
    std::string& contents = node.contents;
    const char* bytes = static_cast<const char*>(lpBuffer);
    // An append handle always writes at the current end, whatever its position was.
    if (open->append)
        open->position = contents.size();
    // Overwrites what lies ahead of the position and extends the file with the rest. Example:
    // "abcdef" at position 4 written with "XYZ" becomes "abcdXYZ", position 7.
    contents.replace(open->position, std::min<size_t>(nNumberOfBytesToWrite, contents.size() - open->position),
                     bytes, nNumberOfBytesToWrite);
    open->position += nNumberOfBytesToWrite;
    *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    machine->lastError = 0;
    return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName)
{
    ApiScope scope;
    Note(std::string("GetFileAttributesA ") + lpFileName);
    if (FailsArmed(Api::GetFileAttributesA))
        return INVALID_FILE_ATTRIBUTES;
    // Links before the last part are followed, but a link at the last part reports its own
    // attributes.
    const std::string key = Resolve(lpFileName, false);
    auto found = machine->nodes.find(key);
    if (found == machine->nodes.end()) {
        // With the parent present the file is missing; otherwise the path is. A path with no key
        // gets ERROR_PATH_NOT_FOUND.
        machine->lastError = machine->nodes.count(Parent(key)) != 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    machine->lastError = 0;
    return Attributes(found->second);
}

UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName)
{
    ApiScope scope;
    Note(std::string("GetDriveTypeA ") + lpRootPathName);
    const std::string root = Lower(lpRootPathName);
    // Only "X:\" in any case names a root; an armed failure answers DRIVE_NO_ROOT_DIR too.
    if (Armed(Api::GetDriveTypeA) != 0 || root.size() != 3 || root.compare(1, 2, ":\\") != 0)
        return DRIVE_NO_ROOT_DIR;
    auto found = machine->drives.find(root[0]);
    return found == machine->drives.end() ? DRIVE_NO_ROOT_DIR : found->second;
}

DWORD WINAPI GetFileType(HANDLE hFile)
{
    ApiScope scope;
    const Handle* open = FileCall("GetFileType", Api::GetFileType, hFile);
    if (open == nullptr)
        return 0; // FILE_TYPE_UNKNOWN
    machine->lastError = 0;
    // Devices are character files, everything else a disk file.
    return machine->nodes[open->path].kind == NodeKind::Device ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation)
{
    ApiScope scope;
    const Handle* open = FileCall("GetFileInformationByHandle", Api::GetFileInformationByHandle, hFile);
    if (open == nullptr)
        return FALSE;
    const Node& node = machine->nodes[open->path];
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = Attributes(node);
    // Hides the reparse-point bit so a link can look like a plain folder.
    if (machine->wineLinks)
        info.dwFileAttributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
    // Example: 4990 unseen bytes and 10 of contents give a size of 5000, high part 0.
    const std::uint64_t size = node.unseen + node.contents.size();
    info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(size);
    info.nNumberOfLinks = node.links;
    info.dwVolumeSerialNumber = 0x1234ABCD;
    *lpFileInformation = info;
    machine->lastError = 0;
    return TRUE;
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle)
{
    ApiScope scope;
    Note("OpenProcessToken " + std::to_string(DesiredAccess));
    if (FailsArmed(Api::OpenProcessToken))
        return FALSE;
    if (ProcessHandle != GetCurrentProcess()) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // The access asked for is kept, because SetTokenInformation checks it.
    Handle token{Kind::Token, nullptr, 1, 0};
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
    // Only the virtualization and elevation classes are modelled; a buffer too small for
    // virtualization falls through to ERROR_INVALID_PARAMETER.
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
    // Read before any check so the journal shows the value asked for; a too-short buffer journals
    // 0.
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
    // The token must have been opened with TOKEN_ADJUST_DEFAULT.
    if ((token->access & TOKEN_ADJUST_DEFAULT) == 0) {
        machine->lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    if (TokenInformationClass != TokenVirtualizationEnabled || TokenInformationLength != sizeof(DWORD)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Only the virtualization flag changes; elevation stays as it was.
    machine->virtualized = value != 0;
    machine->lastError = 0;
    return TRUE;
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    // A negative byte count measures the string and includes its terminator.
    const size_t bytes = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    if (CodePage != CP_ACP || (dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // There is no size-query mode: a buffer of 0 characters, like any too small, fails with
    // ERROR_INSUFFICIENT_BUFFER.
    if (bytes > static_cast<size_t>(cchWideChar)) {
        machine->lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    // Each byte becomes the UTF-16 unit of the same number, whatever the code page holds.
    for (size_t i = 0; i < bytes; ++i)
        lpWideCharStr[i] = static_cast<WCHAR>(static_cast<unsigned char>(lpMultiByteStr[i]));
    return static_cast<int>(bytes);
}

namespace {

// Made-up module handles that only GetProcAddress tells apart; they are never dereferenced.
const HMODULE kKernel32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7000));
const HMODULE kNtdll = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7800));

template <typename Function>
FARPROC Exported(Function function)
{
    // Goes through a plain function pointer type so functions of any signature fit the table.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

} // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    ApiScope scope;
    const std::string name = Lower(lpModuleName != nullptr ? lpModuleName : "");
    // Only these two names, in any case, are known; others give null with the last error
    // untouched.
    return name == "kernel32.dll" ? kKernel32 : name == "ntdll.dll" ? kNtdll : nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    ApiScope scope;
    const std::string name = lpProcName;
    const struct {
        HMODULE module;
        const char* name;
        FARPROC function;
    } kExports[] = {
        {kNtdll, "NtCreateFile", Exported(&NtCreateFile)},
        {kNtdll, "NtSetInformationFile", Exported(&NtSetInformationFile)},
        {kKernel32, "GetFinalPathNameByHandleA", Exported(&GetFinalPathNameByHandleA)},
        {kKernel32, "SetProcessMitigationPolicy", Exported(&SetProcessMitigationPolicy)},
        {kKernel32, "IsWow64Process2", Exported(&IsWow64Process2)},
    };
    // A name removed by RemoveExport, or asked of the wrong module, is not found.
    for (const auto& entry : kExports)
        if (entry.module == hModule && name == entry.name && machine->missingExports.count(name) == 0)
            return entry.function;
    machine->lastError = 127; // ERROR_PROC_NOT_FOUND
    return nullptr;
}

NTSTATUS NTAPI NtSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                    ULONG Length, FILE_INFORMATION_CLASS FileInformationClass)
{
    ApiScope scope;
    Handle* open = Find(FileHandle, Kind::File);
    Note("NtSetInformationFile " + (open != nullptr ? Label(*open) : std::string("<not open>")) + " " +
         std::to_string(static_cast<int>(FileInformationClass)));
    if (FailsArmed(Api::NtSetInformationFile))
        return kStatusAccessDenied;
    // Only FileDispositionInformation, given as one BOOLEAN, is modelled.
    if (open == nullptr || IoStatusBlock == nullptr || FileInformationClass != FileDispositionInformation ||
        Length != sizeof(BOOLEAN))
        return kStatusInvalidParameter;
    // The handle must have been opened with DELETE access.
    if ((open->access & DELETE) == 0)
        return kStatusAccessDenied;
    // A zero BOOLEAN withdraws an earlier mark; Close erases marked files.
    open->deleteOnClose = *static_cast<BOOLEAN*>(FileInformation) != 0;
    IoStatusBlock->Status = 0;
    return 0;
}

DWORD WINAPI GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags)
{
    ApiScope scope;
    const Handle* open = FileCall("GetFinalPathNameByHandleA", Api::GetFinalPathNameByHandleA, hFile);
    if (open == nullptr)
        return 0;
    // Only FILE_NAME_OPENED with VOLUME_NAME_DOS is accepted.
    if (dwFlags != (FILE_NAME_OPENED | VOLUME_NAME_DOS)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // A drive's root is named with its backslash.
    const bool file = machine->nodes[open->path].kind == NodeKind::File;
    const std::string spelled = Spelled(open->path) + (open->path.size() == 2 ? "\\" : "");
    // Example: a handle on "c:\logs\x.log", spelled "C:\Logs\x.log", is named "\\?\C:\Logs\x.log";
    // a finalName, when set, replaces the path for files only.
    const std::string name = "\\\\?\\" + (file && !machine->finalName.empty() ? machine->finalName : spelled);
    machine->lastError = 0;
    return CopyOut(name, lpszFilePath, cchFilePath);
}

BOOL WINAPI SetProcessMitigationPolicy(PROCESS_MITIGATION_POLICY MitigationPolicy, PVOID lpBuffer, SIZE_T dwLength)
{
    ApiScope scope;
    Note("SetProcessMitigationPolicy " + std::to_string(static_cast<int>(MitigationPolicy)));
    if (FailsArmed(Api::SetProcessMitigationPolicy))
        return FALSE;
    // Only the redirection trust policy, given as one DWORD, is accepted.
    if (MitigationPolicy != ProcessRedirectionTrustPolicy || dwLength != sizeof(DWORD)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Bit 0 of the policy turns the guard on; any other bit is ignored.
    machine->redirectionGuard = (*static_cast<DWORD*>(lpBuffer) & 1) != 0;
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

UINT WINAPI GetACP()
{
    ApiScope scope;
    Note("GetACP");
    return machine->codePage;
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    ApiScope scope;
    Note("GetLocalTime");
    *lpSystemTime = machine->localTime;
}

// Not a system call, so not journaled: the run makes the same calls whatever the record holds.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list arguments)
{
    va_list measuring;
    // The measuring pass needs its own copy, since a va_list is consumed by use.
    va_copy(measuring, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (needed < 0)
        return -1;
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    // Copies at most count bytes, so an output of exactly count characters has no terminator.
    // Example: "hello" with count 5 copies five bytes and returns 5; with count 4 it copies four
    // and returns -1.
    std::memcpy(buffer, text.data(), std::min(count, static_cast<size_t>(needed) + 1));
    return static_cast<size_t>(needed) > count ? -1 : needed;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    ApiScope scope;
    Note("GetModuleFileNameA");
    if (FailsArmed(Api::GetModuleFileNameA))
        return 0;
    // Only the program's own module, asked for with a null handle, is known.
    if (hModule != nullptr) {
        machine->lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    // Too small a buffer: the path cut to fit, terminated, and the buffer's size returned.
    const std::string& path = machine->modulePath;
    // Example: a 10-character path into a 5-character buffer gives its first four characters and a
    // zero, returning 5 with ERROR_INSUFFICIENT_BUFFER; a size of 0 writes nothing.
    if (path.size() + 1 > nSize) {
        if (nSize != 0) {
            std::memcpy(lpFilename, path.data(), nSize - 1);
            lpFilename[nSize - 1] = '\0';
        }
        machine->lastError = ERROR_INSUFFICIENT_BUFFER;
        return nSize;
    }
    machine->lastError = 0;
    return CopyOut(path, lpFilename, nSize);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer)
{
    ApiScope scope;
    Note("GetCurrentDirectoryA");
    if (FailsArmed(Api::GetCurrentDirectoryA))
        return 0;
    machine->lastError = 0;
    return CopyOut(machine->currentDirectory, lpBuffer, nBufferLength);
}

// The program's allocations go through here so that a test can make one of them fail. Every
// form is replaced, so that all of them pair malloc with free.
void* operator new(std::size_t size)
{
    // Only allocations made outside every ApiScope count toward the one that is to fail.
    if (apiDepth == 0) {
        ++programAllocations;
        if (failAllocationAt != 0 && programAllocations == failAllocationAt) {
            // Disarmed before throwing, so exactly one allocation fails.
            failAllocationAt = 0;
            throw std::bad_alloc();
        }
    }
    // A zero-byte request still gets its own block, so each new returns a distinct pointer.
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

// Goes through the counting form, so an injected failure here returns nullptr instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

// Every form frees with free, matching the malloc in operator new.
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
