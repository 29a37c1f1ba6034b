// vorsel.exe as a black box, started as a deployment starts it: from the plug-in folder, with
// the system's own regsvr32 and test plug-ins that record every call they get.
#include "record/late_bound.h"
#include "windows_suite.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace {

using suite::kAntiSpamProfile;
using suite::kMailProfile;
using suite::kView32;
using suite::kView64;
using suite::Call;
using suite::ReadCalls;

unsigned long long Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

struct RunResult {
    DWORD exitCode = 0xDEADBEEF;
    std::string output;
    unsigned long long ended = 0;
    std::vector<Call> calls;
};

class ProgramTest : public suite::AddinTest {
protected:
    void SetUp() override
    {
        suite::AddinTest::SetUp();
        if (IsSkipped())
            return;
        folder_ = suite::MakeCaseFolder("vorsel-plugins");
        suite::LayDownProduct(folder_);
        if (HasFatalFailure())
            return;
        PlaceAddinFile();
    }

    void TearDown() override
    {
        if (!folder_.empty())
            suite::RemoveTree(folder_);
        suite::AddinTest::TearDown();
    }

    // Starts the copy in the plug-in folder with that folder as its current directory, its
    // output into a file, and waits for it.
    RunResult Run(const std::string& arguments = std::string())
    {
        RunResult result;
        const std::string outputPath = folder_ + "\\output.txt";
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(output, INVALID_HANDLE_VALUE);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        suite::Child child;
        const std::string commandLine = "\"" + folder_ + "\\vorsel.exe\"" + arguments;
        const bool started = suite::StartChild((folder_ + "\\vorsel.exe").c_str(), commandLine, true, CREATE_NO_WINDOW,
                                               folder_.c_str(), &startup, &child);
        CloseHandle(output);
        if (!started)
            return result;
        suite::WaitForChild(child, commandLine);
        result.ended = Now();
        result.exitCode = suite::EndChild(&child);
        result.output = suite::ReadFile(outputPath);
        result.calls = ReadCalls(suite::ReadFile(folder_ + "\\calls.log"));
        DeleteFileA((folder_ + "\\calls.log").c_str());
        return result;
    }

    void Marker(const char* name) { suite::WriteFile(folder_ + "\\" + name, ""); }

    std::string folder_;
};

enum class Expect { Register32, Register64, Unregister };

// What the plug-in folder must have seen for one plug-in's command.
void ExpectCall(const std::vector<Call>& calls, size_t& next, const std::string& folder, const char* plugin,
                Expect expect)
{
    const bool x64 = expect == Expect::Register64;
    if (x64 && !suite::Is64BitWindows())
        return; // a 64-bit DLL cannot be loaded on 32-bit Windows: regsvr32 fails, and the run goes on
    ASSERT_LT(next, calls.size()) << "no call reached " << plugin;
    const Call& call = calls[next++];
    const std::string action = expect == Expect::Unregister ? "unregister" : "register";
    const std::string dll = std::string(x64 ? "\\x64\\" : "\\") + plugin + ".dll";
    EXPECT_EQ(call.plugin, plugin);
    EXPECT_EQ(call.bits, x64 ? 64 : 32);
    EXPECT_EQ(call.action, action);
    EXPECT_EQ(call.dll, folder + dll);
    EXPECT_EQ(call.cwd, folder);
    // The 32-bit regsvr32 hands a 64-bit DLL to the 64-bit one with the same switches.
    const std::string tail = std::string(expect == Expect::Unregister ? " /s /u ." : " /s .") + dll;
    EXPECT_GE(call.commandLine.size(), tail.size());
    EXPECT_EQ(call.commandLine.substr(call.commandLine.size() - std::min(tail.size(), call.commandLine.size())), tail)
        << call.commandLine;
}

// What the machine holds for one plug-in after the run, in both views: the build registered, in
// its own view, or nothing. On 32-bit Windows a 64-bit build cannot be registered at all.
void ExpectRegistration(const std::string& folder, const char* plugin, Expect expect)
{
    const bool win64 = suite::Is64BitWindows();
    std::string in32;
    std::string in64;
    if (expect == Expect::Register32)
        in32 = folder + "\\" + plugin + ".dll";
    else if (expect == Expect::Register64 && win64)
        in64 = folder + "\\x64\\" + plugin + ".dll";
    EXPECT_EQ(suite::RegisteredServer(kView32, plugin), in32) << plugin << " in the 32-bit view";
    if (win64) {
        EXPECT_EQ(suite::RegisteredServer(kView64, plugin), in64) << plugin << " in the 64-bit view";
    }
}

enum class Profile { Absent, KeyOnly, Installed, NotInstalled, InstalledIn64BitViewOnly };

void WriteProfile(const char* path, Profile profile)
{
    switch (profile) {
    case Profile::Absent:
        break;
    case Profile::KeyOnly:
        suite::CreateKey(kView32, path);
        break;
    case Profile::Installed:
        suite::SetDword(kView32, path, "installed", 1);
        break;
    case Profile::NotInstalled:
        suite::SetDword(kView32, path, "installed", 0);
        break;
    case Profile::InstalledIn64BitViewOnly:
        suite::SetDword(kView64, path, "installed", 1);
        break;
    }
}

