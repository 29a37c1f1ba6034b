/*
 * Provides the shared helpers for the Windows test cases. They cover registry writes and checks
 * under HKLM in a chosen 32- or 64-bit view, and paths to the suite folder, the kit folder and the
 * programs copied from them. They also make temporary and case folders under a root only
 * administrators and SYSTEM can use, remove and list trees in UTF-16, and run child processes
 * inside jobs that kill them on close. MachineTest and AddinTest use these to skip a case on a
 * machine that already has keys under kOfficeKey or kProductKey, or its own add-in file, unless
 * SetThrowaway has marked it throwaway, and otherwise to clear those keys before and after each
 * case. The case root is made once and cached, so every case folder of one run sits under it.
 */
#include "windows_suite.h"

#include "record/late_bound.h"

#include <msi.h>
#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace suite {

// True only when this process runs under WOW64, which means a 32-bit build on 64-bit Windows; a
// 64-bit build of the suite gets false here.
bool Is64BitWindows()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) != FALSE && wow64 != FALSE;
}

// Wine's ntdll exports wine_get_version and Windows' does not; GetModuleHandle adds no reference,
// so nothing needs freeing.
bool IsWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

// Creates the key in the registry view given by the flag in view, or opens it as it is if present.
// On error it records a failure without aborting the case and returns null, so callers must check
// before closing.
HKEY OpenForWrite(REGSAM view, const std::string& path)
{
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                        KEY_READ | KEY_WRITE | view, nullptr, &key, nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS) << "cannot create HKLM\\" << path;
    return status == ERROR_SUCCESS ? key : nullptr;
}

} // namespace

// Only the key's existence matters, so the handle is closed at once; any failure was already
// reported by OpenForWrite.
void CreateKey(REGSAM view, const std::string& path)
{
    HKEY key = OpenForWrite(view, path);
    if (key != nullptr)
        RegCloseKey(key);
}

// size is in bytes, including any terminator; after a failed open it returns quietly, since the
// failure was already recorded.
void SetValue(REGSAM view, const std::string& path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = OpenForWrite(view, path);
    if (key == nullptr)
        return;
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS)
        << "cannot set " << name << " under HKLM\\" << path;
    RegCloseKey(key);
}

void SetString(REGSAM view, const std::string& path, const char* name, const std::string& text)
{
    // The + 1 counts the terminating NUL that REG_SZ data carries: "abc" is stored as 4 bytes.
    SetValue(view, path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void SetDword(REGSAM view, const std::string& path, const char* name, DWORD value)
{
    SetValue(view, path, name, REG_DWORD, &value, sizeof value);
}

// Does nothing when the key cannot be opened, so clearing a machine that has no such key is a
// no-op.
void DeleteTree(REGSAM view, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
        return;
    // Subkeys and values go first, since RegDeleteKeyEx removes only a key that has no subkeys.
    RegDeleteTreeA(key, nullptr);
    RegCloseKey(key);
    // RegDeleteTree leaves the key itself; RegDeleteKeyEx names the view to delete it in.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
}

bool KeyExists(REGSAM view, const std::string& path)
{
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key);
    if (status == ERROR_SUCCESS)
        RegCloseKey(key);
    // A key that cannot be opened for another reason (access denied, say) is there all the same.
    return status != ERROR_FILE_NOT_FOUND;
}

// 0xFFFFFFFF stands for every failure: a missing key or value, another type or another size. A
// stored 0xFFFFFFFF reads the same.
DWORD DwordValue(REGSAM view, const std::string& path, const char* name)
{
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? value : 0xFFFFFFFF;
}

// An empty result means no registration key under kTestPluginsKey in that view. "<unreadable>"
// means the key exists but its Server value is missing or not REG_SZ; a failed query also fails
// the case.
std::string RegisteredServer(REGSAM view, const char* plugin)
{
    HKEY key = nullptr;
    const std::string path = std::string(kTestPluginsKey) + "\\" + plugin;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return std::string();
    char server[MAX_PATH + 1] = "";
    // One byte less than the zeroed buffer is offered, so a string stored without its terminator
    // still ends in a NUL.
    DWORD size = MAX_PATH;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, "Server", nullptr, &type, reinterpret_cast<BYTE*>(server), &size);
    RegCloseKey(key);
    EXPECT_EQ(status, ERROR_SUCCESS) << "a registration key without its server";
    return status == ERROR_SUCCESS && type == REG_SZ ? std::string(server) : std::string("<unreadable>");
}

