// vorsel-check.exe as a fleet tool starts it, beside vorsel.exe in a product folder: what it says
// of real runs' records, on the machine as it is now.
#include "windows_suite.h"

#include <string>

namespace {

using suite::kView32;

const std::string kOutlook = std::string(suite::kOfficeKey) + "\\16.0\\Outlook";

struct Checked {
    DWORD exit = 0xFFFFFFFF;
    std::string output; // standard output, which a fleet script reads
    std::string errors; // standard error, which must stay empty
};

class CheckProgramTest : public suite::AddinTest {
protected:
    void SetUp() override
    {
        suite::AddinTest::SetUp();
        if (IsSkipped())
            return;
        folder_ = suite::MakeCaseFolder("vorsel-check");
        outputs_ = suite::MakeCaseFolder("vorsel-check-output");
        suite::LayDownProduct(folder_);
        record_ = folder_ + "\\vorsel.log";
    }

    void TearDown() override
    {
        SetEnvironmentVariableA("VORSEL_LOG", nullptr);
        for (const std::string& folder : {folder_, outputs_})
            if (!folder.empty())
                suite::RemoveTree(folder);
        suite::AddinTest::TearDown();
    }

    // vorsel.exe as an installer starts it: in its folder, with the record on.
    void RunProgram()
    {
        ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_LOG", record_.c_str()));
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        suite::Child child;
        const std::string commandLine = "\"" + folder_ + "\\vorsel.exe\"";
        const bool started = suite::StartChild((folder_ + "\\vorsel.exe").c_str(), commandLine, false,
                                               CREATE_NO_WINDOW, folder_.c_str(), &startup, &child);
        SetEnvironmentVariableA("VORSEL_LOG", nullptr);
        ASSERT_TRUE(started);
        suite::WaitForChild(child, commandLine);
        EXPECT_EQ(suite::EndChild(&child), 0u);
    }

    // The check with these arguments (as on a command line), its output in a folder of its own.
    Checked Check(const std::string& arguments)
    {
        Checked checked;
        const std::string output = outputs_ + "\\output.txt";
        const std::string errors = outputs_ + "\\errors.txt";
        checked.exit = suite::RunAndWait("\"" + folder_ + "\\vorsel-check.exe\"" + arguments, output,
                                         suite::kChildMilliseconds, errors);
        checked.output = suite::ReadFile(output);
        checked.errors = suite::ReadFile(errors);
        return checked;
    }

    Checked CheckRecord() { return Check(" \"" + record_ + "\""); }

    // vorsel.exe started as RunProgram starts it, not waited for.
    void StartProgram(suite::Child* child)
    {
        ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_LOG", record_.c_str()));
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        const std::string commandLine = "\"" + folder_ + "\\vorsel.exe\"";
        const bool started = suite::StartChild((folder_ + "\\vorsel.exe").c_str(), commandLine, false,
                                               CREATE_NO_WINDOW, folder_.c_str(), &startup, child);
        SetEnvironmentVariableA("VORSEL_LOG", nullptr);
        ASSERT_TRUE(started);
    }

    // The record as it is now, read while a run may hold it.
    std::string Record() const { return suite::ReadFile(std::wstring(record_.begin(), record_.end())); }

    // Until the record holds `count` lines that begin with `prefix`; false after a minute (a run
    // writes them within a second or two, but a loaded host emulating 32-bit code is slow).
    bool AwaitLines(const std::string& prefix, size_t count) const
    {
        for (int i = 0; i < 1200; ++i) {
            const std::string record = Record();
            size_t seen = 0;
            for (size_t at = 0; (at = record.find("\r\n" + prefix, at)) != std::string::npos; at += 2)
                ++seen;
            if (seen >= count)
                return true;
            Sleep(50);
        }
        return false;
    }

