// Both probes over random Office trees in both registry views of 32-bit or 64-bit Windows, with
// or without Click-to-Run's Platform, and random profile values, with now and then a failing
// call: never a crash or undefined behaviour, every handle closed, and, when nothing was made to
// fail, the answers of a plain model of the rules.
#include "probes/installation_probes.h"
#include "scan_model.h"
#include "standin.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kOffice = "SOFTWARE\\Microsoft\\Office";
const std::string kProfile = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Anti_Spam";

struct Subkey {
    std::string name;
    bool outlook = false;
    bool bitness = false;
    std::vector<BYTE> data;
};

struct Value {
    bool present = false;
    std::vector<BYTE> data;
};

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A registry name: no backslash, no NUL, not empty.
std::string ConsumeName(FuzzedDataProvider& fuzz)
{
    std::string name = fuzz.ConsumeRandomLengthString(40);
    for (char& c : name)
        if (c == '\\' || c == '\0')
            c = '_';
    return name.empty() ? "0" : name;
}

std::vector<BYTE> ConsumeBitness(FuzzedDataProvider& fuzz)
{
    std::vector<BYTE> data;
    switch (fuzz.ConsumeIntegralInRange(0, 3)) {
    case 1: data = standin::Text("x64"); break;
    case 2: data = standin::TextZ("x64"); break;
    case 3: data = standin::Text("x6"); break;
    default: break;
    }
    const std::vector<BYTE> tail = fuzz.ConsumeBytes<BYTE>(fuzz.ConsumeIntegralInRange(0, 36));
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

struct OfficeTree {
    bool officeKey = false;
    std::vector<Subkey> subkeys; // in enumeration order
};

enum class Reading { NoBitness, Not64, Is64 };

bool ReadsX64(const std::vector<BYTE>& data)
{
    const auto zero = std::find(data.begin(), data.end(), BYTE{0});
    return std::string(data.begin(), zero) == "x64";
}

Reading ModelReading(const OfficeTree& tree)
{
    if (!tree.officeKey)
        return Reading::NoBitness;
    ModelVersion best;
    const Subkey* chosen = nullptr;
    for (const Subkey& subkey : tree.subkeys) {
        if (subkey.name.size() >= 32)
            break;
        const ModelVersion version = ModelParse(subkey.name.c_str());
        if (version.major > best.major || (version.major == best.major && version.minor > best.minor)) {
            best = version;
            chosen = &subkey;
        }
    }
    if (chosen == nullptr || !chosen->outlook || !chosen->bitness || chosen->data.size() > 32)
        return Reading::NoBitness;
    return ReadsX64(chosen->data) ? Reading::Is64 : Reading::Not64;
}

// Click-to-Run's Platform where the probe may read it: in the 64-bit view of 64-bit Windows.
struct Platform {
    bool value = false;
    std::vector<BYTE> data;
};

// The 32-bit view's Bitness stands; without one, 64-bit Windows reads the 64-bit view, and
// without one there either, Click-to-Run's Platform in the 64-bit view.
bool ModelOutlook64Bit(bool windows64, const OfficeTree& view32, const OfficeTree& view64, const Platform& platform)
{
    Reading reading = ModelReading(view32);
    if (reading == Reading::NoBitness && windows64)
        reading = ModelReading(view64);
    if (reading == Reading::NoBitness && windows64 && platform.value && platform.data.size() <= 32)
        reading = ReadsX64(platform.data) ? Reading::Is64 : Reading::Not64;
    return reading == Reading::Is64;
}

OfficeTree ConsumeTree(FuzzedDataProvider& fuzz, standin::View view)
{
    OfficeTree tree;
    tree.officeKey = fuzz.ConsumeBool();
    if (!tree.officeKey)
        return tree;
    std::vector<std::string> seen;
    standin::CreateKey(view, kOffice);
    const int count = fuzz.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) {
        Subkey subkey;
        subkey.name = ConsumeName(fuzz);
        if (std::find(seen.begin(), seen.end(), Lower(subkey.name)) != seen.end())
            continue; // registry names are unique regardless of case
        seen.push_back(Lower(subkey.name));
        const std::string path = kOffice + "\\" + subkey.name;
        standin::CreateKey(view, path);
        subkey.outlook = fuzz.ConsumeBool();
        subkey.bitness = subkey.outlook && fuzz.ConsumeBool();
        if (subkey.outlook)
            standin::CreateKey(view, path + "\\Outlook");
        if (subkey.bitness) {
            subkey.data = ConsumeBitness(fuzz);
            standin::SetValue(view, path + "\\Outlook", "Bitness", fuzz.ConsumeIntegral<DWORD>(), subkey.data);
        }
        tree.subkeys.push_back(subkey);
    }
    return tree;
}

