#include "machine.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace model {
namespace {

// The key of a path: lower case, "/" read as "\", no trailing backslash. A drive-relative path
// ("C:logs\x.log") is relative to that drive's current folder: the process's on its own drive,
// the root on any other. Empty when it is not "X:...".
std::string NodeKey(const std::string& path)
{
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return std::string();
    std::string key = Lower(path);
    std::replace(key.begin(), key.end(), '/', '\\');
    if (key.size() > 2 && key[2] != '\\') {
        const std::string current = Lower(machine->currentDirectory);
        const std::string folder = current.compare(0, 2, key, 0, 2) == 0 ? current : key.substr(0, 2);
        key = folder + "\\" + key.substr(2);
    }
    while (key.size() > 2 && key.back() == '\\')
        key.pop_back();
    return key;
}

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
    if (key.empty() || spelled.size() < 3 || spelled[2] != '\\')
        return;
    for (std::string at = key; at.size() > 2; at = Parent(at)) {
        const size_t end = at.size();
        const size_t start = at.rfind('\\') + 1;
        if (end <= spelled.size())
            machine->spelling.insert({at, spelled.substr(start, end - start)});
    }
}

// A node's full path as Windows spells it: each part as it was first spelled, the drive in capitals.
std::string Spelled(const std::string& key)
{
    std::string spelled;
    for (size_t end = key.find('\\'); ; end = key.find('\\', end + 1)) {
        const std::string prefix = end == std::string::npos ? key : key.substr(0, end);
        const size_t start = prefix.rfind('\\') == std::string::npos ? 0 : prefix.rfind('\\') + 1;
        auto found = machine->spelling.find(prefix);
        std::string part = found != machine->spelling.end() ? found->second : prefix.substr(start);
        if (prefix.size() == 2)
            part = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])))) + ":";
        spelled += (spelled.empty() ? "" : "\\") + part;
        if (end == std::string::npos)
            return spelled;
    }
}

bool Below(const std::string& key, const std::string& folder)
{
    return key == folder || key.compare(0, folder.size() + 1, folder + "\\") == 0;
}

// Where WoW64 sends a full path that this 32-bit program names on 64-bit Windows, as the File
// System Redirector's documentation lists it (Windows 7 and later: driverstore exempt too).
std::string Redirect(const std::string& key)
{
    if (!machine->windows64 || machine->redirectionOff || key.empty())
        return key;
    const std::string windows = NodeKey(machine->windowsDirectory);
    const std::string native = windows + "\\sysnative";
    if (Below(key, native))
        return windows + "\\system32" + key.substr(native.size());
    if (key == windows + "\\regedit.exe")
        return windows + "\\syswow64\\regedit.exe";
    for (const std::string& folder : {windows, windows + "\\lastgood"}) {
        const std::string system = folder + "\\system32";
        if (!Below(key, system))
            continue;
        const std::string rest = key.substr(system.size());
        for (const std::string exempt : {"\\catroot", "\\catroot2", "\\driverstore", "\\drivers\\etc", "\\logfiles", "\\spool"})
            if (rest == exempt || rest.compare(0, exempt.size() + 1, exempt + "\\") == 0)
                return key;
        return folder + "\\syswow64" + rest;
    }
    return key;
}