struct OfficeEntry {
    const char* version;
    const char* bitness; // nullptr: the Outlook key has no Bitness value
    REGSAM view;
    bool outlookKey = true; // false: the version key alone
};

// The Outlook probe's answer and what gave it (a view's "Bitness" or Click-to-Run's "Platform"),
// as the record names them.
enum class Outlook {
    NoBitness,
    Not64By32BitView,
    Is64By32BitView,
    Not64By64BitView,
    Is64By64BitView,
    Not64ByPlatform,
    Is64ByPlatform
};

const char kClickToRunKey[] = "SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration";

struct Machine {
    const char* name;
    std::vector<OfficeEntry> office;
    Profile mail;
    Profile antiSpam;
    Expect pelk;
    Expect pelkas;
    Outlook outlook;
    const char* platform = nullptr; // Click-to-Run's "Platform", if any, in platformView
    REGSAM platformView = kView64;
};

void PrintTo(const Machine& machine, std::ostream* out)
{
    *out << machine.name;
}

// Each machine twice: as deployed, and with the run record on (VORSEL_LOG), which must change
// nothing the machine shows and must name what the run saw and ran.
class Machines : public ProgramTest, public ::testing::WithParamInterface<std::tuple<Machine, bool>> {
protected:
    void TearDown() override
    {
        SetEnvironmentVariableA("VORSEL_LOG", nullptr);
        ProgramTest::TearDown();
    }
};