bool ModelInstalled(const Value& installed)
{
    return installed.present && installed.data.size() <= 4 &&
           std::any_of(installed.data.begin(), installed.data.end(), [](BYTE b) { return b != 0; });
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider fuzz(bytes, size);
    standin::Reset();

    const bool windows64 = fuzz.ConsumeBool();
    standin::SetWindows64(windows64);
    const OfficeTree view32 = ConsumeTree(fuzz, standin::View::Bits32);
    // On 32-bit Windows both names stand for the one view, which the model then reads once.
    const OfficeTree view64 = windows64 ? ConsumeTree(fuzz, standin::View::Bits64) : OfficeTree();

    Value installed;
    if (fuzz.ConsumeBool()) {
        installed.present = fuzz.ConsumeBool();
        installed.data = fuzz.ConsumeBytes<BYTE>(fuzz.ConsumeIntegralInRange(0, 8));
        standin::CreateKey(kProfile);
        if (installed.present)
            standin::SetValue(kProfile, "installed", fuzz.ConsumeIntegral<DWORD>(), installed.data);
    }

    const bool failing = fuzz.ConsumeBool();
    if (failing) {
        const standin::Api apis[] = {standin::Api::RegOpenKeyExA, standin::Api::RegEnumKeyExA,
                                     standin::Api::RegQueryValueExA, standin::Api::IsWow64Process};
        const standin::Api api = apis[fuzz.ConsumeIntegralInRange(0, 3)];
        standin::FailCall(api, fuzz.ConsumeIntegralInRange(1, 4), fuzz.ConsumeIntegral<DWORD>() | 1);
    }

    // Last, so that the inputs written before it keep their meaning. Written in the 32-bit view
    // on 64-bit Windows, the probe must not see it; on 32-bit Windows, where both views are one,
    // the model does not read it.
    Platform platform;
    if (fuzz.ConsumeBool()) {
        const standin::View view = fuzz.ConsumeBool() ? standin::View::Bits64 : standin::View::Bits32;
        const std::string path = kOffice + "\\ClickToRun\\Configuration";
        standin::CreateKey(view, path);
        platform.value = fuzz.ConsumeBool();
        if (platform.value) {
            platform.data = ConsumeBitness(fuzz);
            standin::SetValue(view, path, "Platform", fuzz.ConsumeIntegral<DWORD>(), platform.data);
        }
        if (windows64 && view == standin::View::Bits32)
            platform = Platform();
    }

    const bool outlook64Bit = IsOutlook64Bit();
    const bool componentInstalled = IsComponentInstalled(kProfile.c_str());

    Check(standin::OpenHandles() == 0, "a key left open");
    Check(standin::BadCloses() == 0, "a key closed that was not open");
    if (!failing) {
        Check(outlook64Bit == ModelOutlook64Bit(windows64, view32, view64, platform),
              "IsOutlook64Bit differs from the model");
        Check(componentInstalled == ModelInstalled(installed), "IsComponentInstalled differs from the model");
    }
    return 0;
}
