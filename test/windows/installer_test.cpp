// The sample installers (examples/) as clients: each installs the plug-ins and vorsel.exe,
// writes the product's profile values and runs the program; each uninstalls the same way.
#include "windows_suite.h"

#include <algorithm>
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
        std::string why;
        if (!suite::WaitForNoInstallation(suite::kInstallerMilliseconds, &why))
            GTEST_SKIP() << why;
        // With a blank and brackets, as under Program Files (x86), and cmd's & and ^, which
        // scripts get wrong.
        folder_ = suite::MakeCaseFolder("vorsel R&D ^ product (x86)");
    }

    // A case that failed half-way leaves no product installed: each installer's own uninstall
    // runs first, then the folder goes.
    void TearDown() override
    {
        if (!msi_.empty())
            suite::RunAndWait("msiexec /x " + msi_ + " /qn");
        if (!folder_.empty() && suite::FileExists(folder_ + "\\uninstall.exe"))
            suite::RunAndWait("\"" + folder_ + "\\uninstall.exe\" /S _?=" + folder_);
        if (!folder_.empty() && suite::FileExists(folder_ + "\\unins000.exe"))
            suite::RunAndWait("\"" + folder_ + "\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES");
        for (const std::string& folder : {folder_, outputs_})
            if (!folder.empty())
                suite::RemoveTree(folder);
        suite::AddinTest::TearDown();
    }

    DWORD InstallMsi(const char* name, const std::string& properties = std::string())
    {
        msi_ = "\"" + installers_ + "\\" + name + "\"";
        return suite::RunAndWait("msiexec /i " + msi_ + " /qn INSTALLDIR=\"" + folder_ + "\" " + properties);
    }

    // An Inno Setup sample, silent, into the case's folder. A message box would wait for a click
    // nobody gives: the bound ends such a Setup, and the case fails.
    DWORD RunInno(const char* name, const std::string& arguments = std::string())
    {
        return suite::RunAndWait("\"" + installers_ + "\\" + name + "\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART " +
                                     "/DIR=\"" + folder_ + "\" " + arguments,
                                 std::string(), 2 * 60 * 1000);
    }

    DWORD UninstallMsi()
    {
        const DWORD code = suite::RunAndWait("msiexec /x " + msi_ + " /qn");
        if (code == 0)
            msi_.clear();
        return code;
    }

    // The check program's answer on the record the samples keep in the product's folder, and its
    // line: `program` is the product's own copy, or the kit's once the product is gone.
    DWORD CheckRecord(const std::string& program, std::string* line)
    {
        if (outputs_.empty())
            outputs_ = suite::MakeCaseFolder("vorsel-check-output");
        const std::string output = outputs_ + "\\check.txt";
        const DWORD code = suite::RunAndWait("\"" + program + "\" \"" + folder_ + "\\vorsel.log\"", output);
        *line = suite::ReadFile(output);
        return code;
    }

    // After an install: the program wrote its record, and the check finds the machine in step.
    void ExpectInStep()
    {
        std::string line;
        EXPECT_EQ(CheckRecord(folder_ + "\\vorsel-check.exe", &line), 0u) << line;
        EXPECT_EQ(line.rfind("vorsel in step: ", 0), 0u) << line;
    }

    // After an uninstall: the record went with the product, and the check says it is gone.
    void ExpectGone()
    {
        EXPECT_FALSE(suite::FileExists(folder_ + "\\vorsel.log"));
        EXPECT_FALSE(suite::FileExists(folder_ + "\\vorsel-check.exe"));
        std::string line;
        EXPECT_EQ(CheckRecord(suite::CheckPath(), &line), 2u) << line;
        EXPECT_EQ(line.rfind("vorsel not installed: ", 0), 0u) << line;
    }

    // One of the sample scripts, given the product's folder, through cmd as a user would.
    DWORD Script(const char* name) const
    {
        return suite::RunAndWait("cmd /c \"\"" + installers_ + "\\" + name + "\" \"" + folder_ + "\"\"");
    }

    std::string installers_;
    std::string folder_;
    std::string outputs_;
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

    // The last two calls, the run that put the registrations back; the calls before them.
    std::vector<Call> TakeLastRun(std::vector<Call>* calls)
    {
        const size_t before = calls->size() < 2 ? 0 : calls->size() - 2;
        std::vector<Call> run(calls->begin() + before, calls->end());
        calls->resize(before);
        return run;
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

    int outlookBits_ = 32;
};

