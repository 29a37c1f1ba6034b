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
        installers_ = suite::InstallersFolder();
        if (installers_.empty())
            GTEST_SKIP() << "no sample installers beside the suite: run it from the kit (make kit)";
        suite::AddinTest::SetUp();
        if (IsSkipped())
            return;
        // With a blank and brackets, as under Program Files (x86), which scripts get wrong.
        folder_ = suite::MakeTempFolder("vorsel product (x86)");
    }

    // A case that failed half-way leaves no product installed: each installer's own uninstall
    // runs first, then the folder goes.
    void TearDown() override
    {
        if (!msi_.empty())
            suite::RunAndWait("msiexec /x " + msi_ + " /qn");
        if (!folder_.empty() && suite::FileExists(folder_ + "\\uninstall.exe"))
            suite::RunAndWait("\"" + folder_ + "\\uninstall.exe\" /S _?=" + folder_);
        if (!folder_.empty())
            suite::RemoveTree(folder_);
        suite::AddinTest::TearDown();
    }

    DWORD InstallMsi(const char* name)
    {
        msi_ = "\"" + installers_ + "\\" + name + "\"";
        return suite::RunAndWait("msiexec /i " + msi_ + " /qn INSTALLDIR=\"" + folder_ + "\"");
    }

    DWORD UninstallMsi()
    {
        const DWORD code = suite::RunAndWait("msiexec /x " + msi_ + " /qn");
        if (code == 0)
            msi_.clear();
        return code;
    }

    std::string installers_;
    std::string folder_;
    std::string msi_; // installed, and not yet removed
};

// Each installer with each Outlook the machine can have: a 32-bit Office writes its keys where
// 32-bit programs look, a 64-bit Office in the 64-bit view alone.
class Installers : public InstallerTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        InstallerTest::SetUp();
        if (IsSkipped())
            return;
        outlookBits_ = GetParam();
        if (outlookBits_ == 64 && !suite::Is64BitWindows())
            GTEST_SKIP() << "32-bit Windows has no 64-bit Outlook";
        suite::SetString(outlookBits_ == 64 ? suite::kView64 : kView32,
                         std::string(suite::kOfficeKey) + "\\16.0\\Outlook", "Bitness",
                         outlookBits_ == 64 ? "x64" : "x86");
    }

    std::string Dll(int bits, const char* plugin) const
    {
        return folder_ + (bits == 64 ? "\\x64\\" : "\\") + plugin + ".dll";
    }

    void ExpectRegistered(const std::vector<Call>& calls)
    {
        ASSERT_EQ(calls.size(), 2u) << "one registration per plug-in";
        EXPECT_EQ(calls[0].plugin, "pelk");
        EXPECT_EQ(calls[1].plugin, "pelkas");
        for (const Call& call : calls) {
            EXPECT_EQ(call.action, "register");
            EXPECT_EQ(call.bits, outlookBits_) << "the build that matches Outlook";
        }
        for (const char* plugin : {"pelk", "pelkas"}) {
            EXPECT_EQ(suite::RegisteredServer(outlookBits_ == 64 ? suite::kView64 : kView32, plugin),
                      Dll(outlookBits_, plugin));
            if (suite::Is64BitWindows()) {
                EXPECT_EQ(suite::RegisteredServer(outlookBits_ == 64 ? kView32 : suite::kView64, plugin), "")
                    << plugin << " registered in the view its Outlook does not read";
            }
        }
        EXPECT_FALSE(suite::FileExists(AddinFile()));
    }

    // The program unregisters the 32-bit builds; on 64-bit Windows the installer then unregisters
    // the x64 builds itself. Nothing is left registered in either view.
    void ExpectUnregistered(const std::vector<Call>& calls)
    {
        const bool win64 = suite::Is64BitWindows();
        ASSERT_EQ(calls.size(), win64 ? 4u : 2u) << "each unregistration ran before the DLLs were removed";
        for (size_t i = 0; i < calls.size(); ++i) {
            const int bits = i < 2 ? 32 : 64;
            const char* plugin = i % 2 == 0 ? "pelk" : "pelkas";
            EXPECT_EQ(calls[i].plugin, plugin);
            EXPECT_EQ(calls[i].action, "unregister");
            EXPECT_EQ(calls[i].bits, bits);
            EXPECT_EQ(calls[i].dll, Dll(bits, plugin));
        }
        for (const char* plugin : {"pelk", "pelkas"}) {
            EXPECT_EQ(suite::RegisteredServer(kView32, plugin), "") << plugin << " left registered";
            if (win64) {
                EXPECT_EQ(suite::RegisteredServer(suite::kView64, plugin), "") << plugin << " x64 left registered";
            }
        }
        EXPECT_FALSE(suite::FileExists(AddinFile()));
        EXPECT_FALSE(suite::FileExists(folder_ + "\\pelk.dll"));
        EXPECT_FALSE(suite::FileExists(folder_ + "\\x64\\pelkas.dll"));
        EXPECT_FALSE(suite::KeyExists(kView32, suite::kMailProfile));
    }

    // One of the sample scripts, given the product's folder, through cmd as a user would.
    DWORD Script(const char* name) const
    {
        return suite::RunAndWait("cmd /c \"\"" + installers_ + "\\" + name + "\" \"" + folder_ + "\"\"");
    }

    int outlookBits_ = 32;
};

