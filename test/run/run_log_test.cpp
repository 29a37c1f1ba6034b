#include "run/registration_run.h"
#include "run/record_file.h"
#include "run/record_line.h"
#include "run/run_log.h"
#include "support/standin_fixture.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

const char kLog[] = "C:\\Logs\\vorsel.log";
const std::string kOffice = "SOFTWARE\\Microsoft\\Office\\";
const std::string kProfiles = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + " <no CRLF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> Record()
{
    return Lines(standin::FileContents(kLog));
}

// A typical machine: Office 12.0, 14.0 and Common, 64-bit Outlook under
// 14.0, mail monitoring installed, no anti-spam profile.
void SampleMachine()
{
    standin::CreateKey(kOffice + "12.0");
    standin::SetValue(kOffice + "14.0\\Outlook", "Bitness", REG_SZ, standin::TextZ("x64"));
    standin::CreateKey(kOffice + "Common");
    standin::SetValue(kProfiles + "Mail_Monitoring", "installed", REG_DWORD, standin::Dword(1));
}

// The record's own calls: read-only ones, but for its file's open, writes and close.
bool IsRecordCall(const std::string& entry)
{
    static const char* const kRecordCalls[] = {
        "GetEnvironmentVariableA ", "GetDriveTypeA ", "GetFileAttributesA ", "CreateFileA ", "GetFileType ",
        "GetFileInformationByHandle ", "GetLocalTime", "OpenProcessToken ", "GetTokenInformation ",
        "CloseHandle token", "IsWow64Process", "GetACP", "GetModuleFileNameA", "GetCurrentDirectoryA",
        "WriteFile ", "CloseHandle file"};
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
    for (; first < journal.size() && journal[first].rfind("RegOpenKeyExA ", 0) != 0; ++first)
        EXPECT_TRUE(IsRecordCall(journal[first])) << "before the run: " << journal[first];
    std::vector<std::string> calls;
    for (size_t i = first; i < journal.size(); ++i)
        if (journal[i].rfind("WriteFile ", 0) != 0 && journal[i].rfind("CloseHandle file", 0) != 0)
            calls.push_back(journal[i]);
    return calls;
}

// Opens of the record's file: all but the holds on the folders on its way, which list them.
std::vector<standin::FileOpen> RecordOpens()
{
    std::vector<standin::FileOpen> opens;
    for (const standin::FileOpen& open : standin::FileOpens())
        if (open.access != FILE_LIST_DIRECTORY)
            opens.push_back(open);
    return opens;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RunLogTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        Reset();
    }

    // An empty machine whose C:\Logs folder exists.
    static void Reset()
    {
        standin::Reset();
        standin::CreateFolder("C:\\Logs");
    }
};

TEST_F(RunLogTest, RecordsWhatTheSampleRunSawAndDid)
{
    SampleMachine();
    standin::SetFile(kLog, "an earlier run\r\n");
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    standin::ScriptExitCodes({0, 5});

    EXPECT_EQ(RunRegistration(), 0);

    const std::vector<std::string> expected = {
        "an earlier run",
        "run vorsel " VORSEL_VERSION ", 2026-03-04 05:06:07 local time",
        "process elevated yes",
        "process wow64 no: 32-bit Windows",
        "process code page 1252: the ANSI code page, in which the bytes of quoted text are",
        "program \"C:\\\\Program Files\\\\Ostrand\\\\vorsel.exe\"",
        "directory \"C:\\\\Program Files\\\\Ostrand\"",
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
        "exit 0",
    };
    EXPECT_EQ(Record(), expected);

    // Opened once, for appending, shared for reading, and not inheritable.
    ASSERT_EQ(RecordOpens().size(), 1u);
    const standin::FileOpen open = RecordOpens()[0];
    EXPECT_EQ(open.path, kLog);
    EXPECT_EQ(open.access, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES) << "no right to overwrite it";
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_NE(open.share & FILE_SHARE_READ, 0u);
    EXPECT_FALSE(open.securityAttributesGiven);
}