// Turns link into a mount-point junction to target by writing the reparse data itself. If the
// volume refuses, it removes the folder and uses an existing reparse point at kJunctionStandIn on
// the Windows drive, rewriting *link to that path. It fails with a reason in *why only when that
// is absent too.
bool MakeJunction(std::string* link, const std::string& target, std::string* why)
{
    if (!CreateDirectoryA(link->c_str(), nullptr)) {
        *why = "cannot make " + *link;
        return false;
    }
    HANDLE folder = CreateFileA(link->c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // A mount point's reparse data: the substitute name "\??\<target>" and an empty print name,
    // both in UTF-16, behind an 8-byte header and four offsets and lengths.
    std::wstring substitute = L"\\??\\";
    // Each byte becomes one UTF-16 unit, which gives the right name for ASCII targets.
    for (char c : target)
        substitute += static_cast<wchar_t>(static_cast<unsigned char>(c));
    const WORD nameBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    std::vector<BYTE> data(16 + nameBytes + 2 * sizeof(wchar_t), 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // The data length excludes the 8-byte header: 28 in that example.
    const WORD dataBytes = static_cast<WORD>(data.size() - 8);
    // Substitute name at offset 0 with length nameBytes; the print name starts past the
    // substitute's NUL and has length 0. The example gives {0, 16, 18, 0}.
    const WORD fields[4] = {0, nameBytes, static_cast<WORD>(nameBytes + sizeof(wchar_t)), 0};
    std::memcpy(&data[0], &tag, 4);
    std::memcpy(&data[4], &dataBytes, 2);
    std::memcpy(&data[8], fields, sizeof fields);
    std::memcpy(&data[16], substitute.data(), nameBytes);
    DWORD returned = 0;
    const BOOL made = folder != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &returned, nullptr);
    // Read before CloseHandle, which may change the last error.
    const DWORD error = GetLastError();
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    if (made)
        return true;
    RemoveDirectoryA(link->c_str());

    // The first three characters of the Windows directory are its drive root, such as C:\.
    const std::string standIn = WindowsDirectory().substr(0, 3) + kJunctionStandIn;
    const DWORD attributes = GetFileAttributesA(standIn.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *link = standIn;
        return true;
    }
    *why = "no junction can be made here (FSCTL_SET_REPARSE_POINT: error " + std::to_string(error) + ") and " +
           standIn + " stands in for none";
    return false;
}

// The folder of the running test executable: its module path up to, not including, the last
// backslash.
std::string SuiteFolder()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\'));
}

// The parent of the suite folder.
std::string KitFolder()
{
    const std::string suite = SuiteFolder();
    return suite.substr(0, suite.find_last_of('\\'));
}

// Prefers the copy in the kit folder and falls back to the one beside the suite; CheckPath below
// does the same for the checker.
std::string ProgramPath()
{
    const std::string kit = KitFolder() + "\\vorsel.exe";
    return FileExists(kit) ? kit : SuiteFolder() + "\\vorsel.exe";
}

std::string CheckPath()
{
    const std::string kit = KitFolder() + "\\vorsel-check.exe";
    return FileExists(kit) ? kit : SuiteFolder() + "\\vorsel-check.exe";
}

// Empty when sample.msi is not in the kit's installers folder, so callers can tell that no
// installers are present.
std::string InstallersFolder()
{
    const std::string installers = KitFolder() + "\\installers";
    return FileExists(installers + "\\sample.msi") ? installers : std::string();
}