// Error codes of a successful install that asks for a restart: a failed one must be neither.
const DWORD kSuccessRebootRequired = 3010;
const DWORD kSuccessRebootInitiated = 1641;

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
    ExpectInStep();

    // The scripts an administrator would use. The first runs the program again in the product's
    // folder, with a record, and exits 0 on its "result ok".
    PlaceAddinFile();
    ASSERT_EQ(Script("run-vorsel.cmd"), 0u);
    ExpectRegistered(TakeCalls(folder_));
    const std::string record = suite::ReadFile(folder_ + "\\vorsel.log");
    EXPECT_NE(record.find("\r\nresult ok\r\nexit 0, process "), std::string::npos) << record;

    // The second waits for the uninstall, then removes what the uninstaller, run in place, cannot.
    PlaceAddinFile();
    ASSERT_EQ(Script("uninstall-silently.cmd"), 0u);
    ExpectUnregistered(TakeCalls(folder_));
    EXPECT_FALSE(suite::FileExists(folder_ + "\\uninstall.exe"));
    ExpectGone();
}

TEST_P(Installers, msi_InstallRegistersAndUninstallLeavesNoRegistration)
{
    PlaceAddinFile();
    ASSERT_EQ(InstallMsi("sample.msi"), 0u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\x64\\pelk.dll"));
    EXPECT_TRUE(suite::KeyExists(kView32, suite::kMailProfile));
    ExpectRegistered(TakeCalls(folder_));
    ExpectInStep();

    // A repair (REINSTALL=ALL, in the mode of msiexec /f's default) runs the program again, and
    // nothing of the removal's or the rollback's.
    PlaceAddinFile();
    ASSERT_EQ(suite::RunAndWait("msiexec /i " + msi_ + " /qn REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    ExpectRegistered(TakeCalls(folder_));
    ExpectInStep();

    PlaceAddinFile();
    ASSERT_EQ(UninstallMsi(), 0u);
    ExpectUnregistered(TakeCalls(folder_));
    ExpectGone();
}

// An install that fails after the program registered the plug-ins (here an action of the
// product's own after it) is rolled back: its rollback actions unregister every build the
// program may have registered before the files go, so nothing stays registered for DLLs that
// are gone.
TEST_P(Installers, msi_AnInstallRolledBackAfterTheProgramLeavesNothingRegistered)
{
    const DWORD code = InstallMsi("sample-fails-later.msi", "FAIL_LATER=install");
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, kSuccessRebootRequired);
    if (code != 0)
        msi_.clear(); // nothing is installed to remove
    EXPECT_FALSE(suite::FileExists(folder_ + "\\pelk.dll")) << "the install was not rolled back";
    EXPECT_FALSE(suite::KeyExists(kView32, suite::kMailProfile)) << "the install was not rolled back";
    const std::vector<Call> calls = TakeCalls(folder_);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].action, "register");
    EXPECT_EQ(calls[1].action, "register");
    const bool left = !suite::RegisteredServer(kView32, "pelk").empty() ||
                      (suite::Is64BitWindows() && !suite::RegisteredServer(suite::kView64, "pelk").empty());
    if (left && calls.size() == 2 && suite::IsWine() && !suite::FileExists(folder_ + "\\pelk.dll"))
        GTEST_SKIP() << "Wine's msi runs the rollback actions only after it has removed the installed files, so "
                        "regsvr32 finds no DLL to unregister; Windows runs the rollback script in reverse order, "
                        "these actions before the files go (Windows Installer's documentation)";
    for (const char* plugin : {"pelk", "pelkas"}) {
        EXPECT_EQ(suite::RegisteredServer(kView32, plugin), "") << plugin << " left registered";
        if (suite::Is64BitWindows()) {
            EXPECT_EQ(suite::RegisteredServer(suite::kView64, plugin), "") << plugin << " x64 left registered";
        }
    }
}