// Each event's other outcomes, one machine each; the lines named must be in the record.
struct EventCase {
    const char* name;
    std::function<void()> build;
    std::vector<std::string> lines;
};

TEST_F(RunLogTest, RecordsEachOutcomeOfEachStep)
{
    const std::string many = "office subkeys 40 seen, 24 more not listed; the scan ended with code 259";
    const EventCase cases[] = {
        {"no Office key", [] {}, {"office key error 2", "windows 64-bit no: one registry view", "outlook 64-bit no, no Bitness read"}},
        {"Office key unreadable", [] { standin::FailCall(standin::Api::RegOpenKeyExA, 1, ERROR_ACCESS_DENIED); },
         {"office key error 5", "outlook 64-bit no, no Bitness read"}},
        {"40 subkeys",
         [] {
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
             standin::CreateKey(kOffice + "12.0");
             standin::CreateKey(kOffice + std::string(40, 'a'));
         },
         {"office subkeys 1 seen, 0 more not listed; the scan ended with code 234"}},
        {"no Bitness",
         [] { standin::CreateKey(kOffice + "16.0\\Outlook"); },
         {"outlook Bitness error 2 (no such value)", "outlook 64-bit no, no Bitness read"}},
        {"Bitness too large",
         [] {
             standin::SetValue(kOffice + "16.0\\Outlook", "Bitness", REG_BINARY,
                               std::vector<BYTE>(40, 'x'));
         },
         {"outlook Bitness error 234 (it holds 40 bytes, more than 32)", "outlook 64-bit no, no Bitness read"}},
        {"Bitness x86",
         [] { standin::SetValue(kOffice + "16.0\\Outlook", "Bitness", REG_SZ, standin::TextZ("x86")); },
         {"outlook Bitness type 1 size 4 data \"x86\\x00\"", "outlook 64-bit no, answered by the 32-bit view"}},
        {"64-bit Office on 64-bit Windows",
         [] {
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
             standin::SetWindows64(true);
             standin::CreateKey(kOffice + "15.0");
             standin::CreateKey(standin::View::Bits64, kOffice + "16.0\\Outlook");
         },
         {"office subkey \"15.0\"", "office newest \"15.0\"", "64-bit view: office subkey \"16.0\"",
          "64-bit view: office newest \"16.0\""}},
        {"64-bit view without Bitness",
         [] {
             standin::SetWindows64(true);
             standin::CreateKey(standin::View::Bits64, kOffice + "16.0\\Outlook");
         },
         {"64-bit view: outlook Bitness error 2 (no such value)",
          "64-bit view: click-to-run key \"SOFTWARE\\\\Microsoft\\\\Office\\\\ClickToRun\\\\Configuration\" error 2",
          "outlook 64-bit no, no Bitness or Platform read"}},
        {"Click-to-Run's Platform without Bitness in either view",
         [] {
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
             standin::SetWindows64(true);
             standin::SetValue(standin::View::Bits64, kOffice + "ClickToRun\\Configuration", "Platform", REG_SZ,
                               std::vector<BYTE>(33, 'x'));
         },
         {"64-bit view: click-to-run Platform error 234 (it holds 33 bytes, more than 32)",
          "outlook 64-bit no, no Bitness or Platform read"}},
        {"WoW64 state unknown",
         [] {
             standin::SetWindows64(true);
             standin::FailCall(standin::Api::IsWow64Process, 2, ERROR_ACCESS_DENIED); // the probe's
         },
         {"windows 64-bit unknown, IsWow64Process error 5: the 64-bit view is not read",
          "outlook 64-bit no, no Bitness read"}},
        {"installed as a string and as a QWORD",
         [] {
             standin::SetValue(kProfiles + "Mail_Monitoring", "installed", REG_SZ, standin::TextZ("0"));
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
         {"addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" absent, error 2", "result ok", "exit 0"}},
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
          "result failed: addin-file not tried: no Windows directory, error 5", "exit 0"}},
        {"Windows directory too long",
         [] { standin::SetWindowsDirectory("C:\\" + std::string(1020, 'w')); },
         {"addin-file not tried: the Windows directory is too long",
          "result failed: addin-file not tried: the Windows directory is too long"}},
        {"everything fails",
         [] {
             standin::FailCall(standin::Api::CreateProcessA, 1, ERROR_FILE_NOT_FOUND);
             standin::ScriptExitCodes({5});
             standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_ACCESS_DENIED);
         },
         {"result failed: command 1 failed at CreateProcessA, error 2; command 2 exit code 5; "
          "addin-file not deleted, error 5"}},
        {"not elevated, on 64-bit Windows, another code page",
         [] {
             standin::SetElevated(false);
             standin::SetWindows64(true);
             standin::SetCodePage(1251);
         },
         {"process elevated no", "process wow64 yes: a 32-bit program on 64-bit Windows",
          "process code page 1251: the ANSI code page, in which the bytes of quoted text are"}},
        {"elevation unknown before Vista",
         [] { standin::FailCall(standin::Api::GetTokenInformation, 1, ERROR_INVALID_PARAMETER); },
         {"process elevated unknown, GetTokenInformation error 87"}},
        {"no token",
         [] { standin::FailCall(standin::Api::OpenProcessToken, 1, ERROR_ACCESS_DENIED); },
         {"process elevated unknown, OpenProcessToken error 5"}},
        {"WoW64 state of the process unknown",
         [] { standin::FailCall(standin::Api::IsWow64Process, 1, ERROR_ACCESS_DENIED); },
         {"process wow64 unknown, IsWow64Process error 5"}},
        {"directory and program path unknown",
         [] {
             standin::SetCurrentDirectory("C:\\" + std::string(1100, 'd'));
             standin::FailCall(standin::Api::GetModuleFileNameA, 1, ERROR_ACCESS_DENIED);
         },
         {"program unknown", "directory unknown"}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        c.build();

        EXPECT_EQ(RunRegistration(), 0);

        const std::vector<std::string> record = Record();
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Has(record, line)) << "no line: " << line;
        ExpectHandlesBalanced();
    }
}

