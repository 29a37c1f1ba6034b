#include "run/registration_run.h"
#include "record/record_line.h"
#include "run/run_log.h"
#include "record/record_test_support.h"
#include "support/standin_fixture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Registry prefix under which the run scans version subkeys; cases append a version name such as
// "16.0\\Outlook" to it.
const std::string kOffice = "SOFTWARE\\Microsoft\\Office\\";
// Prefix of the component keys: the run reads an "installed" value under kProfiles plus a
// component name, and the expected lines show it asks for Mail_Monitoring and Anti_Spam in that
// order.
const std::string kProfiles = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\";

// Returns the file at kLog as lines, lines from earlier runs included, so tests can compare it
// with exact lists or search it with Has.
std::vector<std::string> Record()
{
    return Lines(standin::FileContents(kLog));
}

// A typical machine: Office 12.0, 14.0 and Common, 64-bit Outlook under
// 14.0, mail monitoring installed, no anti-spam profile.
void SampleMachine()
{
    // 12.0 exists only as a key. 14.0 comes into being through the value set below, so the scan
    // sees three subkeys and picks 14.0 as newest.
    standin::CreateKey(kOffice + "12.0");
    // TextZ adds a terminating zero, so "x64" is stored as 4 bytes and the record shows size 4
    // with a trailing \x00.
    standin::SetValue(kOffice + "14.0\\Outlook", "Bitness", REG_SZ, standin::TextZ("x64"));
    standin::CreateKey(kOffice + "Common");
    // A DWORD of 1 makes this component count as installed. Anti_Spam is left absent, so opening
    // its key fails with error 2.
    standin::SetValue(kProfiles + "Mail_Monitoring", "installed", REG_DWORD, standin::Dword(1));
}

// The run lock's calls, and the record's own: read-only ones, but for its file's open, writes and
// close, and what it turns off for its own process or thread while the file opens.
bool IsRecordCall(const std::string& entry)
{
    // These prefixes are matched against the start of each journal entry. Those that end in a
    // space match only that call followed by its arguments. Those without one also match longer
    // names: "IsWow64Process" also covers "IsWow64Process2" entries.
    static const char* const kRecordCalls[] = {
        "GetSystemWindowsDirectoryW", "Sleep ",
        "GetDriveTypeW ", "GetFileAttributesW ", "CreateFileW ", "GetFileType ",
        "GetFileInformationByHandle ", "GetLocalTime", "OpenProcessToken ", "GetTokenInformation ",
        "CloseHandle token", "IsWow64Process", "GetACP", "GetModuleFileNameW", "GetCurrentDirectoryW",
        "WriteFile ", "CloseHandle file", "SetProcessMitigationPolicy ", "SetTokenInformation ", "NtCreateFile ",
        "GetFinalPathNameByHandleW ", "CompareStringOrdinal", "IsWow64Process2", "GetEnvironmentVariableW ", "Wow64DisableWow64FsRedirection",
        "Wow64RevertWow64FsRedirection", "ReOpenFile ", "NtQueryVolumeInformationFile "};
    // The first prefix that matches ends the scan. An entry shorter than a prefix compares
    // unequal, so it is never matched by it.
    for (const char* prefix : kRecordCalls)
        if (entry.compare(0, std::string(prefix).size(), prefix) == 0)
            return true;
    return false;
}

// The run's own calls: from its first registry call on, less the record's writes and its file's
// close. Before that call only the record's calls may stand.
std::vector<std::string> RunCalls()
{
    const std::vector<std::string>& journal = standin::Journal();
    size_t first = 0;
    // Finds the first entry that starts with RegOpenKeyExA. Any entry before it that is not a
    // record or lock call fails the test, and the failure names that entry. With no registry open
    // at all, first reaches the journal's size and the result is empty.
    for (; first < journal.size() && journal[first].rfind("RegOpenKeyExA ", 0) != 0; ++first)
        EXPECT_TRUE(IsRecordCall(journal[first])) << "before the run: " << journal[first];
    std::vector<std::string> calls;
    // From that point on, only the record's writes and its file close are dropped, since they
    // appear only when a record exists. Any other call the record made after the first registry
    // open would therefore show up as a difference between runs.
    for (size_t i = first; i < journal.size(); ++i)
        if (journal[i].rfind("WriteFile ", 0) != 0 && journal[i].rfind("CloseHandle file", 0) != 0)
            calls.push_back(journal[i]);
    return calls;
}

class RunLogTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        // Resetting after the base set-up gives the first case of a test exactly the state that
        // later cases get from Reset.
        Reset();
    }

    static void Reset() { ResetWithLogsFolder(); }
};