// A later version (sample-upgrade.msi, 1.1.0.0) removes this one before it installs: the old
// product's run unregisters the 32-bit builds, the new version's run registers the builds
// Outlook needs. One product is left, the later one, and its removal leaves nothing registered.
TEST_P(Installers, msi_AMajorUpgradeLeavesThePlugInsRegistered)
{
    ASSERT_EQ(InstallMsi("sample.msi"), 0u);
    TakeCalls(folder_);

    PlaceAddinFile();
    ASSERT_EQ(InstallMsi("sample-upgrade.msi"), 0u);
    std::vector<Call> calls = TakeCalls(folder_);
    ExpectRegistered(TakeLastRun(&calls));
    size_t x64 = 0;
    for (const Call& call : calls) {
        EXPECT_EQ(call.action, "unregister") << call.plugin;
        x64 += call.bits == 64;
    }
    EXPECT_EQ(calls.size() - x64, 2u) << "the old product's removal did not run the program";
    // Windows gives the old product's removal UPGRADINGPRODUCTCODE (Windows Installer's
    // documentation), which keeps its x64 unregistration off; Wine's does not, and it runs.
    // The case below gives the removal that property as Windows does.
    if (!suite::IsWine()) {
        EXPECT_EQ(x64, 0u) << "the old product's removal unregistered the x64 builds";
    }
    ExpectInStep();
    const std::vector<std::string> products = suite::SampleProducts();
    ASSERT_EQ(products.size(), 1u) << "the old product is still installed";
    EXPECT_EQ(suite::ProductVersion(products[0]), "1.1.0.0");

    PlaceAddinFile();
    ASSERT_EQ(UninstallMsi(), 0u);
    ExpectUnregistered(TakeCalls(folder_));
    ExpectGone();
}

// The old product's removal as an upgrade runs it (UPGRADINGPRODUCTCODE set, as Windows sets
// it): the program runs as on any removal, but the x64 builds are left to the new version,
// which may already have registered them, wherever it sequences the removal.
TEST_F(InstallerTest, msi_RemovedByAnUpgradeTheX64BuildsAreLeftToTheNewVersion)
{
    if (!suite::Is64BitWindows())
        GTEST_SKIP() << "32-bit Windows has no x64 builds to leave";
    suite::SetString(suite::kView64, std::string(suite::kOfficeKey) + "\\16.0\\Outlook", "Bitness", "x64");
    ASSERT_EQ(InstallMsi("sample.msi"), 0u);
    TakeCalls(folder_);
    ASSERT_EQ(suite::RunAndWait("msiexec /x " + msi_ + " /qn UPGRADINGPRODUCTCODE={0F4C3A52-9D7B-4E16-8A2F-5B3E1C9D7A60}"), 0u);
    msi_.clear();
    const std::vector<Call> calls = TakeCalls(folder_);
    ASSERT_EQ(calls.size(), 2u) << "the x64 builds were unregistered in an upgrade";
    for (const Call& call : calls) {
        EXPECT_EQ(call.action, "unregister");
        EXPECT_EQ(call.bits, 32);
    }
    EXPECT_EQ(suite::RegisteredServer(suite::kView64, "pelk"), folder_ + "\\x64\\pelk.dll");
}

// Windows Installer ignores a version's fourth field: a rebuild that changes only that field
// installs beside the first product and shares its components. Removing the first then leaves
// the shared x64 builds, and their registration, to the one that stays; a plain removal of that
// one unregisters them.
TEST_F(InstallerTest, msi_ARebuildBesideItKeepsTheSharedX64BuildsRegistered)
{
    if (!suite::Is64BitWindows())
        GTEST_SKIP() << "32-bit Windows has no x64 builds to keep";
    suite::SetString(suite::kView64, std::string(suite::kOfficeKey) + "\\16.0\\Outlook", "Bitness", "x64");
    ASSERT_EQ(InstallMsi("sample.msi"), 0u);
    // Removed at the end whatever happens: the fixture removes only the package it installed last.
    struct Removal {
        std::string msi;
        ~Removal()
        {
            if (!msi.empty())
                suite::RunAndWait("msiexec /x " + msi + " /qn");
        }
    } first{msi_};
    ASSERT_EQ(InstallMsi("sample-fourth.msi"), 0u);
    ASSERT_EQ(suite::SampleProducts().size(), 2u) << "the rebuild did not install beside the first";
    TakeCalls(folder_);

    ASSERT_EQ(suite::RunAndWait("msiexec /x " + first.msi + " /qn"), 0u);
    first.msi.clear();
    // The program's run registers again, as the values stay with the other product: no x64
    // build is unregistered.
    for (const Call& call : TakeCalls(folder_))
        EXPECT_FALSE(call.bits == 64 && call.action == "unregister") << call.plugin << " x64 unregistered";
    EXPECT_EQ(suite::RegisteredServer(suite::kView64, "pelk"), folder_ + "\\x64\\pelk.dll");
    EXPECT_EQ(suite::RegisteredServer(suite::kView64, "pelkas"), folder_ + "\\x64\\pelkas.dll");

    ASSERT_EQ(UninstallMsi(), 0u);
    EXPECT_EQ(suite::RegisteredServer(suite::kView64, "pelk"), "") << "a plain removal left it registered";
    EXPECT_EQ(suite::RegisteredServer(suite::kView64, "pelkas"), "") << "a plain removal left it registered";
}

