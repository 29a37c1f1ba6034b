#include "installation_probes.h"

#include "key_holder.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char kOfficeKeyPath[] = "SOFTWARE\\Microsoft\\Office";
static_assert(sizeof kOfficeKeyPath + kSubkeyNameChars + sizeof "\\Outlook" - 1 <= kOutlookKeyChars,
              "the traced Outlook key path fits");


// One %d conversion: strtol's reading, clamped to int, which saturates where %d is undefined.
// Returns the first character after the digits, or nullptr (and leaves *out alone) when there
// are none to convert.
const char* ScanInt(const char* p, int* out)
{
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p)
        return nullptr;
    *out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return end;
}

bool IsNewer(const OfficeVersion& a, const OfficeVersion& b)
{
    return a.major > b.major || (a.major == b.major && a.minor > b.minor);
}

LONG OpenKey(const char* path, REGSAM view, KeyHolder* key)
{
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &opened);
    if (status == ERROR_SUCCESS)
        *key = KeyHolder(opened);
    return status;
}

// Only the bytes the query returned count: "x64" with or without a terminator is 64-bit,
// whatever the buffer held before. True when the value was read, with *x64 its answer.
bool QueryX64(HKEY key, const char* name, X64Value& seen, bool* x64)
{
    char data[sizeof seen.data];
    DWORD type = 0;
    DWORD size = sizeof data;
    seen.status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    seen.type = type;
    seen.size = size;
    if (seen.status != ERROR_SUCCESS)
        return false;
    const DWORD returned = size < sizeof data ? size : sizeof data;
    std::memcpy(seen.data, data, returned);
    const void* zero = std::memchr(data, '\0', returned);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : returned;
    *x64 = length == 3 && std::memcmp(data, "x64", 3) == 0;
    return true;
}

// The newest Office version's Outlook "Bitness" in one view: true when the value was read, with
// *x64 its answer; false when there is none to read.
bool ReadBitness(REGSAM view, OutlookReading& seen, bool* x64)
{
    KeyHolder office;
    seen.officeStatus = OpenKey(kOfficeKeyPath, view, &office);
    if (seen.officeStatus != ERROR_SUCCESS)
        return false;

    OfficeVersion best;
    std::string chosen;
    char name[kSubkeyNameChars];
    for (DWORD index = 0;; ++index) {
        DWORD length = kSubkeyNameChars;
        const LONG status = RegEnumKeyExA(office.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            seen.scanEndStatus = status;
            break;
        }
        if (seen.subkeys < seen.nameRoom)
            std::memcpy(seen.names[seen.subkeys], name, sizeof name);
        ++seen.subkeys;
        const OfficeVersion version = ParseOfficeVersion(name);
        if (IsNewer(version, best)) {
            best = version;
            chosen = name;
        }
    }
    if (chosen.empty())
        return false;
    std::memcpy(seen.chosen, chosen.c_str(), chosen.size() + 1);

    // Only the newest version counts; an older Office's Outlook is not a fall-back.
    std::string outlookPath = kOfficeKeyPath;
    outlookPath += '\\';
    outlookPath += chosen;
    outlookPath += "\\Outlook";
    std::memcpy(seen.outlookKey, outlookPath.c_str(), outlookPath.size() + 1);
    KeyHolder outlook;
    seen.outlookStatus = OpenKey(outlookPath.c_str(), view, &outlook);
    if (seen.outlookStatus != ERROR_SUCCESS)
        return false;
    return QueryX64(outlook.Get(), "Bitness", seen.bitness, x64);
}

// Click-to-Run installs all its Office in the one bitness its configuration names, and may
// leave no "Bitness" where other programs look.
bool ReadPlatform(OutlookTrace& trace, bool* x64)
{
    KeyHolder configuration;
    trace.clickToRunStatus = OpenKey(kClickToRunKeyPath, KEY_WOW64_64KEY, &configuration);
    if (trace.clickToRunStatus != ERROR_SUCCESS)
        return false;
    return QueryX64(configuration.Get(), "Platform", trace.platform, x64);
}

// A 32-bit process is a WoW64 process exactly on 64-bit Windows. When that cannot be told, it
// counts as 32-bit Windows: the program's own view is then the only one read.
bool On64BitWindows(OutlookTrace& trace)
{
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) == FALSE) {
        trace.wow64Status = static_cast<LONG>(GetLastError());
        return false;
    }
    trace.wow64Status = ERROR_SUCCESS;
    trace.wow64 = wow64;
    return wow64 != FALSE;
}

bool ProbeOutlook64Bit(OutlookTrace& trace)
{
    // Whatever "Bitness" the program's own view holds stands, even where the views disagree.
    bool x64 = false;
    if (ReadBitness(0, trace.first, &x64)) {
        trace.answered = OutlookSource::Bits32;
        return x64;
    }
    // A 64-bit Office writes its keys only where 64-bit programs look.
    if (!On64BitWindows(trace))
        return false;
    if (ReadBitness(KEY_WOW64_64KEY, trace.second, &x64)) {
        trace.answered = OutlookSource::Bits64;
        return x64;
    }
    if (ReadPlatform(trace, &x64)) {
        trace.answered = OutlookSource::ClickToRun;
        return x64;
    }
    return false;
}

} // namespace

// Read from the name's first byte, where a character starts; blanks, signs, digits and the full
// stop are all below 0x40, never a trail byte of a two-byte code page, so each is the character
// it looks like, and the byte after the digits starts a character of its own.
OfficeVersion ParseOfficeVersion(const char* name) noexcept
{
    OfficeVersion version;
    const char* rest = ScanInt(name, &version.major);
    if (rest != nullptr && *rest == '.')
        ScanInt(rest + 1, &version.minor);
    return version;
}

bool IsOutlook64Bit(OutlookTrace* trace) noexcept
{
    OutlookTrace unused{};
    // Running out of memory while a name or key path grows is one more way for the probe to
    // fail; the holders have closed every key by the time it lands here.
    try {
        return ProbeOutlook64Bit(trace != nullptr ? *trace : unused);
    } catch (const std::exception&) {
        return false;
    }
}

bool IsComponentInstalled(const char* subKeyPath, ComponentTrace* trace) noexcept
{
    ComponentTrace unused{};
    ComponentTrace& seen = trace != nullptr ? *trace : unused;
    KeyHolder profile;
    // The product writes its profiles where 32-bit programs read them: no other view.
    seen.openStatus = OpenKey(subKeyPath, 0, &profile);
    if (seen.openStatus != ERROR_SUCCESS)
        return false;

    // The type is not checked: any data of up to four bytes with a non-zero byte counts.
    DWORD installed = 0;
    static_assert(sizeof installed == kInstalledDataBytes, "the flag's four bytes");
    DWORD type = 0;
    DWORD size = sizeof installed;
    seen.queryStatus =
        RegQueryValueExA(profile.Get(), "installed", nullptr, &type, reinterpret_cast<LPBYTE>(&installed), &size);
    seen.type = type;
    seen.size = size;
    if (seen.queryStatus == ERROR_SUCCESS)
        std::memcpy(seen.data, &installed, size < sizeof installed ? size : sizeof installed);
    profile.Close();
    return seen.queryStatus == ERROR_SUCCESS && installed != 0;
}