// Product codes of the installed products that share this upgrade code, collected until the
// enumeration returns anything but success. code holds a 38-character braced GUID plus its NUL.
std::vector<std::string> SampleProducts()
{
    static const char kUpgradeCode[] = "{6A1C2B54-3E0F-4C8E-9B57-0D1F4E7A9C21}";
    std::vector<std::string> products;
    char code[39];
    for (DWORD i = 0; MsiEnumRelatedProductsA(kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i)
        products.push_back(code);
    return products;
}

// Empty when the product is unknown or its version string does not fit in 64 bytes.
std::string ProductVersion(const std::string& productCode)
{
    char version[64];
    DWORD size = sizeof version;
    if (MsiGetProductInfoA(productCode.c_str(), INSTALLPROPERTY_VERSIONSTRING, version, &size) != ERROR_SUCCESS)
        return std::string();
    return version;
}

namespace {

// When true, SetUp clears keys and overwrites the add-in file even where the machine already has
// them.
bool throwawayMachine = false;

} // namespace

void SetThrowaway(bool throwaway)
{
    throwawayMachine = throwaway;
}

bool Throwaway()
{
    return throwawayMachine;
}

// IsWow64Process2 is looked up at run time, so the suite still loads where kernel32 lacks it. Both
// failures come back as readable text rather than failing the case.
std::string NativeMachine()
{
    const auto wow64Process2 = LateBound<decltype(&IsWow64Process2)>("kernel32.dll", "IsWow64Process2");
    USHORT process = 0;
    USHORT native = 0;
    if (wow64Process2 == nullptr)
        return "unknown, IsWow64Process2 is not in this Windows";
    if (wow64Process2(GetCurrentProcess(), &process, &native) == FALSE)
        return "unknown, IsWow64Process2 error " + std::to_string(GetLastError());
    switch (native) {
    case 0x014c:
        return "x86";
    case 0x8664:
        return "x64";
    case 0xaa64:
        return "arm64";
    default:
        // Any other value prints as "0x" and four hex digits: seven characters plus the NUL fill
        // hex.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(native));
        return hex;
    }
}

// A length of MAX_PATH or more means the buffer was too small, which fails the case. The path
// GetTempPath returns ends in a backslash.
std::string TempPath()
{
    char temp[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    EXPECT_TRUE(length > 0 && length < MAX_PATH) << "no temporary folder";
    // TEMP may name it in 8.3 short form (hosted runners, accounts with long names), while the
    // program, GetModuleFileName and Windows Installer report long forms: the cases compare paths,
    // so they use the long one.
    char full[MAX_PATH];
    const DWORD fullLength = GetLongPathNameA(temp, full, MAX_PATH);
    // Falls back to the form TEMP gave when the long name cannot be had.
    return fullLength > 0 && fullLength < MAX_PATH ? std::string(full, fullLength) : std::string(temp, length);
}

namespace {

// Empty until CaseRoot first makes the folder; CaseRoot returns the cached path after that.
std::string caseRoot;

// A folder of a name no one has used yet, with these rights: one that exists may have been made
// by someone else.
std::string MakeNewFolder(const std::string& stem, SECURITY_ATTRIBUTES* attributes)
{
    // Names look like stem-pid-number. Starting the number at the tick count makes a clash with a
    // folder left by an earlier run unlikely, and each clash only moves to the next number. Any
    // error other than ERROR_ALREADY_EXISTS fails the case, and the name is returned all the same.
    for (unsigned attempt = GetTickCount();; ++attempt) {
        std::ostringstream name;
        name << stem << '-' << GetCurrentProcessId() << '-' << attempt;
        if (CreateDirectoryA(name.str().c_str(), attributes))
            return name.str();
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            ADD_FAILURE() << "cannot create " << name.str() << ", error " << GetLastError();
            return name.str();
        }
    }
}

} // namespace

std::string CaseRoot()
{
    if (!caseRoot.empty())
        return caseRoot;
    // Administrators and SYSTEM only, and nothing inherited from the drive's root, where users may
    // make folders of their own.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // OICI carries both entries down to the files and folders made inside the root.
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr))
        << "error " << GetLastError();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    caseRoot = MakeNewFolder(WindowsDirectory().substr(0, 3) + "vorsel-suite", &attributes);
    // The descriptor is needed only while CreateDirectory runs.
    LocalFree(descriptor);
    return caseRoot;
}

