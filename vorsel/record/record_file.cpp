// Where a record may be, and its file opened there: by a run to append, by a reader to read.
#include "record_file.h"

#include "late_bound.h"
#include "record_path.h"

#include <winternl.h>

#include <cstdint>
#include <cstring>

namespace {

bool IsPlainFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The folders on the way, held from their check until the record is open and checked. A folder
// held open without delete sharing cannot be renamed, deleted or replaced by a junction, which
// would send the record, written with the program's rights, elsewhere. The hold lists the
// folder: an open that asks for attributes alone takes no part in sharing, and so would neither
// keep the folder in place nor be refused where someone holds it open for deletion.
const size_t kMostFolders = kPathChars / 2; // "X:\a\b\...": a folder takes two characters at least
HANDLE HeldFolders[kMostFolders];
size_t HeldCount = 0;

// Why the last open of a record failed, for a reader that tells "no record" from "not one".
RecordOpenResult Failure = RecordOpenResult::Opened;
DWORD FailureError = 0;

void Fail(RecordOpenResult why, DWORD error)
{
    Failure = why;
    FailureError = error;
}

bool IsNotFound(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void ReleaseFolders()
{
    while (HeldCount > 0)
        CloseHandle(HeldFolders[--HeldCount]);
}

// Checks a folder just held, by its handle and by its name (Wine shows a junction's reparse
// attribute by name only): in that order, so that what is checked is what is held. The check by
// name only adds refusals.
bool KeepHeld(HANDLE folder, const WCHAR* folderPath)
{
    HeldFolders[HeldCount++] = folder;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = GetFileInformationByHandle(folder, &info) != FALSE && IsPlainFolder(info.dwFileAttributes) &&
                       IsPlainFolder(GetFileAttributesW(folderPath));
    if (!plain)
        Fail(RecordOpenResult::Refused, 0);
    return plain;
}

// Holds the drive's root, by name: nothing is held before it.
bool HoldRoot(const WCHAR* root)
{
    HANDLE folder = CreateFileW(root, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        Fail(IsNotFound(error) ? RecordOpenResult::NotThere : RecordOpenResult::Refused, error);
        return false;
    }
    return KeepHeld(folder, root);
}

// Opens `name` (`length` characters, one part of a path) in the folder held last, relative to
// that folder's handle, with NtCreateFile's access, sharing, disposition and options. False
// where this Windows lacks the call; else *result is its status, and *opened the handle on
// success.
bool OpenInLastHeld(const WCHAR* name, size_t length, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, HANDLE* opened, NTSTATUS* result)
{
    const auto createFile = LateBound<decltype(&NtCreateFile)>("ntdll.dll", "NtCreateFile");
    if (createFile == nullptr)
        return false;
    // The name's text as it stands: the path is shorter than a USHORT's count of bytes.
    static_assert(kPathChars * sizeof(WCHAR) < 0xFFFF, "a name's length in bytes fits a UNICODE_STRING");
    UNICODE_STRING text{};
    text.Length = static_cast<USHORT>(length * sizeof(WCHAR));
    text.MaximumLength = text.Length;
    text.Buffer = const_cast<WCHAR*>(name);
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = HeldFolders[HeldCount - 1];
    attributes.ObjectName = &text;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK status{};
    *opened = nullptr;
    *result = createFile(opened, access, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                         options, nullptr, 0);
    return true;
}

// Holds the folder `name` (`length` characters) in the folder held last, relative to that
// folder's handle: its name is never looked up from the root again, so that a folder on the way
// made a mount point since its hold (NTFS lets anyone who may write its attributes do so to an
// empty folder, held or not) is not walked through. The link itself is opened where the name is
// one, and refused. `folderPath`: its full path, for the check by name.
bool HoldFolderIn(const WCHAR* name, size_t length, const WCHAR* folderPath)
{
    const auto toError = LateBound<decltype(&RtlNtStatusToDosError)>("ntdll.dll", "RtlNtStatusToDosError");
    HANDLE folder = nullptr;
    NTSTATUS result = 0;
    if (toError == nullptr ||
        !OpenInLastHeld(name, length, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &folder, &result)) {
        Fail(RecordOpenResult::Refused, 0);
        return false;
    }
    if (!NT_SUCCESS(result)) {
        const DWORD error = toError(result);
        Fail(IsNotFound(error) ? RecordOpenResult::NotThere : RecordOpenResult::Refused, error);
        return false;
    }
    return KeepHeld(folder, folderPath);
}

// Whether the held root lies on a fixed disk of this machine, asked of the root's handle: the
// drive's letter may be made to stand for another device between asking by name and holding it.
// A disk volume says FILE_DEVICE_DISK (Wine reports its file system's FILE_DEVICE_DISK_FILE_SYSTEM);
// removable media, a floppy or a redirector's volume is no fixed disk, as GetDriveTypeW would say.
bool HeldRootIsFixedDisk()
{
    const auto queryVolume =
        LateBound<decltype(&NtQueryVolumeInformationFile)>("ntdll.dll", "NtQueryVolumeInformationFile");
    const ULONG kDisk = 0x07;
    const ULONG kDiskFileSystem = 0x08;
    const ULONG kRemovableMedia = 0x01;
    const ULONG kFloppyDiskette = 0x04;
    const ULONG kRemoteDevice = 0x10;
    FILE_FS_DEVICE_INFORMATION device{};
    IO_STATUS_BLOCK status{};
    if (queryVolume == nullptr ||
        !NT_SUCCESS(queryVolume(HeldFolders[0], &status, &device, sizeof device, FileFsDeviceInformation)))
        return false;
    return (device.DeviceType == kDisk || device.DeviceType == kDiskFileSystem) &&
           (device.Characteristics & (kRemovableMedia | kFloppyDiskette | kRemoteDevice)) == 0;
}

// Without a manifest that declares long paths, a full path that a call walks is held to
// MAX_PATH (260 characters with its terminator) unless it is given in the extended form
// ("\\?\C:\..."), which Windows takes as it stands, to some 32,767 characters: nothing in it is
// folded, trimmed or read as a device. The record's path has passed every rule of its text
// before (record_path.h), so the two forms name the same file; the paths given to the walking
// calls are the tails of buffers that begin with the prefix, and this gives the whole.
const WCHAR kExtendedPrefix[] = L"\\\\?\\";
const size_t kExtendedChars = sizeof kExtendedPrefix / sizeof kExtendedPrefix[0] - 1;

const WCHAR* Extended(const WCHAR* path)
{
    return path - kExtendedChars;
}

// Each folder below the drive's root down to the record's own, which is held last, each in the
// one before. False at the first that is not a plain folder; what is held stays held for
// ReleaseFolders.
bool HoldFolders(WCHAR* path, size_t length)
{
    size_t part = 3;
    for (size_t i = 3; i < length; ++i) {
        if (path[i] != L'\\')
            continue;
        path[i] = L'\0';
        const bool held = HoldFolderIn(path + part, i - part, Extended(path));
        path[i] = L'\\';
        if (!held)
            return false;
        part = i + 1;
    }
    return true;
}

// How the record is held, whether this run made it or found it: appended to, its attributes read,
// synchronous; readable and writable by others meanwhile, never deletable by them.
const ACCESS_MASK kRecordAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// A reader shares everything, deletion too, so that no run's open or reopen is ever refused for it.
const ACCESS_MASK kReaderAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
const DWORD kReaderShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

enum class Use { Append, Read };

// The file, by its own name in the record's held folder. Opened relative to that folder's handle,
// not by walking the full path again: a folder that was empty can be made a mount point in place
// while it is held (that needs no sharing), and a walk would follow it. A file made here may have
// to be removed again through this handle, so it is made with the right to.
HANDLE OpenInHeldFolder(const WCHAR* name, size_t length, bool create, Use use)
{
    // Synchronous, as CreateFileW's handles are, so that WriteFile waits for each write. Should
    // the name have become a link since the check, the link itself is opened, and refused below.
    const ACCESS_MASK access = use == Use::Read ? kReaderAccess : kRecordAccess | (create ? DELETE : 0);
    HANDLE file = nullptr;
    NTSTATUS result = 0;
    if (!OpenInLastHeld(name, length, access, use == Use::Read ? kReaderShare : kRecordShare,
                        create ? FILE_CREATE : FILE_OPEN,
                        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, &file,
                        &result))
        return INVALID_HANDLE_VALUE;
    if (NT_SUCCESS(result))
        return file;
    Fail(RecordOpenResult::CannotOpen, static_cast<DWORD>(result));
    return INVALID_HANDLE_VALUE;
}

// Whether Windows names the opened file as the held record folder and the record's own name:
// an open that went anywhere else, through a link or into a VirtualStore, is named by where it
// went. Both names come from the same call, so a folder named by its short (8.3) form compares
// as what it names; they compare as the file system compares names, without regard to case
// (CompareStringOrdinal, Vista's too). Windows before Vista has no call to ask; there the open
// relative to the held folder stands alone.
bool NamedAsAsked(HANDLE file, const WCHAR* name, size_t length)
{
    const auto finalName = LateBound<decltype(&GetFinalPathNameByHandleW)>("kernel32.dll", "GetFinalPathNameByHandleW");
    if (finalName == nullptr)
        return true;
    const auto compare = LateBound<decltype(&CompareStringOrdinal)>("kernel32.dll", "CompareStringOrdinal");
    const DWORD room = kPathChars + 8;
    WCHAR folder[room];
    WCHAR opened[room];
    const DWORD flags = FILE_NAME_OPENED | VOLUME_NAME_DOS;
    const DWORD folderLength = finalName(HeldFolders[HeldCount - 1], folder, room, flags);
    const DWORD openedLength = finalName(file, opened, room, flags);
    if (compare == nullptr || folderLength == 0 || folderLength >= room || openedLength == 0 || openedLength >= room)
        return false;
    // A drive's root is named with its backslash ("\\?\C:\"), any other folder without.
    const size_t separator = folder[folderLength - 1] == L'\\' ? 0 : 1;
    const auto same = [compare](const WCHAR* a, const WCHAR* b, size_t count) {
        return compare(a, static_cast<int>(count), b, static_cast<int>(count), TRUE) == CSTR_EQUAL;
    };
    return openedLength == folderLength + separator + length && same(opened, folder, folderLength) &&
           (separator == 0 || opened[folderLength] == L'\\') && same(opened + folderLength + separator, name, length);
}

} // namespace

bool SameFileReopened(HANDLE checked, HANDLE reopened)
{
    BY_HANDLE_FILE_INFORMATION was{};
    BY_HANDLE_FILE_INFORMATION is{};
    return GetFileInformationByHandle(checked, &was) != FALSE && GetFileInformationByHandle(reopened, &is) != FALSE &&
           was.dwVolumeSerialNumber == is.dwVolumeSerialNumber && was.nFileIndexHigh == is.nFileIndexHigh &&
           was.nFileIndexLow == is.nFileIndexLow && is.nNumberOfLinks == 1;
}

namespace {

// A file this run made where it must not stay goes again, through its own handle: by now its name
// may lead anywhere.
void RemoveMadeFile(HANDLE file)
{
    const auto setInformation = LateBound<decltype(&NtSetInformationFile)>("ntdll.dll", "NtSetInformationFile");
    IO_STATUS_BLOCK status{};
    BOOLEAN deleteIt = 1; // FILE_DISPOSITION_INFORMATION: deleted when the handle closes
    if (setInformation != nullptr)
        setInformation(file, &status, &deleteIt, sizeof deleteIt, FileDispositionInformation);
}

// A record this run made was opened with the right to delete it, in case it had to go again. Once
// it stays, it is opened anew through its handle, without that right, as an existing record is:
// a handle with it keeps out every reader that does not share deletion. While the first handle
// stands, a new open must share deletion; so a second open bridges to a third that shares as the
// first did. Where Windows lacks the call (before Vista) or refuses it, the handle in hand stays:
// it shares no deletion either. Where someone opened the file for deletion in between, the bridge
// is closed and the record refused, as an existing record held so is: the bridge shares deletion,
// and a record that another process may delete or rename while the run writes it is no record.
// The file stays, empty, where it was named, or where it was renamed to.
HANDLE WithoutDelete(HANDLE file, const WCHAR* name, size_t length)
{
    const auto reopen = LateBound<decltype(&ReOpenFile)>("kernel32.dll", "ReOpenFile");
    if (reopen == nullptr)
        return file;
    HANDLE bridge = reopen(file, kRecordAccess, kRecordShare | FILE_SHARE_DELETE, 0);
    if (bridge == INVALID_HANDLE_VALUE)
        return file;
    CloseHandle(file);
    HANDLE plain = reopen(bridge, kRecordAccess, kRecordShare, 0);
    // While the bridge alone stood, the file could be renamed or moved, its handles following it:
    // held now without delete sharing, it is the same file, named again as it was asked, or it is
    // no record.
    const bool same = plain != INVALID_HANDLE_VALUE && SameFileReopened(bridge, plain);
    CloseHandle(bridge);
    if (plain != INVALID_HANDLE_VALUE && (!same || !NamedAsAsked(plain, name, length))) {
        CloseHandle(plain);
        return INVALID_HANDLE_VALUE;
    }
    return plain;
}

// The record's file, opened in folders that HoldFolders holds: for appending (made where it is
// missing), or to read (never made); INVALID_HANDLE_VALUE, and Failure says why, when it is
// refused. `path` is the tail of a buffer in the extended form.
HANDLE OpenFile(WCHAR* path, size_t length, Use use, std::uint64_t* size)
{
    // The root is held too: the file is opened relative to the last folder held, even in "X:\".
    // Asked by name first, so that no other drive's root is ever opened (a network drive's open
    // would reach its server); then asked again of the held root, which is what counts.
    const WCHAR root[] = {path[0], L':', L'\\', L'\0'};
    const UINT drive = GetDriveTypeW(root);
    if (drive != DRIVE_FIXED) {
        Fail(drive == DRIVE_NO_ROOT_DIR ? RecordOpenResult::NotThere : RecordOpenResult::Refused, 0);
        return INVALID_HANDLE_VALUE;
    }
    if (!HoldRoot(root))
        return INVALID_HANDLE_VALUE;
    if (!HeldRootIsFixedDisk()) {
        Fail(RecordOpenResult::Refused, 0);
        return INVALID_HANDLE_VALUE;
    }
    if (!HoldFolders(path, length))
        return INVALID_HANDLE_VALUE;

    // A missing file is made, and then only where none has appeared since; an existing one must
    // be a plain file.
    const DWORD attributes = GetFileAttributesW(Extended(path));
    const bool create = attributes == INVALID_FILE_ATTRIBUTES;
    if (create) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND || use == Use::Read) {
            Fail(IsNotFound(error) ? RecordOpenResult::NotThere : RecordOpenResult::Refused, error);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (!create && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        Fail(RecordOpenResult::NotAFile, 0);
        return INVALID_HANDLE_VALUE;
    }
    if (!create && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        Fail(RecordOpenResult::Refused, 0);
        return INVALID_HANDLE_VALUE;
    }
    // Appended to, never truncated but to start anew; readable and writable by others meanwhile.
    // Not inheritable, so no child holds it open.
    size_t nameStart = length;
    while (path[nameStart - 1] != L'\\')
        --nameStart;
    const WCHAR* name = path + nameStart;
    const size_t nameLength = length - nameStart;
    HANDLE file = OpenInHeldFolder(name, nameLength, create, use);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    // What was opened: a file on disk with this one name, where the path names it. A hard link
    // would let the record be appended to a file that lives elsewhere.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == FALSE ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1 || !NamedAsAsked(file, name, nameLength)) {
        if (create)
            RemoveMadeFile(file);
        CloseHandle(file);
        Fail(RecordOpenResult::Refused, 0);
        return INVALID_HANDLE_VALUE;
    }
    *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (!create)
        return file;
    file = WithoutDelete(file, name, nameLength);
    if (file == INVALID_HANDLE_VALUE)
        Fail(RecordOpenResult::Refused, 0);
    return file;
}

// Junctions made by someone who is not an administrator are not followed by this process from
// here on (RedirectionGuard: Windows 10 22H2 and 11; older Windows refuse the policy or lack
// the call, and nothing changes).
void GuardRedirection()
{
    const auto setPolicy =
        LateBound<decltype(&SetProcessMitigationPolicy)>("kernel32.dll", "SetProcessMitigationPolicy");
    DWORD enforce = 1; // PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY: EnforceRedirectionTrust
    if (setPolicy != nullptr)
        setPolicy(ProcessRedirectionTrustPolicy, &enforce, sizeof enforce);
}

// On 64-bit Windows, the names this 32-bit program gives below the system folder lead elsewhere
// (System32 to SysWOW64, but for a few folders): the folders would be held, and the file opened
// and checked, all where they lead, and the record written in a folder it did not name. So the
// thread's file-system redirection is off from the first hold until the file is open and
// checked, and on again before the run goes on, which then sees what it would see without the
// record. False where it is on and cannot be turned off: the record is refused. 32-bit Windows
// has none, and refuses or lacks the call (XP).
bool Wow64RedirectionOff(PVOID* restore, bool* off)
{
    *off = false;
    const auto disable =
        LateBound<decltype(&Wow64DisableWow64FsRedirection)>("kernel32.dll", "Wow64DisableWow64FsRedirection");
    if (disable != nullptr && disable(restore) != FALSE) {
        *off = true;
        return true;
    }
    BOOL wow64 = TRUE;
    return IsWow64Process(GetCurrentProcess(), &wow64) != FALSE && wow64 == FALSE;
}

void Wow64RedirectionBackOn(PVOID restore, bool off)
{
    const auto revert =
        LateBound<decltype(&Wow64RevertWow64FsRedirection)>("kernel32.dll", "Wow64RevertWow64FsRedirection");
    if (off && revert != nullptr)
        revert(restore);
}

// Opens the file at a path whose text is checked already, with every rule of where a record may
// be: WoW64's redirection off, the folders held, all released again before the run goes on.
HANDLE OpenChecked(const WCHAR* path, size_t length, Use use, std::uint64_t* size, WhileOpen whileOpen)
{
    WCHAR extended[kExtendedChars + kPathChars];
    std::memcpy(extended, kExtendedPrefix, kExtendedChars * sizeof(WCHAR));
    std::memcpy(extended + kExtendedChars, path, length * sizeof(WCHAR));
    extended[kExtendedChars + length] = L'\0';
    PVOID redirection = nullptr;
    bool redirectionOff = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (Wow64RedirectionOff(&redirection, &redirectionOff))
        file = OpenFile(extended + kExtendedChars, length, use, size);
    else
        Fail(RecordOpenResult::Refused, 0);
    if (file != INVALID_HANDLE_VALUE && whileOpen != nullptr)
        whileOpen(file, *size);
    // Once open and checked, the file is the record wherever its folders go.
    ReleaseFolders();
    Wow64RedirectionBackOn(redirection, redirectionOff);
    return file;
}

} // namespace

HANDLE OpenRecordForAppending(const WCHAR* path, size_t length, std::uint64_t* size, WhileOpen whileOpen)
{
    *size = 0;
    GuardRedirection();
    return OpenChecked(path, length, Use::Append, size, whileOpen);
}

HANDLE OpenRecordToRead(const WCHAR* path, size_t length, RecordOpenResult* result, DWORD* error)
{
    Fail(RecordOpenResult::Opened, 0);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (length == 0 || length >= kPathChars || !IsPlainFullPath(path, length)) {
        Fail(RecordOpenResult::NotAPlainPath, 0);
    } else {
        GuardRedirection();
        std::uint64_t size = 0;
        file = OpenChecked(path, length, Use::Read, &size, nullptr);
    }
    *result = file != INVALID_HANDLE_VALUE ? RecordOpenResult::Opened : Failure;
    *error = FailureError;
    return file;
}