// Registry data can hold anything: a "Bitness" value that tries to end the line and forge
// the events after it stays on its own line, every byte outside printable ASCII escaped.
TEST_F(RunLogTest, EscapesRegistryDataSoThatItCannotForgeEvents)
{
    const std::string forged = "x64\r\nexit 0\r\n\"\\\xe9\x7f";
    standin::SetValue(kOffice + "16.0\\Outlook", "Bitness", REG_SZ, standin::Text(forged));
    standin::CreateKey(kOffice + "9.0\n16.0");
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

    RunRegistration();

    const std::vector<std::string> record = Record();
    EXPECT_NE(std::find(record.begin(), record.end(),
                        "outlook Bitness type 1 size 17 data \"x64\\x0d\\x0aexit 0\\x0d\\x0a\\\"\\\\\\xe9\\x7f\""),
              record.end());
    EXPECT_NE(std::find(record.begin(), record.end(), "office subkey \"9.0\\x0a16.0\""), record.end());
    int exits = 0;
    for (const std::string& line : record) {
        exits += line.compare(0, 4, "exit") == 0;
        for (char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "a raw byte " << static_cast<int>(c) << " in: " << line;
    }
    EXPECT_EQ(exits, 1) << "a forged event";
}

TEST_F(RunLogTest, NoLineIsLongerThanTheLimit)
{
    // Every byte of the directory escapes to four characters: far past the limit.
    standin::SetCurrentDirectory("C:\\" + std::string(900, '\x01'));
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

    RunRegistration();

    const std::string text = standin::FileContents(kLog);
    bool cut = false;
    for (const std::string& line : Lines(text)) {
        EXPECT_LE(line.size() + 2, static_cast<size_t>(kRunLogLineChars));
        if (line.compare(0, 10, "directory ") == 0) {
            cut = true;
            EXPECT_EQ(line.substr(line.size() - 6), kCutMark);
            EXPECT_GE(line.size() + 2, static_cast<size_t>(kRunLogLineChars) - 3) << "cut well short of the limit";
            // Cut between escapes, never inside one.
            EXPECT_EQ(line.substr(line.size() - 6 - 4), std::string("\\x01") + kCutMark);
        }
    }
    EXPECT_TRUE(cut);
}

// Logging observes the run and changes none of its calls.
TEST_F(RunLogTest, TheRunMakesTheSameCallsWithAndWithoutTheRecord)
{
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
        EXPECT_TRUE(standin::FileOpens().empty()) << "a file opened without VORSEL_LOG";

        Reset();
        build();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        RunRegistration();
        EXPECT_EQ(RunCalls(), plain);
        EXPECT_GT(Record().size(), 10u);
        ExpectHandlesBalanced();
    }
}