std::string Escaped(const std::string& path)
{
    std::string escaped;
    for (char c : path) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string CommandFor(const char* plugin, Expect expect)
{
    switch (expect) {
    case Expect::Register64:
        return std::string("regsvr32 /s .\\x64\\") + plugin + ".dll";
    case Expect::Register32:
        return std::string("regsvr32 /s .\\") + plugin + ".dll";
    case Expect::Unregister:
        break;
    }
    return std::string("regsvr32 /s /u .\\") + plugin + ".dll";
}

std::string MachineLine()
{
    return "machine native " + suite::NativeMachine();
}

// The record of one run: what it names, line by line.
void ExpectRecord(const std::string& text, const Machine& machine, const std::string& folder,
                  const std::string& addinFile)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without CRLF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_GE(lines.size(), 8u) << text;
    EXPECT_EQ(lines.front().rfind("run vorsel " VORSEL_VERSION ", ", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().rfind("exit 0, process ", 0), 0u) << lines.back();
    EXPECT_EQ(lines[1].rfind("process elevated ", 0), 0u) << text;
    EXPECT_EQ(lines[2], suite::Is64BitWindows() ? "process wow64 yes: a 32-bit program on 64-bit Windows"
                                                 : "process wow64 no: 32-bit Windows");
    EXPECT_EQ(lines[3], MachineLine()) << text;
    EXPECT_EQ(lines[4], "process code page " + std::to_string(GetACP()) +
                            ": the ANSI code page, in which the bytes of quoted text are");
    const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const auto hasPrefix = [&lines](const std::string& prefix) {
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("directory \"" + Escaped(folder) + "\"")) << text;
    // Nothing else runs here: the run has its turn at once, and names its process at both ends.
    EXPECT_TRUE(has("lock held")) << text;
    EXPECT_EQ(lines.front().substr(lines.front().rfind(", process ")), lines.back().substr(6)) << text;
    EXPECT_TRUE(has("program \"" + Escaped(folder + "\\vorsel.exe") + "\"")) << text;
    bool officeSeen = false;
    for (const OfficeEntry& entry : machine.office)
        officeSeen = officeSeen || entry.view == kView32 || !suite::Is64BitWindows();
    EXPECT_EQ(hasPrefix("office newest \""), officeSeen) << text;
    // Past the program's own view only when that had no Bitness, and then only on 64-bit Windows;
    // Click-to-Run's Platform only when the 64-bit view had none either.
    const bool by32 = machine.outlook == Outlook::Not64By32BitView || machine.outlook == Outlook::Is64By32BitView;
    const bool by64 = machine.outlook == Outlook::Not64By64BitView || machine.outlook == Outlook::Is64By64BitView;
    const bool byPlatform = machine.outlook == Outlook::Not64ByPlatform || machine.outlook == Outlook::Is64ByPlatform;
    const bool beyond = !by32;
    const bool reads64 = beyond && suite::Is64BitWindows();
    const bool readsPlatform = reads64 && !by64;
    EXPECT_EQ(hasPrefix("windows 64-bit "), beyond) << text;
    if (beyond) {
        EXPECT_TRUE(has(reads64 ? "windows 64-bit yes: the 32-bit view has no Bitness, the 64-bit view is read"
                                : "windows 64-bit no: one registry view"))
            << text;
    }
    EXPECT_EQ(hasPrefix("64-bit view: office key "), reads64) << text;
    EXPECT_EQ(hasPrefix("64-bit view: click-to-run key \"" + Escaped(kClickToRunKey) + "\" "), readsPlatform) << text;
    const bool platformSeen = readsPlatform && machine.platform != nullptr && machine.platformView == kView64;
    EXPECT_EQ(hasPrefix("64-bit view: click-to-run Platform "), platformSeen) << text;
    if (platformSeen) {
        const std::string platform = machine.platform;
        EXPECT_TRUE(has("64-bit view: click-to-run Platform type 1 size " + std::to_string(platform.size() + 1) +
                        " data \"" + platform + "\\x00\""))
            << text;
    }
    const bool x64 = machine.outlook == Outlook::Is64By32BitView || machine.outlook == Outlook::Is64By64BitView ||
                     machine.outlook == Outlook::Is64ByPlatform;
    const char* answered = by32            ? ", answered by the 32-bit view"
                           : by64          ? ", answered by the 64-bit view"
                           : byPlatform    ? ", answered by Click-to-Run's Platform"
                           : readsPlatform ? ", no Bitness or Platform read"
                                           : ", no Bitness read";
    EXPECT_TRUE(has(std::string("outlook 64-bit ") + (x64 ? "yes" : "no") + answered)) << text;
    EXPECT_TRUE(hasPrefix("component \"Mail_Monitoring\" key")) << text;
    EXPECT_TRUE(hasPrefix("component \"Anti_Spam\" key")) << text;
    // On 32-bit Windows a 64-bit build's registration fails in regsvr32: any exit code.
    EXPECT_TRUE(hasPrefix("command \"" + Escaped(CommandFor("pelk", machine.pelk)) + "\" exit code ")) << text;
    EXPECT_TRUE(hasPrefix("command \"" + Escaped(CommandFor("pelkas", machine.pelkas)) + "\" exit code ")) << text;
    EXPECT_TRUE(has("addin-file \"" + Escaped(addinFile) + "\" deleted")) << text;
    if (machine.mail == Profile::Installed) {
        EXPECT_TRUE(has("component \"Mail_Monitoring\" key opened, installed type 4 size 4 data "
                        "\"\\x01\\x00\\x00\\x00\"; installed yes"))
            << text;
    }
    // A 64-bit build cannot be loaded on 32-bit Windows: regsvr32 fails, and the record says so.
    const bool x64Fails = !suite::Is64BitWindows() &&
                          (machine.pelk == Expect::Register64 || machine.pelkas == Expect::Register64);
    if (x64Fails) {
        EXPECT_TRUE(hasPrefix("result failed: command ")) << text;
    } else {
        EXPECT_TRUE(has("result ok")) << text;
    }
}

TEST_P(Machines, RunsTheMatchingCommandsAndRemovesTheAddinFile)
{
    const Machine& machine = std::get<0>(GetParam());
    const bool logged = std::get<1>(GetParam());
    bool usesViews = machine.mail == Profile::InstalledIn64BitViewOnly ||
                     (machine.platform != nullptr && machine.platformView == kView64);
    for (const OfficeEntry& entry : machine.office)
        usesViews = usesViews || entry.view == kView64;
    if (usesViews && !suite::Is64BitWindows())
        GTEST_SKIP() << "32-bit Windows has one registry view";

    for (const OfficeEntry& entry : machine.office) {
        const std::string version = std::string(suite::kOfficeKey) + "\\" + entry.version;
        if (!entry.outlookKey)
            suite::CreateKey(entry.view, version);
        else if (entry.bitness != nullptr)
            suite::SetString(entry.view, version + "\\Outlook", "Bitness", entry.bitness);
        else
            suite::CreateKey(entry.view, version + "\\Outlook");
    }
    if (machine.platform != nullptr)
        suite::SetString(machine.platformView, kClickToRunKey, "Platform", machine.platform);
    WriteProfile(kMailProfile, machine.mail);
    WriteProfile(kAntiSpamProfile, machine.antiSpam);
    // The program inherits the suite's environment.
    const std::string log = folder_ + "\\run.log";
    if (logged) {
        ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_LOG", log.c_str()));
    }

    const RunResult run = Run();
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(suite::ProgramsOwnOutput(run.output), "") << run.output;
    size_t next = 0;
    ExpectCall(run.calls, next, folder_, "pelk", machine.pelk);
    ExpectCall(run.calls, next, folder_, "pelkas", machine.pelkas);
    EXPECT_EQ(next, run.calls.size()) << "more calls than commands";
    EXPECT_FALSE(suite::FileExists(AddinFile())) << "the add-in file is still there";
    ExpectRegistration(folder_, "pelk", machine.pelk);
    ExpectRegistration(folder_, "pelkas", machine.pelkas);
    if (logged) {
        ExpectRecord(suite::ReadFile(log), machine, folder_, AddinFile());
    } else {
        EXPECT_FALSE(suite::FileExists(log));
    }
}

const REGSAM v32 = kView32;
const REGSAM v64 = kView64;

const Outlook none = Outlook::NoBitness;
const Outlook x86By32 = Outlook::Not64By32BitView;
const Outlook x64By32 = Outlook::Is64By32BitView;
const Outlook x86By64 = Outlook::Not64By64BitView;
const Outlook x64By64 = Outlook::Is64By64BitView;
const Outlook x86ByPlatform = Outlook::Not64ByPlatform;
const Outlook x64ByPlatform = Outlook::Is64ByPlatform;
const std::string kName32 = "15.0" + std::string(28, 'x');

const Machine kMachines[] = {
        Machine{"bare_machine", {}, Profile::Absent, Profile::Absent, Expect::Unregister, Expect::Unregister, none},
        Machine{"both_installed_outlook_64", {{"16.0", "x64", v32}}, Profile::Installed, Profile::Installed,
                Expect::Register64, Expect::Register64, x64By32},
        Machine{"both_installed_outlook_32", {{"16.0", "x86", v32}}, Profile::Installed, Profile::Installed,
                Expect::Register32, Expect::Register32, x86By32},
        Machine{"both_installed_no_office", {}, Profile::Installed, Profile::Installed, Expect::Register32,
                Expect::Register32, none},
        Machine{"mail_only_outlook_64", {{"16.0", "x64", v32}}, Profile::Installed, Profile::Absent,
                Expect::Register64, Expect::Unregister, x64By32},
        Machine{"anti_spam_only_outlook_32", {{"15.0", "x86", v32}}, Profile::NotInstalled, Profile::Installed,
                Expect::Unregister, Expect::Register32, x86By32},
        Machine{"neither_installed_outlook_64", {{"16.0", "x64", v32}}, Profile::NotInstalled,
                Profile::NotInstalled, Expect::Unregister, Expect::Unregister, x64By32},
        Machine{"profile_keys_without_values", {{"16.0", "x64", v32}}, Profile::KeyOnly, Profile::KeyOnly,
                Expect::Unregister, Expect::Unregister, x64By32},
        Machine{"newest_of_three_is_64", {{"12.0", "x86", v32}, {"14.0", "x64", v32}, {"11.0", "x86", v32}},
                Profile::Installed, Profile::Installed, Expect::Register64, Expect::Register64, x64By32},
        Machine{"newest_of_two_is_32", {{"14.0", "x64", v32}, {"15.0", "x86", v32}}, Profile::Installed,
                Profile::Installed, Expect::Register32, Expect::Register32, x86By32},
        Machine{"newest_has_no_bitness", {{"14.0", "x64", v32}, {"16.0", nullptr, v32}}, Profile::Installed,
                Profile::Installed, Expect::Register32, Expect::Register32, none},
        Machine{"bitness_upper_case", {{"16.0", "X64", v32}}, Profile::Installed, Profile::Installed,
                Expect::Register32, Expect::Register32, x86By32},
        Machine{"bitness_with_blank", {{"16.0", "x64 ", v32}}, Profile::Installed, Profile::Installed,
                Expect::Register32, Expect::Register32, x86By32},
        Machine{"minor_version_decides", {{"14.0", "x86", v32}, {"14.5", "x64", v32}}, Profile::Installed,
                Profile::Absent, Expect::Register64, Expect::Unregister, x64By32},
        Machine{"bare_major_version", {{"15", "x64", v32}, {"14.0", "x86", v32}}, Profile::Installed,
                Profile::Installed, Expect::Register64, Expect::Register64, x64By32},
        // A 64-bit Office writes its keys in the 64-bit view alone.
        Machine{"office_in_64_bit_view_only", {{"16.0", "x64", v64}}, Profile::Installed, Profile::Installed,
                Expect::Register64, Expect::Register64, x64By64},
        Machine{"profiles_in_64_bit_view_only", {{"16.0", "x64", v32}}, Profile::InstalledIn64BitViewOnly,
                Profile::InstalledIn64BitViewOnly, Expect::Unregister, Expect::Unregister, x64By32},
        Machine{"views_disagree_32_bit_view_wins", {{"16.0", "x86", v32}, {"16.0", "x64", v64}},
                Profile::Installed, Profile::Installed, Expect::Register32, Expect::Register32, x86By32},
        Machine{"version_without_outlook_in_32_bit_view", {{"16.0", nullptr, v32, false}, {"16.0", "x64", v64}},
                Profile::Installed, Profile::Installed, Expect::Register64, Expect::Register64, x64By64},
        Machine{"x86_in_64_bit_view", {{"16.0", "x86", v64}}, Profile::Installed, Profile::Absent,
                Expect::Register32, Expect::Unregister, x86By64},
        Machine{"no_bitness_in_64_bit_view", {{"16.0", nullptr, v64}}, Profile::Installed, Profile::Installed,
                Expect::Register32, Expect::Register32, none},
        // Name order: 12.0, then the 32-character name, which ends the scan before 16.0.
        Machine{"long_name_ends_the_64_bit_view_scan",
                {{"12.0", "x64", v64}, {kName32.c_str(), nullptr, v64, false}, {"16.0", "x86", v64}},
                Profile::Installed, Profile::Absent, Expect::Register64, Expect::Unregister, x64By64},
        // Click-to-Run may keep no Bitness where other programs look; its Platform names the
        // bitness of all its Office, and answers only when neither view has a Bitness.
        Machine{"click_to_run_x64_without_bitness", {{"16.0", nullptr, v32}, {"16.0", nullptr, v64}},
                Profile::Installed, Profile::Installed, Expect::Register64, Expect::Register64, x64ByPlatform, "x64"},
        Machine{"click_to_run_x86_without_bitness", {{"16.0", nullptr, v32}, {"16.0", nullptr, v64}},
                Profile::Installed, Profile::Installed, Expect::Register32, Expect::Register32, x86ByPlatform, "x86"},
        Machine{"click_to_run_key_alone", {}, Profile::Installed, Profile::Absent, Expect::Register64,
                Expect::Unregister, x64ByPlatform, "x64"},
        Machine{"bitness_in_32_bit_view_stands_over_platform", {{"16.0", "x86", v32}}, Profile::Installed,
                Profile::Installed, Expect::Register32, Expect::Register32, x86By32, "x64"},
        Machine{"bitness_in_64_bit_view_stands_over_platform", {{"16.0", "x86", v64}}, Profile::Installed,
                Profile::Installed, Expect::Register32, Expect::Register32, x86By64, "x64"},
        Machine{"platform_upper_case", {{"16.0", nullptr, v64}}, Profile::Installed, Profile::Installed,
                Expect::Register32, Expect::Register32, x86ByPlatform, "X64"},
        Machine{"platform_with_blank", {{"16.0", nullptr, v64}}, Profile::Installed, Profile::Installed,
                Expect::Register32, Expect::Register32, x86ByPlatform, "x64 "},
        // On 32-bit Windows the one view, where nothing more is read; on 64-bit Windows the 32-bit
        // view, where Platform is not looked for.
        Machine{"platform_x64_where_32_bit_programs_look", {{"16.0", nullptr, v32}}, Profile::Installed,
                Profile::Installed, Expect::Register32, Expect::Register32, none, "x64", v32},
};

INSTANTIATE_TEST_SUITE_P(WholeProgram, Machines, ::testing::Combine(::testing::ValuesIn(kMachines), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Machine, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_logged" : "");
    });

class Program : public ProgramTest {
protected:
    void MailAndAntiSpamInstalled()
    {
        suite::SetDword(kView32, kMailProfile, "installed", 1);
        suite::SetDword(kView32, kAntiSpamProfile, "installed", 1);
    }
};

TEST_F(Program, EachChildEndsBeforeTheNextStartsAndBeforeTheProgramExits)
{
    MailAndAntiSpamInstalled();
    Marker("pelk.slow");
    Marker("pelkas.slow");
    const RunResult run = Run();
    ASSERT_EQ(run.calls.size(), 2u);
    EXPECT_GE(run.calls[0].end - run.calls[0].start, 9000000ull) << "the slow plug-in took its second";
    EXPECT_LE(run.calls[0].end, run.calls[1].start) << "the second command started before the first ended";
    EXPECT_LE(run.calls[1].end, run.ended) << "the program exited before its last child ended";
}

TEST_F(Program, AFailingOrMissingPluginDoesNotStopTheNextStep)
{
    MailAndAntiSpamInstalled();
    Marker("pelk.fail");
    RunResult run = Run();
    ASSERT_EQ(run.calls.size(), 2u);
    EXPECT_EQ(run.calls[1].plugin, "pelkas");
    EXPECT_EQ(run.exitCode, 0u);

    ASSERT_TRUE(DeleteFileA((folder_ + "\\pelk.dll").c_str()));
    PlaceAddinFile();
    run = Run();
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0].plugin, "pelkas");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(suite::FileExists(AddinFile()));
}