// Unlike CaseRoot, it never creates the folder: it stays empty until CaseRoot has run.
std::string CaseRootIfMade()
{
    return caseRoot;
}

// A fresh folder for each call, prefix-pid-number under the case root, with rights inherited from
// that root.
std::string MakeCaseFolder(const char* prefix)
{
    return MakeNewFolder(CaseRoot() + "\\" + prefix, nullptr);
}

// Converts with the ANSI code page that the A functions here use. chars counts the NUL, hence
// chars - 1; a failed conversion gives an empty string.
std::wstring Wide(const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    const int chars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(chars > 0 ? static_cast<size_t>(chars - 1) : 0);
    return wide;
}

// In UTF-16, so that names the ANSI code page cannot hold (a case's Japanese record in a Western
// code page) go too.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            // A junction or link goes, not what it leads to.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A directory junction goes with RemoveDirectory; a link to a file is not a
                // directory, so DeleteFile takes it when that fails.
                if (!RemoveDirectoryW(child.c_str()))
                    DeleteFileW(child.c_str());
            } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // Read-only is cleared first, since DeleteFile refuses read-only files.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &entry));
        // The search handle is closed before the folder itself is removed. That removal is retried
        // up to 20 times, 100 ms apart (about two seconds), and stops early once the folder is
        // gone.
        FindClose(find);
    }
    // A process that has just ended, or a scanner looking at what it wrote, may hold the folder
    // a moment longer.
    for (int attempt = 0; !RemoveDirectoryW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
                          GetLastError() != ERROR_PATH_NOT_FOUND && attempt < 20;
         ++attempt)
        Sleep(100);
}

// Converts the ANSI path, then removes the tree in UTF-16.
void RemoveTree(const std::string& path)
{
    RemoveTree(Wide(path));
}

// Lists every entry below folder, directories included, with nested entries as name\child. Reparse
// points are listed but not entered, so a junction back up the tree cannot loop. The list is
// sorted, so its order does not depend on how the file system enumerates, and a missing folder
// gives an empty list.
std::vector<std::wstring> FilesBelow(const std::wstring& folder)
{
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return files;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        files.push_back(name);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            for (const std::wstring& below : FilesBelow(folder + L"\\" + name))
                files.push_back(name + L"\\" + below);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(files.begin(), files.end());
    return files;
}

// Empty for a file that cannot be opened. Sharing write and delete lets it read a file that
// another process still holds open for writing.
std::string ReadFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string text;
    if (file == INVALID_HANDLE_VALUE)
        return text;
    char buffer[4096];
    DWORD read = 0;
    // A successful read of 0 bytes marks the end of the file.
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

// Fills folder with the plugin DLLs from the suite's plugins folder, in both the folder and a new
// x64 subfolder, plus the program and its checker. CreateDirectory fails if x64 already exists,
// and each ASSERT_TRUE returns from here on its first failure.
void LayDownProduct(const std::string& folder)
{
    const std::string plugins = SuiteFolder() + "\\plugins";
    ASSERT_TRUE(CreateDirectoryA((folder + "\\x64").c_str(), nullptr));
    for (const char* file : {"\\pelk.dll", "\\pelkas.dll", "\\x64\\pelk.dll", "\\x64\\pelkas.dll"})
        ASSERT_TRUE(CopyFileA((plugins + file).c_str(), (folder + file).c_str(), FALSE)) << file;
    ASSERT_TRUE(CopyFileA(ProgramPath().c_str(), (folder + "\\vorsel.exe").c_str(), FALSE))
        << "cannot copy " << ProgramPath();
    ASSERT_TRUE(CopyFileA(CheckPath().c_str(), (folder + "\\vorsel-check.exe").c_str(), FALSE))
        << "cannot copy " << CheckPath();
}