TEST_F(RunLogTest, AnEmptyVariableOpensNothing)
{
    SampleMachine();
    standin::SetEnvironmentVariable("VORSEL_LOG", "");
    RunRegistration();
    EXPECT_TRUE(standin::FileOpens().empty());
    EXPECT_EQ(CountJournal("CreateProcessA"), 2);
}

// A record that cannot be had changes nothing else: the same calls, the same exit code.
TEST_F(RunLogTest, ALogThatCannotBeOpenedOrWrittenChangesNothingElse)
{
    SampleMachine();
    RunRegistration();
    const std::vector<std::string> plain = RunCalls();

    for (standin::Api failing : {standin::Api::CreateFileA, standin::Api::WriteFile}) {
        Reset();
        SampleMachine();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        standin::FailCall(failing, 1, ERROR_ACCESS_DENIED);

        EXPECT_EQ(RunRegistration(), 0);

        EXPECT_EQ(RunCalls(), plain);
        EXPECT_EQ(CountJournal("WriteFile"), failing == standin::Api::WriteFile ? 1 : 0)
            << "went on writing after a failed write";
        EXPECT_EQ(standin::FileContents(kLog), "");
        ExpectHandlesBalanced();
    }

    // A path too long for the program's buffer is not cut short and opened elsewhere.
    Reset();
    standin::SetEnvironmentVariable("VORSEL_LOG", "C:\\" + std::string(1100, 'p'));
    RunRegistration();
    EXPECT_TRUE(standin::FileOpens().empty());
}


// --- Where the record may go ----------------------------------------------------------------

TEST_F(RunLogTest, AMissingRecordIsMadeInAnExistingFolder)
{
    SampleMachine();
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    RunRegistration();
    ASSERT_EQ(RecordOpens().size(), 1u);
    EXPECT_EQ(RecordOpens()[0].disposition, static_cast<DWORD>(CREATE_NEW));
    EXPECT_EQ(Record().back(), "exit 0");
    ExpectHandlesBalanced();
}

struct RefusedCase {
    const char* label;
    std::string path;
    std::function<void()> build;
    std::string elsewhere = std::string(); // where a record must not appear either
    bool opened = false; // only what can be told once open is opened first, then refused
};