// A removal that fails after the files went (here an action of the product's own after
// RemoveFiles) is rolled back: the files and values come back, and the program runs again once
// they are, so that the plug-ins are registered as they were.
TEST_P(Installers, msi_ARemovalRolledBackLeavesThePlugInsRegistered)
{
    ASSERT_EQ(InstallMsi("sample-fails-later.msi"), 0u);
    ExpectRegistered(TakeCalls(folder_));

    const DWORD code = suite::RunAndWait("msiexec /x " + msi_ + " /qn FAIL_LATER=removal");
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, kSuccessRebootRequired);
    std::vector<Call> calls = TakeCalls(folder_);
    const size_t removal = suite::Is64BitWindows() ? 4 : 2;
    ASSERT_GE(calls.size(), removal) << "the removal did not unregister";
    for (size_t i = 0; i < removal; ++i)
        EXPECT_EQ(calls[i].action, "unregister") << calls[i].plugin;
    if (suite::IsWine() && !suite::KeyExists(kView32, suite::kMailProfile))
        GTEST_SKIP() << "Wine's msi does not roll a failed removal back as Windows does: the profile values and the "
                        "x64 folder stay removed, and no run of the program follows; Windows undoes the removal's "
                        "actions in reverse order, and the rollback's run comes once the files and values are back "
                        "(Windows Installer's documentation)";
    ASSERT_EQ(calls.size(), removal + 2) << "the removal's unregistrations, then the rollback's run";
    ExpectRegistered(TakeLastRun(&calls));
    EXPECT_TRUE(suite::FileExists(folder_ + "\\x64\\pelkas.dll")) << "the removal was not rolled back";
    ExpectInStep();
}

// An upgrade that fails after the new version's run is rolled back: the new version's rollback
// actions unregister its builds, then the old product's removal is undone and its program runs
// again, so that the old product is left installed and registered.
TEST_P(Installers, msi_AnUpgradeRolledBackLeavesTheOldProductRegistered)
{
    ASSERT_EQ(InstallMsi("sample.msi"), 0u);
    TakeCalls(folder_);
    const std::string old = msi_;

    const DWORD code = InstallMsi("sample-fails-later.msi", "FAIL_LATER=install");
    msi_ = old;
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, kSuccessRebootRequired);
    std::vector<Call> calls = TakeCalls(folder_);
    if (suite::IsWine() && !suite::FileExists(folder_ + "\\pelk.dll"))
        GTEST_SKIP() << "Wine's msi removes the old product outside the upgrade's transaction, so a failed upgrade "
                        "leaves neither; Windows removes it inside, as RemoveExistingProducts is sequenced, and "
                        "rolls the removal back with the upgrade (Windows Installer's documentation)";
    EXPECT_TRUE(suite::FileExists(folder_ + "\\x64\\pelkas.dll")) << "the old product was not put back";
    EXPECT_TRUE(suite::KeyExists(kView32, suite::kMailProfile)) << "the old product was not put back";
    ExpectRegistered(TakeLastRun(&calls));
    ExpectInStep();
}

INSTANTIATE_TEST_SUITE_P(Outlook, Installers, ::testing::Values(32, 64),
    [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "_bit"; });

