// The hidden command runner against real processes: a console child of ours.
#include "run/hidden_command.h"
#include "windows_suite.h"

#include <gtest/gtest-spi.h>

#include <string>

namespace {

std::string Child()
{
    return "\"" + suite::SuiteFolder() + "\\child.exe\"";
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = suite::MakeCaseFolder("vorsel-runner");
        char cwd[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, cwd);
        savedCwd_ = cwd;
    }

    void TearDown() override
    {
        SetCurrentDirectoryA(savedCwd_.c_str());
        SetEnvironmentVariableA("VORSEL_CHILD_PROBE", nullptr);
        suite::RemoveTree(folder_);
    }

    std::string folder_;
    std::string savedCwd_;
};

TEST_F(RunnerTest, YieldsTheChildsExitCode)
{
    for (DWORD code : {5u, 0u, 259u, 0xC0000005u})
        EXPECT_EQ(RunHiddenCommand((Child() + " exit " + std::to_string(code)).c_str()), code);
}

TEST_F(RunnerTest, AProgramThatDoesNotExistYieldsFileNotFound)
{
    EXPECT_EQ(RunHiddenCommand("vorsel-no-such-program /s .\\pelk.dll"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RunHiddenCommand((Child() + " exit 7").c_str()), 7u) << "and the next call works";
}

TEST_F(RunnerTest, TheChildInheritsDirectoryAndEnvironment)
{
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_CHILD_PROBE", "inherited 1"));
    ASSERT_EQ(RunHiddenCommand((Child() + " report report.txt").c_str()), 0u);

    // Relative to the folder we set, so the file itself shows where the child ran.
    const std::string report = suite::ReadFile(folder_ + "\\report.txt");
    EXPECT_EQ(report.substr(0, report.find('\n')), folder_);
    EXPECT_NE(report.find("\ninherited 1\n"), std::string::npos) << report;
}

TEST_F(RunnerTest, ALongerCommandThenAShorterOneRunsTheShorter)
{
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    EXPECT_EQ(RunHiddenCommand((Child() + " exit 12345678 trailing words that make it longer").c_str()), 100u);
    EXPECT_EQ(RunHiddenCommand((Child() + " exit 3").c_str()), 3u);
}

// A console child started with a console window of its own shows whether this system gives
// windows to console programs at all; where it does, the runner's child must have none.
TEST_F(RunnerTest, TheChildGetsNoConsoleWindow)
{
    // The console that the control child gets may outlive it, in the control's current folder:
    // not ours, so that ours can be removed.
    std::string control = Child() + " report \"" + folder_ + "\\control.txt\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, &control[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                               &startup, &process));
    suite::WaitForChild(process.hProcess, control);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    ASSERT_EQ(RunHiddenCommand((Child() + " report hidden.txt").c_str()), 0u);
    const std::string hidden = suite::ReadFile(folder_ + "\\hidden.txt");
    EXPECT_NE(hidden.find("\nno window\n"), std::string::npos) << hidden;
    if (suite::ReadFile(folder_ + "\\control.txt").find("\nwindow\n") == std::string::npos)
        GTEST_SKIP() << "this system gives no console program a window, so the check above proves nothing";
}

// A child that hangs is killed at the limit, and the case that waited for it fails saying so.
TEST_F(RunnerTest, AChildThatHangsIsKilledAndItsCaseFails)
{
    std::string sleeper = Child() + " sleep 600";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, &sleeper[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
    EXPECT_NONFATAL_FAILURE(suite::WaitForChild(process.hProcess, "the sleeper", 2000),
                            "the sleeper: did not end within 2 s; killed");
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_OBJECT_0) << "still running";
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0xDEADu);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

} // namespace