// Each refused path: nothing is opened that need not be, nothing is made or written anywhere,
// and the run's calls are those of a run without the record.
TEST_F(RunLogTest, RefusesAnythingButAPlainFileOnAFixedDisk)
{
    const std::string systemFile = "C:\\Windows\\System32\\config\\SAM";
    const auto planted = [systemFile] { standin::SetFile(systemFile, "system data"); };
    const RefusedCase cases[] = {
        {"a relative path", "vorsel.log", [] {}},
        // Relative to the current folder on C:, which holds a folder "logs".
        {"a drive-relative path", "C:logs\\vorsel.log", [] { standin::CreateFolder("C:\\Program Files\\Ostrand\\logs"); },
         "C:\\Program Files\\Ostrand\\logs\\vorsel.log"},
        {"a folder alone", "C:\\Logs\\", [] {}},
        {"a network path", "\\\\server\\share\\vorsel.log", [] {}},
        {"the device namespace", "\\\\.\\C:\\Logs\\vorsel.log", [] {}},
        {"the unparsed namespace", "\\\\?\\C:\\Logs\\vorsel.log", [] {}},
        {"NUL", "C:\\Logs\\NUL", [] {}},
        {"nul with an extension", "C:\\Logs\\nul.log", [] {}},
        {"CON with blanks before the extension", "C:\\Logs\\CON  .txt", [] {}},
        {"COM1", "C:\\Logs\\COM1.log", [] {}},
        {"LPT9", "C:\\Logs\\lpt9", [] {}},
        {"COM with a superscript digit", "C:\\Logs\\COM\xb9.log", [] {}},
        {"CONOUT$", "C:\\Logs\\CONOUT$", [] {}},
        {"a device name as a folder", "C:\\Logs\\AUX\\vorsel.log", [] { standin::CreateFolder("C:\\Logs\\AUX"); }},
        {"a way up", "C:\\Logs\\..\\Windows\\vorsel.log", [] { standin::CreateFolder("C:\\Windows"); }},
        {"a part that is a full stop", "C:\\Logs\\.\\vorsel.log", [] {}},
        {"a trailing full stop", "C:\\Logs\\vorsel.log.", [] {}},
        {"a trailing blank", "C:\\Logs\\vorsel.log ", [] {}},
        {"a stream", "C:\\Logs\\vorsel.log:hidden", [] {}},
        {"forward slashes", "C:/Logs/vorsel.log", [] {}},
        // A slash after the first folder still separates, here through a junction.
        {"a forward slash behind a junction", "C:\\Trap/vorsel.log",
         [] {
             standin::CreateFolder("C:\\Windows");
             standin::SetJunction("C:\\Trap", "C:\\Windows");
         },
         "C:\\Windows\\vorsel.log"},
        {"a doubled backslash", "C:\\Logs\\\\vorsel.log", [] {}},
        {"a wildcard", "C:\\Logs\\*.log", [] {}},
        {"a control character", "C:\\Logs\\vorsel\x01.log", [] {}},
        {"a folder that does not exist", "C:\\Missing\\vorsel.log", [] {}},
        {"a mapped network drive", "N:\\Logs\\vorsel.log",
         [] {
             standin::SetDriveType('N', DRIVE_REMOTE);
             standin::CreateFolder("N:\\Logs");
         }},
        {"a removable disk", "E:\\vorsel.log", [] { standin::SetDriveType('E', DRIVE_REMOVABLE); }},
        {"a drive that does not exist", "Q:\\vorsel.log", [] {}},
        {"a folder", kLog, [] { standin::CreateFolder(kLog); }},
        {"a junction on the way", "C:\\Logs\\Trap\\SAM",
         [planted] {
             planted();
             standin::SetJunction("C:\\Logs\\Trap", "C:\\Windows\\System32\\config");
         }},
        {"a junction to where no record is", "C:\\Logs\\Trap\\vorsel.log",
         [] {
             standin::CreateFolder("C:\\Windows\\System32");
             standin::SetJunction("C:\\Logs\\Trap", "C:\\Windows\\System32");
         }},
        {"a symbolic link as the record", kLog,
         [planted, systemFile] {
             planted();
             standin::SetFileLink(kLog, systemFile);
         }},
        {"a file with a second name", kLog,
         [] {
             standin::SetFile(kLog, "another file's data");
             standin::SetHardLinks(kLog, 2);
         },
         "", true},
        {"a device under a plain name", kLog, [] { standin::SetDevice(kLog); }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        SampleMachine();
        c.build();
        RunRegistration();
        const std::vector<std::string> plain = RunCalls();
        const std::string before = standin::FileContents(systemFile) + "|" + standin::FileContents(kLog);

        Reset();
        SampleMachine();
        c.build();
        standin::SetEnvironmentVariable("VORSEL_LOG", c.path);
        EXPECT_EQ(RunRegistration(), 0);

        EXPECT_EQ(RunCalls(), plain);
        EXPECT_EQ(CountJournal("WriteFile"), 0);
        EXPECT_EQ(standin::FileContents(systemFile) + "|" + standin::FileContents(kLog), before);
        EXPECT_FALSE(standin::FileExists("C:\\Windows\\System32\\vorsel.log"));
        EXPECT_FALSE(standin::FileExists("C:\\Missing\\vorsel.log"));
        EXPECT_FALSE(standin::FileExists("C:\\Logs\\vorsel.log") && c.path != kLog) << "made another record";
        EXPECT_TRUE(c.elsewhere.empty() || !standin::FileExists(c.elsewhere)) << "made " << c.elsewhere;
        EXPECT_EQ(RecordOpens().size(), c.opened ? 1u : 0u) << "opened before it was refused";
        ExpectHandlesBalanced();
    }
}

// Only what the refusals name is refused: any drive letter, and names that merely begin like a
// device name, a record is made in each.
TEST_F(RunLogTest, AcceptsEveryDriveLetterAndNamesThatOnlyBeginLikeADevice)
{
    const std::string accepted[] = {
        "Z:\\Logs\\vorsel.log", "a:\\vorsel.log",       "C:\\Logs\\CO.log",        "C:\\Logs\\NU",
        "C:\\Logs\\A",          "C:\\Logs\\CONIN.log", "C:\\Logs\\CONOUT",         "C:\\Logs\\COM10.log",
        "C:\\Logs\\LPT.log",    "C:\\Logs\\NULL.log",  "C:\\Logs\\AUXILIARY\\vorsel.log",
        "C:\\Logs\\COM1x.log",  "C:\\Logs\\.vorsel",   "C:\\Logs\\vorsel log.txt",
    };
    for (const std::string& path : accepted) {
        SCOPED_TRACE(path);
        Reset();
        standin::SetDriveType('Z', DRIVE_FIXED);
        standin::SetDriveType('A', DRIVE_FIXED);
        standin::CreateFolder(path.substr(0, path.rfind('\\')));
        standin::SetEnvironmentVariable("VORSEL_LOG", path);

        RunRegistration();

        ASSERT_TRUE(standin::FileExists(path)) << "refused";
        EXPECT_EQ(Lines(standin::FileContents(path)).back(), "exit 0");
        ExpectHandlesBalanced();
    }
}

// A record whose attributes cannot be read, for any reason but that it is not there, is neither
// made nor opened: it may exist in a form the checks could not see.
TEST_F(RunLogTest, AFileWhoseAttributesCannotBeReadIsNotMade)
{
    for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_PATH_NOT_FOUND}) {
        SCOPED_TRACE(error);
        Reset();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        standin::FailCall(standin::Api::GetFileAttributesA, 2, error); // after C:\Logs, the file's own

        EXPECT_EQ(RunRegistration(), 0);

        EXPECT_TRUE(RecordOpens().empty());
        EXPECT_FALSE(standin::FileExists(kLog));
        EXPECT_EQ(CountJournal("CreateProcessA"), 2);
    }
}