// The samples built around a vorsel.exe that cannot be started (not an image at all), or that
// starts and ends without running to its end: neither install takes it for success, and an
// uninstall goes on and removes the files.
TEST_F(InstallerTest, nsis_AProgramThatCannotStartFailsTheInstallAndNeverHoldsUpTheUninstall)
{
    const std::string log = suite::TempPath() + suite::kSetupLog;
    DeleteFileA(log.c_str());
    const DWORD setup = suite::RunAndWait("\"" + installers_ + "\\sample-setup-unstartable.exe\" /S /D=" + folder_);
    if (setup == kConflictingAddresses)
        GTEST_SKIP() << "the NSIS setup cannot be loaded at its fixed base here (status 0xC0000018), as under "
                        "Wine 10 through qemu-user; it never ran";
    EXPECT_EQ(setup, 3u) << "the exit code a deployment tool reads";
    EXPECT_TRUE(suite::FileExists(folder_ + "\\pelk.dll")) << "the files stay, for a repair";
    EXPECT_TRUE(TakeCalls(folder_).empty()) << "a plug-in was called";
    EXPECT_NE(suite::ReadFile(log).find("vorsel.exe did not run to its end (install, error) in " + folder_ +
                                        ": the plug-ins' registration is not in step\r\n"),
              std::string::npos)
        << suite::ReadFile(log);

    ASSERT_EQ(Script("uninstall-silently.cmd"), 0u);
    TakeCalls(folder_); // on 64-bit Windows, the x64 builds' own unregistration, whose log keeps the folder
    for (const char* file : {"\\vorsel.exe", "\\uninstall.exe", "\\pelk.dll", "\\x64\\pelkas.dll"})
        EXPECT_FALSE(suite::FileExists(folder_ + file)) << folder_ + file << " is left after the uninstall";
    EXPECT_NE(suite::ReadFile(log).find("vorsel.exe did not run to its end (uninstall, error) in " + folder_),
              std::string::npos)
        << suite::ReadFile(log);
    DeleteFileA(log.c_str());
}


// uninstall-silently.cmd keeps an uninstaller that failed, so that the product can still be
// removed, and names a folder with a ! in it even where delayed expansion is on by default (here
// cmd /v:on), which would drop it. The uninstaller is the suite's child, which fails with 100.
TEST_F(InstallerTest, UninstallSilentlyKeepsAFailedUninstallerInAFolderNamedWithABang)
{
    const std::string product = folder_ + "\\Ostrand! sample";
    ASSERT_TRUE(CreateDirectoryA(product.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA((suite::SuiteFolder() + "\\child.exe").c_str(), (product + "\\uninstall.exe").c_str(), FALSE));
    const DWORD code = suite::RunAndWait("cmd /v:on /c \"\"" + installers_ + "\\uninstall-silently.cmd\" \"" + product + "\"\"");
    EXPECT_EQ(code, 100u) << "not the uninstaller's own exit code";
    EXPECT_TRUE(suite::FileExists(product + "\\uninstall.exe")) << "a failed uninstaller was deleted";
}

// Inno Setup's sample, silent: the install registers the build Outlook needs and writes the
// profile values in the 32-bit view in either install mode; Setup again with one component
// unregisters the other; a later version over it keeps what was chosen; the uninstall leaves
// nothing registered, no value, no record and no check.
TEST_P(Installers, inno_InstallChooseUpgradeAndUninstall)
{
    PlaceAddinFile();
    ASSERT_EQ(RunInno("sample-inno.exe"), 0u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\x64\\pelk.dll"));
    EXPECT_EQ(suite::DwordValue(kView32, suite::kMailProfile, "installed"), 1u);
    EXPECT_EQ(suite::DwordValue(kView32, suite::kAntiSpamProfile, "installed"), 1u);
    ExpectRegistered(TakeCalls(folder_));
    ExpectInStep();

    // Mail monitoring alone: the anti-spam value written 0, its plug-in unregistered.
    PlaceAddinFile();
    ASSERT_EQ(RunInno("sample-inno.exe", "/COMPONENTS=mail_monitoring"), 0u);
    EXPECT_EQ(suite::DwordValue(kView32, suite::kAntiSpamProfile, "installed"), 0u);
    const auto expectMailOnly = [this](const std::vector<Call>& calls) {
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].plugin, "pelk");
        EXPECT_EQ(calls[0].action, "register");
        EXPECT_EQ(calls[0].bits, outlookBits_);
        EXPECT_EQ(calls[1].plugin, "pelkas");
        EXPECT_EQ(calls[1].action, "unregister");
        EXPECT_EQ(suite::RegisteredServer(kView32, "pelkas"), "");
    };
    expectMailOnly(TakeCalls(folder_));
    ExpectInStep();

    // A later version, the same AppId: installed over it, as chosen before.
    PlaceAddinFile();
    ASSERT_EQ(RunInno("sample-inno-upgrade.exe"), 0u);
    expectMailOnly(TakeCalls(folder_));
    ExpectInStep();

    PlaceAddinFile();
    ASSERT_EQ(suite::RunAndWait("\"" + folder_ + "\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES"), 0u);
    ExpectUnregistered(TakeCalls(folder_));
    EXPECT_FALSE(suite::KeyExists(kView32, suite::kAntiSpamProfile));
    ExpectGone();
}