TEST_F(RunLogTest, RecordsWhatTheSampleRunSawAndDid)
{
    SampleMachine();
    // The existing content must survive: the expected record begins with this line, so the file is
    // appended to, not rewritten.
    standin::SetFile(kLog, "an earlier run\r\n");
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    // The two spawned commands exit with 0 and 5 in turn. The second code makes the result line
    // read failed, while RunRegistration still returns 0.
    standin::ScriptExitCodes({0, 5});

    EXPECT_EQ(RunRegistration(), 0);

    // The whole record, line for line: header, process facts, lock, registry scan, component
    // reads, both commands, the add-in delete, the result and the exit line. Quoted text is
    // escaped, so each backslash of a path appears doubled.
    const std::vector<std::string> expected = {
        "an earlier run",
        std::string("run vorsel ") + VORSEL_VERSION + ", 2026-03-04 05:06:07 local time, process 4242",
        "process elevated yes",
        "process wow64 no: 32-bit Windows",
        "machine native x86",
        "process code page 1252: the ANSI code page, in which the bytes of quoted text are",
        "program \"C:\\\\Program Files\\\\Ostrand\\\\vorsel.exe\"",
        "directory \"C:\\\\Program Files\\\\Ostrand\"",
        "lock held",
        "office key opened",
        "office subkey \"12.0\"",
        "office subkey \"14.0\"",
        "office subkey \"Common\"",
        "office subkeys 3 seen, 0 more not listed; the scan ended with code 259",
        "office newest \"14.0\"",
        "outlook key \"SOFTWARE\\\\Microsoft\\\\Office\\\\14.0\\\\Outlook\" opened",
        "outlook Bitness type 1 size 4 data \"x64\\x00\"",
        "outlook 64-bit yes, answered by the 32-bit view",
        "component \"Mail_Monitoring\" key opened, installed type 4 size 4 data \"\\x01\\x00\\x00\\x00\"; installed yes",
        "component \"Anti_Spam\" key error 2; installed no",
        "command \"regsvr32 /s .\\\\x64\\\\pelk.dll\" exit code 0 (regsvr32: done)",
        "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 5 (regsvr32: the DLL's registration call failed)",
        "addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" deleted",
        "result failed: command 2 exit code 5",
        "exit 0, process 4242",
    };
    // Exact comparison: any extra, missing or reordered line fails the test.
    EXPECT_EQ(Record(), expected);

    // Opened once, for appending, shared for reading, and not inheritable.
    ASSERT_EQ(RecordOpens().size(), 1u);
    // Copied out, so the checks below read one stable open.
    const standin::FileOpen open = RecordOpens()[0];
    EXPECT_EQ(open.path, kLog);
    // FILE_APPEND_DATA without FILE_WRITE_DATA lets the handle add to the end only.
    EXPECT_EQ(open.access, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE) << "no right to overwrite it";
    // FILE_OPEN opens the file only if it exists; this open never creates it.
    EXPECT_EQ(open.disposition, static_cast<DWORD>(FILE_OPEN));
    // The read share lets others read the record while the run holds it open.
    EXPECT_NE(open.share & FILE_SHARE_READ, 0u);
    EXPECT_FALSE(open.securityAttributesGiven);
}

// Each event's other outcomes, one machine each; the lines named must be in the record.
struct EventCase {
    const char* name;
    std::function<void()> build;
    // Each of these lines must appear somewhere in the record. Other lines may appear too, unlike
    // the exact comparisons in the next test.
    std::vector<std::string> lines;
};

