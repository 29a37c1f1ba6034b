// The suite's own start, for a run on a machine of its own (run-suite.cmd passes these):
//   --vorsel-summary=FILE   a text summary: the judged file, the machine, the counts, the
//                           failed cases and anything the suite could not remove
//   --vorsel-throwaway      the machine is disposable: Office's and the product's keys are
//                           cleared whatever they hold
// and GoogleTest's own flags. It refuses to start without administrative rights, and a filter
// that selects no case is a failed run.
#include "record/late_bound.h"
#include "windows_suite.h"

#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Sha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[32];
    DWORD size = sizeof digest;
    std::string hex;
    if (in.good() || in.eof()) {
        if (CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
            CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
            CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            for (DWORD i = 0; i < size; ++i) {
                char byte[3];
                std::snprintf(byte, sizeof byte, "%02x", digest[i]);
                hex += byte;
            }
        }
    }
    if (hash != 0)
        CryptDestroyHash(hash);
    if (provider != 0)
        CryptReleaseContext(provider, 0);
    return hex.empty() ? "unknown (no SHA-256 here)" : hex;
}

// 1 elevated, 0 not, -1 unknown (before Windows Vista there is no elevation to ask for).
int Elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return -1;
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const BOOL known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned);
    CloseHandle(token);
    return known ? (elevation.TokenIsElevated != 0 ? 1 : 0) : -1;
}

std::string RegistryText(const char* name)
{
    HKEY key = nullptr;
    char text[256] = "";
    DWORD size = sizeof text - 1;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        DWORD type = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            text[0] = '\0';
        RegCloseKey(key);
    }
    return text;
}

// GetVersionEx answers as the manifest allows; RtlGetVersion says what runs.
std::string WindowsVersion()
{
    struct VersionInfo {
        ULONG size;
        ULONG major;
        ULONG minor;
        ULONG build;
        ULONG platform;
        WCHAR servicePack[128];
    } info{};
    info.size = sizeof info;
    const auto call = LateBound<LONG(WINAPI*)(VersionInfo*)>("ntdll.dll", "RtlGetVersion");
    std::ostringstream text;
    const bool known = call != nullptr && call(&info) == 0;
    std::string product = RegistryText("ProductName");
    // Windows 11 keeps "Windows 10" as its product name; its builds start at 22000.
    if (known && info.major == 10 && info.build >= 22000 && product.compare(0, 11, "Windows 10 ") == 0)
        product.replace(0, 10, "Windows 11");
    const std::string display = RegistryText("DisplayVersion");
    text << (product.empty() ? "Windows" : product);
    if (!display.empty())
        text << " " << display;
    if (known)
        text << ", version " << info.major << "." << info.minor << " build " << info.build;
    return text.str();
}

