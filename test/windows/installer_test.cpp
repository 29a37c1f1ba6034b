// The sample installers (examples/) as clients: each installs the plug-ins and vorsel.exe,
// writes the product's profile values and runs the program; each uninstalls the same way.
#include "windows_suite.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using suite::Call;
using suite::kView32;

// The plug-ins' calls so far, and a fresh log for the next step.
std::vector<Call> TakeCalls(const std::string& folder)
{
    const std::string log = folder + "\\calls.log";
    const std::vector<Call> calls = suite::ReadCalls(suite::ReadFile(log));
    DeleteFileA(log.c_str());
    return calls;
}

class InstallerTest : public suite::AddinTest {
protected:
    void SetUp() override
    {
        const char* installers = std::getenv("VORSEL_INSTALLERS");
        if (installers == nullptr || *installers == '\0')
            GTEST_SKIP() << "VORSEL_INSTALLERS names no folder of sample installers";
        installers_ = installers;
        suite::AddinTest::SetUp();
        if (IsSkipped())
            return;
        // 64-bit Outlook where Windows is 64-bit, written where 32-bit programs look.
        expectedBits_ = suite::Is64BitWindows() ? 64 : 32;
        suite::SetString(kView32, std::string(suite::kOfficeKey) + "\\16.0\\Outlook", "Bitness",
                         expectedBits_ == 64 ? "x64" : "x86");
        folder_ = suite::MakeTempFolder("vorsel-product");
    }

    void TearDown() override
    {
        if (!folder_.empty())
            suite::RemoveTree(folder_);
        suite::AddinTest::TearDown();
    }

    void ExpectRegistered(const std::vector<Call>& calls)
    {
        ASSERT_EQ(calls.size(), 2u) << "one registration per plug-in";
        EXPECT_EQ(calls[0].plugin, "pelk");
        EXPECT_EQ(calls[1].plugin, "pelkas");
        for (const Call& call : calls) {
            EXPECT_EQ(call.action, "register");
            EXPECT_EQ(call.bits, expectedBits_) << "the build that matches Outlook";
        }
        EXPECT_FALSE(suite::FileExists(AddinFile()));
    }

    void ExpectUnregistered(const std::vector<Call>& calls)
    {
        ASSERT_EQ(calls.size(), 2u) << "the program ran before the DLLs were removed";
        EXPECT_EQ(calls[0].plugin, "pelk");
        EXPECT_EQ(calls[1].plugin, "pelkas");
        for (const Call& call : calls) {
            EXPECT_EQ(call.action, "unregister");
            EXPECT_EQ(call.bits, 32);
        }
        EXPECT_FALSE(suite::FileExists(AddinFile()));
        EXPECT_FALSE(suite::FileExists(folder_ + "\\pelk.dll"));
        EXPECT_FALSE(suite::FileExists(folder_ + "\\x64\\pelkas.dll"));
        EXPECT_FALSE(suite::KeyExists(kView32, suite::kMailProfile));
    }

    std::string installers_;
    std::string folder_;
    int expectedBits_ = 32;
};

TEST_F(InstallerTest, nsis_InstallRegistersAndUninstallUnregisters)
{
    PlaceAddinFile();
    // /D takes the rest of the command line, unquoted.
    ASSERT_EQ(suite::RunAndWait("\"" + installers_ + "\\sample-setup.exe\" /S /D=" + folder_), 0u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\x64\\pelk.dll"));
    EXPECT_TRUE(suite::KeyExists(kView32, suite::kMailProfile));
    ExpectRegistered(TakeCalls(folder_));

    PlaceAddinFile();
    // _?= runs the uninstaller in place, so that waiting for it waits for the uninstall.
    ASSERT_EQ(suite::RunAndWait("\"" + folder_ + "\\uninstall.exe\" /S _?=" + folder_), 0u);
    ExpectUnregistered(TakeCalls(folder_));
}

TEST_F(InstallerTest, msi_InstallRegistersAndUninstallUnregisters)
{
    const std::string msi = "\"" + installers_ + "\\sample.msi\"";
    PlaceAddinFile();
    ASSERT_EQ(suite::RunAndWait("msiexec /i " + msi + " /qn INSTALLDIR=\"" + folder_ + "\""), 0u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\x64\\pelk.dll"));
    EXPECT_TRUE(suite::KeyExists(kView32, suite::kMailProfile));
    ExpectRegistered(TakeCalls(folder_));

    PlaceAddinFile();
    ASSERT_EQ(suite::RunAndWait("msiexec /x " + msi + " /qn"), 0u);
    ExpectUnregistered(TakeCalls(folder_));
}

// The action that names the installed file (type 18) starts the program, but not in the
// plug-in folder: it finds no plug-in, registers nothing, and still exits 0.
TEST_F(InstallerTest, msi_TheFileActionRunsTheProgramElsewhereAndRegistersNothing)
{
    const std::string msi = "\"" + installers_ + "\\sample-wrong.msi\"";
    PlaceAddinFile();
    ASSERT_EQ(suite::RunAndWait("msiexec /i " + msi + " /qn INSTALLDIR=\"" + folder_ + "\""), 0u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\pelk.dll"));
    EXPECT_FALSE(suite::FileExists(AddinFile())) << "the program did not run at all";
    EXPECT_TRUE(TakeCalls(folder_).empty()) << "a plug-in was called";
    ASSERT_EQ(suite::RunAndWait("msiexec /x " + msi + " /qn"), 0u);
}

} // namespace