TEST_F(RunLogTest, RecordsEachOutcomeOfEachStep)
{
    // Forty subkeys, 1.0 to 40.0: sixteen are listed, and 40 - 16 = 24 are only counted.
    const std::string many = "office subkeys 40 seen, 24 more not listed; the scan ended with code 259";
    // Exit codes 1 to 5 get words. Codes from 0x80000000 up also get a lower-case hex form, as the
    // 0x7FFFFFFF and 0x80000000 pair shows, and 6 gets neither. A command that fails names the
    // failing call and its error, and the next command still runs. A missing add-in file or folder
    // leaves the result ok; any other delete error, or no usable Windows directory, fails it. The
    // result line joins every failure in run order with semicolons.
    const EventCase cases[] = {
        {"no Office key", [] {}, {"office key error 2", "windows 64-bit no: one registry view", "outlook 64-bit no, no Bitness read"}},
        {"Office key unreadable", [] { standin::FailCall(standin::Api::RegOpenKeyExA, 1, ERROR_ACCESS_DENIED); },
         {"office key error 5", "outlook 64-bit no, no Bitness read"}},
        {"40 subkeys",
         [] {
             // The newest is 40.0 even though it need not be among the sixteen listed, so the
             // newest is chosen over every name seen. 40.0 has no subkey below it, hence error 2
             // there.
             for (int i = 1; i <= 40; ++i)
                 standin::CreateKey(kOffice + std::to_string(i) + ".0");
         },
         {"office subkey \"16.0\"", many, "office newest \"40.0\"",
          "outlook key \"SOFTWARE\\\\Microsoft\\\\Office\\\\40.0\\\\Outlook\" error 2",
          "outlook 64-bit no, no Bitness read"}},
        {"only names",
         [] { standin::CreateKey(kOffice + "Common"); },
         {"office subkeys 1 seen, 0 more not listed; the scan ended with code 259", "office newest none",
          "outlook 64-bit no, no Bitness read"}},
        {"a name too long ends the scan",
         [] {
             // 12.0 is seen. The 40-character name ends the enumeration with a different end code,
             // and the count stays at 1.
             standin::CreateKey(kOffice + "12.0");
             standin::CreateKey(kOffice + std::string(40, 'a'));
         },
         {"office subkeys 1 seen, 0 more not listed; the scan ended with code 234"}},
        {"no Bitness",
         [] { standin::CreateKey(kOffice + "16.0\\Outlook"); },
         {"outlook Bitness error 2 (no such value)", "outlook 64-bit no, no Bitness read"}},
        {"Bitness too large",
         [] {
             // 40 bytes of REG_BINARY exceed the 32-byte limit the line names. The value is
             // reported by size alone and counts as no Bitness read.
             standin::SetValue(kOffice + "16.0\\Outlook", "Bitness", REG_BINARY,
                               std::vector<BYTE>(40, 'x'));
         },
         {"outlook Bitness error 234 (it holds 40 bytes, more than 32)", "outlook 64-bit no, no Bitness read"}},
        {"Bitness x86",
         [] { standin::SetValue(kOffice + "16.0\\Outlook", "Bitness", REG_SZ, standin::TextZ("x86")); },
         {"outlook Bitness type 1 size 4 data \"x86\\x00\"", "outlook 64-bit no, answered by the 32-bit view"}},
        {"64-bit Office on 64-bit Windows",
         [] {
             // On 64-bit Windows with the value only in the 64-bit view, the 32-bit scan finds no
             // key. The run then repeats the scan in the 64-bit view, and each of those lines is
             // prefixed "64-bit view: ".
             standin::SetWindows64(true);
             standin::SetValue(standin::View::Bits64, kOffice + "16.0\\Outlook", "Bitness", REG_SZ,
                               standin::TextZ("x64"));
         },
         {"office key error 2", "windows 64-bit yes: the 32-bit view has no Bitness, the 64-bit view is read",
          "64-bit view: office key opened", "64-bit view: office subkey \"16.0\"",
          "64-bit view: office subkeys 1 seen, 0 more not listed; the scan ended with code 259",
          "64-bit view: office newest \"16.0\"",
          "64-bit view: outlook key \"SOFTWARE\\\\Microsoft\\\\Office\\\\16.0\\\\Outlook\" opened",
          "64-bit view: outlook Bitness type 1 size 4 data \"x64\\x00\"", "outlook 64-bit yes, answered by the 64-bit view"}},
        {"each view lists its own subkeys",
         [] {
             // Each view holds a different subkey, and neither view's list takes in the other's.
             standin::SetWindows64(true);
             standin::CreateKey(kOffice + "15.0");
             standin::CreateKey(standin::View::Bits64, kOffice + "16.0\\Outlook");
         },
         {"office subkey \"15.0\"", "office newest \"15.0\"", "64-bit view: office subkey \"16.0\"",
          "64-bit view: office newest \"16.0\""}},
        {"64-bit view without Bitness",
         [] {
             // With no Bitness in the 64-bit view either, the run falls back to the
             // ClickToRun\\Configuration key, which is absent here, so that open fails with error
             // 2.
             standin::SetWindows64(true);
             standin::CreateKey(standin::View::Bits64, kOffice + "16.0\\Outlook");
         },
         {"64-bit view: outlook Bitness error 2 (no such value)",
          "64-bit view: click-to-run key \"SOFTWARE\\\\Microsoft\\\\Office\\\\ClickToRun\\\\Configuration\" error 2",
          "outlook 64-bit no, no Bitness or Platform read"}},
        {"Click-to-Run's Platform without Bitness in either view",
         [] {
             // A Platform value in that key answers the question when neither view holds Bitness.
             standin::SetWindows64(true);
             standin::CreateKey(standin::View::Bits64, kOffice + "16.0\\Outlook");
             standin::SetValue(standin::View::Bits64, kOffice + "ClickToRun\\Configuration", "Platform", REG_SZ,
                               standin::TextZ("x64"));
         },
         {"64-bit view: outlook Bitness error 2 (no such value)",
          "64-bit view: click-to-run key \"SOFTWARE\\\\Microsoft\\\\Office\\\\ClickToRun\\\\Configuration\" opened",
          "64-bit view: click-to-run Platform type 1 size 4 data \"x64\\x00\"",
          "outlook 64-bit yes, answered by Click-to-Run's Platform"}},
        {"Click-to-Run's Platform x86",
         [] {
             standin::SetWindows64(true);
             standin::SetValue(standin::View::Bits64, kOffice + "ClickToRun\\Configuration", "Platform", REG_SZ,
                               standin::TextZ("x86"));
         },
         {"64-bit view: click-to-run Platform type 1 size 4 data \"x86\\x00\"",
          "outlook 64-bit no, answered by Click-to-Run's Platform"}},
        {"Click-to-Run's key without Platform",
         [] {
             standin::SetWindows64(true);
             standin::CreateKey(standin::View::Bits64, kOffice + "ClickToRun\\Configuration");
         },
         {"64-bit view: click-to-run Platform error 2 (no such value)", "outlook 64-bit no, no Bitness or Platform read"}},
        {"Platform too large",
         [] {
             // 33 bytes, one past the 32-byte limit: Platform is held to the same limit as
             // Bitness.
             standin::SetWindows64(true);
             standin::SetValue(standin::View::Bits64, kOffice + "ClickToRun\\Configuration", "Platform", REG_SZ,
                               std::vector<BYTE>(33, 'x'));
         },
         {"64-bit view: click-to-run Platform error 234 (it holds 33 bytes, more than 32)",
          "outlook 64-bit no, no Bitness or Platform read"}},
        {"WoW64 state unknown",
         [] {
             standin::SetWindows64(true);
             // When the second IsWow64Process call fails, the run cannot tell whether Windows is
             // 64-bit, so it keeps to the 32-bit view.
             standin::FailCall(standin::Api::IsWow64Process, 2, ERROR_ACCESS_DENIED); // the probe's
         },
         {"windows 64-bit unknown, IsWow64Process error 5: the 64-bit view is not read",
          "outlook 64-bit no, no Bitness read"}},
        {"installed as a string and as a QWORD",
         [] {
             // The string "0" still counts as installed: the line says yes for a 2-byte REG_SZ, so
             // the run does not parse a string's contents.
             standin::SetValue(kProfiles + "Mail_Monitoring", "installed", REG_SZ, standin::TextZ("0"));
             // An 8-byte QWORD exceeds the 4-byte limit, so it counts as not installed.
             standin::SetValue(kProfiles + "Anti_Spam", "installed", REG_QWORD, standin::Qword(1));
         },
         {"component \"Mail_Monitoring\" key opened, installed type 1 size 2 data \"0\\x00\"; installed yes",
          "component \"Anti_Spam\" key opened, installed error 234 (it holds 8 bytes, more than 4); installed no"}},
        {"installed missing",
         [] { standin::CreateKey(kProfiles + "Mail_Monitoring"); },
         {"component \"Mail_Monitoring\" key opened, installed error 2 (no such value); installed no"}},
        {"installed 0",
         [] { standin::SetValue(kProfiles + "Anti_Spam", "installed", REG_DWORD, standin::Dword(0)); },
         {"component \"Anti_Spam\" key opened, installed type 4 size 4 data \"\\x00\\x00\\x00\\x00\"; installed no"}},
        {"regsvr32 not found",
         [] { standin::FailCall(standin::Api::CreateProcessA, 1, ERROR_FILE_NOT_FOUND); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" failed at CreateProcessA, error 2",
          "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 0 (regsvr32: done)",
          "result failed: command 1 failed at CreateProcessA, error 2"}},
        {"wait failed",
         [] { standin::FailCall(standin::Api::WaitForSingleObject, 2, ERROR_ACCESS_DENIED); },
         {"command \"regsvr32 /s /u .\\\\pelkas.dll\" failed at WaitForSingleObject, error 5",
          "result failed: command 2 failed at WaitForSingleObject, error 5"}},
        {"exit code unreadable",
         [] { standin::FailCall(standin::Api::GetExitCodeProcess, 1, ERROR_ACCESS_DENIED); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" failed at GetExitCodeProcess, error 5"}},
        {"regsvr32's own exit codes",
         [] { standin::ScriptExitCodes({1, 2}); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" exit code 1 (regsvr32: bad arguments)",
          "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 2 (regsvr32: OLE could not be started)",
          "result failed: command 1 exit code 1; command 2 exit code 2"}},
        {"regsvr32's other exit codes",
         [] { standin::ScriptExitCodes({3, 4}); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" exit code 3 (regsvr32: the DLL could not be loaded)",
          "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 4 (regsvr32: the DLL lacks the entry point)"}},
        // Ten digits: an access violation, and the largest code there is.
        {"a crashed child",
         [] { standin::ScriptExitCodes({0xC0000005, 0xFFFFFFFF}); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" exit code 3221225477 (0xc0000005)",
          "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 4294967295 (0xffffffff)"}},
        {"where codes turn hex",
         [] { standin::ScriptExitCodes({0x7FFFFFFF, 0x80000000}); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" exit code 2147483647",
          "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 2147483648 (0x80000000)"}},
        {"an exit code with no words",
         [] { standin::ScriptExitCodes({6}); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" exit code 6", "result failed: command 1 exit code 6"}},
        {"add-in absent",
         [] { standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_FILE_NOT_FOUND); },
         {"addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" absent, error 2", "result ok", "exit 0, process 4242"}},
        {"add-in folder absent",
         [] { standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_PATH_NOT_FOUND); },
         {"addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" absent, error 3", "result ok"}},
        {"add-in held open",
         [] { standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_SHARING_VIOLATION); },
         {"addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" not deleted, error 32",
          "result failed: addin-file not deleted, error 32"}},
        {"no Windows directory",
         [] { standin::FailCall(standin::Api::GetWindowsDirectoryA, 1, ERROR_ACCESS_DENIED); },
         {"addin-file not tried: no Windows directory, error 5",
          "result failed: addin-file not tried: no Windows directory, error 5", "exit 0, process 4242"}},
        {"Windows directory too long",
         [] { standin::SetWindowsDirectory("C:\\" + std::string(1020, 'w')); },
         {"addin-file not tried: the Windows directory is too long",
          "result failed: addin-file not tried: the Windows directory is too long"}},
        {"everything fails",
         [] {
             standin::FailCall(standin::Api::CreateProcessA, 1, ERROR_FILE_NOT_FOUND);
             standin::ScriptExitCodes({5});
             // The first command never starts, so the one scripted exit code, 5, goes to the
             // second command.
             standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_ACCESS_DENIED);
         },
         {"result failed: command 1 failed at CreateProcessA, error 2; command 2 exit code 5; "
          "addin-file not deleted, error 5"}},
        {"not elevated, on 64-bit Windows, another code page",
         [] {
             standin::SetElevated(false);
             standin::SetWindows64(true);
             // These three settings change only the process lines checked for this case.
             standin::SetCodePage(1251);
         },
         {"process elevated no", "process wow64 yes: a 32-bit program on 64-bit Windows", "machine native x64",
          "process code page 1251: the ANSI code page, in which the bytes of quoted text are"}},
        {"Windows on Arm",
         [] {
             standin::SetWindows64(true);
             // A 32-bit process on Arm reports wow64 yes with the native machine named arm64.
             standin::SetNativeMachine(IMAGE_FILE_MACHINE_ARM64);
         },
         {"process wow64 yes: a 32-bit program on 64-bit Windows", "machine native arm64"}},
        {"a machine without a name here",
         [] { standin::SetNativeMachine(IMAGE_FILE_MACHINE_ARMNT); },
         {"machine native 0x01c4"}},
        {"before Windows 10 1709",
         [] { standin::RemoveExport("IsWow64Process2"); },
         {"machine native unknown, IsWow64Process2 is not in this Windows"}},
        {"the native machine unknown",
         [] { standin::FailCall(standin::Api::IsWow64Process2, 1, ERROR_ACCESS_DENIED); },
         {"machine native unknown, IsWow64Process2 error 5"}},
        {"elevation unknown before Vista",
         [] {
             // Neither class is known there: the lock's and the record's virtualization queries
             // fail too.
             for (int nth = 1; nth <= 3; ++nth)
                 standin::FailCall(standin::Api::GetTokenInformation, nth, ERROR_INVALID_PARAMETER);
         },
         {"process elevated unknown, GetTokenInformation error 87"}},
        {"no token",
         [] { standin::FailCall(standin::Api::OpenProcessToken, 3, ERROR_ACCESS_DENIED); }, // after the lock's and the record's
         {"process elevated unknown, OpenProcessToken error 5"}},
        {"WoW64 state of the process unknown",
         // After the record's own: 32-bit Windows refuses to turn WoW64's redirection off, and
         // the open asks whether that is why.
         [] { standin::FailCall(standin::Api::IsWow64Process, 2, ERROR_ACCESS_DENIED); },
         {"process wow64 unknown, IsWow64Process error 5"}},
        {"directory and program path unknown",
         [] {
             standin::SetCurrentDirectory("C:\\" + std::string(1100, 'd'));
             // The 1103-character directory and the failing module-name call each turn their line
             // into "unknown" rather than a cut path.
             standin::FailCall(standin::Api::GetModuleFileNameW, 1, ERROR_ACCESS_DENIED);
         },
         {"program unknown", "directory unknown"}},
    };
    // Each case resets and sets VORSEL_LOG before build, so a case may still override the
    // environment. Every case must return 0 and leave no handle open.
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        c.build();

        EXPECT_EQ(RunRegistration(), 0);

        const std::vector<std::string> record = Record();
        // Has checks membership only; order and other lines are not checked here.
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Has(record, line)) << "no line: " << line;
        ExpectHandlesBalanced();
    }
}