// Windows's own verdict on the file's Authenticode signature, with its policy and its trusted
// roots: the build host could only check the signature against the certificate it was given.
std::string WindowsTrust(const std::string& path)
{
    std::wstring wide(path.size() + 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    switch (static_cast<unsigned long>(status)) {
    case 0:
        return "trusted";
    case 0x800B0100: // TRUST_E_NOSIGNATURE
    case 0x800B0003: // TRUST_E_SUBJECT_FORM_UNKNOWN
        return std::string("not signed (") + code + ")";
    case 0x800B0109: // CERT_E_UNTRUSTEDROOT
        return std::string("untrusted (") + code + ": its root certificate is not trusted here)";
    case 0x80096010: // TRUST_E_BAD_DIGEST
        return std::string("untrusted (") + code + ": the file changed since it was signed)";
    case 0x800B0101: // CERT_E_EXPIRED
        return std::string("untrusted (") + code + ": a certificate has expired)";
    default:
        return std::string("untrusted (") + code + ")";
    }
}

// What the kit recorded of the judged file when it was made: lines "NAME VALUE".
std::string KitRecord(const std::string& name)
{
    std::istringstream lines(suite::ReadFile(suite::KitFolder() + "\\judged.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, name.size() + 1, name + " ") == 0)
            return line.substr(name.size() + 1);
    }
    return std::string();
}

// The folders the cases left in the case root.
std::vector<std::string> CaseFolders()
{
    std::vector<std::string> folders;
    const std::string root = suite::CaseRootIfMade();
    WIN32_FIND_DATAA entry;
    HANDLE find = root.empty() ? INVALID_HANDLE_VALUE : FindFirstFileA((root + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return folders;
    do {
        if (std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0)
            folders.push_back(root + "\\" + entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return folders;
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    for (const std::string& entry : list)
        if (entry == item)
            return true;
    return false;
}

// What the cases may make on the machine. Whatever of it was not there before the first case
// and is there after the last is removed; what cannot be removed is listed and fails the run.
class Leftovers : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const Key& key : Keys())
            keysBefore_.push_back(suite::KeyExists(key.view, key.path));
        filesBefore_.clear();
        for (const std::string& file : Files())
            filesBefore_.push_back(suite::FileExists(file));
        productsBefore_ = suite::SampleProducts();
    }

    void TearDown() override
    {
        const std::vector<std::string> products = suite::SampleProducts();
        for (const std::string& product : products) {
            if (Contains(productsBefore_, product))
                continue;
            suite::RunAndWait("msiexec /x " + product + " /qn");
            Note("the sample product " + product, Contains(suite::SampleProducts(), product));
        }
        for (const std::string& folder : CaseFolders()) {
            suite::RemoveTree(folder);
            Note(folder, suite::FileExists(folder));
        }
        // The root itself, the suite's own to the last, goes without a note unless it stays.
        const std::string root = suite::CaseRootIfMade();
        if (!root.empty()) {
            suite::RemoveTree(root);
            if (suite::FileExists(root))
                Note(root, true);
        }
        const std::vector<std::string> files = Files();
        for (size_t i = 0; i < files.size(); ++i) {
            if (filesBefore_[i] || !suite::FileExists(files[i]))
                continue;
            if (!DeleteFileA(files[i].c_str()))
                RemoveDirectoryA(files[i].c_str());
            Note(files[i], suite::FileExists(files[i]));
        }
        const std::vector<Key> keys = Keys();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keysBefore_[i] || !suite::KeyExists(keys[i].view, keys[i].path))
                continue;
            suite::DeleteTree(keys[i].view, keys[i].path);
            Note(std::string("HKLM\\") + keys[i].path + (keys[i].view == suite::kView64 ? " (64-bit view)" : ""),
                 suite::KeyExists(keys[i].view, keys[i].path));
        }
    }

    // Lines for the summary: what was removed after the last case, and what could not be.
    static std::vector<std::string>& Removed()
    {
        static std::vector<std::string> removed;
        return removed;
    }
    static std::vector<std::string>& Left()
    {
        static std::vector<std::string> left;
        return left;
    }

private:
    struct Key {
        REGSAM view;
        std::string path;
    };

    static std::vector<Key> Keys()
    {
        std::vector<Key> keys;
        for (REGSAM view : {suite::kView32, suite::kView64}) {
            keys.push_back({view, suite::kOfficeKey});
            keys.push_back({view, suite::kProductKey});
        }
        return keys;
    }

    // The add-in folder goes after its file, a record written through a junction after both.
    static std::vector<std::string> Files()
    {
        const std::string windows = suite::WindowsDirectory();
        return {windows + "\\addins\\pelk.ecf", windows + "\\addins", windows + "\\vorsel-record.log",
                suite::TempPath() + suite::kSetupLog};
    }

    void Note(const std::string& what, bool stillThere)
    {
        if (stillThere) {
            Left().push_back(what);
            ADD_FAILURE() << "the suite left " << what << " behind and cannot remove it";
        } else {
            Removed().push_back(what);
        }
    }

    std::vector<bool> keysBefore_;
    std::vector<bool> filesBefore_;
    std::vector<std::string> productsBefore_;
};

class Summary : public ::testing::EmptyTestEventListener {
public:
    Summary(std::string path, std::string judged, std::string machine)
        : path_(std::move(path)), judged_(std::move(judged)), machine_(std::move(machine))
    {
    }

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.skipped())
            return;
        if (std::strstr(result.message(), suite::kNotTouching) != nullptr ||
            std::strstr(result.message(), suite::kNotTouchingAddin) != nullptr)
            ++notTouched_;
        if (skipReason_.empty())
            skipReason_ = OneLine(result.message());
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        if (info.result()->Failed())
            failed_.push_back(name);
        else if (info.result()->Skipped())
            skipped_.push_back(name + ": " + (skipReason_.empty() ? "no reason given" : skipReason_));
        skipReason_.clear();
    }

    // Written before each case as well: a run cancelled at a time limit (a hosted job's) leaves
    // a summary that names the case it was in.
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        ++started_;
        Running(unit, std::string(info.test_suite_name()) + "." + info.name() + ": case " + std::to_string(started_) +
                          " of " + std::to_string(unit.test_to_run_count()));
    }

    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& unit) override
    {
        Running(unit, "the removal of what the cases made, after the last case");
    }

    void OnTestProgramEnd(const ::testing::UnitTest& unit) override { Write(unit, std::string()); }

    static bool Passed(const ::testing::UnitTest& unit) { return unit.Passed() && unit.test_to_run_count() > 0; }