// A vorsel.exe that cannot be started: the silent install ends with exit code 100, which
// deployment tools read as a failure, and shows no box (one would hold Setup past its bound).
TEST_F(InstallerTest, inno_AProgramThatDoesNotRunEndsASilentInstallWith100)
{
    EXPECT_EQ(RunInno("sample-inno-unstartable.exe"), 100u);
    EXPECT_TRUE(suite::FileExists(folder_ + "\\unins000.exe")) << "the install itself is kept";
    // No run wrote a record: the check cannot tell, and never says in step.
    std::string line;
    EXPECT_EQ(CheckRecord(folder_ + "\\vorsel-check.exe", &line), 3u) << line;
}

class MsiWithoutTheProgram : public InstallerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MsiWithoutTheProgram, FailsTheInstallWhichIsRolledBack)
{
    suite::SetString(kView32, std::string(suite::kOfficeKey) + "\\16.0\\Outlook", "Bitness", "x86");
    // The action's program is cmd, which starts, and exits non-zero when vorsel.exe cannot start:
    // error 1722 on Windows, under Wine too.
    const DWORD code = InstallMsi(GetParam());
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, kSuccessRebootRequired);
    EXPECT_NE(code, kSuccessRebootInitiated);
    if (code != 0)
        msi_.clear(); // nothing is installed to remove
    EXPECT_FALSE(suite::FileExists(folder_ + "\\pelk.dll")) << "the install was not rolled back";
    EXPECT_FALSE(suite::KeyExists(kView32, suite::kMailProfile)) << "the install was not rolled back";
    EXPECT_TRUE(TakeCalls(folder_).empty()) << "a plug-in was called";
}

INSTANTIATE_TEST_SUITE_P(Program, MsiWithoutTheProgram,
    ::testing::Values("sample-unstartable.msi", "sample-ended.msi"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        return std::string(info.param) == "sample-ended.msi" ? "that_ends_early" : "that_cannot_start";
    });

// Removal never waits on the program: with vorsel.exe damaged after the install, or replaced by
// one that ends early, the uninstall completes and removes every file.
class MsiRemovalWithoutTheProgram : public InstallerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MsiRemovalWithoutTheProgram, NeverHoldsUpTheUninstall)
{
    suite::SetString(kView32, std::string(suite::kOfficeKey) + "\\16.0\\Outlook", "Bitness", "x86");
    ASSERT_EQ(InstallMsi("sample.msi"), 0u);
    TakeCalls(folder_);
    if (GetParam())
        ASSERT_TRUE(CopyFileA((suite::SuiteFolder() + "\\child.exe").c_str(), (folder_ + "\\vorsel.exe").c_str(), FALSE));
    else
        suite::WriteFile(folder_ + "\\vorsel.exe", "this is not a program\r\n");
    ASSERT_EQ(UninstallMsi(), 0u);
    // On 64-bit Windows the package's own actions still unregister the x64 builds.
    for (const Call& call : TakeCalls(folder_))
        EXPECT_TRUE(call.bits == 64 && call.action == "unregister" && suite::Is64BitWindows())
            << call.plugin << " " << call.bits << "-bit " << call.action << ": only vorsel.exe calls that one";
    EXPECT_FALSE(suite::FileExists(folder_ + "\\pelk.dll"));
    EXPECT_FALSE(suite::FileExists(folder_ + "\\vorsel.exe"));
    EXPECT_FALSE(suite::KeyExists(kView32, suite::kMailProfile));
}

INSTANTIATE_TEST_SUITE_P(Program, MsiRemovalWithoutTheProgram, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) {
        return std::string(info.param ? "that_ends_early" : "that_cannot_start");
    });

