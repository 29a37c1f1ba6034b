// Time of IsOutlook64Bit over a real registry: an Office key with 10, 1,000 and 10,000 version
// subkeys, made in the view a 32-bit program reads and removed afterwards. Runs in a prefix
// (or on a machine) with no Office of its own: it refuses to touch an existing Office key.
#include "probes/installation_probes.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Times IsOutlook64Bit against a key built for it under HKEY_LOCAL_MACHINE in the 32-bit registry
// view. For each size, the key gets that many numbered version subkeys, and only the last of them
// holds an Outlook subkey with Bitness x64. The probe is then called in five timed rounds, and the
// median round is printed per call and per subkey. The key is removed after each size and on each
// failure after it is made, and main stops before making anything if the key already exists.
const char kOffice[] = "SOFTWARE\\Microsoft\\Office";

bool MakeKey(const std::string& path, HKEY* key)
{
    // KEY_WOW64_32KEY places the key in the 32-bit view; every call here passes it, so creation,
    // the existence check and removal all work on the same key.
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                           nullptr, key, nullptr) == ERROR_SUCCESS;
}

void RemoveOffice()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOffice, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return;
    // A null subkey makes RegDeleteTreeA empty the key of its subkeys and values but leave the key
    // itself. So the key is closed and then deleted by name in the same view.
    RegDeleteTreeA(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kOffice, KEY_WOW64_32KEY, 0);
}

bool MakeOffice(int subkeys)
{
    HKEY office = nullptr;
    if (!MakeKey(kOffice, &office))
        return false;
    bool made = true;
    // Stops at the first failure, and made then carries that failure back to main.
    for (int i = 1; i <= subkeys && made; ++i) {
        HKEY version = nullptr;
        // With 3 subkeys the names are "1.0", "2.0" and "3.0\\Outlook"; the last call creates 3.0
        // and its child together.
        const std::string name = std::to_string(i) + ".0" + (i == subkeys ? "\\Outlook" : "");
        made = RegCreateKeyExA(office, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &version, nullptr) ==
               ERROR_SUCCESS;
        // Four bytes: the three characters plus the terminating NUL that a REG_SZ value holds.
        if (made && i == subkeys)
            made = RegSetValueExA(version, "Bitness", 0, REG_SZ, reinterpret_cast<const BYTE*>("x64"), 4) ==
                   ERROR_SUCCESS;
        if (version != nullptr)
            RegCloseKey(version);
    }
    RegCloseKey(office);
    return made;
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // The tick difference divided by ticks per second gives seconds.
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

} // namespace

int main()
{
    HKEY existing = nullptr;
    // Exits with 2 before MakeOffice or RemoveOffice can run, so a key that was already there is
    // never changed or deleted.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOffice, 0, KEY_READ | KEY_WOW64_32KEY, &existing) == ERROR_SUCCESS) {
        RegCloseKey(existing);
        std::fprintf(stderr, "this machine has an Office key of its own; not touching it\n");
        return 2;
    }
    const int sizes[] = {10, 1000, 10000};
    for (int subkeys : sizes) {
        if (!MakeOffice(subkeys)) {
            std::fprintf(stderr, "cannot make an Office key with %d subkeys\n", subkeys);
            RemoveOffice();
            return 1;
        }
        // About 100,000 subkey reads a round, the median of five rounds.
        const int calls = std::max(3, 100000 / subkeys);
        // calls is 10,000 for 10 subkeys, 100 for 1,000 and 10 for 10,000; the floor of 3 applies
        // only to sizes over 33,333.
        double rounds[5];
        for (double& round : rounds) {
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            int found = 0;
            for (int i = 0; i < calls; ++i)
                found += IsOutlook64Bit() ? 1 : 0;
            QueryPerformanceCounter(&end);
            // Every call must find x64; otherwise the timing would measure a failing path, so the
            // key is removed and the run ends.
            if (found != calls) {
                std::fprintf(stderr, "the probe did not find 64-bit Outlook over %d subkeys\n", subkeys);
                RemoveOffice();
                return 1;
            }
            round = Seconds(start, end) * 1e6 / calls;
        }
        // After sorting five values, rounds[2] is the median, and dividing it by subkeys gives the
        // cost per subkey.
        std::sort(rounds, rounds + 5);
        std::printf("IsOutlook64Bit (Wine registry), %5d subkeys: %10.1f us per call, %7.3f us per subkey\n",
                    subkeys, rounds[2], rounds[2] / subkeys);
        std::fflush(stdout);
        RemoveOffice();
    }
    return 0;
}