// Whole records, line for line: nothing is there that is not named.
TEST_F(RunLogTest, RecordsWholeRunsLineForLine)
{
    // Shared pieces of whole records; join builds each expected record from them.
    const std::vector<std::string> start = {
        std::string("run vorsel ") + VORSEL_VERSION + ", 2026-03-04 05:06:07 local time, process 4242",
        "process elevated yes",
    };
    const std::vector<std::string> wow64 = {
        "process wow64 yes: a 32-bit program on 64-bit Windows",
        "machine native x64",
        "process code page 1252: the ANSI code page, in which the bytes of quoted text are",
        "program \"C:\\\\Program Files\\\\Ostrand\\\\vorsel.exe\"",
        "directory \"C:\\\\Program Files\\\\Ostrand\"",
    };
    const std::vector<std::string> end = {
        "command \"regsvr32 /s .\\\\x64\\\\pelk.dll\" exit code 0 (regsvr32: done)",
        "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 0 (regsvr32: done)",
        "addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" deleted",
        "result ok",
        "exit 0, process 4242",
    };
    // The record of a 64-bit Windows machine whose version key exists only in the 64-bit view with
    // no Bitness, so the answer comes from Platform.
    const std::vector<std::string> clickToRun = {
        "office key error 2",
        "windows 64-bit yes: the 32-bit view has no Bitness, the 64-bit view is read",
        "64-bit view: office key opened",
        "64-bit view: office subkey \"16.0\"",
        "64-bit view: office subkey \"ClickToRun\"",
        "64-bit view: office subkeys 2 seen, 0 more not listed; the scan ended with code 259",
        "64-bit view: office newest \"16.0\"",
        "64-bit view: outlook key \"SOFTWARE\\\\Microsoft\\\\Office\\\\16.0\\\\Outlook\" opened",
        "64-bit view: outlook Bitness error 2 (no such value)",
        "64-bit view: click-to-run key \"SOFTWARE\\\\Microsoft\\\\Office\\\\ClickToRun\\\\Configuration\" opened",
        "64-bit view: click-to-run Platform type 1 size 4 data \"x64\\x00\"",
        "outlook 64-bit yes, answered by Click-to-Run's Platform",
        "component \"Mail_Monitoring\" key opened, installed type 4 size 4 data \"\\x01\\x00\\x00\\x00\"; installed yes",
        "component \"Anti_Spam\" key error 2; installed no",
    };
    // Concatenates the parts in order into one list.
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> lines;
        for (const auto& part : parts)
            lines.insert(lines.end(), part.begin(), part.end());
        return lines;
    };
    // Builds the machine that clickToRun describes.
    const auto clickToRunMachine = [] {
        standin::SetWindows64(true);
        standin::CreateKey(standin::View::Bits64, kOffice + "16.0\\Outlook");
        // Click-to-Run's own key, a subkey like any other to the scan.
        standin::SetValue(standin::View::Bits64, kOffice + "ClickToRun\\Configuration", "Platform", REG_SZ,
                          standin::TextZ("x64"));
        standin::SetValue(kProfiles + "Mail_Monitoring", "installed", REG_DWORD, standin::Dword(1));
    };
    const struct {
        const char* label;
        std::function<void()> build;
        // Unlike EventCase, this is the exact, whole content of the file.
        std::vector<std::string> record;
    } runs[] = {
        {"Click-to-Run without Bitness", clickToRunMachine, join({start, wow64, {"lock held"}, clickToRun, end})},
        {"the same, virtualized",
         [clickToRunMachine] {
             clickToRunMachine();
             // Virtualized turns the process not elevated, adds the virtualized line and replaces
             // the lock line with error 5, so the run proceeds without the lock. In the 32-bit
             // case below no second view is tried, and outlook 64-bit no makes the first command
             // unregister pelk.dll instead of registering the x64 one.
             standin::SetVirtualized(true);
         },
         join({{start[0], "process elevated no",
                "process virtualized yes: turned off while the record opened, then on again for the run"},
               wow64,
               // Not elevated: the Windows folder makes no file of its own for it.
               {"lock none, error 5: this run does not take turns with others"},
               clickToRun,
               end})},
        {"32-bit Windows without Office or components",
         [] {},
         {start[0], start[1], "process wow64 no: 32-bit Windows", "machine native x86", wow64[2], wow64[3], wow64[4],
          "lock held", "office key error 2", "windows 64-bit no: one registry view", "outlook 64-bit no, no Bitness read",
          "component \"Mail_Monitoring\" key error 2; installed no", "component \"Anti_Spam\" key error 2; installed no",
          "command \"regsvr32 /s /u .\\\\pelk.dll\" exit code 0 (regsvr32: done)",
          "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 0 (regsvr32: done)", end[2], end[3], end[4]}},
    };
    // Here build runs before VORSEL_LOG is set, the reverse of the previous test's order.
    for (const auto& run : runs) {
        SCOPED_TRACE(run.label);
        Reset();
        run.build();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

        EXPECT_EQ(RunRegistration(), 0);

        // Line for line: anything unnamed in the expected record fails the test.
        EXPECT_EQ(Record(), run.record);
        ExpectHandlesBalanced();
    }
}

