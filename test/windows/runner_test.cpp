// The hidden command runner against real processes: a console child of ours.
#include "run/hidden_command.h"
#include "windows_suite.h"

#include <gtest/gtest-spi.h>

#include <cstdlib>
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
    const std::string control = Child() + " report \"" + folder_ + "\\control.txt\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    suite::Child child;
    ASSERT_TRUE(suite::StartChild(nullptr, control, false, CREATE_NEW_CONSOLE, nullptr, &startup, &child));
    suite::WaitForChild(child, control);
    suite::EndChild(&child);

    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    ASSERT_EQ(RunHiddenCommand((Child() + " report hidden.txt").c_str()), 0u);
    const std::string hidden = suite::ReadFile(folder_ + "\\hidden.txt");
    EXPECT_NE(hidden.find("\nno window\n"), std::string::npos) << hidden;
    if (suite::ReadFile(folder_ + "\\control.txt").find("\nwindow\n") == std::string::npos)
        GTEST_SKIP() << "this system gives no console program a window, so the check above proves nothing";
}

// A child that hangs is killed at the limit with everything it started, and the case that waited
// for it fails naming the command.
TEST_F(RunnerTest, AChildThatHangsIsKilledWithItsTreeAndItsCaseFails)
{
    const std::string pidFile = folder_ + "\\grandchild.txt";
    const std::string command = Child() + " spawn \"" + pidFile + "\"";
    DWORD code = 0;
    EXPECT_NONFATAL_FAILURE(code = suite::RunAndWait(command, std::string(), 2000),
                            command + ": did not end within 2 s; killed with everything it started");
    EXPECT_EQ(code, 0xDEADu);

    const DWORD pid = std::strtoul(suite::ReadFile(pidFile).c_str(), nullptr, 10);
    ASSERT_NE(pid, 0u) << "the child started no grandchild";
    // Gone, or at least ended: a process still held open elsewhere keeps its id.
    HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (grandchild == nullptr)
        return;
    const bool ended = WaitForSingleObject(grandchild, 0) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the grandchild " << pid << " still runs";
    if (!ended)
        TerminateProcess(grandchild, 1);
    CloseHandle(grandchild);
}

// Windows Installer's one-at-a-time lock, held by another: the wait ends at its bound and says
// why; released, the wait ends at once.
struct LockHolder {
    HANDLE owned;
    HANDLE release;
};

DWORD WINAPI HoldInstallerLock(void* parameter)
{
    const LockHolder* holder = static_cast<const LockHolder*>(parameter);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Global\\_MSIExecute");
    if (mutex == nullptr)
        return 1;
    // Taken by a wait, not at creation: a mutex that already exists is not owned by its creator.
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(holder->owned);
    WaitForSingleObject(holder->release, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}

TEST(InstallerLock, AnInstallationInProgressIsWaitedForToItsBound)
{
    std::string why;
    ASSERT_TRUE(suite::WaitForNoInstallation(0, &why)) << "an installation is in progress before the case: " << why;
    LockHolder holder{CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, HoldInstallerLock, &holder, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(holder.owned, 10000), WAIT_OBJECT_0) << "the lock was never taken";
    EXPECT_FALSE(suite::WaitForNoInstallation(1000, &why));
    EXPECT_EQ(why, "another installation is in progress (Windows Installer's _MSIExecute mutex is held) after 1 s");
    SetEvent(holder.release);
    WaitForSingleObject(thread, 10000);
    for (HANDLE handle : {thread, holder.owned, holder.release})
        CloseHandle(handle);
    EXPECT_TRUE(suite::WaitForNoInstallation(0, &why)) << why;
}

} // namespace