// Follows the links on the way to a path: every one before its last part, and that one too when
// `last` is set. Empty when a link leads nowhere or in a circle. A path the program names itself
// is redirected first, on 64-bit Windows; a link's target is not.
std::string Resolve(const std::string& path, bool last, bool programs = false)
{
    std::string key = NodeKey(path);
    if (programs)
        key = Redirect(key);
    if (key.empty())
        return key;
    for (int hops = 0; hops < 16; ++hops) {
        bool followed = false;
        for (size_t end = key.find('\\'); !followed; end = key.find('\\', end + 1)) {
            const bool whole = end == std::string::npos;
            const std::string prefix = whole ? key : key.substr(0, end);
            auto found = machine->nodes.find(prefix);
            const bool link = found != machine->nodes.end() &&
                              (found->second.kind == NodeKind::FolderLink || found->second.kind == NodeKind::FileLink);
            if (link && (!whole || last)) {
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
    return !refuses(access, otherShare) && !refuses(otherAccess, share);
}

// Whether an open of `key` with this access and sharing can stand beside those already there.
bool SharesWithOpens(const std::string& key, DWORD access, DWORD share)
{
    if ((access & (kReadAccess | kWriteAccess | kDeleteAccess)) == 0)
        return true; // attributes alone: no sharing is checked
    const Node& node = machine->nodes[key];
    for (const OtherOpen& other : node.others)
        if (!Compatible(access, share, other.access, other.share))
            return false;
    for (const auto& entry : machine->handles) {
        const Handle& open = entry.second;
        if (open.kind == Kind::File && open.path == key && !Compatible(access, share, open.access, open.share))
            return false;
    }
    return true;
}

void MakeFolders(const std::string& key)
{
    if (key.empty() || machine->nodes.count(key) != 0)
        return;
    MakeFolders(Parent(key));
    machine->nodes[key] = Node{NodeKind::Folder};
}

// Whether `path` is the node at `key` or lies below it.
bool AtOrBelow(const std::string& path, const std::string& key)
{
    return path == key || path.compare(0, key.size() + 1, key + "\\") == 0;
}

// Whether the program has the node at `key`, or anything below it, open without delete sharing:
// then no other process may rename or move it. Opens for attributes alone take no part.
bool HeldWithoutDeleteSharing(const std::string& key)
{
    for (const auto& entry : machine->handles) {
        const Handle& open = entry.second;
        const bool shares = (open.access & (kReadAccess | kWriteAccess | kDeleteAccess)) != 0;
        if (open.kind == Kind::File && AtOrBelow(open.path, key) && shares && (open.share & FILE_SHARE_DELETE) == 0)
            return true;
    }
    return false;
}

// Puts `node` at `key`, as another process that renames what is there away: refused while that,
// or anything below it, is open without delete sharing.
bool Replace(const std::string& key, const Node& node)
{
    if (HeldWithoutDeleteSharing(key))
        return false;
    MakeFolders(Parent(key));
    machine->nodes[key] = node;
    return true;
}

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

// Below these, a token that is not elevated may not make or write a file.
bool AdminOnly(const std::string& key)
{
    for (const std::string folder : {"c:\\program files", "c:\\program files (x86)", "c:\\windows"})
        if (key.compare(0, folder.size() + 1, folder + "\\") == 0)
            return true;
    return false;
}

// Where UAC sends an open that makes or writes a file: `key`, its VirtualStore twin (an existing
// file copied there first), or "" when it is refused.
std::string Virtualize(const std::string& key, bool writes)
{
    if (machine->elevated || !writes || !AdminOnly(key))
        return key;
    if (!machine->virtualized)
        return std::string();
    const std::string store = NodeKey(standin::kVirtualStore) + key.substr(2);
    Spell(standin::kVirtualStore + Spelled(key).substr(2));
    MakeFolders(Parent(store));
    auto real = machine->nodes.find(key);
    if (real != machine->nodes.end() && real->second.kind == NodeKind::File && machine->nodes.count(store) == 0) {
        machine->nodes[store] = Node{NodeKind::File, real->second.contents};
        machine->made.push_back(Spelled(store));
    }
    return store;
}

// A full path as CreateFileW and GetFileAttributesW take it, without a manifest that declares
// long paths: in the extended form ("\\?\C:\...") as it stands, else at most MAX_PATH
// characters with its terminator; and on NTFS, no part longer than 255 characters. The path
// without its prefix, or "" and *error.
std::string TakenPath(LPCWSTR name, DWORD* error)
{
    const std::wstring wide = name;
    const std::wstring prefix = L"\\\\?\\";
    const bool extended = wide.compare(0, prefix.size(), prefix) == 0;
    const std::wstring path = extended ? wide.substr(prefix.size()) : wide;
    if (!extended && wide.size() + 1 > 260) {
        *error = 206; // ERROR_FILENAME_EXCED_RANGE
        return std::string();
    }
    size_t part = 0;
    for (const wchar_t c : path) {
        part = c == L'\\' ? 0 : part + 1;
        if (part > 255) {
            *error = 123; // ERROR_INVALID_NAME
            return std::string();
        }
    }
    *error = 0;
    return ToUtf8(path);
}

// A drive's letter as the model keys its drive: in small letters.
char DriveKey(char letter)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

const NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022u);
const NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
const NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000034u);
const NTSTATUS kStatusCollision = static_cast<NTSTATUS>(0xC0000035u);
const NTSTATUS kStatusPathNotFound = static_cast<NTSTATUS>(0xC000003Au);
const NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043u);
const NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAu);
const NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103u);

// An open of the node at `key` as CreateFileW and NtCreateFile make it (OPEN_EXISTING, CREATE_NEW
// or OPEN_ALWAYS): its handle, or INVALID_HANDLE_VALUE and *error. A relative open's parent is
// the folder its handle holds, which may have been made a link since.
HANDLE OpenNode(std::string key, const std::string& spelled, DWORD access, DWORD share, DWORD disposition, bool backup,
                bool relative, DWORD* error)
{
    if (!key.empty()) {
        const bool makes = machine->nodes.count(key) == 0 && disposition != OPEN_EXISTING;
        key = Virtualize(key, makes || (access & kWriteAccess) != 0);
        if (key.empty()) {
            *error = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
    }
    auto parent = machine->nodes.find(Parent(key));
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
    if (folder && (!backup || disposition != OPEN_EXISTING)) {
        *error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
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
        machine->spelling.insert({key, spelled.substr(spelled.rfind('\\') + 1)});
        machine->made.push_back(Spelled(key));
    }
    *error = 0;
    Handle handle{Kind::File, nullptr, static_cast<int>(machine->fileOpens.size()), 0, key,
                  (access & FILE_APPEND_DATA) != 0, 0, access, share};
    handle.spelled = spelled;
    handle.openedAt = key;
    return NewHandle(handle);
}

} // namespace
} // namespace model