// Yields an empty string when the file cannot be opened.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode writes each "\n" as it is, without turning it into "\r\n".
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// True for folders as well as files.
bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returned without a trailing backslash, such as C:\Windows; an empty string on failure.
std::string WindowsDirectory()
{
    char path[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(path, MAX_PATH);
    return std::string(path, length);
}

// Drops each line that starts with "regsvr32: " and names one of the four plugin DLLs in quotes,
// and keeps every other line with its newline. For "regsvr32: loaded '.\x64\pelk.dll'\nok\n" it
// returns "ok\n".
std::string ProgramsOwnOutput(const std::string& captured)
{
    static const char* const kDlls[] = {"'.\\pelk.dll'", "'.\\pelkas.dll'", "'.\\x64\\pelk.dll'",
                                        "'.\\x64\\pelkas.dll'"};
    std::string own;
    size_t start = 0;
    while (start < captured.size()) {
        size_t end = captured.find('\n', start);
        // end points just past the newline, or to the end of the text for a last line without one.
        end = end == std::string::npos ? captured.size() : end + 1;
        const std::string line = captured.substr(start, end - start);
        bool regsvr32 = false;
        if (line.rfind("regsvr32: ", 0) == 0)
            for (const char* dll : kDlls)
                regsvr32 = regsvr32 || line.find(dll) != std::string::npos;
        if (!regsvr32)
            own += line;
        start = end;
    }
    return own;
}

// Unless the machine is throwaway, a key under kOfficeKey or kProductKey in either view skips the
// case before anything is deleted.
void MachineTest::SetUp()
{
    if (!Throwaway()) {
        for (REGSAM view : {kView32, kView64}) {
            if (KeyExists(view, kOfficeKey) || KeyExists(view, kProductKey))
                GTEST_SKIP() << kNotTouching;
        }
    }
    ClearMachine();
    // cleared_ is set only after clearing, so TearDown clears again only for cases that got this
    // far, never for skipped ones.
    cleared_ = true;
}

void MachineTest::TearDown()
{
    if (cleared_)
        ClearMachine();
}

// Each line holds plugin, bits, action, start, end and result separated by spaces, then dll, cwd
// and the command line separated by '|'. The trims below drop one character beside each separator:
// the tail "C:\a.dll | C:\w | cmd" gives dll "C:\a.dll", cwd "C:\w" and commandLine "cmd".
std::vector<Call> ReadCalls(const std::string& log)
{
    std::vector<Call> calls;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // Strips the CR of a line that ended in CRLF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Call call;
        std::string result;
        std::istringstream fields(line);
        fields >> call.plugin >> call.bits >> call.action >> call.start >> call.end >> result;
        // Skips the single space after result, so dll starts at its first character.
        fields.get();
        std::getline(fields, call.dll, '|');
        std::getline(fields, call.cwd, '|');
        std::getline(fields, call.commandLine);
        call.dll = call.dll.substr(0, call.dll.size() - 1);
        call.cwd = call.cwd.substr(1, call.cwd.size() - 2);
        call.commandLine = call.commandLine.substr(1);
        calls.push_back(call);
    }
    return calls;
}