// STATUS_CONFLICTING_ADDRESSES, as the exit code of a process whose image could not be mapped.
const DWORD kConflictingAddresses = 0xC0000018;

TEST_P(Installers, nsis_InstallRegistersAndUninstallLeavesNoRegistration)
{
    PlaceAddinFile();
    // /D takes the rest of the command line, unquoted.
    const DWORD setup = suite::RunAndWait("\"" + installers_ + "\\sample-setup.exe\" /S /D=" + folder_);
    // NSIS's stub has no relocations: it loads at 0x400000 or not at all. A new process always has
    // that address free on Windows; Wine 10 running 32-bit code through qemu-user has not.
    if (setup == kConflictingAddresses)
        GTEST_SKIP() << "the NSIS setup cannot be loaded at its fixed base here (status 0xC0000018), as under "
                        "Wine 10 through qemu-user; it never ran";
    ASSERT_EQ(setup, 0u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\x64\\pelk.dll"));
    EXPECT_TRUE(suite::KeyExists(kView32, suite::kMailProfile));
    ExpectRegistered(TakeCalls(folder_));

    // The scripts an administrator would use. The first runs the program again in the product's
    // folder, with a record, and exits 0 on its "result ok".
    PlaceAddinFile();
    ASSERT_EQ(Script("run-vorsel.cmd"), 0u);
    ExpectRegistered(TakeCalls(folder_));
    const std::string record = suite::ReadFile(folder_ + "\\vorsel.log");
    EXPECT_NE(record.find("\r\nresult ok\r\nexit 0\r\n"), std::string::npos) << record;

    // The second waits for the uninstall, then removes what the uninstaller, run in place, cannot.
    PlaceAddinFile();
    ASSERT_EQ(Script("uninstall-silently.cmd"), 0u);
    ExpectUnregistered(TakeCalls(folder_));
    EXPECT_FALSE(suite::FileExists(folder_ + "\\uninstall.exe"));
}

TEST_P(Installers, msi_InstallRegistersAndUninstallLeavesNoRegistration)
{
    PlaceAddinFile();
    ASSERT_EQ(InstallMsi("sample.msi"), 0u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\x64\\pelk.dll"));
    EXPECT_TRUE(suite::KeyExists(kView32, suite::kMailProfile));
    ExpectRegistered(TakeCalls(folder_));

    PlaceAddinFile();
    ASSERT_EQ(UninstallMsi(), 0u);
    ExpectUnregistered(TakeCalls(folder_));
}

INSTANTIATE_TEST_SUITE_P(Outlook, Installers, ::testing::Values(32, 64),
    [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "_bit"; });

// The action that names the installed file (type 18) starts the program, but not in the
// plug-in folder: it finds no plug-in, registers nothing, and still exits 0.
TEST_F(InstallerTest, msi_TheFileActionRunsTheProgramElsewhereAndRegistersNothing)
{
    suite::SetString(kView32, std::string(suite::kOfficeKey) + "\\16.0\\Outlook", "Bitness", "x86");
    PlaceAddinFile();
    ASSERT_EQ(InstallMsi("sample-wrong.msi"), 0u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\pelk.dll"));
    EXPECT_FALSE(suite::FileExists(AddinFile())) << "the program did not run at all";
    EXPECT_TRUE(TakeCalls(folder_).empty()) << "a plug-in was called";
    EXPECT_EQ(suite::RegisteredServer(kView32, "pelk"), "");
    ASSERT_EQ(UninstallMsi(), 0u);
}

} // namespace