// run-vorsel.cmd judges a run only by the lines that run added to the record: an earlier run's
// "result ok" never answers for a run that wrote nothing, or could not start.
enum class Earlier {
    None,
    ResultOk,       // one earlier run, whose result was ok
    PastTheCap,     // an earlier "result ok", then the record-full line that a later run wrote:
                    // this run starts the record anew
    AtTheCap,       // an earlier "result ok" ending exactly at 1,048,576 bytes: likewise
    RoomForARun,    // an earlier "result ok" ending 32,768 bytes (a run's room) before the cap:
                    // this run appends to it
};
enum class Fault { None, RegistrationsFail, RecordHeldWithoutWriteSharing, ProgramNotAnImage, AnotherRunMeanwhile, AnotherRunsEnd };

struct ScriptCase {
    const char* name;
    Earlier earlier;
    Fault fault;
    bool trailingBackslash;
    DWORD exitCode;
    const char* outcome; // the beginning of the one line that gives the outcome
};

void PrintTo(const ScriptCase& c, std::ostream* out)
{
    *out << c.name;
}

const ScriptCase kScriptCases[] = {
    {"a_correct_run", Earlier::None, Fault::None, false, 0, "result ok"},
    {"registrations_that_fail", Earlier::ResultOk, Fault::RegistrationsFail, false, 1, "result failed: command 1 "},
    {"a_record_past_the_cap", Earlier::PastTheCap, Fault::RegistrationsFail, false, 1, "result failed: command 1 "},
    {"a_record_at_the_cap", Earlier::AtTheCap, Fault::None, false, 0, "result ok"},
    {"a_record_with_room_for_a_run", Earlier::RoomForARun, Fault::RegistrationsFail, false, 1,
     "result failed: command 1 "},
    {"a_record_held_without_write_sharing", Earlier::ResultOk, Fault::RecordHeldWithoutWriteSharing, false, 3,
     "no record of this run"},
    {"a_program_that_cannot_start", Earlier::ResultOk, Fault::ProgramNotAnImage, false, 3, "no record of this run"},
    {"the_folder_with_a_trailing_backslash", Earlier::None, Fault::None, true, 0, "result ok"},
    // A plug-in appends another run's "result ok" while this run fails: neither is taken.
    {"another_run_writing_meanwhile", Earlier::ResultOk, Fault::AnotherRunMeanwhile, false, 5,
     "another run wrote to "},
    // One that began before the script counted the record's lines ends while this run fails: its
    // "result ok" among this run's lines has no "run" line before it.
    {"another_run_ending_meanwhile", Earlier::ResultOk, Fault::AnotherRunsEnd, false, 5, "another run wrote to "},
};

// A run's lines as the program writes them, each ending in CR LF.
const char kEarlierRun[] = "run vorsel 1.0.0.3, 2026-12-01 09:00:00 local time, process 1\r\n"
                           "command \"regsvr32 /s .\\\\pelk.dll\" exit code 0 (regsvr32: done)\r\n"
                           "command \"regsvr32 /s .\\\\pelkas.dll\" exit code 0 (regsvr32: done)\r\n"
                           "result ok\r\n"
                           "exit 0, process 1\r\n";
const size_t kCap = 1048576;
const size_t kLongestLine = 512;
const size_t kRunRoom = 64 * kLongestLine; // a run's most: a record with less room left starts anew
// The line a run writes instead of the one that would pass the cap, as long as the longest line.
std::string RecordFullLine()
{
    const std::string text = "record full: it reached 1048576 bytes, and nothing more is written to it";
    return text + std::string(kLongestLine - 2 - text.size(), ' ') + "\r\n";
}

// Lines of no event, then the earlier run, `size` bytes in all.
std::string RecordEndingWithEarlierRun(size_t size)
{
    const std::string run = kEarlierRun;
    // A record begins with a run's first line: only such a file is ever started anew.
    std::string record = "run vorsel 1.0.0.3, 2026-12-01 08:00:00 local time, process 1\r\n";
    size_t gap = size - run.size() - record.size();
    while (gap > 0) {
        // Never a line too short to hold its own name and line end: the last two share what is left.
        const size_t line = gap > 1000 ? 500 : gap > 500 ? gap / 2 : gap;
        record += "filler " + std::string(line - 9, 'x') + "\r\n";
        gap -= line;
    }
    return record + run;
}