namespace {

// Starts a child through `create` (CreateProcessA's or CreateProcessW's call, given the flags it
// adds) in a new job whose processes all end when the job is closed.
template <typename Create>
bool StartInJob(const std::string& what, Create create, Child* child)
{
    *child = Child{};
    child->job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // With this limit, closing the last handle to the job ends every process still in it.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (child->job == nullptr ||
        !SetInformationJobObject(child->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ADD_FAILURE() << "cannot make a job for " << what << ": error " << GetLastError();
        // Closes whatever handle was made and resets child.
        EndChild(child);
        return false;
    }
    // Suspended until it is in the job, so that nothing it starts escapes. Windows 7 nests no
    // jobs: where the suite itself runs in one (a scheduler's, say), the child must break away.
    for (DWORD breakaway : {0ul, static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB)}) {
        PROCESS_INFORMATION process{};
        // The first pass starts the child without breakaway. If assigning it to the job fails, the
        // suspended process is killed, and the second pass starts it again with
        // CREATE_BREAKAWAY_FROM_JOB. A failing CreateProcess ends the loop at once.
        if (!create(CREATE_SUSPENDED | breakaway, &process)) {
            ADD_FAILURE() << "cannot start " << what << (breakaway ? " apart from the suite's job" : "")
                          << ": error " << GetLastError();
            break;
        }
        if (AssignProcessToJobObject(child->job, process.hProcess)) {
            child->process = process.hProcess;
            child->thread = process.hThread;
            // The process runs only from here, once it already belongs to the job.
            ResumeThread(child->thread);
            return true;
        }
        // A failure on the first pass is not reported, since the retry may still succeed.
        if (breakaway)
            ADD_FAILURE() << "cannot start " << what << " in a job of its own: error " << GetLastError();
        TerminateProcess(process.hProcess, 0xDEAD);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    EndChild(child);
    return false;
}

} // namespace

// CreateProcess needs a writable command-line buffer, hence the copy taken by value that the
// lambda uses by reference.
bool StartChild(const char* application, std::string commandLine, bool inherit, DWORD flags, const char* folder,
                STARTUPINFOA* startup, Child* child)
{
    const auto create = [&](DWORD added, PROCESS_INFORMATION* process) {
        return CreateProcessA(application, &commandLine[0], nullptr, nullptr, inherit, flags | added, nullptr, folder,
                              startup, process) != FALSE;
    };
    return StartInJob(commandLine, create, child);
}

// Inherits no handles and uses default startup information. The command line is printed through
// PrintToString for failure messages.
bool StartChildW(const std::wstring& application, std::wstring commandLine, DWORD flags, const std::wstring& folder,
                 Child* child)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const auto create = [&](DWORD added, PROCESS_INFORMATION* process) {
        return CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, flags | added, nullptr,
                              folder.c_str(), &startup, process) != FALSE;
    };
    return StartInJob(::testing::PrintToString(commandLine), create, child);
}

// True only when the child ends within milliseconds. Otherwise every process in the job is killed,
// and the job is polled up to 100 times, 100 ms apart, until it has no active processes. The wait
// on the child's own handle then gets up to 10 s more, and the case fails.
bool WaitForChild(const Child& child, const std::string& what, DWORD milliseconds)
{
    const DWORD waited = WaitForSingleObject(child.process, milliseconds);
    if (waited == WAIT_OBJECT_0)
        return true;
    TerminateJobObject(child.job, 0xDEAD);
    // Termination is asynchronous: the next case must not meet what this one started.
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    for (int tries = 0; tries < 100; ++tries) {
        if (!QueryInformationJobObject(child.job, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0)
            break;
        Sleep(100);
    }
    WaitForSingleObject(child.process, 10000);
    // The division truncates: a 1500 ms limit is reported as 1 s.
    ADD_FAILURE() << what << ": did not end within " << milliseconds / 1000 << " s"
                  << (waited == WAIT_TIMEOUT ? "" : " (the wait failed)") << "; killed with everything it started";
    return false;
}

// Returns the exit code (STILL_ACTIVE for a child still running), or 0xFFFFFFFF when there is no
// process. Closing the job last ends anything left in it, and resetting child makes a second call
// a no-op.
DWORD EndChild(Child* child)
{
    DWORD code = 0xFFFFFFFF;
    if (child->process != nullptr)
        GetExitCodeProcess(child->process, &code);
    for (HANDLE handle : {child->thread, child->process, child->job})
        if (handle != nullptr)
            CloseHandle(handle);
    *child = Child{};
    return code;
}

// When outputPath is given, stdout goes to a new file there and stderr to errorPath, or to the
// same file when errorPath is empty; handles are inherited only then. Returns the child's exit
// code, or 0xFFFFFFFF when a file or the process cannot be made. A child that overruns returns the
// job's termination code 0xDEAD.
DWORD RunAndWait(std::string commandLine, const std::string& outputPath, DWORD milliseconds,
                 const std::string& errorPath)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const auto make = [&inheritable](const std::string& path) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            ADD_FAILURE() << "cannot make " << path << ": error " << GetLastError();
        return file;
    };
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE error = INVALID_HANDLE_VALUE;
    if (!outputPath.empty()) {
        output = make(outputPath);
        error = errorPath.empty() ? output : make(errorPath);
        if (output == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE) {
            for (HANDLE file : {output, error})
                if (file != INVALID_HANDLE_VALUE && (file != error || error != output))
                    CloseHandle(file);
            return 0xFFFFFFFF;
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = error;
    }
    Child child;
    const bool started = StartChild(nullptr, commandLine, output != INVALID_HANDLE_VALUE, 0, nullptr, &startup, &child);
    // The parent's copies are closed once the child holds its own, so the files close when the
    // child ends; a shared handle is closed only once.
    if (error != INVALID_HANDLE_VALUE && error != output)
        CloseHandle(error);
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (!started)
        return 0xFFFFFFFF;
    WaitForChild(child, commandLine, milliseconds);
    return EndChild(&child);
}