private:
    void Running(const ::testing::UnitTest& unit, const std::string& what) const
    {
        Write(unit, "running " + what + " when this was written; a summary that still says so is from a run "
                                         "that never ended");
    }

    // The whole summary, at the end or (naming the case that runs) before a case.
    void Write(const ::testing::UnitTest& unit, const std::string& running) const
    {
        std::ofstream out(path_, std::ios::binary);
        out << judged_ << "\r\n" << machine_ << "\r\n";
        if (!suite::Throwaway()) {
            out << "machine kept: cases that change it ran only where it has no Office or product keys or add-in "
                   "file of its own; "
                << notTouched_
                << " skipped for that (run-suite.cmd /throwaway runs them all)\r\n";
        } else {
            out << "machine throwaway: Office's and the product's keys were cleared whatever they held\r\n";
        }
        const std::string filter = ::testing::GTEST_FLAG(filter);
        if (!running.empty())
            out << running << "\r\n";
        else
            out << "cases " << unit.test_to_run_count() << " ran" << (filter == "*" ? "" : " (filter " + filter + ")")
                << ": " << unit.successful_test_count() << " passed, " << unit.failed_test_count() << " failed, "
                << unit.skipped_test_count() << " skipped\r\n";
        for (const std::string& name : failed_)
            out << "failed " << name << "\r\n";
        for (const std::string& line : skipped_)
            out << "skipped " << line << "\r\n";
        for (const std::string& what : Leftovers::Removed())
            out << "removed after the last case " << what << "\r\n";
        for (const std::string& what : Leftovers::Left())
            out << "left behind " << what << "\r\n";
        if (!running.empty()) {
            out << "result unfinished\r\n";
        } else {
            if (unit.test_to_run_count() == 0)
                out << "no case matches the filter: nothing was tested\r\n";
            out << "result " << (Passed(unit) ? "passed" : "failed") << "\r\n";
        }
        out << judged_ << "\r\n";
    }

    // A skip's message on one line: GoogleTest may put "Skipped" and the reason on lines of their own.
    static std::string OneLine(const std::string& message)
    {
        std::string line;
        std::istringstream lines(message);
        std::string part;
        while (std::getline(lines, part)) {
            if (!part.empty() && part.back() == '\r')
                part.pop_back();
            if (part.empty() || part == "Skipped")
                continue;
            line += (line.empty() ? "" : "; ") + part;
        }
        return line;
    }

    std::string path_;
    std::string judged_;
    std::string machine_;
    int notTouched_ = 0;
    int started_ = 0;
    std::string skipReason_;
    std::vector<std::string> failed_;
    std::vector<std::string> skipped_;
};