// What the checks saw of the file may change before it is opened: it is checked again once it is
// open. (Its folders cannot change meanwhile: they are held.)
TEST_F(RunLogTest, RefusesWhatChangedBetweenTheCheckAndTheOpen)
{
    const std::string systemFile = "C:\\Windows\\win.ini";
    const std::function<void()> changes[] = {
        [systemFile] { standin::SetFileLink(kLog, systemFile); },
        [] { standin::SetDevice(kLog); },
        [] { standin::SetHardLinks(kLog, 2); },
    };
    for (const auto& change : changes) {
        Reset();
        SampleMachine();
        standin::SetFile(systemFile, "[windows]\r\n");
        standin::SetFile(kLog, "an earlier run\r\n");
        standin::SetFile("C:\\Windows\\vorsel.log", "");
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        standin::BeforeCall(standin::Api::CreateFileA, 2, change); // after the hold on C:\Logs

        EXPECT_EQ(RunRegistration(), 0);

        EXPECT_EQ(CountJournal("WriteFile"), 0);
        EXPECT_EQ(standin::FileContents(systemFile), "[windows]\r\n");
        EXPECT_EQ(standin::FileContents("C:\\Windows\\vorsel.log"), "");
        EXPECT_EQ(CountJournal("CreateProcessA"), 2);
        ExpectHandlesBalanced();
    }
}