class RunVorselScript : public InstallerTest, public ::testing::WithParamInterface<ScriptCase> {
protected:
    void SetUp() override
    {
        InstallerTest::SetUp();
        if (IsSkipped())
            return;
        suite::LayDownProduct(folder_);
        if (HasFatalFailure())
            return;
        suite::SetDword(kView32, suite::kMailProfile, "installed", 1);
        suite::SetDword(kView32, suite::kAntiSpamProfile, "installed", 1);
        PlaceAddinFile();
    }
};

TEST_P(RunVorselScript, ReportsOnlyWhatThisRunRecorded)
{
    const ScriptCase& c = GetParam();
    const std::string record = folder_ + "\\vorsel.log";
    switch (c.earlier) {
    case Earlier::None:
        break;
    case Earlier::ResultOk:
        suite::WriteFile(record, kEarlierRun);
        break;
    case Earlier::PastTheCap:
        suite::WriteFile(record, RecordEndingWithEarlierRun(kCap - 100) + RecordFullLine());
        break;
    case Earlier::AtTheCap:
        suite::WriteFile(record, RecordEndingWithEarlierRun(kCap));
        break;
    case Earlier::RoomForARun:
        suite::WriteFile(record, RecordEndingWithEarlierRun(kCap - kRunRoom));
        break;
    }
    if (c.fault == Fault::RegistrationsFail || c.fault == Fault::AnotherRunMeanwhile || c.fault == Fault::AnotherRunsEnd)
        suite::WriteFile(folder_ + "\\pelk.fail", "");
    if (c.fault == Fault::AnotherRunMeanwhile)
        suite::WriteFile(folder_ + "\\pelkas.another-run", "");
    if (c.fault == Fault::AnotherRunsEnd)
        suite::WriteFile(folder_ + "\\pelkas.another-run-tail", "");
    if (c.fault == Fault::ProgramNotAnImage)
        suite::WriteFile(folder_ + "\\vorsel.exe", "this is not a program\r\n");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.fault == Fault::RecordHeldWithoutWriteSharing) {
        held = CreateFileA(record.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    }
    const std::string before = suite::ReadFile(record);

    const std::string output = folder_ + " output.txt";
    const DWORD code = suite::RunAndWait("cmd /c \"\"" + installers_ + "\\run-vorsel.cmd\" \"" + folder_ +
                                             (c.trailingBackslash ? "\\" : "") + "\"\"",
                                         output);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    const std::string printed = suite::ProgramsOwnOutput(suite::ReadFile(output));
    DeleteFileA(output.c_str());

    // The outcome is the one line that begins with one of these; cmd may say more before it (that
    // a program could not be started, say).
    std::vector<std::string> outcomes;
    size_t start = 0;
    while (start < printed.size()) {
        const size_t end = std::min(printed.find('\n', start), printed.size());
        const std::string line = printed.substr(start, end - start);
        for (const char* kind : {"result ", "no record of this run", "refused: ", "another run wrote to "})
            if (line.rfind(kind, 0) == 0)
                outcomes.push_back(line);
        start = end + 1;
    }
    ASSERT_EQ(outcomes.size(), 1u) << printed;
    EXPECT_EQ(outcomes[0].rfind(c.outcome, 0), 0u) << printed;
    EXPECT_EQ(code, c.exitCode) << printed;

    // What this run added to the record: a whole run where it could, after a line that says what
    // the record held where it started it anew, and nothing where it could not write.
    const std::string after = suite::ReadFile(record);
    if (c.earlier == Earlier::AtTheCap || c.earlier == Earlier::PastTheCap) {
        EXPECT_EQ(after.rfind("record restarted: it held " + std::to_string(before.size()) + " bytes", 0), 0u)
            << after.substr(0, 200);
        EXPECT_NE(after.find("\r\nrun vorsel "), std::string::npos);
        return;
    }
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << "the record was not appended to";
    const std::string added = after.substr(before.size());
    if (c.exitCode == 3)
        EXPECT_EQ(added, "");
    else
        EXPECT_EQ(added.rfind("run vorsel ", 0), 0u) << added;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunVorselScript, ::testing::ValuesIn(kScriptCases),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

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