bool TakeFlag(const char* arg, const char* name, std::string* value)
{
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=')
        return false;
    *value = arg + length + 1;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing runs nothing: it needs neither the rights nor the kit's record that a run does.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    std::string summaryPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vorsel-throwaway") == 0) {
            suite::SetThrowaway(true);
        } else if (!TakeFlag(argv[i], "--vorsel-summary", &summaryPath)) {
            std::fprintf(stderr, "windows_tests: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    const std::string program = suite::ProgramPath();
    const std::string sha = Sha256(program);
    const bool recordKept = suite::FileExists(suite::KitFolder() + "\\judged.txt");
    const std::string recorded = KitRecord("sha256");
    std::string judged = "judging " + program;
    if (!KitRecord("file").empty())
        judged += " (the kit's copy of " + KitRecord("file") + ", version " + KitRecord("version") + ")";
    judged += ", sha256 " + sha;
    if (!KitRecord("signature").empty())
        judged += ", " + KitRecord("signature") + " (the build host's check when the kit was made)";
    judged += "; Windows says: " + WindowsTrust(program);
    const int elevated = Elevated();
    // The machine too: on Windows on Arm an x64 case is read for what it is, a first look at how
    // registration behaves there.
    // And the ANSI code page, in which the record's names were tried (932 and 936 have two-byte
    // characters whose second byte may be "\\").
    const std::string machine = WindowsVersion() + ", " + (suite::Is64BitWindows() ? "64-bit" : "32-bit") +
                                " Windows, machine " + suite::NativeMachine() + ", elevated " +
                                (elevated == 1 ? "yes" : elevated == 0 ? "no" : "unknown") + ", code page " +
                                std::to_string(GetACP());
    std::printf("%s\n%s\n", judged.c_str(), machine.c_str());

    // The cases write HKLM, register COM servers and install a product: without the rights they
    // would fail for that alone.
    std::string refusal;
    if (elevated == 0)
        refusal = "not elevated: the suite writes HKLM, registers COM servers and installs a sample product; "
                  "run it from a prompt started with Run as administrator";
    else if (!recordKept)
        refusal = "the kit has no judged.txt: what the suite would judge cannot be checked; make the kit again";
    else if (recorded.empty())
        refusal = "the kit's judged.txt names no sha256: what the suite would judge cannot be checked";
    else if (recorded != sha)
        refusal = "the judged file is not the one the kit was made with (its record says sha256 " + recorded + ")";
    else if (KitRecord("check sha256") != Sha256(suite::CheckPath()))
        refusal = "the kit's vorsel-check.exe is not the one it was made with (its record says sha256 " +
                  KitRecord("check sha256") + ")";
    if (!refusal.empty()) {
        std::fprintf(stderr, "windows_tests: %s\n", refusal.c_str());
        if (!summaryPath.empty()) {
            std::ofstream out(summaryPath, std::ios::binary);
            out << judged << "\r\n" << machine << "\r\n" << "refused " << refusal << "\r\nresult failed\r\n"
                << judged << "\r\n";
        }
        return 2;
    }

    ::testing::AddGlobalTestEnvironment(new Leftovers);
    if (!summaryPath.empty())
        ::testing::UnitTest::GetInstance()->listeners().Append(new Summary(summaryPath, judged, machine));
    const int status = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::printf("cases %d ran: %d passed, %d failed, %d skipped\n", unit.test_to_run_count(),
                unit.successful_test_count(), unit.failed_test_count(), unit.skipped_test_count());
    if (unit.test_to_run_count() == 0) {
        std::fprintf(stderr, "windows_tests: no case matches the filter %s\n", ::testing::GTEST_FLAG(filter).c_str());
        return 1;
    }
    return status;
}
