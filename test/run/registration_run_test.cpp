#include "run/registration_run.h"
#include "support/standin_fixture.h"

#include <string>
#include <vector>

namespace {

// Each component has a key under this prefix whose DWORD "installed" the run reads.
const std::string kProfiles = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\";
const std::string kMail = kProfiles + "Mail_Monitoring";
const std::string kAntiSpam = kProfiles + "Anti_Spam";

enum class Outlook { None, Bit32, Bit64 };

struct MachineState {
    Outlook outlook;
    bool mail;
    bool antiSpam;
};

void Build(const MachineState& state)
{
    if (state.outlook != Outlook::None) {
        standin::CreateKey("SOFTWARE\\Microsoft\\Office\\Common");
        // Bitness goes under version 16.0; Outlook::Bit32 writes "x86".
        standin::SetValue("SOFTWARE\\Microsoft\\Office\\16.0\\Outlook", "Bitness", REG_SZ,
                          standin::TextZ(state.outlook == Outlook::Bit64 ? "x64" : "x86"));
    }
    // A component that is not installed: its key missing, or present with 0.
    if (state.mail)
        standin::SetValue(kMail, "installed", REG_DWORD, standin::Dword(1));
    else
        standin::SetValue(kMail, "installed", REG_DWORD, standin::Dword(0));
    if (state.antiSpam)
        standin::SetValue(kAntiSpam, "installed", REG_DWORD, standin::Dword(1));
}

class RegistrationRunTest : public StandinTest {};

struct RunCase {
    // The expected first command, for pelk.dll, and the expected second command, for pelkas.dll.
    MachineState state;
    const char* antivirus;
    const char* antiSpam;
};

TEST_F(RegistrationRunTest, RunsTheCommandsThatMatchTheMachine)
{
    // Only an installed component on 64-bit Outlook gets the x64 path; unregistering always names
    // the plain path, and Outlook::None behaves as 32-bit.
    const RunCase cases[] = {
        {{Outlook::Bit64, true, true}, "regsvr32 /s .\\x64\\pelk.dll", "regsvr32 /s .\\x64\\pelkas.dll"},
        {{Outlook::Bit64, true, false}, "regsvr32 /s .\\x64\\pelk.dll", "regsvr32 /s /u .\\pelkas.dll"},
        {{Outlook::Bit64, false, true}, "regsvr32 /s /u .\\pelk.dll", "regsvr32 /s .\\x64\\pelkas.dll"},
        {{Outlook::Bit64, false, false}, "regsvr32 /s /u .\\pelk.dll", "regsvr32 /s /u .\\pelkas.dll"},
        {{Outlook::Bit32, true, true}, "regsvr32 /s .\\pelk.dll", "regsvr32 /s .\\pelkas.dll"},
        {{Outlook::Bit32, true, false}, "regsvr32 /s .\\pelk.dll", "regsvr32 /s /u .\\pelkas.dll"},
        {{Outlook::Bit32, false, true}, "regsvr32 /s /u .\\pelk.dll", "regsvr32 /s .\\pelkas.dll"},
        {{Outlook::None, true, true}, "regsvr32 /s .\\pelk.dll", "regsvr32 /s .\\pelkas.dll"},
        {{Outlook::None, false, false}, "regsvr32 /s /u .\\pelk.dll", "regsvr32 /s /u .\\pelkas.dll"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(std::string("antivirus ") + c.antivirus + ", anti-spam " + c.antiSpam);
        standin::Reset();
        Build(c.state);

        EXPECT_EQ(RunRegistration(), 0);

        EXPECT_EQ(Commands(), (std::vector<std::string>{c.antivirus, c.antiSpam}));
        // The add-in file is deleted whatever the components' state.
        EXPECT_EQ(standin::DeletedFiles(), std::vector<std::string>{"C:\\Windows\\addins\\pelk.ecf"});
        ExpectHandlesBalanced();
    }
}

// Probes, then one child at a time, then the file: a registration may change what the probes
// would read, and regsvr32 instances must not overlap.
TEST_F(RegistrationRunTest, ProbesFirstThenOneChildAtATimeThenTheFile)
{
    // Mail is installed and anti-spam is not, so the first command registers and the second
    // unregisters.
    Build({Outlook::Bit64, true, false});
    RunRegistration();

    const std::vector<std::string>& journal = standin::Journal();
    const int firstStart = JournalIndex("CreateProcessA regsvr32 /s .\\x64\\pelk.dll");
    const int secondStart = JournalIndex("CreateProcessA regsvr32 /s /u .\\pelkas.dll");
    ASSERT_GE(firstStart, 0);
    ASSERT_GT(secondStart, firstStart);
    // The lock file's CreateFileW is not a "Reg" call, so only registry calls are caught here.
    for (int i = firstStart; i < static_cast<int>(journal.size()); ++i)
        EXPECT_NE(journal[i].rfind("Reg", 0), 0u) << "registry call after a child started: " << journal[i];
    // Exactly one call falls between opening and closing the mail key.
    EXPECT_EQ(JournalIndex("RegOpenKeyExA " + kMail) + 2, JournalIndex("RegCloseKey " + kMail));
    EXPECT_LT(JournalIndex("RegOpenKeyExA " + kMail), JournalIndex("RegOpenKeyExA " + kAntiSpam));
    EXPECT_GT(secondStart, JournalIndex("CloseHandle thread1")) << "first child waited for and closed";
    // The run's turn is taken before the first probe and given up after the file, last.
    const int lock = JournalIndex("CreateFileW C:\\Windows\\vorsel.lock");
    ASSERT_GE(lock, 0);
    EXPECT_LT(lock, JournalIndex("RegOpenKeyExA SOFTWARE\\Microsoft\\Office"));
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[journal.size() - 2], "DeleteFileA C:\\Windows\\addins\\pelk.ecf");
    EXPECT_EQ(journal.back(), "CloseHandle file1");
    EXPECT_FALSE(standin::FileExists("C:\\Windows\\vorsel.lock")) << "deleted as it closed";
}

TEST_F(RegistrationRunTest, FailingCommandsChangeNothing)
{
    Build({Outlook::Bit32, true, true});
    standin::FailCall(standin::Api::CreateProcessA, 1, ERROR_FILE_NOT_FOUND);
    standin::FailCall(standin::Api::CreateProcessA, 2, ERROR_FILE_NOT_FOUND);
    // Both starts fail, yet the run returns 0, both commands are still recorded, and the file is
    // still deleted.
    EXPECT_EQ(RunRegistration(), 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"regsvr32 /s .\\pelk.dll", "regsvr32 /s .\\pelkas.dll"}));
    EXPECT_EQ(standin::DeletedFiles().size(), 1u);

    standin::Reset();
    Build({Outlook::Bit32, true, true});
    // Nonzero exit codes and a failed deletion also leave the result at 0.
    standin::ScriptExitCodes({3, 4});
    standin::FailCall(standin::Api::DeleteFileA, 1, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RunRegistration(), 0);
    EXPECT_EQ(Commands().size(), 2u);
}

