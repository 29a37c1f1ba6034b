// Runs take turns: the run lock on the stand-in, with another run (or a process without the
// rights) modelled as another process's open of the lock file.
#include "run/registration_run.h"
#include "run/run_lock.h"
#include "record/record_test_support.h"
#include "support/standin_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kProfiles = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\";

// Another run holds the lock as the program holds it, until the nth Sleep of this one (0: never).
void HeldByAnotherRun(int releasedAtSleep)
{
    ASSERT_TRUE(standin::MadeElsewhere(kRunLock, DELETE, 0, true, true));
    if (releasedAtSleep != 0)
        standin::BeforeCall(standin::Api::Sleep, releasedAtSleep, [] { standin::CloseElsewhere(kRunLock); });
}

class RunLockTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        ResetWithLogsFolder();
        standin::SetValue(kProfiles + "Anti_Spam", "installed", REG_DWORD, standin::Dword(1));
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    }

    static std::vector<std::string> Record() { return Lines(standin::FileContents(kLog)); }
};

// The later run waits while the earlier one registers, and probes the machine as the earlier one
// left it: here the anti-spam component was removed meanwhile.
TEST_F(RunLockTest, ALaterRunWaitsThenSeesTheMachineAsItIsThen)
{
    HeldByAnotherRun(3); // let go during this run's third wait
    standin::BeforeCall(standin::Api::Sleep, 2, [] {
        standin::SetValue(kProfiles + "Anti_Spam", "installed", REG_DWORD, standin::Dword(0));
    });

    EXPECT_EQ(RunRegistration(), 0);

    EXPECT_EQ(standin::SleptMilliseconds(), 3u * kRunLockPollMs);
    EXPECT_LT(JournalIndex("Sleep 100"), JournalIndex("RegOpenKeyExA SOFTWARE\\Microsoft\\Office"))
        << "probed before its turn";
    EXPECT_EQ(Commands(), (std::vector<std::string>{"regsvr32 /s /u .\\pelk.dll", "regsvr32 /s /u .\\pelkas.dll"}));
    EXPECT_TRUE(Has(Record(), "lock held after 0.3 s: another run had it"));
    EXPECT_FALSE(standin::FileExists(kRunLock));
}

// Held past the bound: the run changes nothing, and its record says so and fails; a lock let go
// at the very last poll is still taken.
TEST_F(RunLockTest, ARunThatDoesNotGetItsTurnWithinTheBoundChangesNothing)
{
    HeldByAnotherRun(0);

    EXPECT_EQ(RunRegistration(), 0);

    EXPECT_EQ(CountJournal("Sleep "), static_cast<int>(kRunLockPolls));
    EXPECT_EQ(standin::SleptMilliseconds(), 300000u);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(standin::DeletedFiles().empty());
    EXPECT_EQ(CountJournal("RegOpenKeyExA"), 0);
    const std::vector<std::string> record = Record();
    ASSERT_GE(record.size(), 3u);
    EXPECT_EQ(record[record.size() - 3], "lock not taken: another run held it for 300 s; this run changes nothing");
    EXPECT_EQ(record[record.size() - 2], "result failed: lock not taken, nothing done");
    EXPECT_EQ(record.back(), "exit 0, process 4242");
    EXPECT_TRUE(standin::FileExists(kRunLock)) << "the other run's lock is still there";
    standin::CloseElsewhere(kRunLock);

    ResetWithLogsFolder();
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    HeldByAnotherRun(static_cast<int>(kRunLockPolls));
    RunRegistration();
    EXPECT_EQ(Commands().size(), 2u);
    EXPECT_TRUE(Has(Record(), "lock held after 300.0 s: another run had it"));
}

// The lock file: only SYSTEM and the Administrators may open it, it is never shared, and it goes
// when its handle closes; where one was left behind (the machine lost power during a run), it is
// taken over at once.
TEST_F(RunLockTest, TheLockIsAFileOnlyAdministratorsMayMakeOrOpen)
{
    standin::SetFile(kRunLock, "");

    RunRegistration();

    const auto& opens = standin::FileOpens();
    ASSERT_FALSE(opens.empty());
    const standin::FileOpen& lock = opens[0];
    EXPECT_EQ(lock.path, kRunLock);
    EXPECT_EQ(lock.share, 0u);
    EXPECT_EQ(lock.disposition, static_cast<DWORD>(OPEN_ALWAYS));
    EXPECT_NE(lock.flags & FILE_FLAG_DELETE_ON_CLOSE, 0u);
    EXPECT_NE(lock.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u) << "a link there is not followed";
    EXPECT_FALSE(standin::FileExists(kRunLock));
    EXPECT_TRUE(Has(Record(), "lock held"));

    // The descriptor, decoded: self-relative, a protected DACL, and two ACEs that allow all
    // access to S-1-5-18 and S-1-5-32-544, nothing else.
    ASSERT_NE(lock.securityDescriptor, nullptr);
    const auto* sd = static_cast<const BYTE*>(lock.securityDescriptor);
    const auto word = [](const BYTE* at) { return static_cast<unsigned>(at[0] | at[1] << 8); };
    const auto dword = [&word](const BYTE* at) { return word(at) | word(at + 2) << 16; };
    EXPECT_EQ(sd[0], 1);
    EXPECT_EQ(word(sd + 2), 0x9004u) << "self-relative, DACL present and protected";
    const BYTE* acl = sd + dword(sd + 16);
    EXPECT_EQ(word(acl + 4), 2u) << "two entries";
    std::vector<std::string> allowed;
    const BYTE* ace = acl + 8;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ace[0], 0) << "an allowing entry";
        EXPECT_EQ(dword(ace + 4), 0x001F01FFu) << "all access to a file";
        const BYTE* sid = ace + 8;
        std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(sid[7]);
        for (int k = 0; k < sid[1]; ++k)
            text += "-" + std::to_string(dword(sid + 8 + 4 * k));
        allowed.push_back(text);
        ace += word(ace + 2);
    }
    EXPECT_EQ(allowed, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"}));
    EXPECT_EQ(static_cast<size_t>(ace - acl), word(acl + 2)) << "the ACL's size";
}