using namespace model;

namespace standin {

void SetWindowsDirectory(const std::string& path)
{
    ApiScope scope;
    machine->windowsDirectory = path;
}

void SetSystemWindowsDirectory(const std::string& path)
{
    ApiScope scope;
    machine->systemWindowsDirectory = path;
}

void SetDriveType(char letter, UINT type)
{
    ApiScope scope;
    const char drive = DriveKey(letter);
    machine->drives[drive] = type;
    machine->volumeDevices.erase(drive);
    machine->nodes[std::string(1, drive) + ":"] = Node{NodeKind::Folder};
}

void SetVolumeDevice(char letter, ULONG deviceType, ULONG characteristics)
{
    ApiScope scope;
    const char drive = DriveKey(letter);
    machine->volumeDevices[drive] = FILE_FS_DEVICE_INFORMATION{deviceType, characteristics};
}

void CreateFolder(const std::string& path)
{
    ApiScope scope;
    Spell(path);
    MakeFolders(NodeKey(path));
}

void SetFile(const std::string& path, const std::string& contents)
{
    ApiScope scope;
    Spell(path);
    const std::string key = NodeKey(path);
    MakeFolders(Parent(key));
    machine->nodes[key] = Node{NodeKind::File, contents};
}

void SetFileSize(const std::string& path, std::uint64_t size, const std::string& head)
{
    ApiScope scope;
    Node& node = machine->nodes.at(NodeKey(path));
    node.unseen = size - node.contents.size();
    node.head = head;
}

void SetWineReopen(bool on)
{
    machine->wineReopen = on;
}

void SetHardLinks(const std::string& path, DWORD links)
{
    ApiScope scope;
    machine->nodes.at(NodeKey(path)).links = links;
}

void SetDevice(const std::string& path)
{
    ApiScope scope;
    Spell(path);
    const std::string key = NodeKey(path);
    MakeFolders(Parent(key));
    machine->nodes[key] = Node{NodeKind::Device};
}

bool SetJunction(const std::string& path, const std::string& target)
{
    ApiScope scope;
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
    if (found == machine->nodes.end() || found->second.kind != NodeKind::Folder)
        return false;
    auto first = machine->nodes.lower_bound(key + "\\");
    if (first != machine->nodes.end() && first->first.compare(0, key.size() + 1, key + "\\") == 0)
        return false; // not empty
    found->second.kind = NodeKind::FolderLink;
    found->second.target = NodeKey(target);
    return true;
}

bool SetFolder(const std::string& path)
{
    ApiScope scope;
    return Replace(NodeKey(path), Node{NodeKind::Folder});
}

void SetWineLinks(bool on)
{
    machine->wineLinks = on;
}

void OpenElsewhere(const std::string& path, DWORD access, DWORD share)
{
    ApiScope scope;
    machine->nodes.at(NodeKey(path)).others.push_back({access, share});
}

void OpenForDeletion(const std::string& path)
{
    OpenElsewhere(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

bool TryOpenElsewhere(const std::string& path, DWORD access, DWORD share)
{
    ApiScope scope;
    const std::string key = NodeKey(path);
    if (machine->nodes.count(key) == 0 || !SharesWithOpens(key, access, share))
        return false;
    machine->nodes[key].others.push_back({access, share});
    return true;
}

bool MoveFolderElsewhere(const std::string& from, const std::string& to)
{
    ApiScope scope;
    const std::string key = NodeKey(from);
    const std::string target = NodeKey(to);
    auto found = machine->nodes.find(key);
    auto folder = machine->nodes.find(Parent(target));
    if (found == machine->nodes.end() || found->second.kind != NodeKind::Folder || machine->nodes.count(target) != 0 ||
        folder == machine->nodes.end() || folder->second.kind != NodeKind::Folder)
        return false;
    // It and everything below it: each open there must share deletion, others' too.
    if (HeldWithoutDeleteSharing(key))
        return false;
    for (const auto& node : machine->nodes)
        if (AtOrBelow(node.first, key))
            for (const OtherOpen& other : node.second.others)
                if ((other.share & FILE_SHARE_DELETE) == 0)
                    return false;
    std::vector<std::pair<std::string, Node>> moved;
    for (auto node = machine->nodes.begin(); node != machine->nodes.end();) {
        if (AtOrBelow(node->first, key)) {
            moved.push_back({target + node->first.substr(key.size()), node->second});
            node = machine->nodes.erase(node);
        } else {
            ++node;
        }
    }
    for (auto& node : moved)
        machine->nodes[node.first] = node.second;
    Spell(to);
    for (auto& entry : machine->handles)
        if (entry.second.kind == Kind::File && AtOrBelow(entry.second.path, key))
            entry.second.path = target + entry.second.path.substr(key.size());
    return true;
}

void CloseElsewhere(const std::string& path)
{
    ApiScope scope;
    const std::string key = NodeKey(path);
    auto found = machine->nodes.find(key);
    if (found == machine->nodes.end())
        return;
    found->second.others.clear();
    if (found->second.deleteWithOthers)
        machine->nodes.erase(found);
}

bool MadeElsewhere(const std::string& path, DWORD access, DWORD share, bool deleteOnClose, bool elevated)
{
    ApiScope scope;
    const std::string key = NodeKey(path);
    auto folder = machine->nodes.find(Parent(key));
    if (folder == machine->nodes.end() || folder->second.kind != NodeKind::Folder || (!elevated && AdminOnly(key)))
        return false;
    auto found = machine->nodes.find(key);
    if (found != machine->nodes.end() && (found->second.kind != NodeKind::File || !SharesWithOpens(key, access, share)))
        return false;
    if (found == machine->nodes.end()) {
        Spell(path);
        machine->nodes[key] = Node{NodeKind::File};
    }
    Node& node = machine->nodes[key];
    node.others.push_back({access, share});
    node.deleteWithOthers = node.deleteWithOthers || deleteOnClose;
    return true;
}

bool RenameElsewhere(const std::string& from, const std::string& to)
{
    ApiScope scope;
    const std::string key = NodeKey(from);
    const std::string target = NodeKey(to);
    auto found = machine->nodes.find(key);
    auto folder = machine->nodes.find(Parent(target));
    if (found == machine->nodes.end() || found->second.kind != NodeKind::File || machine->nodes.count(target) != 0 ||
        folder == machine->nodes.end() || folder->second.kind != NodeKind::Folder ||
        !SharesWithOpens(key, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return false;
    machine->nodes[target] = found->second;
    machine->nodes.erase(key);
    Spell(to);
    for (auto& entry : machine->handles)
        if (entry.second.kind == Kind::File && entry.second.path == key)
            entry.second.path = target;
    return true;
}

bool Wow64RedirectionOn()
{
    return machine->windows64 && !machine->redirectionOff;
}

void SetCaseSensitiveNames(bool on)
{
    machine->caseSensitiveNames = on;
}

const std::vector<std::string>& MadeFiles()
{
    return machine->made;
}

bool FileExists(const std::string& path)
{
    ApiScope scope;
    auto found = machine->nodes.find(NodeKey(path));
    return found != machine->nodes.end() &&
           (found->second.kind == NodeKind::File || found->second.kind == NodeKind::Device);
}

std::string FileContents(const std::string& path)
{
    ApiScope scope;
    auto found = machine->nodes.find(NodeKey(path));
    return found == machine->nodes.end() ? std::string() : found->second.contents;
}

void ReportFinalName(const std::string& name)
{
    ApiScope scope;
    machine->finalName = name;
}

void ReportFolderFinalName(const std::string& path, const std::string& name)
{
    ApiScope scope;
    machine->folderFinalNames[NodeKey(path)] = name;
}

const std::vector<FileOpen>& FileOpens()
{
    return machine->fileOpens;
}

const std::vector<std::string>& DeletedFiles()
{
    return machine->deleted;
}

} // namespace standin

using standin::Api;

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    ApiScope scope;
    Note("GetWindowsDirectoryA");
    if (FailsArmed(Api::GetWindowsDirectoryA))
        return 0;
    // Too small a buffer: the size needed, terminator included, and nothing written.
    return CopyOut(machine->windowsDirectory, lpBuffer, uSize);
}

// The few statuses the model's calls return, as Windows converts them.
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS Status)
{
    ApiScope scope;
    switch (static_cast<ULONG>(Status)) {
    case 0xC0000022u: return ERROR_ACCESS_DENIED;
    case 0xC000000Du: return ERROR_INVALID_PARAMETER;
    case 0xC0000034u: return ERROR_FILE_NOT_FOUND;
    case 0xC0000035u: return ERROR_FILE_EXISTS;
    case 0xC000003Au: return ERROR_PATH_NOT_FOUND;
    case 0xC0000043u: return ERROR_SHARING_VIOLATION;
    case 0xC0000103u: return 267u; // ERROR_DIRECTORY
    default: return 317u;          // ERROR_MR_MID_NOT_FOUND: no Win32 error for it
    }
}

UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    ApiScope scope;
    Note("GetSystemWindowsDirectoryW");
    if (FailsArmed(Api::GetSystemWindowsDirectoryW))
        return 0;
    return CopyOut(FromUtf8(machine->systemWindowsDirectory), lpBuffer, uSize);
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    ApiScope scope;
    Note(std::string("DeleteFileA ") + lpFileName);
    machine->deleted.push_back(lpFileName);
    if (FailsArmed(Api::DeleteFileA))
        return FALSE;
    machine->lastError = 0;
    return TRUE;
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    ApiScope scope;
    Note("CreateFileW " + ToUtf8(lpFileName));
    DWORD taken = 0;
    const std::string path = TakenPath(lpFileName, &taken);
    machine->fileOpens.push_back({path, dwDesiredAccess, dwShareMode, lpSecurityAttributes != nullptr,
                                  dwCreationDisposition, false, dwFlagsAndAttributes,
                                  lpSecurityAttributes != nullptr ? lpSecurityAttributes->lpSecurityDescriptor : nullptr});
    if (FailsArmed(Api::CreateFileW))
        return INVALID_HANDLE_VALUE;
    if (taken != 0) {
        machine->lastError = taken;
        return INVALID_HANDLE_VALUE;
    }
    // Only what the program asks for is modelled: open, or create, a file for writing; open a
    // folder, as what it is, to hold it.
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_DELETE_ON_CLOSE;
    const bool dispositionKnown = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == OPEN_EXISTING ||
                                  dwCreationDisposition == OPEN_ALWAYS;
    if (!dispositionKnown || hTemplateFile != nullptr || (dwFlagsAndAttributes & ~flags) != 0) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    const std::string key = Resolve(path, (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) == 0, true);
    const bool backup = (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    DWORD error = 0;
    // Deleting on close needs the right to delete (CreateFileW's documentation).
    const bool deleteOnClose = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    if (deleteOnClose && (dwDesiredAccess & DELETE) == 0) {
        machine->lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = OpenNode(key, path, dwDesiredAccess, dwShareMode, dwCreationDisposition, backup, false, &error);
    machine->lastError = error;
    if (handle != INVALID_HANDLE_VALUE && deleteOnClose)
        Find(handle, Kind::File)->deleteOnClose = true;
    return handle;
}

NTSTATUS NTAPI NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                            PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                            ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                            ULONG EaLength)
{
    ApiScope scope;
    const UNICODE_STRING* text = ObjectAttributes->ObjectName;
    const std::string name = ToUtf8(std::wstring(text->Buffer, text->Length / sizeof(WCHAR)));
    Handle* root = Find(ObjectAttributes->RootDirectory, Kind::File);
    // A drive's root is spelled with its backslash ("C:\\").
    const std::string within = root != nullptr ? root->spelled : std::string("<not open>");
    const std::string spelled = within + (within.back() == '\\' ? "" : "\\") + name;
    Note("NtCreateFile " + spelled);
    machine->fileOpens.push_back({spelled, DesiredAccess, ShareAccess, false, CreateDisposition});
    if (FailsArmed(Api::NtCreateFile))
        return kStatusAccessDenied;
    // Only what the program asks for is modelled: a file by its name in a folder whose handle it
    // holds, opened or made. Synchronous I/O without SYNCHRONIZE is refused as Windows refuses
    // it (NtCreateFile's documentation asks for SYNCHRONIZE with either synchronous option).
    const ULONG modelled =
        FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
    const bool synchronous = (CreateOptions & FILE_SYNCHRONOUS_IO_NONALERT) != 0;
    if (root == nullptr || name.empty() || name.find('\\') != std::string::npos || IoStatusBlock == nullptr ||
        AllocationSize != nullptr || EaBuffer != nullptr || EaLength != 0 || FileAttributes != FILE_ATTRIBUTE_NORMAL ||
        (CreateOptions & ~modelled) != 0 || (CreateDisposition != FILE_OPEN && CreateDisposition != FILE_CREATE) ||
        (synchronous && (DesiredAccess & SYNCHRONIZE) == 0) ||
        (ObjectAttributes->Attributes & ~OBJ_CASE_INSENSITIVE) != 0 ||
        ObjectAttributes->Length != sizeof(OBJECT_ATTRIBUTES))
        return kStatusInvalidParameter;
    // NTFS takes a name of at most 255 characters.
    if (text->Length / sizeof(WCHAR) > 255)
        return static_cast<NTSTATUS>(0xC0000033u); // STATUS_OBJECT_NAME_INVALID
    // The walk starts below the folder the handle holds, whatever that folder has become since.
    std::string key = root->path + "\\" + Lower(name);
    auto found = machine->nodes.find(key);
    // Without OBJ_CASE_INSENSITIVE the name compares as the system's default says.
    const bool byCase = machine->caseSensitiveNames && (ObjectAttributes->Attributes & OBJ_CASE_INSENSITIVE) == 0;
    if (found != machine->nodes.end() && byCase && machine->spelling[key] != name)
        return CreateDisposition == FILE_CREATE ? kStatusCollision : kStatusNotFound;
    const bool link = found != machine->nodes.end() &&
                      (found->second.kind == NodeKind::FolderLink || found->second.kind == NodeKind::FileLink);
    if (link && (CreateOptions & FILE_OPEN_REPARSE_POINT) == 0) {
        key = Resolve(Spelled(found->second.target), true);
        found = machine->nodes.find(key);
    }
    // A folder is opened as one unless the open asks for a file only; it is never made here.
    const bool folder = found != machine->nodes.end() &&
                        (found->second.kind == NodeKind::Folder || found->second.kind == NodeKind::FolderLink);
    if (folder && (CreateOptions & FILE_NON_DIRECTORY_FILE) != 0)
        return kStatusFileIsADirectory;
    // A folder only, and one that is there: never made here.
    if ((CreateOptions & FILE_DIRECTORY_FILE) != 0) {
        if ((CreateOptions & FILE_NON_DIRECTORY_FILE) != 0 || CreateDisposition != FILE_OPEN)
            return kStatusInvalidParameter;
        if (found == machine->nodes.end())
            return kStatusNotFound;
        if (!folder)
            return kStatusNotADirectory;
    }
    if (folder && CreateDisposition == FILE_CREATE)
        return kStatusCollision;
    DWORD error = 0;
    HANDLE handle = OpenNode(key, spelled, DesiredAccess, ShareAccess,
                             CreateDisposition == FILE_CREATE ? CREATE_NEW : OPEN_EXISTING, folder, true, &error);
    if (handle == INVALID_HANDLE_VALUE) {
        return error == ERROR_FILE_NOT_FOUND       ? kStatusNotFound
               : error == ERROR_FILE_EXISTS        ? kStatusCollision
               : error == ERROR_SHARING_VIOLATION  ? kStatusSharingViolation
               : error == ERROR_PATH_NOT_FOUND     ? kStatusPathNotFound
                                                   : kStatusAccessDenied;
    }
    Find(handle, Kind::File)->asynchronous = !synchronous;
    machine->fileOpens.back().reachedFolder = folder;
    IoStatusBlock->Status = 0;
    IoStatusBlock->Information = CreateDisposition == FILE_CREATE ? 2 : 1; // FILE_CREATED, FILE_OPENED
    *FileHandle = handle;
    return 0;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped)
{
    ApiScope scope;
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = 0;
    const Handle* target = Find(hFile, Kind::File);
    const bool asynchronous = target != nullptr && target->asynchronous && lpOverlapped == nullptr;
    Handle* open = FileCall("WriteFile", Api::WriteFile, hFile);
    if (open == nullptr && asynchronous) {
        // A handle opened for asynchronous I/O, written without an OVERLAPPED: WriteFile "can
        // incorrectly report that the write operation is complete" (its documentation). Here the
        // failed write is reported done.
        *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
        machine->lastError = 0;
        return TRUE;
    }
    if (open == nullptr)
        return FALSE;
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
    if (open->append)
        open->position = contents.size();
    contents.replace(open->position, std::min<size_t>(nNumberOfBytesToWrite, contents.size() - open->position),
                     bytes, nNumberOfBytesToWrite);
    open->position += nNumberOfBytesToWrite;
    *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
    machine->lastError = 0;
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    ApiScope scope;
    Note("GetFileAttributesW " + ToUtf8(lpFileName));
    DWORD taken = 0;
    const std::string path = TakenPath(lpFileName, &taken);
    if (FailsArmed(Api::GetFileAttributesW))
        return INVALID_FILE_ATTRIBUTES;
    if (taken != 0) {
        machine->lastError = taken;
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string key = Resolve(path, false, true);
    auto found = machine->nodes.find(key);
    if (found == machine->nodes.end()) {
        machine->lastError = machine->nodes.count(Parent(key)) != 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        return INVALID_FILE_ATTRIBUTES;
    }
    machine->lastError = 0;
    return Attributes(found->second);
}

UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName)
{
    ApiScope scope;
    const std::string path = ToUtf8(lpRootPathName);
    Note("GetDriveTypeW " + path);
    const std::string root = Lower(path);
    if (Armed(Api::GetDriveTypeW) != 0 || root.size() != 3 || root.compare(1, 2, ":\\") != 0)
        return DRIVE_NO_ROOT_DIR;
    auto found = machine->drives.find(root[0]);
    return found == machine->drives.end() ? DRIVE_NO_ROOT_DIR : found->second;
}

// The device of the volume a file or folder lies on, as the drive's type implies it: the
// documented FILE_DEVICE_* types and FILE_* characteristics (FILE_DEVICE_IS_MOUNTED on all).
NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                            ULONG Length, FS_INFORMATION_CLASS FsInformationClass)
{
    ApiScope scope;
    const Handle* open = Find(FileHandle, Kind::File);
    Note("NtQueryVolumeInformationFile " + (open != nullptr ? Label(*open) : std::string("<not open>")));
    if (FailsArmed(Api::NtQueryVolumeInformationFile))
        return kStatusAccessDenied;
    if (open == nullptr || IoStatusBlock == nullptr || FsInformationClass != FileFsDeviceInformation ||
        Length < sizeof(FILE_FS_DEVICE_INFORMATION))
        return kStatusInvalidParameter;
    const char drive = open->path[0];
    FILE_FS_DEVICE_INFORMATION device{0x22, 0x20}; // FILE_DEVICE_UNKNOWN
    switch (machine->drives[drive]) {
    case DRIVE_FIXED: device = {0x07, 0x20}; break;           // FILE_DEVICE_DISK
    case DRIVE_REMOVABLE: device = {0x07, 0x21}; break;       // FILE_REMOVABLE_MEDIA
    case DRIVE_REMOTE: device = {0x14, 0x30}; break;          // a redirector's, FILE_REMOTE_DEVICE
    }
    const auto set = machine->volumeDevices.find(drive);
    if (set != machine->volumeDevices.end())
        device = set->second;
    *static_cast<FILE_FS_DEVICE_INFORMATION*>(FsInformation) = device;
    IoStatusBlock->Status = 0;
    IoStatusBlock->Information = sizeof device;
    return 0;
}

DWORD WINAPI GetFileType(HANDLE hFile)
{
    ApiScope scope;
    const Handle* open = FileCall("GetFileType", Api::GetFileType, hFile);
    if (open == nullptr)
        return 0; // FILE_TYPE_UNKNOWN
    machine->lastError = 0;
    return machine->nodes[open->path].kind == NodeKind::Device ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation)
{
    ApiScope scope;
    const Handle* open = FileCall("GetFileInformationByHandle", Api::GetFileInformationByHandle, hFile);
    if (open == nullptr)
        return FALSE;
    Node& node = machine->nodes[open->path];
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwFileAttributes = Attributes(node);
    if (machine->wineLinks)
        info.dwFileAttributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
    const std::uint64_t size = node.unseen + node.contents.size();
    info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(size);
    info.nNumberOfLinks = node.links;
    info.dwVolumeSerialNumber = 0x1234ABCD;
    if (node.id == 0)
        node.id = machine->nextFileId++;
    info.nFileIndexHigh = static_cast<DWORD>(node.id >> 32);
    info.nFileIndexLow = static_cast<DWORD>(node.id);
    *lpFileInformation = info;
    machine->lastError = 0;
    return TRUE;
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
    if (open == nullptr || IoStatusBlock == nullptr)
        return kStatusInvalidParameter;
    // Deleted when the handle closes (DELETE access), or cut to a new end (FILE_WRITE_DATA: the
    // documentation of FILE_END_OF_FILE_INFORMATION; FILE_APPEND_DATA alone does not do).
    if (FileInformationClass == FileDispositionInformation && Length == sizeof(BOOLEAN)) {
        if ((open->access & DELETE) == 0)
            return kStatusAccessDenied;
        open->deleteOnClose = *static_cast<BOOLEAN*>(FileInformation) != 0;
    } else if (FileInformationClass == FileEndOfFileInformation && Length == sizeof(LARGE_INTEGER)) {
        if ((open->access & FILE_WRITE_DATA) == 0)
            return kStatusAccessDenied;
        const std::int64_t end = static_cast<LARGE_INTEGER*>(FileInformation)->QuadPart;
        Node& node = machine->nodes[open->path];
        if (end < 0 || static_cast<std::uint64_t>(end) > node.unseen + node.contents.size())
            return kStatusInvalidParameter; // only cutting is modelled
        const std::uint64_t cut = static_cast<std::uint64_t>(end);
        if (cut <= node.unseen) {
            node.unseen = cut;
            node.contents.clear();
        } else {
            node.contents.resize(static_cast<size_t>(cut - node.unseen));
        }
    } else {
        return kStatusInvalidParameter;
    }
    IoStatusBlock->Status = 0;
    return 0;
}

// Reads on a synchronous handle opened with read access: from the handle's position, or from the
// offset an OVERLAPPED gives. A file's bytes that SetFileSize put before its contents read as 0.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped)
{
    ApiScope scope;
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = 0;
    Handle* open = FileCall("ReadFile", Api::ReadFile, hFile);
    if (open == nullptr)
        return FALSE;
    if (open->asynchronous || lpNumberOfBytesRead == nullptr || (open->access & (FILE_READ_DATA | 0x80000000u)) == 0) {
        machine->lastError = open->asynchronous || lpNumberOfBytesRead == nullptr ? ERROR_INVALID_PARAMETER
                                                                                  : ERROR_ACCESS_DENIED;
        return FALSE;
    }
    const Node& node = machine->nodes[open->path];
    const std::uint64_t size = node.unseen + node.contents.size();
    const std::uint64_t from =
        lpOverlapped != nullptr ? (static_cast<std::uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset
                                : open->position;
    // At or past the end, the file system says so; a read by the handle's own position reports it
    // as success with nothing read, one at an offset given (the overlapped form, here on a
    // synchronous handle) as ERROR_HANDLE_EOF (ReadFile's documentation).
    if (from >= size && nNumberOfBytesToRead != 0 && lpOverlapped != nullptr) {
        machine->lastError = ERROR_HANDLE_EOF;
        return FALSE;
    }
    const std::uint64_t count = from >= size ? 0 : std::min<std::uint64_t>(nNumberOfBytesToRead, size - from);
    char* bytes = static_cast<char*>(lpBuffer);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = from + i;
        bytes[i] = at < node.head.size() ? node.head[static_cast<size_t>(at)]
                   : at < node.unseen    ? '\0'
                                         : node.contents[static_cast<size_t>(at - node.unseen)];
    }
    open->position = static_cast<size_t>(from + count);
    *lpNumberOfBytesRead = static_cast<DWORD>(count);
    machine->lastError = 0;
    return TRUE;
}

// The length without the terminator, or where the buffer is too small the size it needs with it.
DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags)
{
    ApiScope scope;
    const Handle* open = FileCall("GetFinalPathNameByHandleW", Api::GetFinalPathNameByHandleW, hFile);
    if (open == nullptr)
        return 0;
    if (dwFlags != (FILE_NAME_OPENED | VOLUME_NAME_DOS)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // A drive's root is named with its backslash.
    const bool file = machine->nodes[open->path].kind == NodeKind::File;
    std::string spelled = Spelled(open->path) + (open->path.size() == 2 ? "\\" : "");
    const auto folderName = machine->folderFinalNames.find(open->path);
    if (!file && folderName != machine->folderFinalNames.end())
        spelled = folderName->second;
    const std::wstring name = FromUtf8("\\\\?\\" + (file && !machine->finalName.empty() ? machine->finalName : spelled));
    machine->lastError = 0;
    if (name.size() + 1 > cchFilePath)
        return static_cast<DWORD>(name.size() + 1);
    std::copy(name.begin(), name.end(), lpszFilePath);
    lpszFilePath[name.size()] = 0;
    return static_cast<DWORD>(name.size());
}

// The thread's redirection state travels in OldValue; only a value from the first call restores.
const std::uintptr_t kRedirectionWasOn = 0x0F50, kRedirectionWasOff = 0x0F51;

BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue)
{
    ApiScope scope;
    Note("Wow64DisableWow64FsRedirection");
    if (FailsArmed(Api::Wow64DisableWow64FsRedirection))
        return FALSE;
    if (!machine->windows64) {
        machine->lastError = 1; // ERROR_INVALID_FUNCTION: there is no WoW64
        return FALSE;
    }
    *OldValue = reinterpret_cast<PVOID>(machine->redirectionOff ? kRedirectionWasOff : kRedirectionWasOn);
    machine->redirectionOff = true;
    machine->lastError = 0;
    return TRUE;
}

BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID OlValue)
{
    ApiScope scope;
    Note("Wow64RevertWow64FsRedirection");
    if (FailsArmed(Api::Wow64RevertWow64FsRedirection))
        return FALSE;
    const auto value = reinterpret_cast<std::uintptr_t>(OlValue);
    if (!machine->windows64 || (value != kRedirectionWasOn && value != kRedirectionWasOff)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    machine->redirectionOff = value == kRedirectionWasOff;
    machine->lastError = 0;
    return TRUE;
}

// A new open of the file a handle has open, by that handle: no name is walked again. Sharing is
// checked against every open there, the original handle's included.
HANDLE WINAPI ReOpenFile(HANDLE hOriginalFile, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwFlagsAndAttributes)
{
    ApiScope scope;
    const Handle* original = FileCall("ReOpenFile", Api::ReOpenFile, hOriginalFile);
    if (original == nullptr)
        return INVALID_HANDLE_VALUE;
    // Only what the program asks for is modelled: a synchronous open with no flags. Windows takes
    // FILE_FLAG_ values here (overlapped, write-through, no buffering, delete on close and the
    // like) and refuses file attributes; the model refuses any, rather than model them.
    if (dwFlagsAndAttributes != 0 || dwDesiredAccess == 0) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    // Windows reopens the file the handle has open; Wine looks up the name it was opened by.
    const std::string key = machine->wineReopen ? original->openedAt : original->path;
    auto found = machine->nodes.find(key);
    if (found == machine->nodes.end() || found->second.kind != NodeKind::File) {
        machine->lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    if (!SharesWithOpens(key, dwDesiredAccess, dwShareMode)) {
        machine->lastError = ERROR_SHARING_VIOLATION;
        return INVALID_HANDLE_VALUE;
    }
    Handle handle = *original;
    handle.path = key;
    handle.access = dwDesiredAccess;
    handle.share = dwShareMode;
    handle.append = (dwDesiredAccess & FILE_APPEND_DATA) != 0;
    handle.position = 0;
    handle.deleteOnClose = false;
    handle.asynchronous = false;
    machine->lastError = 0;
    return NewHandle(handle);
}
