#include "installation_probes.h"

#include "key_holder.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char kOfficeKeyPath[] = "SOFTWARE\\Microsoft\\Office";
static_assert(sizeof kOfficeKeyPath + kSubkeyNameChars + sizeof "\\Outlook" - 1 <= kOutlookKeyChars,
              "the traced Outlook key path fits");


// The white space that %d skips in the C locale.
bool IsScanSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One %d conversion, saturating like strtol. Returns the first character after the
// digits, or nullptr (and leaves *out alone) when there are no digits to convert.
const char* ScanInt(const char* p, int* out)
{
    while (IsScanSpace(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (!IsDigit(*p))
        return nullptr;

    // The magnitude is capped one past INT_MAX so that INT_MIN itself stays exact.
    const long long cap = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; IsDigit(*p); ++p) {
        if (magnitude < cap)
            magnitude = magnitude * 10 + (*p - '0');
    }
    if (magnitude > cap)
        magnitude = cap;

    if (negative)
        *out = static_cast<int>(-magnitude);
    else
        *out = magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
    return p;
}

bool IsNewer(const OfficeVersion& a, const OfficeVersion& b)
{
    return a.major > b.major || (a.major == b.major && a.minor > b.minor);
}

LONG OpenKey(const char* path, KeyHolder* key)
{
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &opened);
    if (status == ERROR_SUCCESS)
        *key = KeyHolder(opened);
    return status;
}

// Only the bytes the query returned count: "x64" with or without a terminator is 64-bit,
// whatever the buffer held before.
bool ReadsX64(const char* data, DWORD size)
{
    const void* zero = std::memchr(data, '\0', size);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size;
    return length == 3 && std::memcmp(data, "x64", 3) == 0;
}

bool ProbeOutlook64Bit(OutlookTrace& trace)
{
    KeyHolder office;
    trace.officeStatus = OpenKey(kOfficeKeyPath, &office);
    if (trace.officeStatus != ERROR_SUCCESS)
        return false;

    OfficeVersion best;
    std::string chosen;
    char name[kSubkeyNameChars];
    for (DWORD index = 0;; ++index) {
        DWORD length = kSubkeyNameChars;
        const LONG status = RegEnumKeyExA(office.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            trace.scanEndStatus = status;
            break;
        }
        if (trace.subkeys < kTracedSubkeys)
            std::memcpy(trace.listed[trace.subkeys], name, sizeof name);
        ++trace.subkeys;
        const OfficeVersion version = ParseOfficeVersion(name);
        if (IsNewer(version, best)) {
            best = version;
            chosen = name;
        }
    }
    if (chosen.empty())
        return false;
    std::memcpy(trace.chosen, chosen.c_str(), chosen.size() + 1);

    // Only the newest version counts; an older Office's Outlook is not a fall-back.
    std::string outlookPath = kOfficeKeyPath;
    outlookPath += '\\';
    outlookPath += chosen;
    outlookPath += "\\Outlook";
    std::memcpy(trace.outlookKey, outlookPath.c_str(), outlookPath.size() + 1);
    KeyHolder outlook;
    trace.outlookStatus = OpenKey(outlookPath.c_str(), &outlook);
    if (trace.outlookStatus != ERROR_SUCCESS)
        return false;

    char bitness[kBitnessDataBytes];
    DWORD type = 0;
    DWORD size = sizeof bitness;
    trace.bitnessStatus =
        RegQueryValueExA(outlook.Get(), "Bitness", nullptr, &type, reinterpret_cast<LPBYTE>(bitness), &size);
    trace.bitnessType = type;
    trace.bitnessSize = size;
    if (trace.bitnessStatus != ERROR_SUCCESS)
        return false;
    const DWORD returned = size < sizeof bitness ? size : sizeof bitness;
    std::memcpy(trace.bitness, bitness, returned);
    return ReadsX64(bitness, returned);
}

} // namespace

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
    // Running out of memory while the key path grows is one more way for the probe to fail;
    // the holders have closed both keys by the time it lands here.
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
    seen.openStatus = OpenKey(subKeyPath, &profile);
    if (seen.openStatus != ERROR_SUCCESS)
        return false;

    // The type is not checked: any data of up to four bytes with a non-zero byte counts.
    DWORD installed = 0;
    DWORD type = 0;
    DWORD size = sizeof installed;
    seen.queryStatus =
        RegQueryValueExA(profile.Get(), "installed", nullptr, &type, reinterpret_cast<LPBYTE>(&installed), &size);
    seen.type = type;
    seen.size = size;
    profile.Close();
    return seen.queryStatus == ERROR_SUCCESS && installed != 0;
}