TEST_F(RegistrationRunTest, AllocationFailureInTheProbeCountsAsNot64Bit)
{
    const std::string version = "16.0.12345678901234567";
    // Build with Outlook::None writes no Office keys, so only this long version key says x64.
    standin::SetValue("SOFTWARE\\Microsoft\\Office\\" + version + "\\Outlook", "Bitness", REG_SZ,
                      standin::TextZ("x64"));
    Build({Outlook::None, true, true});
    // With the first allocation failing, the 32-bit commands are expected even though the value
    // reads x64.
    standin::FailAllocation(1);

    EXPECT_EQ(RunRegistration(), 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"regsvr32 /s .\\pelk.dll", "regsvr32 /s .\\pelkas.dll"}));
    EXPECT_EQ(standin::DeletedFiles().size(), 1u);
}

struct DirectoryCase {
    const char* label;
    size_t length;
    bool fails;
    bool deleted;
};

// 1024 characters hold the path, "\addins\pelk.ecf" (16) and the terminator.
TEST_F(RegistrationRunTest, AddinFileRemovedOnlyWhenItsPathFits)
{
    // 1007 + 16 + 1 = 1024 fits exactly; 1008 + 16 + 1 = 1025 does not; 1023 and 1024 reach or
    // pass the buffer on their own.
    const DirectoryCase cases[] = {
        {"directory call fails", 10, true, false},
        {"longest path that fits", 1007, false, true},
        {"one more does not", 1008, false, false},
        {"fills the buffer", 1023, false, false},
        {"larger than the buffer", 1024, false, false},
        {"far larger", 5000, false, false},
    };
    for (const DirectoryCase& c : cases) {
        SCOPED_TRACE(c.label);
        standin::Reset();
        // "C:" plus length - 2 letters gives a folder of exactly length characters.
        const std::string directory = "C:" + std::string(c.length - 2, 'w');
        standin::SetWindowsDirectory(directory);
        if (c.fails)
            standin::FailCall(standin::Api::GetWindowsDirectoryA, 1, ERROR_ACCESS_DENIED);

        EXPECT_EQ(RunRegistration(), 0);

        if (c.deleted)
            EXPECT_EQ(standin::DeletedFiles(), std::vector<std::string>{directory + "\\addins\\pelk.ecf"});
        else
            EXPECT_TRUE(standin::DeletedFiles().empty());
        // Whether or not the file is deleted, both commands still run.
        EXPECT_EQ(Commands().size(), 2u);
    }
}

} // namespace