TEST_F(Program, ArgumentsAreIgnored)
{
    suite::SetString(kView32, std::string(suite::kOfficeKey) + "\\16.0\\Outlook", "Bitness", "x86");
    suite::SetDword(kView32, kMailProfile, "installed", 1);
    const RunResult plain = Run();
    PlaceAddinFile();
    const RunResult given = Run(" /? /u /s --help x64 .\\pelkas.dll");
    EXPECT_EQ(given.exitCode, 0u);
    EXPECT_EQ(suite::ProgramsOwnOutput(given.output), "") << given.output;
    EXPECT_FALSE(suite::FileExists(AddinFile()));
    ASSERT_EQ(plain.calls.size(), 2u);
    ASSERT_EQ(given.calls.size(), plain.calls.size());
    for (size_t i = 0; i < plain.calls.size(); ++i) {
        EXPECT_EQ(given.calls[i].action, plain.calls[i].action);
        EXPECT_EQ(given.calls[i].dll, plain.calls[i].dll);
        EXPECT_EQ(given.calls[i].commandLine, plain.calls[i].commandLine);
    }
}

TEST_F(Program, AnAbsentAddinFileOrFolderIsNoFault)
{
    ASSERT_TRUE(DeleteFileA(AddinFile().c_str()));
    RunResult run = Run();
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.calls.size(), 2u);

    if (addinsExisted_)
        return; // not ours to remove
    ASSERT_TRUE(RemoveDirectoryA(addins_.c_str()));
    run = Run();
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.calls.size(), 2u);
    EXPECT_FALSE(suite::FileExists(addins_)) << "the program made the folder";
}

