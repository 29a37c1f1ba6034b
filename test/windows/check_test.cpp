// vorsel-check.exe as a fleet tool starts it, beside vorsel.exe in a product folder: what it says
// of real runs' records, on the machine as it is now.
#include "windows_suite.h"

#include <string>

namespace {

using suite::kView32;

const std::string kOutlook = std::string(suite::kOfficeKey) + "\\16.0\\Outlook";

struct Checked {
    DWORD exit = 0xFFFFFFFF;
    std::string output;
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
        checked.exit = suite::RunAndWait("\"" + folder_ + "\\vorsel-check.exe\"" + arguments, output);
        checked.output = suite::ReadFile(output);
        return checked;
    }

    Checked CheckRecord() { return Check(" \"" + record_ + "\""); }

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
        std::string earlier;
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
        EXPECT_EQ(record.rfind("exit 0\r\n"), record.size() - 8);
        EXPECT_EQ(record.rfind(full ? "record restarted: it held " : "run vorsel ", 0), 0u) << record.substr(0, 200);
        ExpectLine(CheckRecord(), 0, "vorsel in step: ");
    }
}

// A record filled to its cap by earlier runs, then a run, then a check: the run is read.
TEST_F(CheckProgramTest, ARecordAtItsCapThenARunThenACheck)
{
    suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
    std::string earlier;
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
