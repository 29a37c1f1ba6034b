// Helpers for the suite that runs on Windows (or Wine): the real registry in a chosen view,
// the fixtures built beside the suite, and the program under test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace suite {

// Registry views as a 32-bit program names them. On 32-bit Windows there is one view and
// the flags are ignored.
const REGSAM kDefaultView = 0;
const REGSAM kView32 = KEY_WOW64_32KEY;
const REGSAM kView64 = KEY_WOW64_64KEY;

const char kOfficeKey[] = "SOFTWARE\\Microsoft\\Office";
const char kProductKey[] = "SOFTWARE\\TolvenmarkLab";
const char kMailProfile[] = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Mail_Monitoring";
const char kAntiSpamProfile[] = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Anti_Spam";

bool Is64BitWindows();
// The processor architecture Windows runs on, as the run record names it: "x86", "x64", "arm64"
// (another as its number, "0x01c4"); or "unknown, " and why. Only IsWow64Process2 (Windows 10
// 1709 and later) can say: a 32-bit program on Windows on Arm is told x64 or x86 otherwise.
std::string NativeMachine();
// Wine's ntdll exports wine_get_version; Windows's does not. Only for a case where Wine does
// what Windows does not, named in the case's reason for skipping.
bool IsWine();

// HKLM writes; each fails the current test when the registry refuses.
void CreateKey(REGSAM view, const std::string& path);
void SetValue(REGSAM view, const std::string& path, const char* name, DWORD type, const void* data, DWORD size);
void SetString(REGSAM view, const std::string& path, const char* name, const std::string& text);
void SetDword(REGSAM view, const std::string& path, const char* name, DWORD value);
void DeleteTree(REGSAM view, const std::string& path);
bool KeyExists(REGSAM view, const std::string& path);
// A REG_DWORD value, or 0xFFFFFFFF where there is none of that type.
DWORD DwordValue(REGSAM view, const std::string& path, const char* name);

// The folder of the running suite, where the build put the fixtures.
std::string SuiteFolder();
// The kit that holds the suite in its folder "suite": the program under test, the sample
// installers and the record of the judged file beside that folder.
std::string KitFolder();
// The program under test: vorsel.exe in the kit, or beside the suite in a build folder.
std::string ProgramPath();
// The check program under test: vorsel-check.exe in the kit, or beside the suite.
std::string CheckPath();
// The kit's sample installers and scripts, or "" outside a kit.
std::string InstallersFolder();
// The product codes of the sample MSIs' products installed, by their upgrade code.
std::vector<std::string> SampleProducts();
// An installed product's version ("1.1.0.0"), or "".
std::string ProductVersion(const std::string& productCode);

// Whether the cases may clear Office's and the product's keys whatever they hold: the machine
// was declared throwaway (run-suite.cmd /throwaway). Otherwise those cases run only where neither
// key exists in either view.
void SetThrowaway(bool throwaway);
bool Throwaway();
// Why a machine-changing case did not run on a machine that matters.
const char kNotTouching[] = "this machine has Office or product keys of its own; not touching them";
const char kNotTouchingAddin[] = "this machine has an add-in file pelk.ecf of its own; not touching it";
// The temporary folder in its long form, with a trailing backslash.
std::string TempPath();
// The folder the suite makes for its run at the system drive's root ("C:\vorsel-suite-PID-N"),
// that only administrators and SYSTEM may write; the cases' folders go in it, never below TEMP:
// on a Remote Desktop server with profile disks TEMP lies below a mount point, where the program
// rightly refuses a record. Made at the first call; "" before that from CaseRootIfMade.
std::string CaseRoot();
std::string CaseRootIfMade();
// A new empty folder in the case root, and its removal with everything in it.
std::string MakeCaseFolder(const char* prefix);
void RemoveTree(const std::string& path);
void RemoveTree(const std::wstring& path);
// A path in the ANSI code page, in UTF-16.
std::wstring Wide(const std::string& text);
// Every file and folder below `folder`, as paths relative to it, sorted; links are not followed.
std::vector<std::wstring> FilesBelow(const std::wstring& folder);
std::string ReadFile(const std::wstring& path);

// vorsel.exe and vorsel-check.exe under test and the test plug-ins (both builds, in x64\), laid
// down in `folder` as an installer lays them down.
void LayDownProduct(const std::string& folder);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

std::string WindowsDirectory();

// Where the NSIS sample appends a line when vorsel.exe did not run to its end: in its TEMP.
const char kSetupLog[] = "Ostrand sample setup.log";