    std::string folder_;
    std::string outputs_;
    std::string record_;
};

// One line, CR LF ended, that begins as given.
void ExpectLine(const Checked& checked, DWORD exit, const std::string& begins)
{
    EXPECT_EQ(checked.exit, exit) << checked.output;
    EXPECT_EQ(checked.output.rfind(begins, 0), 0u) << checked.output;
    EXPECT_EQ(checked.output.find("\r\n"), checked.output.size() - 2) << "not one line: " << checked.output;
    EXPECT_EQ(checked.errors, "") << "on standard error";
}

TEST_F(CheckProgramTest, ARunThenACheckIsInStep)
{
    suite::SetString(kView32, kOutlook, "Bitness", "x86");
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    RunProgram();
    ExpectLine(CheckRecord(), 0, "vorsel in step: the run of ");
}

// Office's bitness or a component changed since the run: not in step, and the line says which.
TEST_F(CheckProgramTest, TheMachineChangedThenACheck)
{
    suite::SetString(kView32, kOutlook, "Bitness", "x86");
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    RunProgram();
    suite::SetString(kView32, kOutlook, "Bitness", "x64");
    Checked checked = CheckRecord();
    ExpectLine(checked, 1, "vorsel not in step: changed since the run of ");
    EXPECT_NE(checked.output.find("Outlook 64-bit yes now, no then"), std::string::npos) << checked.output;

    suite::SetString(kView32, kOutlook, "Bitness", "x86");
    suite::SetDword(kView32, suite::kAntiSpamProfile, "installed", 1);
    checked = CheckRecord();
    ExpectLine(checked, 1, "vorsel not in step: changed since the run of ");
    EXPECT_NE(checked.output.find("Anti_Spam installed yes now, no then"), std::string::npos) << checked.output;
}

// The uninstall's own run is in step with "nothing installed": the product is gone all the same.
TEST_F(CheckProgramTest, AnUninstallThenACheck)
{
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    RunProgram();
    suite::DeleteTree(kView32, suite::kProductKey);
    RunProgram();
    EXPECT_NE(suite::ReadFile(record_).rfind("result ok"), std::string::npos);
    ExpectLine(CheckRecord(), 2, "vorsel not installed: ");
}

// A run ended before its result (killed, or the machine lost power): the check cannot tell.
TEST_F(CheckProgramTest, ARunEndedBeforeItsResultThenACheck)
{
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    RunProgram();
    const std::string record = suite::ReadFile(record_);
    const size_t commands = record.find("command ");
    ASSERT_NE(commands, std::string::npos) << record;
    suite::WriteFile(record_, record.substr(0, commands));
    ExpectLine(CheckRecord(), 3, "vorsel cannot tell: the run of ");
}

// While a run holds the record as vorsel.exe does (appending, sharing reading and writing), the
// check reads it.
TEST_F(CheckProgramTest, ACheckWhileARunHoldsTheRecord)
{
    suite::SetDword(kView32, suite::kAntiSpamProfile, "installed", 1);
    RunProgram();
    HANDLE held = CreateFileA(record_.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    const Checked checked = CheckRecord();
    CloseHandle(held);
    ExpectLine(checked, 0, "vorsel in step: ");
}

// While the record is held as the check holds it (reading, sharing reading, writing and deletion),
// a run writes it whole: appended to, and started anew where it was full.
TEST_F(CheckProgramTest, ARunWhileTheRecordIsHeldAsTheCheckHoldsIt)
{
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full record" : "a record with room");
        const std::string filler = "filler " + std::string(500, 'x') + "\r\n";
        // A record begins with a run's first line: only such a file is ever started anew.
        std::string earlier = full ? "run vorsel 1.0.0.3, 2026-12-01 09:00:00 local time, process 1\r\n" : "";
        while (full && earlier.size() < 1048576)
            earlier += filler;
        suite::WriteFile(record_, earlier);
        HANDLE held = CreateFileA(record_.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
        RunProgram();
        CloseHandle(held);
        const std::string record = suite::ReadFile(record_);
        const size_t last = record.rfind("\r\n", record.size() - 3);
        EXPECT_EQ(record.compare(last + 2, 16, "exit 0, process "), 0) << record.substr(last);
        EXPECT_EQ(record.rfind(full ? "record restarted: it held " : "run vorsel ", 0), 0u) << record.substr(0, 200);
        ExpectLine(CheckRecord(), 0, "vorsel in step: ");
    }
}

// A record filled to its cap by earlier runs, then a run, then a check: the run is read.
TEST_F(CheckProgramTest, ARecordAtItsCapThenARunThenACheck)
{
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    std::string earlier = "run vorsel 1.0.0.3, 2026-12-01 09:00:00 local time, process 1\r\n";
    while (earlier.size() < 1048576 - 512)
        earlier += "filler " + std::string(500, 'x') + "\r\n";
    earlier += "record full: it reached 1048576 bytes, and nothing more is written to it\r\n";
    suite::WriteFile(record_, earlier);
    RunProgram();
    ExpectLine(CheckRecord(), 0, "vorsel in step: ");
    const std::string record = suite::ReadFile(record_);
    EXPECT_EQ(record.rfind("record restarted: it held " + std::to_string(earlier.size()) + " bytes", 0), 0u)
        << record.substr(0, 200);
}

// Arguments it refuses, each with its exit code and a line that says why, and nothing written.
TEST_F(CheckProgramTest, ArgumentsItRefuses)
{
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    struct Case {
        const char* label;
        std::string arguments;
        DWORD exit;
        const char* begins;
    };
    const Case cases[] = {
        {"none", "", 87, "vorsel-check: usage: "},
        {"two", " \"" + record_ + "\" \"" + record_ + "\"", 87, "vorsel-check: usage: "},
        {"a folder", " \"" + folder_ + "\"", 87, "vorsel-check: refused: the path names a folder or a device"},
        {"a device name", " \"" + folder_ + "\\NUL\"", 87, "vorsel-check: refused: not a full path"},
        {"a relative path", " vorsel.log", 87, "vorsel-check: refused: not a full path"},
        {"a missing file", " \"" + record_ + "\"", 3, "vorsel cannot tell: no record at the path given (error 2)"},
    };
    const std::vector<std::wstring> before = suite::FilesBelow(suite::Wide(folder_));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectLine(Check(c.arguments), c.exit, c.begins);
        EXPECT_EQ(suite::FilesBelow(suite::Wide(folder_)), before) << "something was written";
    }
}

} // namespace