// Another process swaps a folder on the record's way for a junction into the Windows folder, at
// every point from the first folder's check to the record's own check and the holds' release:
// held folders cannot be swapped, so the record goes where it was meant to or nowhere, and
// nothing is ever made or written through the junction.
TEST_F(RunLogTest, AFolderSwappedAtAnyPointSendsNothingElsewhere)
{
    const std::string log = "C:\\Logs\\Deep\\vorsel.log";
    const std::string elsewhere = "C:\\Windows\\Deep\\vorsel.log";
    const auto build = [log] {
        standin::CreateFolder("C:\\Logs\\Deep");
        standin::CreateFolder("C:\\Windows\\Deep");
        standin::SetEnvironmentVariable("VORSEL_LOG", log);
    };
    const struct {
        const char* name;
        standin::Api api;
    } kApis[] = {{"CreateFileA", standin::Api::CreateFileA},
                 {"GetFileAttributesA", standin::Api::GetFileAttributesA},
                 {"GetFileInformationByHandle", standin::Api::GetFileInformationByHandle},
                 {"GetFileType", standin::Api::GetFileType},
                 {"CloseHandle", standin::Api::CloseHandle}};
    struct Point {
        standin::Api api;
        int nth;
        std::string entry;
    };
    // The points of an undisturbed run: each call from the first folder's check until the first write.
    Reset();
    build();
    RunRegistration();
    std::vector<Point> points;
    std::map<standin::Api, int> calls;
    bool held = false;
    for (const std::string& entry : standin::Journal()) {
        if (entry.rfind("WriteFile ", 0) == 0)
            break;
        held = held || entry == "CreateFileA C:\\Logs" || entry == "GetFileAttributesA C:\\Logs";
        for (const auto& api : kApis) {
            if (entry.rfind(std::string(api.name) + " ", 0) != 0)
                continue;
            const int nth = ++calls[api.api];
            if (held)
                points.push_back({api.api, nth, entry});
        }
    }
    ASSERT_GE(points.size(), 6u) << "the folders' checks, the file's, its open";

    const std::pair<const char*, const char*> swaps[] = {{"C:\\Logs", "C:\\Windows"},
                                                         {"C:\\Logs\\Deep", "C:\\Windows\\Deep"}};
    for (const auto& swap : swaps) {
        for (const Point& point : points) {
            SCOPED_TRACE(std::string(swap.first) + " swapped before " + point.entry);
            Reset();
            build();
            bool swapped = false;
            standin::BeforeCall(point.api, point.nth,
                                [&swapped, swap] { swapped = standin::SetJunction(swap.first, swap.second); });

            EXPECT_EQ(RunRegistration(), 0);

            EXPECT_FALSE(standin::FileExists(elsewhere)) << (swapped ? "swapped" : "not swapped");
            EXPECT_EQ(CountJournal("CreateProcessA"), 2);
            ExpectHandlesBalanced();
        }
    }
}

// Someone who holds a folder on the way open for deletion may be about to replace it: the
// program cannot hold it, and refuses the record.
TEST_F(RunLogTest, AFolderHeldOpenForDeletionIsRefused)
{
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    standin::OpenForDeletion("C:\\Logs");

    EXPECT_EQ(RunRegistration(), 0);

    EXPECT_TRUE(RecordOpens().empty());
    EXPECT_FALSE(standin::FileExists(kLog));
    EXPECT_EQ(CountJournal("WriteFile"), 0);
    EXPECT_EQ(CountJournal("CreateProcessA"), 2);
}

// --- How large it grows -----------------------------------------------------------------------