// A virtualized process (an administrator's, not elevated) would write what it may not write
// below Program Files into that user's VirtualStore: the record opens with virtualization off,
// and the run goes on as virtualized as it started.
TEST_F(RunLogTest, AVirtualizedRunWritesNothingIntoItsVirtualStore)
{
    // A record path below Program Files. One case creates only its folder; another gives it an
    // existing file.
    const std::string programFiles = "C:\\Program Files\\Ostrand\\vorsel.log";
    // The line a virtualized run writes when turning virtualization off and on again both succeed.
    const std::string turned = "process virtualized yes: turned off while the record opened, then on again for the run";
    const struct {
        const char* label;
        std::string path;
        std::function<void()> build;
        std::string line; // empty: no record
        // Whether the token is still virtualized after the run. The case names place the turning
        // off at the third SetTokenInformation call and the turning back on at the fourth. Only
        // the case whose fourth call fails ends false. When turning off fails, or its state is
        // unknown, nothing is written and the file stays as it was.
        bool virtualizedAfter;
    } cases[] = {
        {"a folder that user may write", kLog, [] {}, turned, true},
        // Where it is refused to anyone who is not elevated.
        {"below Program Files", programFiles, [programFiles] { standin::CreateFolder("C:\\Program Files\\Ostrand"); },
         "", true},
        {"an elevated run's record below Program Files", programFiles,
         [programFiles] { standin::SetFile(programFiles, "an earlier run\r\n"); }, "", true},
        {"virtualization not turned off", kLog,
         [] { standin::FailCall(standin::Api::SetTokenInformation, 3, ERROR_ACCESS_DENIED); }, "", true},
        {"its state unknown", kLog,
         [] { standin::FailCall(standin::Api::GetTokenInformation, 2, ERROR_ACCESS_DENIED); }, "", true},
        {"virtualization not on again", kLog,
         [] { standin::FailCall(standin::Api::SetTokenInformation, 4, ERROR_ACCESS_DENIED); },
         "process virtualized yes: turned off while the record opened, but not on again, SetTokenInformation error 5",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        // Every case starts virtualized, so each must end in the state named by virtualizedAfter.
        standin::SetVirtualized(true);
        c.build();
        // Taken before the run, so a case that writes no record can check that the file is
        // unchanged.
        const std::string before = standin::FileContents(c.path);
        standin::SetEnvironmentVariable("VORSEL_LOG", c.path);

        EXPECT_EQ(RunRegistration(), 0);

        // No file the run made may lie under the VirtualStore prefix.
        for (const std::string& made : standin::MadeFiles())
            EXPECT_NE(made.rfind(standin::kVirtualStore, 0), 0u) << "made in the VirtualStore: " << made;
        const std::vector<std::string> record = Lines(standin::FileContents(c.path));
        // An empty line means no record: the file must hold exactly what it held before.
        if (c.line.empty())
            EXPECT_EQ(standin::FileContents(c.path), before);
        else
            EXPECT_TRUE(Has(record, c.line));
        EXPECT_EQ(standin::Virtualized(), c.virtualizedAfter);
        ExpectHandlesBalanced();
    }
}

// RedirectionGuard is asked for before the record's first open, only with a record, and a Windows
// that refuses it or lacks the call still gets its record.
TEST_F(RunLogTest, AsksForRedirectionGuardBeforeTheRecordOpens)
{
    // Three Windows: one that grants the mitigation, one that refuses it, and one without the
    // export.
    const std::function<void()> windows[] = {
        [] {},
        [] { standin::FailCall(standin::Api::SetProcessMitigationPolicy, 1, ERROR_INVALID_PARAMETER); },
        [] { standin::RemoveExport("SetProcessMitigationPolicy"); },
    };
    for (const auto& build : windows) {
        Reset();
        build();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

        RunRegistration();

        EXPECT_GT(Record().size(), 10u);
        const int asked = JournalIndex("SetProcessMitigationPolicy 16");
        EXPECT_TRUE(asked == -1 || asked < JournalIndex("CreateFileW C:\\"));
    }
    EXPECT_FALSE(standin::RedirectionGuarded()); // the last Windows lacks the call

    Reset();
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    RunRegistration();
    EXPECT_TRUE(standin::RedirectionGuarded());

    // Without VORSEL_LOG the guard is never asked for, and SetProcessMitigationPolicy is never
    // called.
    Reset();
    RunRegistration();
    EXPECT_FALSE(standin::RedirectionGuarded());
    EXPECT_EQ(CountJournal("SetProcessMitigationPolicy"), 0);
}

// Registry data can hold anything: a "Bitness" value that tries to end the line and forge
// the events after it stays on its own line, every byte outside printable ASCII escaped.
TEST_F(RunLogTest, EscapesRegistryDataSoThatItCannotForgeEvents)
{
    // 17 bytes: line breaks, a forged exit line, a quote, a backslash and two bytes outside
    // printable ASCII. Text stores them without a terminating zero, so the record shows size 17,
    // not 18.
    const std::string forged = "x64\r\nexit 0\r\n\"\\\xe9\x7f";
    standin::SetValue(kOffice + "16.0\\Outlook", "Bitness", REG_SZ, standin::Text(forged));
    // A subkey name holding a line break, which must appear escaped as \x0a.
    standin::CreateKey(kOffice + "9.0\n16.0");
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

    RunRegistration();

    const std::vector<std::string> record = Record();
    // Carriage return and line feed become \x0d and \x0a, the quote and the backslash each gain a
    // backslash, and the other two bytes become \x escapes.
    EXPECT_NE(std::find(record.begin(), record.end(),
                        "outlook Bitness type 1 size 17 data \"x64\\x0d\\x0aexit 0\\x0d\\x0a\\\"\\\\\\xe9\\x7f\""),
              record.end());
    EXPECT_NE(std::find(record.begin(), record.end(), "office subkey \"9.0\\x0a16.0\""), record.end());
    int exits = 0;
    for (const std::string& line : record) {
        // Counts lines that start with "exit"; only the run's own final line may.
        exits += line.compare(0, 4, "exit") == 0;
        // char may be signed, so bytes from 0x80 up compare as negative and fail this check too.
        for (char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "a raw byte " << static_cast<int>(c) << " in: " << line;
    }
    EXPECT_EQ(exits, 1) << "a forged event";
}

// Logging observes the run and changes none of its calls.
TEST_F(RunLogTest, TheRunMakesTheSameCallsWithAndWithoutTheRecord)
{
    // Five machines: the sample, an empty registry, an x86 Bitness with a failing delete, a 64-bit
    // view Bitness, and an answer from Platform.
    const std::function<void()> machines[] = {
        SampleMachine,
        [] {},
        [] {
            standin::SetValue(kOffice + "16.0\\Outlook", "Bitness", REG_SZ, standin::TextZ("x86"));
            standin::SetValue(kProfiles + "Anti_Spam", "installed", REG_DWORD, standin::Dword(1));
            standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_FILE_NOT_FOUND);
        },
        [] {
            standin::SetWindows64(true);
            standin::SetValue(standin::View::Bits64, kOffice + "16.0\\Outlook", "Bitness", REG_SZ,
                              standin::TextZ("x64"));
            standin::SetValue(kProfiles + "Mail_Monitoring", "installed", REG_DWORD, standin::Dword(1));
        },
        [] {
            standin::SetWindows64(true);
            standin::CreateKey(kOffice + "16.0\\Outlook");
            standin::SetValue(standin::View::Bits64, kOffice + "ClickToRun\\Configuration", "Platform", REG_SZ,
                              standin::TextZ("x64"));
            standin::SetValue(kProfiles + "Anti_Spam", "installed", REG_DWORD, standin::Dword(1));
        },
    };
    for (const auto& build : machines) {
        Reset();
        build();
        RunRegistration();
        const std::vector<std::string> plain = RunCalls();
        // Without VORSEL_LOG only the run lock's file is opened.
        ASSERT_EQ(standin::FileOpens().size(), 1u) << "a file opened without VORSEL_LOG";
        EXPECT_EQ(standin::FileOpens()[0].path, kRunLock);

        Reset();
        build();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        RunRegistration();
        // The same calls from the first registry open on, record writes and close aside.
        EXPECT_EQ(RunCalls(), plain);
        EXPECT_GT(Record().size(), 10u);
        ExpectHandlesBalanced();
    }
}

TEST_F(RunLogTest, AnEmptyVariableOpensNothing)
{
    SampleMachine();
    // An empty value counts as no record at all, and the run still starts both commands.
    standin::SetEnvironmentVariable("VORSEL_LOG", "");
    RunRegistration();
    EXPECT_TRUE(RecordOpens().empty());
    EXPECT_EQ(CountJournal("CreateProcessA"), 2);
}

// A record that cannot be had changes nothing else: the same calls, the same exit code.
TEST_F(RunLogTest, ALogThatCannotBeOpenedOrWrittenChangesNothingElse)
{
    SampleMachine();
    RunRegistration();
    const std::vector<std::string> plain = RunCalls();

    // The first CreateFileW belongs to the lock, so the second is failed for the open case.
    // WriteFile's first call is failed for the write case.
    for (standin::Api failing : {standin::Api::CreateFileW, standin::Api::WriteFile}) {
        Reset();
        SampleMachine();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        // The first CreateFileW is the run lock's.
        standin::FailCall(failing, failing == standin::Api::CreateFileW ? 2 : 1, ERROR_ACCESS_DENIED);

        EXPECT_EQ(RunRegistration(), 0);

        EXPECT_EQ(RunCalls(), plain);
        // A failed write must be the last one: one WriteFile in the journal when writing fails,
        // none when the open failed.
        EXPECT_EQ(CountJournal("WriteFile"), failing == standin::Api::WriteFile ? 1 : 0)
            << "went on writing after a failed write";
        // Nothing reaches the file in either case.
        EXPECT_EQ(standin::FileContents(kLog), "");
        ExpectHandlesBalanced();
    }

    // A path too long for the program's buffer is not cut short and opened elsewhere.
    Reset();
    // 1103 characters: no shortened path is opened in its place.
    standin::SetEnvironmentVariable("VORSEL_LOG", "C:\\" + std::string(1100, 'p'));
    RunRegistration();
    EXPECT_TRUE(RecordOpens().empty());
}


TEST_F(RunLogTest, AProgramPathThatDoesNotFitIsNotShownCut)
{
    for (size_t length : {size_t{1023}, size_t{1024}}) {
        SCOPED_TRACE(length);
        Reset();
        standin::SetModulePath("C:\\" + std::string(length - 3, 'p'));
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

        RunRegistration();

        const std::vector<std::string> record = Record();
        const bool shown = std::any_of(record.begin(), record.end(), [](const std::string& line) {
            return line.rfind("program \"C:\\\\pppp", 0) == 0;
        });
        EXPECT_EQ(shown, length == 1023);
        EXPECT_EQ(Has(record, "program unknown"), length == 1024);
    }
}

// The program's path and its folder, named in letters the ANSI code page lacks (Polish in 1252,
// a Japanese folder in 1252 and in 932): written as UTF-8 and marked so, read back exactly; an
// ASCII path as it always was.
TEST_F(RunLogTest, TheProgramAndItsFolderAreNamedExactlyInEveryCodePage)
{
    struct NameCase {
        UINT codePage;
        std::string folder; // UTF-8
        std::string quoted; // as the line quotes it
    };
    // The expected quoted text is each UTF-8 byte escaped. Code page 932 still gets the (UTF-8)
    // mark for the non-ASCII folder.
    const NameCase cases[] = {
        {1252, "C:\\\u0141\u00F3d\u017A \u0107ma", "\"C:\\\\\\xc5\\x81\\xc3\\xb3d\\xc5\\xba \\xc4\\x87ma"},
        {1252, "C:\\\u30BD\u30D5\u30C8", "\"C:\\\\\\xe3\\x82\\xbd\\xe3\\x83\\x95\\xe3\\x83\\x88"},
        {932, "C:\\\u30BD\u30D5\u30C8", "\"C:\\\\\\xe3\\x82\\xbd\\xe3\\x83\\x95\\xe3\\x83\\x88"},
        {932, "C:\\Ostrand", "\"C:\\\\Ostrand"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.quoted);
        Reset();
        standin::SetCodePage(c.codePage);
        standin::SetModulePath(c.folder + "\\vorsel.exe");
        standin::SetCurrentDirectory(c.folder);
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

        RunRegistration();

        // Only the all-ASCII folder is written without the marker, whatever the code page.
        const bool ascii = c.folder == "C:\\Ostrand";
        const std::string marked = ascii ? "" : "(UTF-8) ";
        EXPECT_TRUE(Has(Record(), "program " + marked + c.quoted + "\\\\vorsel.exe\""));
        EXPECT_TRUE(Has(Record(), "directory " + marked + c.quoted + "\""));
    }
}

// The first 16 subkeys are listed, and how many more there were.
TEST_F(RunLogTest, ListsSixteenSubkeysAndCountsTheRest)
{
    // 16 names fill the list exactly; a 17th is counted but not listed. Names from Name100 up make
    // Name115 the 16th and Name116 the 17th.
    for (int count : {16, 17}) {
        SCOPED_TRACE(count);
        Reset();
        for (int i = 0; i < count; ++i)
            standin::CreateKey(kOffice + "Name" + std::to_string(100 + i));
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

        RunRegistration();

        const std::vector<std::string> record = Record();
        EXPECT_EQ(std::count_if(record.begin(), record.end(),
                                [](const std::string& line) { return line.rfind("office subkey \"", 0) == 0; }),
                  16);
        EXPECT_TRUE(Has(record, "office subkey \"Name115\""));
        EXPECT_FALSE(Has(record, "office subkey \"Name116\""));
        // For 17 keys: 17 seen and 17 - 16 = 1 more not listed; for 16, zero more.
        EXPECT_TRUE(Has(record, "office subkeys " + std::to_string(count) + " seen, " + std::to_string(count - 16) +
                                    " more not listed; the scan ended with code 259"));
    }
}

// The run that writes most (64-bit Windows, both views scanned to more than 16 names of 31
// characters (Click-to-Run's key one more in the 64-bit view), no Bitness anywhere, no Platform, virtualized, into a record it starts anew) stays
// within the room that a record keeps for a run: fewer than 64 lines, none past 512 bytes.
TEST_F(RunLogTest, TheLongestRunFitsTheRoomARecordKeepsForIt)
{
    Reset();
    // 64-bit Windows, so both views are scanned and both write lines.
    standin::SetWindows64(true);
    // Not virtualized: a run that is cannot take the lock, and only a run that holds it starts a
    // record anew (the virtualized line in place of the restart line would make as many). The
    // lock's longest line: held after another run had it.
    ASSERT_TRUE(standin::MadeElsewhere(kRunLock, DELETE, 0, true, true));
    // The lock is held elsewhere until a callback before the 123rd Sleep call closes it, so the
    // run waits and then holds it.
    standin::BeforeCall(standin::Api::Sleep, 123, [] { standin::CloseElsewhere(kRunLock); });
    for (const standin::View view : {standin::View::Bits32, standin::View::Bits64}) {
        for (int i = 0; i < 20; ++i)
            standin::CreateKey(view, kOffice + std::to_string(16 + i) + ".0" + std::string(27, 'v'));
        // The last name, 35.0 plus its letters, gets a 33-byte Bitness, one past the 32-byte
        // limit, so no Bitness is read in either view.
        standin::SetValue(view, kOffice + "35.0" + std::string(27, 'v') + "\\Outlook", "Bitness", REG_BINARY,
                          std::vector<BYTE>(33, 0x5C));
    }
    // A key with no Platform value. It makes the 64-bit view hold 21 subkeys, and the fallback
    // finds nothing there.
    standin::CreateKey(standin::View::Bits64, "SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration");
    // A 4-byte REG_BINARY fits the 4-byte limit, so its data appears in full on each component
    // line.
    for (const char* profile : {"Mail_Monitoring", "Anti_Spam"})
        standin::SetValue(kProfiles + profile, "installed", REG_BINARY, {0x5C, 0x5C, 0x5C, 0x5C});
    // The room for one run is 64 * 512 = 32768 bytes. 1048576 - 32768 + 1 = 1015809 bytes leaves
    // one byte too few, so the record must restart.
    const size_t held = 1048576 - 64 * 512 + 1;
    standin::SetFile(kLog, RecordOf(held));
    // Both commands get the longest exit line form: a ten-digit code with its hex.
    standin::ScriptExitCodes({0xC0000005u, 0xC0000005u});
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

    RunRegistration();

    const std::string record = standin::FileContents(kLog);
    const std::vector<std::string> lines = Lines(record);
    ASSERT_FALSE(lines.empty());
    // The restart line comes first: the old contents are dropped, not kept above it.
    EXPECT_EQ(lines[0], "record restarted: it held " + std::to_string(held) +
                            " bytes, too near its cap of 1048576 for a run's 32768; the runs before this one were dropped");
    // 32-bit view: 20 seen and 20 - 16 = 4 not listed. The 64-bit view adds the ClickToRun key,
    // giving 21 and 5.
    EXPECT_TRUE(Has(lines, "office subkeys 20 seen, 4 more not listed; the scan ended with code 259"));
    EXPECT_TRUE(Has(lines, "64-bit view: office subkeys 21 seen, 5 more not listed; the scan ended with code 259"));
    EXPECT_LT(lines.size(), 64u);
    // The size bound applies to the raw file, line breaks included.
    EXPECT_LE(record.size(), 64u * 512u);
    // The run must reach its exit line within that room.
    EXPECT_EQ(lines.back(), "exit 0, process 4242");
}

} // namespace