namespace {

// The run lock as the program takes it (run/run_lock.h): held here, as another run would hold it.
HANDLE HoldRunLock()
{
    char windows[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryA(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return INVALID_HANDLE_VALUE;
    return CreateFileA((std::string(windows) + "\\vorsel.lock").c_str(), DELETE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

} // namespace

// Two runs at once, each regsvr32 call a second long: the later run, started while the earlier
// registers, waits for its turn, then sees the machine as it is by then, and the machine ends in
// step with it; the check agrees.
TEST_F(CheckProgramTest, TwoRunsAtOnceTakeTurnsAndEndInStepWithTheLaterMachine)
{
    suite::SetString(kView32, kOutlook, "Bitness", "x86");
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    suite::SetDword(kView32, suite::kAntiSpamProfile, "installed", 1);
    suite::WriteFile(folder_ + "\\pelk.slow", "");
    suite::WriteFile(folder_ + "\\pelkas.slow", "");
    suite::Child earlier;
    StartProgram(&earlier);
    ASSERT_TRUE(AwaitLines("component \"Anti_Spam\"", 1)) << Record();
    // The anti-spam component removed while the earlier run registers it.
    suite::SetDword(kView32, suite::kAntiSpamProfile, "installed", 0);
    suite::Child later;
    StartProgram(&later);
    suite::WaitForChild(earlier, "the earlier run");
    suite::WaitForChild(later, "the later run");
    EXPECT_EQ(suite::EndChild(&earlier), 0u);
    EXPECT_EQ(suite::EndChild(&later), 0u);

    const std::vector<suite::Call> calls = suite::ReadCalls(suite::ReadFile(folder_ + "\\calls.log"));
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].action, "register");
    EXPECT_EQ(calls[3].plugin, "pelkas");
    EXPECT_EQ(calls[3].action, "unregister");
    EXPECT_GT(calls[2].start, calls[1].end) << "the later run's first call before the earlier run's last ended";
    EXPECT_EQ(suite::RegisteredServer(kView32, "pelkas"), "") << "registered with its component gone";
    const std::string record = Record();
    EXPECT_NE(record.find("\r\nlock held after "), std::string::npos) << record;
    ExpectLine(CheckRecord(), 0, "vorsel in step: ");
    EXPECT_NE(CheckRecord().output.find("Anti_Spam not installed"), std::string::npos);
}

// A run that waits for its turn changes nothing while it waits, and one ended then leaves
// nothing held; a run ended while it holds the lock lets it go with its process, and the next
// run has its turn.
TEST_F(CheckProgramTest, ARunEndedWhileItWaitsOrWhileItHoldsTheLock)
{
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    HANDLE held = HoldRunLock();
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    suite::Child waiting;
    StartProgram(&waiting);
    EXPECT_EQ(WaitForSingleObject(waiting.process, 3000), static_cast<DWORD>(WAIT_TIMEOUT)) << "it did not wait";
    TerminateJobObject(waiting.job, 1);
    WaitForSingleObject(waiting.process, 10000);
    suite::EndChild(&waiting);
    CloseHandle(held);
    EXPECT_EQ(suite::ReadFile(folder_ + "\\calls.log"), "") << "a run registered without its turn";

    suite::WriteFile(folder_ + "\\pelk.slow", "");
    suite::Child holding;
    StartProgram(&holding);
    ASSERT_TRUE(AwaitLines("component \"Anti_Spam\"", 1)) << Record();
    TerminateJobObject(holding.job, 1);
    WaitForSingleObject(holding.process, 10000);
    suite::EndChild(&holding);
    DeleteFileA((folder_ + "\\pelk.slow").c_str());

    RunProgram();
    const std::string record = Record();
    EXPECT_NE(record.rfind("\r\nlock held\r\n"), std::string::npos) << record;
    ExpectLine(CheckRecord(), 0, "vorsel in step: ");
}

// Two real runs' lines mixed as runs that did not take turns would leave them (an earlier build's,
// or one without the rights to take the lock): the check never says in step.
TEST_F(CheckProgramTest, TwoRealRunsLinesMixedThenACheck)
{
    suite::SetString(kView32, kOutlook, "Bitness", "x86");
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    suite::SetDword(kView32, suite::kAntiSpamProfile, "installed", 1);
    RunProgram();
    const std::string earlier = suite::ReadFile(record_);
    DeleteFileA(record_.c_str());
    suite::SetDword(kView32, suite::kAntiSpamProfile, "installed", 0);
    RunProgram();
    const std::string later = suite::ReadFile(record_);
    const size_t laterCommands = later.find("\r\ncommand ");
    const size_t earlierCommands = earlier.find("\r\ncommand ");
    ASSERT_NE(laterCommands, std::string::npos) << later;
    ASSERT_NE(earlierCommands, std::string::npos) << earlier;
    const size_t laterSecond = later.find("\r\ncommand ", laterCommands + 2);
    const size_t earlierSecond = earlier.find("\r\ncommand ", earlierCommands + 2);
    const struct {
        const char* label;
        std::string record;
    } mixes[] = {
        {"the later run's head, the earlier run's tail",
         later.substr(0, laterCommands) + earlier.substr(earlierCommands)},
        {"the later run's first command among the earlier run's",
         later.substr(0, laterSecond) + earlier.substr(earlierSecond)},
        {"the earlier run's block inside the later run's",
         later.substr(0, laterCommands + 2) + earlier + later.substr(laterCommands + 2)},
    };
    for (const auto& mix : mixes) {
        SCOPED_TRACE(mix.label);
        suite::WriteFile(record_, mix.record);
        ExpectLine(CheckRecord(), 3, "vorsel cannot tell: ");
    }
    suite::WriteFile(record_, later);
    ExpectLine(CheckRecord(), 0, "vorsel in step: ");
}