// What the program itself printed: the output captured from its run, less the lines of the
// regsvr32 it ran, which writes to the handles it inherits. Windows' regsvr32 is a window program
// that /s keeps silent; Wine 10's prints "regsvr32: Successfully registered DLL '.\pelk.dll'" and
// the like. A line is regsvr32's when it begins "regsvr32: " and names, quoted, a DLL the program
// hands it.
std::string ProgramsOwnOutput(const std::string& captured);

// One line of calls.log, written by a test plug-in (fixtures/plugin.c) for each call it gets.
struct Call {
    std::string plugin;
    int bits = 0;
    std::string action;
    unsigned long long start = 0;
    unsigned long long end = 0;
    std::string dll;
    std::string cwd;
    std::string commandLine;
};
std::vector<Call> ReadCalls(const std::string& log);

// The DLL a test plug-in registered itself as in one view, or "" when it is not registered there.
const char kTestPluginsKey[] = "SOFTWARE\\TolvenmarkLab\\TestPlugins";
std::string RegisteredServer(REGSAM view, const char* plugin);

// A junction at `link` (a folder that must not exist yet) leading to the folder `target`, made
// as Windows makes one: a mount-point reparse point. Under Wine, which cannot make one, the
// folder kJunctionStandIn on the system drive (a Unix symbolic link to the Windows folder, which
// Wine shows as a junction) stands in for it: then `link` is that folder. False, with the
// reason, when there is neither.
const char kJunctionStandIn[] = "vorsel-junction";
bool MakeJunction(std::string* link, const std::string& target, std::string* why);

// A child of the suite, in a job of its own: a bounded wait that runs out ends the child's whole
// tree, not just the child (TerminateProcess alone would leave an uninstaller's vorsel.exe and
// regsvr32, or a cmd's children, running into the next case).
struct Child {
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
};
// Starts `commandLine` (CreateProcessA's other arguments as given) in a new job whose processes
// all end when the job is closed. False, and the case fails naming the command, when it cannot.
bool StartChild(const char* application, std::string commandLine, bool inherit, DWORD flags, const char* folder,
                STARTUPINFOA* startup, Child* child);
// The same in UTF-16, for a program in a folder whose name the ANSI code page lacks; it inherits
// no handle.
bool StartChildW(const std::wstring& application, std::wstring commandLine, DWORD flags, const std::wstring& folder,
                 Child* child);
// How long any child of the suite may take: one that waits for a dialog nobody sees, or a stuck
// msiexec, would otherwise hold the run (and a hosted job) for hours.
const DWORD kChildMilliseconds = 5 * 60 * 1000;
// Waits for a child the suite started; past `milliseconds` every process of its job is killed,
// and the case fails naming `what`. True when it ended by itself.
bool WaitForChild(const Child& child, const std::string& what, DWORD milliseconds = kChildMilliseconds);
// The child's exit code; whatever it left running in its job ends, and its handles are closed.
DWORD EndChild(Child* child);

// Starts a command line and waits for it: its exit code, or 0xFFFFFFFF (and a test failure)
// when it cannot be started. With an output path, what it prints goes into that file; with an
// error path too, its standard error goes there apart.
DWORD RunAndWait(std::string commandLine, const std::string& outputPath = std::string(),
                 DWORD milliseconds = kChildMilliseconds, const std::string& errorPath = std::string());

// Windows Installer runs one installation at a time, in its service: a case that killed a stuck
// msiexec leaves that installation going, and the next would get 1618. True once none is in
// progress (its _MSIExecute mutex is not held); false, with the reason, if one still is after
// `milliseconds`.
const DWORD kInstallerMilliseconds = 2 * 60 * 1000;
bool WaitForNoInstallation(DWORD milliseconds, std::string* why);

// Tests that own the Office and product keys: they start and end with neither key in any
// view. On a machine that had either key before the suite ran (a real Office or product),
// they are skipped rather than let loose on it.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static void ClearMachine();

private:
    bool cleared_ = false; // GoogleTest tears down a case that SetUp skipped, too
};

// Machine tests of the whole program: Windows\addins exists during the test (made if it was
// not there, and then removed again), and the add-in file is gone after it.
class AddinTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string AddinFile() const { return addins_ + "\\pelk.ecf"; }
    void PlaceAddinFile() const { WriteFile(AddinFile(), "add-in"); }

    std::string addins_;
    bool addinsExisted_ = false;
};

} // namespace suite
