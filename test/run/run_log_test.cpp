#include "run/registration_run.h"
#include "run/run_log.h"
#include "support/standin_fixture.h"

#include <algorithm>
#include <functional>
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

// The journal without the record's own calls: the calls that only logging makes, and the
// closing of the log file.
std::vector<std::string> RunCalls()
{
    static const char* const kLogCalls[] = {"GetEnvironmentVariableA ", "CreateFileA ", "WriteFile ",
                                            "GetLocalTime", "GetModuleFileNameA", "GetCurrentDirectoryA",
                                            "CloseHandle file"};
    std::vector<std::string> calls;
    for (const std::string& entry : standin::Journal()) {
        bool own = false;
        for (const char* prefix : kLogCalls)
            own = own || entry.compare(0, std::string(prefix).size(), prefix) == 0;
        if (!own)
            calls.push_back(entry);
    }
    return calls;
}

class RunLogTest : public StandinTest {};

TEST_F(RunLogTest, RecordsWhatTheSampleRunSawAndDid)
{
    SampleMachine();
    standin::SetFile(kLog, "an earlier run\r\n");
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    standin::ScriptExitCodes({0, 5});

    EXPECT_EQ(RunRegistration(), 0);

    const std::vector<std::string> expected = {
        "an earlier run",
        "run vorsel 1.0.0.3, 2026-03-04 05:06:07 local time",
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
        "component \"Mail_Monitoring\" key opened, installed type 4 size 4; installed yes",
        "component \"Anti_Spam\" key error 2; installed no",
        "command \"regsvr32 /s .\\\\x64\\\\pelk.dll\" exit code 0",
        "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 5",
        "addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" deleted",
        "exit 0",
    };
    EXPECT_EQ(Record(), expected);

    // Opened once, for appending, shared for reading, and not inheritable.
    ASSERT_EQ(standin::FileOpens().size(), 1u);
    const standin::FileOpen& open = standin::FileOpens()[0];
    EXPECT_EQ(open.path, kLog);
    EXPECT_EQ(open.access, FILE_APPEND_DATA);
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_ALWAYS));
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
         {"outlook Bitness error 2 type 0 size 32", "outlook 64-bit no, no Bitness read"}},
        {"Bitness too large",
         [] {
             standin::SetValue(kOffice + "16.0\\Outlook", "Bitness", REG_BINARY,
                               std::vector<BYTE>(40, 'x'));
         },
         {"outlook Bitness error 234 type 3 size 40", "outlook 64-bit no, no Bitness read"}},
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
        {"64-bit view without Bitness",
         [] {
             standin::SetWindows64(true);
             standin::CreateKey(standin::View::Bits64, kOffice + "16.0\\Outlook");
         },
         {"64-bit view: outlook Bitness error 2 type 0 size 32", "outlook 64-bit no, no Bitness read"}},
        {"WoW64 state unknown",
         [] {
             standin::SetWindows64(true);
             standin::FailCall(standin::Api::IsWow64Process, 1, ERROR_ACCESS_DENIED);
         },
         {"windows 64-bit unknown, IsWow64Process error 5: the 64-bit view is not read",
          "outlook 64-bit no, no Bitness read"}},
        {"installed as a string and as a QWORD",
         [] {
             standin::SetValue(kProfiles + "Mail_Monitoring", "installed", REG_SZ, standin::TextZ("0"));
             standin::SetValue(kProfiles + "Anti_Spam", "installed", REG_QWORD, standin::Qword(1));
         },
         {"component \"Mail_Monitoring\" key opened, installed type 1 size 2; installed yes",
          "component \"Anti_Spam\" key opened, installed error 234 type 11 size 8; installed no"}},
        {"installed missing",
         [] { standin::CreateKey(kProfiles + "Mail_Monitoring"); },
         {"component \"Mail_Monitoring\" key opened, installed error 2 type 0 size 4; installed no"}},
        {"regsvr32 not found",
         [] { standin::FailCall(standin::Api::CreateProcessA, 1, ERROR_FILE_NOT_FOUND); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" failed at CreateProcessA, error 2",
          "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 0"}},
        {"wait failed",
         [] { standin::FailCall(standin::Api::WaitForSingleObject, 2, ERROR_ACCESS_DENIED); },
         {"command \"regsvr32 /s /u .\\\\pelkas.dll\" failed at WaitForSingleObject, error 5"}},
        {"exit code unreadable",
         [] { standin::FailCall(standin::Api::GetExitCodeProcess, 1, ERROR_ACCESS_DENIED); },
         {"command \"regsvr32 /s /u .\\\\pelk.dll\" failed at GetExitCodeProcess, error 5"}},
        {"add-in absent",
         [] { standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_FILE_NOT_FOUND); },
         {"addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" absent, error 2", "exit 0"}},
        {"add-in folder absent",
         [] { standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_PATH_NOT_FOUND); },
         {"addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" absent, error 3"}},
        {"add-in held open",
         [] { standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_SHARING_VIOLATION); },
         {"addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" not deleted, error 32"}},
        {"no Windows directory",
         [] { standin::FailCall(standin::Api::GetWindowsDirectoryA, 1, ERROR_ACCESS_DENIED); },
         {"addin-file not tried: no Windows directory, error 5", "exit 0"}},
        {"Windows directory too long",
         [] { standin::SetWindowsDirectory("C:\\" + std::string(1020, 'w')); },
         {"addin-file not tried: the Windows directory is too long"}},
        {"directory and program path unknown",
         [] {
             standin::SetCurrentDirectory("C:\\" + std::string(1100, 'd'));
             standin::FailCall(standin::Api::GetModuleFileNameA, 1, ERROR_ACCESS_DENIED);
         },
         {"program unknown", "directory unknown"}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        standin::Reset();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        c.build();

        EXPECT_EQ(RunRegistration(), 0);

        const std::vector<std::string> record = Record();
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(record.begin(), record.end(), line), record.end()) << "no line: " << line;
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
    };
    for (const auto& build : machines) {
        standin::Reset();
        build();
        RunRegistration();
        const std::vector<std::string> plain = RunCalls();
        EXPECT_TRUE(standin::FileOpens().empty()) << "a file opened without VORSEL_LOG";

        standin::Reset();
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
        standin::Reset();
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
    standin::Reset();
    standin::SetEnvironmentVariable("VORSEL_LOG", "C:\\" + std::string(1100, 'p'));
    RunRegistration();
    EXPECT_TRUE(standin::FileOpens().empty());
}

} // namespace