// Polls every 500 ms until the _MSIExecute mutex is absent or can be taken at once; a mutex taken
// is released straight away. A failed wait counts as free as well. The unsigned tick difference
// stays right across GetTickCount's wraparound.
bool WaitForNoInstallation(DWORD milliseconds, std::string* why)
{
    const DWORD start = GetTickCount();
    for (;;) {
        // Held, not merely there: any handle to it keeps it in existence between installations.
        HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, "Global\\_MSIExecute");
        if (mutex == nullptr)
            return true;
        const DWORD waited = WaitForSingleObject(mutex, 0);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
        if (waited != WAIT_TIMEOUT)
            return true;
        if (GetTickCount() - start >= milliseconds) {
            *why = "another installation is in progress (Windows Installer's _MSIExecute mutex is held) after " +
                   std::to_string(milliseconds / 1000) + " s";
            return false;
        }
        Sleep(500);
    }
}

// Returns early when MachineTest::SetUp skipped the case.
void AddinTest::SetUp()
{
    MachineTest::SetUp();
    if (IsSkipped())
        return;
    const std::string addins = WindowsDirectory() + "\\addins";
    // The cases overwrite and delete the add-in file: a kept machine's own is left alone.
    if (!Throwaway() && FileExists(addins + "\\pelk.ecf"))
        GTEST_SKIP() << kNotTouchingAddin;
    // addins_ is set only after the skip checks, so TearDown deletes nothing for a skipped case.
    addins_ = addins;
    // Records whether the folder was already there, so TearDown removes it only when this case
    // made it.
    addinsExisted_ = FileExists(addins_);
    CreateDirectoryA(addins_.c_str(), nullptr);
}

void AddinTest::TearDown()
{
    if (!addins_.empty()) {
        // Deletes the file AddinFile names, then the folder if SetUp made it; RemoveDirectory
        // leaves a folder that is not empty.
        DeleteFileA(AddinFile().c_str());
        if (!addinsExisted_)
            RemoveDirectoryA(addins_.c_str());
    }
    MachineTest::TearDown();
}

// Both views are cleared, because on 64-bit Windows the 32-bit view is redirected to a separate
// branch, so the keys can exist in either.
void MachineTest::ClearMachine()
{
    for (REGSAM view : {kView32, kView64}) {
        DeleteTree(view, kOfficeKey);
        DeleteTree(view, kProductKey);
    }
}

} // namespace suite