TEST_F(RunLogTest, StopsAtTheCapWithOneLineThatSaysSo)
{
    const std::string first = "run vorsel " VORSEL_VERSION ", 2026-03-04 05:06:07 local time\r\n";
    const std::string full = kRecordFullLine;
    struct CapCase {
        const char* label;
        size_t size;
        std::string written;
        std::uint64_t reported = 0; // the size the file reports, when more than it holds here
    };
    const std::uint64_t k4GiB = std::uint64_t{1} << 32;
    const CapCase cases[] = {
        {"the first line fills it exactly", kRunLogCapBytes - first.size(), first + full},
        {"the first line is one byte too many", kRunLogCapBytes - first.size() + 1, full},
        // "exit 0" and CR LF would still fit after the first line did not; nothing follows it.
        {"a later, shorter line would fit", kRunLogCapBytes - 8, full},
        {"at the cap", kRunLogCapBytes, full},
        {"past it: full already", kRunLogCapBytes + 1, ""},
        {"past 4 GiB, with little beyond it", 10, "", k4GiB + 10},
        {"exactly 4 GiB", 0, "", k4GiB},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        const std::string earlier(c.size, 'e');
        standin::SetFile(kLog, earlier);
        if (c.reported != 0)
            standin::SetFileSize(kLog, c.reported);
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

        EXPECT_EQ(RunRegistration(), 0);

        const std::string after = standin::FileContents(kLog);
        ASSERT_EQ(after.compare(0, earlier.size(), earlier), 0) << "the earlier record changed";
        EXPECT_EQ(after.substr(earlier.size()), c.written);
        EXPECT_EQ(CountJournal("CreateProcessA"), 2);
        ExpectHandlesBalanced();
    }
}

// --- Lines at their limits --------------------------------------------------------------------

// "directory "C:\\", n plain characters, an escaped byte or none, and the quote: 18 + n
// characters with CR LF, and 4 more for the escape, which is formatted rather than copied.
TEST_F(RunLogTest, ALineIsCutOnlyPastTheLimit)
{
    const struct {
        size_t n;
        std::string tail, shown;
    } cases[] = {{494, "", ""}, {495, "", ""}, {490, "\x01", "\\x01"}, {491, "\x01", "\\x01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Reset();
        standin::SetCurrentDirectory("C:\\" + std::string(c.n, 'd') + c.tail);
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

        RunRegistration();

        const std::string text = standin::FileContents(kLog);
        const std::string whole = "directory \"C:\\\\" + std::string(c.n, 'd') + c.shown + "\"\r\n";
        ASSERT_EQ(whole.size(), 18 + c.n + c.shown.size());
        const size_t at = text.find("\r\ndirectory ") + 2;
        const std::string line = text.substr(at, text.find("\r\n", at) + 2 - at);
        if (whole.size() <= static_cast<size_t>(kRunLogLineChars)) {
            EXPECT_EQ(line, whole);
        } else {
            EXPECT_EQ(line.size(), static_cast<size_t>(kRunLogLineChars));
            EXPECT_EQ(line.substr(line.size() - 8), std::string(kCutMark) + "\r\n");
        }
    }
}

// A formatted piece can end a line exactly at the limit: "addin-file "C:\\", m characters,
// "\\addins\\pelk.ecf" absent, error 3" is 53 + m characters with CR LF.
TEST_F(RunLogTest, AFormattedPieceEndsALineExactlyAtTheLimit)
{
    for (size_t m : {size_t{459}, size_t{460}}) {
        SCOPED_TRACE(m);
        Reset();
        standin::SetWindowsDirectory("C:\\" + std::string(m, 'w'));
        standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_PATH_NOT_FOUND);
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);

        RunRegistration();

        const std::string whole =
            "addin-file \"C:\\\\" + std::string(m, 'w') + "\\\\addins\\\\pelk.ecf\" absent, error 3";
        ASSERT_EQ(whole.size() + 2, 53 + m);
        const std::vector<std::string> record = Record();
        if (whole.size() + 2 <= static_cast<size_t>(kRunLogLineChars)) {
            EXPECT_TRUE(Has(record, whole));
        } else {
            // The number goes whole or not at all.
            EXPECT_TRUE(Has(record, whole.substr(0, whole.size() - 8) + kCutMark));
        }
    }
}

// A path of 1023 characters fits the program's buffer; one of 1024 comes back cut short.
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

// The first 16 subkeys are listed, and how many more there were.
TEST_F(RunLogTest, ListsSixteenSubkeysAndCountsTheRest)
{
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
        EXPECT_TRUE(Has(record, "office subkeys " + std::to_string(count) + " seen, " + std::to_string(count - 16) +
                                    " more not listed; the scan ended with code 259"));
    }
}

} // namespace