// A process without administrative rights can neither make the lock file first nor keep a run
// from taking it; a run without the rights goes on without its turn, and says so.
TEST_F(RunLockTest, AProcessWithoutTheRightsCannotTakeTheLock)
{
    EXPECT_FALSE(standin::MadeElsewhere(kRunLock, FILE_READ_DATA, 0, false, false));
    RunRegistration();
    EXPECT_TRUE(Has(Record(), "lock held"));

    ResetWithLogsFolder();
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    standin::SetElevated(false);
    RunRegistration();
    EXPECT_TRUE(Has(Record(), "lock none, error 5: this run does not take turns with others"));
    EXPECT_EQ(Commands().size(), 2u) << "the run goes on";
}

// A lock file its last holder closed may still be there, pending deletion, while a scanner has it
// open: refused with ERROR_ACCESS_DENIED for a while. Asked again kRunLockDeniedPolls times, no more.
TEST_F(RunLockTest, ALockFilePendingDeletionIsAskedForAgainForAWhile)
{
    for (const DWORD denials : {kRunLockDeniedPolls, kRunLockDeniedPolls + 1}) {
        SCOPED_TRACE(denials);
        ResetWithLogsFolder();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        for (DWORD nth = 1; nth <= denials; ++nth)
            standin::FailCall(standin::Api::CreateFileW, static_cast<int>(nth), ERROR_ACCESS_DENIED);
        RunRegistration();
        EXPECT_TRUE(Has(Record(), denials == kRunLockDeniedPolls ? "lock held after 2.0 s: another run had it"
                                                                 : "lock none, error 5: this run does not take "
                                                                   "turns with others"));
        ExpectHandlesBalanced();
    }
}

// Where the system's Windows folder cannot be had, or the lock's path does not fit, the run goes
// on without its turn.
TEST_F(RunLockTest, NoLockWhereTheWindowsFolderCannotBeHad)
{
    standin::FailCall(standin::Api::GetSystemWindowsDirectoryW, 1, ERROR_ACCESS_DENIED);
    RunRegistration();
    EXPECT_TRUE(Has(Record(), "lock none, error 5: this run does not take turns with others"));

    // kPathChars with the terminator: a folder of 1,011 characters leaves exactly room for
    // "\vorsel.lock"; one more does not.
    for (const size_t length : {size_t{1011}, size_t{1012}}) {
        ResetWithLogsFolder();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        standin::SetSystemWindowsDirectory("C:\\" + std::string(length - 3, 'w'));
        const RunLockOutcome lock = TakeRunLock();
        ReleaseRunLock();
        // The fitting path is asked for whole (and is past MAX_PATH, which Windows refuses).
        if (length == 1011) {
            EXPECT_EQ(CountJournal("CreateFileW C:\\" + std::string(length - 3, 'w') + "\\vorsel.lock"), 1);
        } else {
            EXPECT_TRUE(standin::FileOpens().empty());
            EXPECT_EQ(lock.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        }
    }
}

// Only a run that holds the lock starts a full record anew: another may be writing to it.
TEST_F(RunLockTest, OnlyARunThatHoldsTheLockStartsTheRecordAnew)
{
    const std::string full = RecordOf(1048576 - 32768 + 1);
    for (const bool elevated : {true, false}) {
        SCOPED_TRACE(elevated ? "its turn" : "no turn");
        ResetWithLogsFolder();
        standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
        standin::SetFile(kLog, full);
        standin::SetElevated(elevated);
        RunRegistration();
        const std::string record = standin::FileContents(kLog);
        EXPECT_EQ(record.compare(0, 17, "record restarted:") == 0, elevated);
        EXPECT_EQ(record.compare(0, full.size(), full) == 0, !elevated) << "appended to";
    }
}

} // namespace