TEST_F(Program, AnAddinFileThatCannotBeDeletedIsLeftAndTheRunEndsNormally)
{
    // Held open without delete sharing, as a running Outlook would hold it.
    HANDLE held = CreateFileA(AddinFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const RunResult run = Run();
    CloseHandle(held);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(suite::ProgramsOwnOutput(run.output), "") << run.output;
    EXPECT_EQ(run.calls.size(), 2u);
    EXPECT_TRUE(suite::FileExists(AddinFile()));
}

// The record goes only to a plain file: a folder, a device or a path through a junction is
// refused, nothing is made or written, and the run goes on as without the record.
TEST_F(Program, TheRecordRefusesAFolderADeviceAndAJunction)
{
    MailAndAntiSpamInstalled();
    const std::string windowsFile = suite::WindowsDirectory() + "\\vorsel-record.log";
    std::string junction = folder_ + "\\junction";
    std::string why;
    const bool haveJunction = suite::MakeJunction(&junction, suite::WindowsDirectory(), &why);
    std::vector<std::string> refused = {folder_ + "\\x64", folder_ + "\\NUL", folder_ + "\\con.log"};
    if (haveJunction)
        refused.push_back(junction + "\\vorsel-record.log");
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        PlaceAddinFile();
        ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_LOG", path.c_str()));
        const RunResult run = Run();
        SetEnvironmentVariableA("VORSEL_LOG", nullptr);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.calls.size(), 2u);
        EXPECT_FALSE(suite::FileExists(AddinFile()));
        EXPECT_FALSE(suite::FileExists(windowsFile)) << "written through the junction";
        // Listed, not asked for by name: asked for, a device name is always there.
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((folder_ + "\\*").c_str(), &entry);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        do {
            EXPECT_NE(_stricmp(entry.cFileName, "con.log"), 0);
            EXPECT_NE(_stricmp(entry.cFileName, "NUL"), 0);
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    if (haveJunction && junction.compare(0, folder_.size(), folder_) == 0)
        RemoveDirectoryA(junction.c_str());
    if (!haveJunction)
        GTEST_SKIP() << "the folder and device cases passed; " << why;
}

// A process that holds a folder on the way open for deletion may be about to replace it: the
// record is refused there until it lets go.
TEST_F(Program, TheRecordRefusesAFolderHeldOpenForDeletion)
{
    MailAndAntiSpamInstalled();
    const std::string logs = folder_ + "\\logs";
    const std::string log = logs + "\\run.log";
    ASSERT_TRUE(CreateDirectoryA(logs.c_str(), nullptr));
    HANDLE held = CreateFileA(logs.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_LOG", log.c_str()));
    RunResult run = Run();
    CloseHandle(held);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.calls.size(), 2u);
    EXPECT_FALSE(suite::FileExists(log)) << "a record in a folder that was about to go";

    PlaceAddinFile();
    run = Run();
    SetEnvironmentVariableA("VORSEL_LOG", nullptr);
    EXPECT_EQ(run.calls.size(), 2u);
    EXPECT_NE(suite::ReadFile(log).find("\r\nresult ok\r\nexit 0, process "), std::string::npos) << "no record once let go";
}

TEST_F(Program, TheRecordIsAppendedWhileAnotherProcessHoldsItOpenForWriting)
{
    const std::string log = folder_ + "\\run.log";
    HANDLE held = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(held, "held\r\n", 6, &written, nullptr));
    ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_LOG", log.c_str()));
    const RunResult run = Run();
    SetEnvironmentVariableA("VORSEL_LOG", nullptr);
    CloseHandle(held);

    EXPECT_EQ(run.exitCode, 0u);
    const std::string text = suite::ReadFile(log);
    EXPECT_EQ(text.rfind("held\r\nrun vorsel ", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nresult ok\r\nexit 0, process "), std::string::npos) << text;
}

// A record the run made is held as an existing one is: a reader that shares reading and writing
// but not deletion (a plug-in the run registers, here) opens it while the run writes.
TEST_F(Program, AMadeRecordOpensToReadersThatDoNotShareDeletion)
{
    MailAndAntiSpamInstalled();
    const std::string log = folder_ + "\\made.log";
    suite::WriteFile(folder_ + "\\pelk.record", "");
    ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_LOG", log.c_str()));
    const RunResult run = Run();
    SetEnvironmentVariableA("VORSEL_LOG", nullptr);

    EXPECT_EQ(run.calls.size(), 2u);
    EXPECT_EQ(suite::ReadFile(folder_ + "\\pelk.record-open"), "ok");
    EXPECT_NE(suite::ReadFile(log).find("\r\nresult ok\r\nexit 0, process "), std::string::npos);
}

// The record is the file the variable names, in UTF-16, in every ANSI code page: in Japanese
// (932) and Chinese (936) ones, where the second byte of many characters is "\" (\u8868, \u30BD
// in \u30BD\u30D5\u30C8, \u4E57) or "|" (\u30DD), none of them separates a folder; a letter a
// Western code page lacks is written as it is, never to its look-alike ("Log.log" for
// "\u0141og.log"). Each is written exactly where named, and nothing else is made.
TEST_F(Program, TheRecordIsTheFileNamedInEveryCodePage)
{
    MailAndAntiSpamInstalled();
    const std::wstring folder = suite::Wide(folder_);
    const struct {
        const wchar_t* folder;
        const wchar_t* name;
    } named[] = {
        {L"soft", L"\u8868.log"},
        {L"soft", L"\u30BD\u30D5\u30C8.log"},
        {L"r", L"\u4E57.log"},
        {L"soft", L"\u65E5\u672C.log"},
        {L"\u30BD\u30D5\u30C8", L"v.log"},
        {L"soft", L"\u30DD.log"},
        {L"soft", L"\u0141og.log"},
    };
    for (const auto& n : named) {
        const std::wstring where = folder + L"\\" + n.folder;
        CreateDirectoryW(where.c_str(), nullptr);
        // Where a byte-wise walk or a look-alike would send it.
        suite::WriteFile(folder_ + "\\soft\\.log", "another file's data\r\n");
        suite::WriteFile(folder_ + "\\soft\\Log.log", "another file's data\r\n");
        const std::vector<std::wstring> before = suite::FilesBelow(folder);
        const std::wstring log = where + L"\\" + n.name;
        SCOPED_TRACE(::testing::PrintToString(log));
        ASSERT_TRUE(SetEnvironmentVariableW(L"VORSEL_LOG", log.c_str()));
        PlaceAddinFile();
        const RunResult run = Run();
        SetEnvironmentVariableW(L"VORSEL_LOG", nullptr);

        EXPECT_EQ(run.calls.size(), 2u);
        EXPECT_NE(suite::ReadFile(log).find("\r\nresult ok\r\nexit 0, process "), std::string::npos) << "no record where named";
        EXPECT_EQ(suite::ReadFile(folder_ + "\\soft\\.log"), "another file's data\r\n");
        EXPECT_EQ(suite::ReadFile(folder_ + "\\soft\\Log.log"), "another file's data\r\n");
        std::vector<std::wstring> made;
        for (const std::wstring& file : suite::FilesBelow(folder))
            if (std::find(before.begin(), before.end(), file) == before.end() && file != L"output.txt")
                made.push_back(file);
        ASSERT_EQ(made.size(), 1u) << "made elsewhere too, or nowhere";
        EXPECT_EQ(made[0], std::wstring(n.folder) + L"\\" + n.name) << "made elsewhere";
        DeleteFileW(log.c_str());
    }
}

// The program in a folder named in letters the ANSI code page lacks (Polish and Japanese in a
// Western one, Polish in a Japanese one): its record names it and its folder exactly, in UTF-8,
// marked so, where a narrow call would give look-alikes or question marks.
TEST_F(Program, TheRecordNamesTheProgramAndItsFolderExactly)
{
    MailAndAntiSpamInstalled();
    const std::wstring product = suite::Wide(folder_) + L"\\\u0141\u00F3d\u017A \u30BD\u30D5\u30C8";
    ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((product + L"\\x64").c_str(), nullptr));
    for (const wchar_t* file : {L"vorsel.exe", L"pelk.dll", L"pelkas.dll", L"x64\\pelk.dll", L"x64\\pelkas.dll"})
        ASSERT_TRUE(CopyFileW((suite::Wide(folder_) + L"\\" + file).c_str(), (product + L"\\" + file).c_str(), FALSE));
    const std::wstring log = suite::Wide(folder_) + L"\\named.log";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VORSEL_LOG", log.c_str()));
    suite::Child child;
    const std::wstring program = product + L"\\vorsel.exe";
    const bool started = suite::StartChildW(program, L"\"" + program + L"\"", CREATE_NO_WINDOW, product, &child);
    SetEnvironmentVariableW(L"VORSEL_LOG", nullptr);
    ASSERT_TRUE(started);
    suite::WaitForChild(child, "vorsel.exe in a folder the code page cannot name");
    EXPECT_EQ(suite::EndChild(&child), 0u);

    // The quoted bytes, unescaped, are the folder's name in UTF-8.
    const std::string utf8 = "\\\xc5\x81\xc3\xb3" "d\xc5\xba \xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88";
    std::string escaped;
    for (const unsigned char c : folder_ + utf8) { // the case root is ASCII
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        escaped += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : hex;
    }
    const std::string record = suite::ReadFile(log);
    EXPECT_NE(record.find("\r\nprogram (UTF-8) \"" + escaped + "\\\\vorsel.exe\"\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\r\ndirectory (UTF-8) \"" + escaped + "\"\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\r\nresult ok\r\n"), std::string::npos) << record;
    suite::RemoveTree(product);
    DeleteFileW(log.c_str());
}

// A folder whose name is too long for a record line: the line is cut between whole characters
// and keeps its mark.
TEST_F(Program, AFolderTooLongForItsLineIsCutBetweenCharactersAndStaysMarked)
{
    MailAndAntiSpamInstalled();
    const std::wstring product = suite::Wide(folder_) + L"\\" + std::wstring(70, L'\u00E9');
    ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
    const std::wstring log = suite::Wide(folder_) + L"\\named.log";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VORSEL_LOG", log.c_str()));
    suite::Child child;
    const std::wstring program = suite::Wide(folder_) + L"\\vorsel.exe";
    const bool started = suite::StartChildW(program, L"\"" + program + L"\"", CREATE_NO_WINDOW, product, &child);
    SetEnvironmentVariableW(L"VORSEL_LOG", nullptr);
    ASSERT_TRUE(started);
    suite::WaitForChild(child, "vorsel.exe in a folder too long for its line");
    EXPECT_EQ(suite::EndChild(&child), 0u);

    const std::string record = suite::ReadFile(log);
    const size_t start = record.find("\r\ndirectory ");
    ASSERT_NE(start, std::string::npos) << record;
    const std::string line = record.substr(start + 2, record.find("\r\n", start + 2) - start - 2);
    EXPECT_EQ(line.rfind("directory (UTF-8) \"", 0), 0u) << line;
    const std::string end = "\\xc3\\xa9 [cut]";
    ASSERT_GE(line.size(), end.size());
    EXPECT_EQ(line.compare(line.size() - end.size(), end.size(), end), 0) << line;
    EXPECT_LE(line.size(), 510u) << line;
    suite::RemoveTree(product);
    DeleteFileW(log.c_str());
}

// A record named by a path longer than MAX_PATH (the program's manifest declares no long paths)
// is written where named: the program walks it in the extended form. Made, read and removed
// here in that form too.
TEST_F(Program, TheRecordIsWrittenAtAPathLongerThanMaxPath)
{
    MailAndAntiSpamInstalled();
    const std::wstring extended = L"\\\\?\\";
    const std::wstring top = suite::Wide(folder_) + L"\\" + std::wstring(100, L'd');
    std::wstring folder = top;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(CreateDirectoryW((extended + folder).c_str(), nullptr)) << GetLastError();
        folder += L"\\" + std::wstring(100, L'd');
    }
    folder = folder.substr(0, folder.rfind(L'\\'));
    const std::wstring log = folder + L"\\vorsel.log";
    ASSERT_GT(log.size(), 260u);
    // The program takes a record only where Windows names the file as asked, which Windows does
    // at any length (GetFinalPathNameByHandleW's documentation); Wine's names none past MAX_PATH.
    const auto finalName = LateBound<decltype(&GetFinalPathNameByHandleW)>("kernel32.dll", "GetFinalPathNameByHandleW");
    HANDLE held = CreateFileW((extended + folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    WCHAR named[1100];
    const DWORD length = finalName != nullptr ? finalName(held, named, 1100, FILE_NAME_OPENED) : 0;
    CloseHandle(held);
    if (length == 0 && suite::IsWine()) {
        suite::RemoveTree(extended + top);
        GTEST_SKIP() << "Wine's GetFinalPathNameByHandleW names no folder past MAX_PATH (error " << GetLastError()
                     << "); Windows's names any (its documentation), and the program takes the record there";
    }
    ASSERT_TRUE(SetEnvironmentVariableW(L"VORSEL_LOG", log.c_str()));
    const RunResult run = Run();
    SetEnvironmentVariableW(L"VORSEL_LOG", nullptr);

    EXPECT_EQ(run.calls.size(), 2u);
    EXPECT_NE(suite::ReadFile(extended + log).find("\r\nresult ok\r\nexit 0, process "), std::string::npos)
        << "no record at a path of " << log.size() << " characters";
    suite::RemoveTree(extended + top);
}

// Named below the system folder, the record is written there, on 64-bit Windows too, where this
// 32-bit program's name for System32 would lead to SysWOW64; and nothing goes to SysWOW64.
TEST_F(Program, TheRecordGoesToTheSystemFolderItNames)
{
    MailAndAntiSpamInstalled();
    const std::string name = "\\vorsel-suite-wow.log";
    const std::string system = suite::WindowsDirectory() + "\\System32" + name;
    const std::string wow64 = suite::WindowsDirectory() + "\\SysWOW64" + name;
    ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_LOG", system.c_str()));
    const RunResult run = Run();
    SetEnvironmentVariableA("VORSEL_LOG", nullptr);
    EXPECT_EQ(run.calls.size(), 2u);

    // This suite is a 32-bit program too: it looks with the redirection off.
    PVOID redirection = nullptr;
    const bool off = suite::Is64BitWindows() && Wow64DisableWow64FsRedirection(&redirection) != FALSE;
    ASSERT_EQ(off, suite::Is64BitWindows());
    const std::string record = suite::ReadFile(system);
    const bool redirected = suite::FileExists(wow64) && suite::Is64BitWindows();
    DeleteFileA(system.c_str());
    if (suite::Is64BitWindows())
        DeleteFileA(wow64.c_str());
    if (off)
        Wow64RevertWow64FsRedirection(redirection);
    EXPECT_NE(record.find("\r\nresult ok\r\nexit 0, process "), std::string::npos) << "no record in " << system;
    EXPECT_FALSE(redirected) << "a record in " << wow64;
}

TEST_F(Program, TwoRunsInARowStartTheSameCommands)
{
    MailAndAntiSpamInstalled();
    const RunResult first = Run();
    const RunResult second = Run();
    ASSERT_EQ(first.calls.size(), 2u);
    ASSERT_EQ(second.calls.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(second.calls[i].commandLine, first.calls[i].commandLine);
}

} // namespace
