/*
 * Checks the two probes against the standin registry: ParseOfficeVersion is compared with sscanf
 * and with its saturation past int, IsOutlook64Bit is run over tables of Office trees, first in
 * one view and then across both views with the Click-to-Run fall-back, and IsComponentInstalled is
 * run over the installed value. Each table case resets the standin, builds its keys, calls the
 * probe, and then checks the answer, which keys were opened and with what access, and that every
 * opened handle was closed. The failure tests make one API call or one allocation fail by its
 * ordinal, and expect false or a stated answer, still with handles balanced.
 */
#include "probes/installation_probes.h"
#include "support/standin_fixture.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kOffice = "SOFTWARE\\Microsoft\\Office";
// The key passed to IsComponentInstalled; the tests write its "installed" value here, in one view
// or the other.
const std::string kProfile = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Mail_Monitoring";

// Keeps the version name exactly as it was enumerated: "15" gives
// SOFTWARE\Microsoft\Office\15\Outlook and not ...\15.0\Outlook, which is the path the probe must
// open.
std::string OutlookKey(const std::string& version)
{
    return kOffice + "\\" + version + "\\Outlook";
}

// --- Version names --------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    // The values ParseOfficeVersion must return; a part out of int's range saturates to INT_MAX or
    // INT_MIN instead of wrapping.
    int major;
    int minor;
    bool inRange; // defined for sscanf too, so the two must agree
};

// Rows follow scanf's %d.%d: optional white space and sign, then digits up to the first non-digit,
// and a minor only when a full stop directly follows the major. Any part that is not read stays 0.
// For example, "14 .5" stops at the blank, so the minor is 0, and "Common" reads no major at all.
const ParseCase kParseCases[] = {
    {"14.0", 14, 0, true},
    {"14.5", 14, 5, true},
    {"15", 15, 0, true},
    {"12abc", 12, 0, true},
    {"Common", 0, 0, true},
    {"", 0, 0, true},
    {"0.5", 0, 5, true},
    {"-3.1", -3, 1, true},
    {"+7.2", 7, 2, true},
    {" \t\n\v\f\r16.1", 16, 1, true},
    {"14. 5", 14, 5, true},  // the minor skips white space too
    {"14 .5", 14, 0, true},  // but the full stop must follow the major directly
    {"14.-2", 14, -2, true},
    {"14.x", 14, 0, true},
    {"14.0.1", 14, 0, true},
    {".5", 0, 0, true},
    {"-", 0, 0, true},
    {"+.5", 0, 0, true},
    {"-0.0", 0, 0, true},
    {"0000000000000000000000000016.3", 16, 3, true}, // leading zeros do not saturate
    {"2147483647.-2147483648", INT_MAX, INT_MIN, true},
    {"2147483648.1", INT_MAX, 1, false},
    {"-2147483649.1", INT_MIN, 1, false},
    {"9999999999999999999999999999999", INT_MAX, 0, false}, // 31 digits, the longest name
    {"99999999999999999999.99999999999", INT_MAX, INT_MAX, false},
    {"1.-99999999999999999999999999999", 1, INT_MIN, false},
};

TEST(ParseOfficeVersion, ReadsLikeScanfAndSaturates)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        const OfficeVersion version = ParseOfficeVersion(c.name);
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
        // Out-of-range input to sscanf's %d is undefined behaviour, so only in-range rows are
        // compared with it; saturated rows check the parser alone.
        if (c.inRange) {
            // Both start at 0 because sscanf leaves a target untouched when nothing matches it, as
            // with "Common" or the minor of "14.x".
            int major = 0;
            int minor = 0;
            std::sscanf(c.name, "%d.%d", &major, &minor);
            EXPECT_EQ(major, c.major) << "sscanf disagrees";
            EXPECT_EQ(minor, c.minor) << "sscanf disagrees";
        }
    }
}

// --- IsOutlook64Bit over whole Office trees ------------------------------------------------

struct Bitness {
    std::string version;
    // Written with the value. Cases vary it to show the probe compares only bytes: a REG_DWORD
    // 0x00343678 stores 'x','6','4',0 and reads as x64.
    DWORD type;
    std::vector<BYTE> data;
};

struct OutlookCase {
    const char* label;
    bool officeKey;
    std::vector<std::string> subkeys; // in enumeration order
    std::vector<Bitness> bitness;     // Outlook keys with a "Bitness" value
    std::vector<std::string> outlookKeysOnly; // Outlook keys without it
    bool expected;
    std::string opened; // the Outlook key the probe tries, or empty for none
};

// Pads with 'z' up to size. Padding TextZ("x64") to 32 keeps the terminator at index 3, so the
// filler never reaches the comparison and only the byte count decides; 32 bytes answer true and 33
// answer false.
std::vector<BYTE> Padded(std::vector<BYTE> data, size_t size)
{
    data.resize(size, 'z');
    return data;
}

// 4 characters plus 27 or 28 filler. The probe reads a 31-character name, but a 32-character one
// ends its enumeration, so later subkeys such as 16.0 are never compared.
const std::string kName31 = "17.0" + std::string(27, 'a');
const std::string kName32 = "18.0" + std::string(28, 'a');

const std::vector<OutlookCase>& OutlookCases()
{
    using standin::Text;
    using standin::TextZ;
    // Static, so OutlookCases()[3] ("newest of three") keeps a fixed meaning for other tests.
    // Rules the rows pin down: a version must be strictly greater than the best so far, which
    // starts below any real one, so 0.0 and negatives never win; on a tie the first enumerated
    // stays; only the winner's Outlook key is opened, with no fall-back to an older version.
    static const std::vector<OutlookCase> cases = {
        {"no Office key", false, {}, {}, {}, false, ""},
        {"Office key without subkeys", true, {}, {}, {}, false, ""},
        {"only names that are no version", true, {"Common", "Outlook", "Delivery"}, {}, {}, false, ""},
        {"newest of three", true, {"12.0", "14.0", "11.0"}, {{"14.0", REG_SZ, TextZ("x64")}}, {}, true,
         OutlookKey("14.0")},
        {"newest enumerated first", true, {"14.0", "11.0", "12.0"}, {{"14.0", REG_SZ, TextZ("x64")}}, {}, true,
         OutlookKey("14.0")},
        {"minor decides", true, {"14.0", "14.5"}, {{"14.5", REG_SZ, TextZ("x64")}}, {}, true, OutlookKey("14.5")},
        {"bare major, path keeps the name", true, {"15"}, {{"15", REG_SZ, TextZ("x64")}}, {}, true,
         OutlookKey("15")},
        {"trailing text", true, {"12abc"}, {{"12abc", REG_SZ, TextZ("x64")}}, {}, true, OutlookKey("12abc")},
        {"0.5 beats nothing", true, {"Common", "0.5"}, {{"0.5", REG_SZ, TextZ("x64")}}, {}, true,
         OutlookKey("0.5")},
        {"0.0 and negatives never win", true, {"0.0", "-3.1"}, {{"0.0", REG_SZ, TextZ("x64")}}, {}, false, ""},
        {"equal versions: first stays", true, {"14", "14.0"},
         {{"14", REG_SZ, TextZ("x64")}, {"14.0", REG_SZ, TextZ("x86")}}, {}, true, OutlookKey("14")},
        {"equal versions, other order", true, {"14.0", "14"},
         {{"14", REG_SZ, TextZ("x64")}, {"14.0", REG_SZ, TextZ("x86")}}, {}, false, OutlookKey("14.0")},
        {"31-character name is read", true, {"12.0", kName31}, {{kName31, REG_SZ, TextZ("x64")}}, {}, true,
         OutlookKey(kName31)},
        {"32-character name ends the scan", true, {"12.0", kName32, "16.0"},
         {{"12.0", REG_SZ, TextZ("x64")}, {"16.0", REG_SZ, TextZ("x86")}}, {}, true, OutlookKey("12.0")},
        {"newest has no Outlook key", true, {"12.0", "14.0"}, {{"12.0", REG_SZ, TextZ("x64")}}, {}, false,
         OutlookKey("14.0")},
        {"newest Outlook key has no Bitness", true, {"12.0", "14.0"}, {{"12.0", REG_SZ, TextZ("x64")}},
         {"14.0"}, false, OutlookKey("14.0")},
        {"saturated version beats any real one", true, {"16.0", "99999999999999999999"},
         {{"99999999999999999999", REG_SZ, TextZ("x64")}}, {}, true, OutlookKey("99999999999999999999")},
        // What "Bitness" holds, on the winning version 16.0.
        {"x86", true, {"16.0"}, {{"16.0", REG_SZ, TextZ("x86")}}, {}, false, OutlookKey("16.0")},
        {"X64 upper case", true, {"16.0"}, {{"16.0", REG_SZ, TextZ("X64")}}, {}, false, OutlookKey("16.0")},
        {"x64 and a blank", true, {"16.0"}, {{"16.0", REG_SZ, TextZ("x64 ")}}, {}, false, OutlookKey("16.0")},
        {"x640", true, {"16.0"}, {{"16.0", REG_SZ, TextZ("x640")}}, {}, false, OutlookKey("16.0")},
        {"x6", true, {"16.0"}, {{"16.0", REG_SZ, Text("x6")}}, {}, false, OutlookKey("16.0")},
        {"empty string", true, {"16.0"}, {{"16.0", REG_SZ, TextZ("")}}, {}, false, OutlookKey("16.0")},
        {"no data at all", true, {"16.0"}, {{"16.0", REG_SZ, {}}}, {}, false, OutlookKey("16.0")},
        {"x64, text after the terminator", true, {"16.0"}, {{"16.0", REG_SZ, TextZ(std::string("x64\0junk", 8))}}, {}, true,
         OutlookKey("16.0")},
        // The name buffer held "16.0" before; the fourth byte must not come from there.
        {"x64 without terminator", true, {"16.0"}, {{"16.0", REG_SZ, Text("x64")}}, {}, true, OutlookKey("16.0")},
        {"binary x 6 4 0", true, {"16.0"}, {{"16.0", REG_BINARY, {'x', '6', '4', 0}}}, {}, true,
         OutlookKey("16.0")},
        {"DWORD with the same bytes", true, {"16.0"}, {{"16.0", REG_DWORD, standin::Dword(0x00343678)}}, {}, true,
         OutlookKey("16.0")},
        {"32 bytes fit", true, {"16.0"}, {{"16.0", REG_SZ, Padded(TextZ("x64"), 32)}}, {}, true,
         OutlookKey("16.0")},
        {"33 bytes do not", true, {"16.0"}, {{"16.0", REG_SZ, Padded(TextZ("x64"), 33)}}, {}, false,
         OutlookKey("16.0")},
    };
    return cases;
}

struct CallFailure {
    const char* label;
    standin::Api api;
    // Which call of that API fails, counted from 1 across the whole run. In a default-view tree,
    // RegOpenKeyExA 1 is the Office key and 2 is the chosen Outlook key.
    int nth;
    bool expected;
    std::vector<std::string> tried; // the keys opened after the Office keys, in order
};

class IsOutlook64BitTest : public StandinTest {
protected:
    // On a machine where the probe answers true: each of its allocations failing in turn is the
    // answer false, with every key closed.
    static void ExpectEachAllocationFailureIsFalse()
    {
        // The allocation count of one successful run, taken from the standin's counter, so the
        // loop covers however many allocations the probe makes.
        const int before = standin::ProgramAllocations();
        ASSERT_TRUE(IsOutlook64Bit());
        const int allocations = standin::ProgramAllocations() - before;
        ASSERT_GE(allocations, 2) << "the chosen name and the key path";

        for (int nth = 1; nth <= allocations; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            standin::FailAllocation(nth);
            EXPECT_FALSE(IsOutlook64Bit());
            // Turns failing off again, so the balance check and the next round run without a
            // failure.
            standin::FailAllocation(0);
            ExpectHandlesBalanced();
        }
        // A final clean run shows that no failed round left state behind that changes the answer.
        EXPECT_TRUE(IsOutlook64Bit());
    }

    // Each case on a fresh machine made by `build`: with that call failing, the answer, the keys
    // tried after the Office keys, and every handle closed.
    static void ExpectEachCallFailure(const std::vector<CallFailure>& cases, const std::function<void()>& build)
    {
        for (const CallFailure& c : cases) {
            SCOPED_TRACE(c.label);
            // Each case gets a fresh machine, so KeyOpens and the per-API call counts start afresh
            // for that case's nth.
            standin::Reset();
            build();
            // Armed after build(), so the nth call is counted within the probe's own run.
            standin::FailCall(c.api, c.nth, ERROR_ACCESS_DENIED);

            DirtyStack();
        EXPECT_EQ(IsOutlook64Bit(), c.expected);

            EXPECT_EQ(KeysTriedAfterOffice(), c.tried);
            ExpectHandlesBalanced();
        }
    }

    // Writes to the default view only. Subkeys are created in list order, which is the order they
    // are enumerated; a Bitness entry also creates its Outlook key, and outlookKeysOnly adds
    // Outlook keys without the value.
    static void Build(const OutlookCase& c)
    {
        if (c.officeKey)
            standin::CreateKey(kOffice);
        for (const std::string& name : c.subkeys)
            standin::CreateKey(kOffice + "\\" + name);
        for (const Bitness& b : c.bitness)
            standin::SetValue(OutlookKey(b.version), "Bitness", b.type, b.data);
        for (const std::string& version : c.outlookKeysOnly)
            standin::CreateKey(OutlookKey(version));
    }

    // Any other key tried after the Office key: there is only one, and no fall-back.
    static std::vector<std::string> KeysTriedAfterOffice()
    {
        // Drops opens of the Office key by path. What remains are the Outlook key, and in the view
        // tests Click-to-Run's key, in the order they were tried.
        std::vector<std::string> paths;
        for (const standin::KeyOpen& open : standin::KeyOpens())
            if (open.path != kOffice)
                paths.push_back(open.path);
        return paths;
    }

    static void ExpectReadOnlyDefaultView()
    {
        // Checks each open, not only the Office key, so a stray flag on the Outlook key also fails
        // the case.
        for (const standin::KeyOpen& open : standin::KeyOpens()) {
            EXPECT_EQ(open.root, HKEY_LOCAL_MACHINE) << open.path;
            EXPECT_EQ(open.options, 0u) << open.path;
            EXPECT_EQ(open.access, static_cast<REGSAM>(KEY_READ)) << open.path << ": KEY_READ, no view flag";
        }
    }
};

TEST_F(IsOutlook64BitTest, AnswersForEachOfficeTree)
{
    for (const OutlookCase& c : OutlookCases()) {
        SCOPED_TRACE(c.label);
        standin::Reset();
        Build(c);

        DirtyStack();
        EXPECT_EQ(IsOutlook64Bit(), c.expected);

        const std::vector<std::string> tried = KeysTriedAfterOffice();
        // An empty opened means the probe must stop before any Outlook key. Otherwise exactly that
        // one path is expected: in "newest has no Outlook key", 12.0's x64 is never tried and the
        // answer is false.
        if (c.opened.empty()) {
            EXPECT_TRUE(tried.empty());
        } else {
            EXPECT_EQ(tried, std::vector<std::string>{c.opened});
        }
        ExpectReadOnlyDefaultView();
        ExpectHandlesBalanced();
    }
}

TEST_F(IsOutlook64BitTest, ClosesOutlookKeyBeforeOfficeKey)
{
    // Case 3 puts x64 under 14.0. The two journal indices order the closes: the Outlook key must
    // close before the Office key that was opened first.
    Build(OutlookCases()[3]);
    ASSERT_TRUE(IsOutlook64Bit());
    const int outlook = JournalIndex("RegCloseKey " + OutlookKey("14.0"));
    const int office = JournalIndex("RegCloseKey " + kOffice);
    // A negative index means that close was never journalled, so stop before comparing.
    ASSERT_GE(outlook, 0);
    EXPECT_GT(office, outlook);
}

// Subkeys 12.0 and 14.0, both with a 64-bit Outlook: true when nothing fails.
TEST_F(IsOutlook64BitTest, EveryFailedCallIsTheAnswerFalse)
{
    // For "second enumeration fails", the first call returns 12.0, which becomes the best; the
    // failure then ends the scan, so 12.0's x64 answers true. Opens are counted across the run, so
    // RegOpenKeyExA 2 is the Outlook key.
    const std::vector<CallFailure> cases = {
        {"Office key does not open", standin::Api::RegOpenKeyExA, 1, false, {}},
        {"first enumeration fails", standin::Api::RegEnumKeyExA, 1, false, {}},
        {"second enumeration fails: 12.0 stays", standin::Api::RegEnumKeyExA, 2, true, {OutlookKey("12.0")}},
        {"Outlook key does not open", standin::Api::RegOpenKeyExA, 2, false, {OutlookKey("14.0")}},
        {"Bitness query fails", standin::Api::RegQueryValueExA, 1, false, {OutlookKey("14.0")}},
    };
    ExpectEachCallFailure(cases, [] {
        // Build reads only the tree fields; the label, answer and opened path given here go
        // unused.
        Build({"", true, {"12.0", "14.0"}, {{"12.0", REG_SZ, standin::TextZ("x64")},
                                           {"14.0", REG_SZ, standin::TextZ("x64")}}, {}, true, ""});
    });
}

TEST_F(IsOutlook64BitTest, AllocationFailureIsTheAnswerFalse)
{
    // A name too long for the short-string buffer, so that choosing it allocates too.
    const std::string version = "16.0.12345678901234567";
    // "16.0.12345678901234567" parses as 16.0 and beats 12.0, so the long name is the one copied
    // and joined into a path.
    Build({"", true, {"12.0", version}, {{version, REG_SZ, standin::TextZ("x64")}}, {}, true, ""});

    ExpectEachAllocationFailureIsFalse();
}

// --- IsOutlook64Bit and the registry views -------------------------------------------------

using standin::View;

struct OutlookEntry {
    View view;
    std::string key;   // below the Office key
    const char* value; // nullptr: the key alone
    std::vector<BYTE> data;
};

// Entry builders for the view tests: a Bitness under version\Outlook, Platform under
// Click-to-Run's Configuration key, or a key with no value; the data is moved in.
OutlookEntry WithBitness(View view, const std::string& version, std::vector<BYTE> data)
{
    return {view, version + "\\Outlook", "Bitness", std::move(data)};
}

OutlookEntry WithPlatform(View view, std::vector<BYTE> data)
{
    return {view, "ClickToRun\\Configuration", "Platform", std::move(data)};
}

OutlookEntry KeyOnly(View view, const std::string& path)
{
    return {view, path, nullptr, {}};
}

// How far the probe goes past the program's own view.
enum class Beyond { Nothing, AsksWow64, Reads64BitView, ReadsPlatform };

struct ViewCase {
    const char* label;
    bool windows64;
    std::vector<OutlookEntry> entries; // in enumeration order within each view
    bool expected;
    // Expected depth of the read. The test derives from it the count of IsWow64Process calls,
    // whether any 64-bit-view open occurs, and the count of Click-to-Run opens.
    Beyond beyond;
};

const std::vector<ViewCase>& ViewCases()
{
    using standin::Text;
    using standin::TextZ;
    const View v32 = View::Bits32;
    const View v64 = View::Bits64;
    // The chain the rows check: the program's own 32-bit view first; only if it yields no Bitness
    // is IsWow64Process asked, and on 64-bit Windows the 64-bit view is read; only if that yields
    // none too is Platform read in the 64-bit view. An oversized Bitness, an Outlook key without
    // one, or no version all count as none, while any readable Bitness, even x86, ends the chain.
    static const std::vector<ViewCase> cases = {
        {"Office only in the 64-bit view", true, {WithBitness(v64, "16.0", TextZ("x64"))}, true,
         Beyond::Reads64BitView},
        {"views disagree: the 32-bit view's x86 stands", true,
         {WithBitness(v32, "16.0", TextZ("x86")), WithBitness(v64, "16.0", TextZ("x64"))}, false, Beyond::Nothing},
        {"views disagree: the 32-bit view's x64 stands", true,
         {WithBitness(v32, "16.0", TextZ("x64")), WithBitness(v64, "16.0", TextZ("x86"))}, true, Beyond::Nothing},
        {"an older Office's Bitness in the 32-bit view stands", true,
         {WithBitness(v32, "14.0", TextZ("x86")), WithBitness(v64, "16.0", TextZ("x64"))}, false, Beyond::Nothing},
        {"32-bit view: the version without an Outlook key", true,
         {KeyOnly(v32, "16.0\\Word"), WithBitness(v64, "16.0", TextZ("x64"))}, true, Beyond::Reads64BitView},
        {"32-bit view: an Outlook key without Bitness", true,
         {KeyOnly(v32, "16.0\\Outlook"), WithBitness(v64, "16.0", TextZ("x64"))}, true, Beyond::Reads64BitView},
        {"32-bit view: no version at all", true,
         {KeyOnly(v32, "Common"), WithBitness(v64, "16.0", TextZ("x64"))}, true, Beyond::Reads64BitView},
        {"32-bit view: Bitness too large to read", true,
         {WithBitness(v32, "16.0", Padded(TextZ("x86"), 33)), WithBitness(v64, "16.0", TextZ("x64"))}, true,
         Beyond::Reads64BitView},
        {"64-bit view without Bitness", true, {KeyOnly(v64, "16.0\\Outlook")}, false, Beyond::ReadsPlatform},
        {"64-bit view says x86", true, {WithBitness(v64, "16.0", TextZ("x86"))}, false, Beyond::Reads64BitView},
        {"64-bit view: the newest version there", true,
         {WithBitness(v64, "16.0", TextZ("x64")), WithBitness(v64, "14.0", TextZ("x86"))}, true,
         Beyond::Reads64BitView},
        {"64-bit view: a 32-character name ends its scan", true,
         {WithBitness(v64, "12.0", TextZ("x64")), KeyOnly(v64, kName32), WithBitness(v64, "16.0", TextZ("x86"))},
         true, Beyond::Reads64BitView},
        {"64-bit view: a 31-character name is read", true,
         {WithBitness(v64, "12.0", TextZ("x86")), WithBitness(v64, kName31, TextZ("x64"))}, true,
         Beyond::Reads64BitView},
        {"no Office in either view", true, {}, false, Beyond::ReadsPlatform},
        {"32-bit Windows: one view, nothing more to read", false, {KeyOnly(v32, "16.0\\Outlook")}, false,
         Beyond::AsksWow64},
        {"32-bit Windows: Bitness found", false, {WithBitness(v32, "16.0", TextZ("x64"))}, true, Beyond::Nothing},
        // Click-to-Run's Platform, only when neither view has a Bitness, and only on 64-bit Windows.
        {"Click-to-Run x64: a version key, no Bitness in either view", true,
         {KeyOnly(v32, "16.0\\Outlook"), KeyOnly(v64, "16.0\\Outlook"), WithPlatform(v64, TextZ("x64"))}, true,
         Beyond::ReadsPlatform},
        {"Click-to-Run x86: a version key, no Bitness in either view", true,
         {KeyOnly(v32, "16.0\\Outlook"), KeyOnly(v64, "16.0\\Outlook"), WithPlatform(v64, TextZ("x86"))}, false,
         Beyond::ReadsPlatform},
        {"Click-to-Run's key alone, no version key", true, {WithPlatform(v64, TextZ("x64"))}, true,
         Beyond::ReadsPlatform},
        {"Bitness too large in both views: Platform x64", true,
         {WithBitness(v32, "16.0", Padded(TextZ("x64"), 33)), WithBitness(v64, "16.0", Padded(TextZ("x64"), 33)),
          WithPlatform(v64, TextZ("x64"))},
         true, Beyond::ReadsPlatform},
        {"the 32-bit view's x86 stands over Platform x64", true,
         {WithBitness(v32, "16.0", TextZ("x86")), WithPlatform(v64, TextZ("x64"))}, false, Beyond::Nothing},
        {"the 64-bit view's x86 stands over Platform x64", true,
         {WithBitness(v64, "16.0", TextZ("x86")), WithPlatform(v64, TextZ("x64"))}, false, Beyond::Reads64BitView},
        {"the 64-bit view's x64 stands over Platform x86", true,
         {WithBitness(v64, "16.0", TextZ("x64")), WithPlatform(v64, TextZ("x86"))}, true, Beyond::Reads64BitView},
        {"Platform X64", true, {WithPlatform(v64, TextZ("X64"))}, false, Beyond::ReadsPlatform},
        {"Platform x64 and a blank", true, {WithPlatform(v64, TextZ("x64 "))}, false, Beyond::ReadsPlatform},
        {"Platform empty", true, {WithPlatform(v64, TextZ(""))}, false, Beyond::ReadsPlatform},
        {"Platform x64 without terminator", true, {WithPlatform(v64, Text("x64"))}, true, Beyond::ReadsPlatform},
        {"Platform of 32 bytes fits", true, {WithPlatform(v64, Padded(TextZ("x64"), 32))}, true,
         Beyond::ReadsPlatform},
        {"Platform of 33 bytes does not", true, {WithPlatform(v64, Padded(TextZ("x64"), 33))}, false,
         Beyond::ReadsPlatform},
        {"Click-to-Run's key without Platform", true, {KeyOnly(v64, "ClickToRun\\Configuration")}, false,
         Beyond::ReadsPlatform},
        {"Platform only in the 32-bit view is not read", true, {WithPlatform(v32, TextZ("x64"))}, false,
         Beyond::ReadsPlatform},
        {"32-bit Windows: Platform x64 is not read", false,
         {KeyOnly(v32, "16.0\\Outlook"), WithPlatform(v32, TextZ("x64"))}, false, Beyond::AsksWow64},
    };
    return cases;
}

class OutlookViewsTest : public IsOutlook64BitTest {
protected:
    // Sets the machine's bitness, then writes each entry in its own view. Values are written as
    // REG_SZ, since the probe compares only bytes.
    static void Build(const ViewCase& c)
    {
        standin::SetWindows64(c.windows64);
        for (const OutlookEntry& e : c.entries) {
            if (e.value != nullptr)
                standin::SetValue(e.view, kOffice + "\\" + e.key, e.value, REG_SZ, e.data);
            else
                standin::CreateKey(e.view, kOffice + "\\" + e.key);
        }
    }

    // Every key is opened read-only below HKLM, in the program's view or, after it, the 64-bit one.
    static bool OpensIn64BitView()
    {
        bool in64 = false;
        for (const standin::KeyOpen& open : standin::KeyOpens()) {
            EXPECT_EQ(open.root, HKEY_LOCAL_MACHINE) << open.path;
            EXPECT_EQ(open.options, 0u) << open.path;
            // KEY_WOW64_64KEY marks the second reading. Once it is seen, a later plain KEY_READ
            // open fails the case, because the program's own view must be done first.
            if (open.access == static_cast<REGSAM>(KEY_READ | KEY_WOW64_64KEY)) {
                in64 = true;
            } else {
                EXPECT_EQ(open.access, static_cast<REGSAM>(KEY_READ)) << open.path;
                EXPECT_FALSE(in64) << open.path << ": the program's own view after the 64-bit one";
            }
        }
        return in64;
    }

    // Opens of Click-to-Run's key; each must be the last open, in the 64-bit view.
    static int ClickToRunOpens()
    {
        const std::vector<standin::KeyOpen>& opens = standin::KeyOpens();
        int count = 0;
        for (size_t i = 0; i < opens.size(); ++i) {
            if (opens[i].path != kClickToRunKeyPath)
                continue;
            ++count;
            EXPECT_EQ(opens[i].access, static_cast<REGSAM>(KEY_READ | KEY_WOW64_64KEY));
            // i + 1 == size means nothing may be opened after Click-to-Run's key, as Platform is
            // the last source read.
            EXPECT_EQ(i + 1, opens.size()) << "a key opened after Click-to-Run's";
        }
        return count;
    }
};

// Maps the expected depth to the source the trace should name. AsksWow64 is 32-bit Windows ending
// without an answer, so None. For ReadsPlatform the source is ClickToRun only when the trace
// records the Platform query as ERROR_SUCCESS, and None otherwise.
OutlookSource ExpectedSource(Beyond beyond, const OutlookTrace& trace)
{
    switch (beyond) {
    case Beyond::Nothing:
        return OutlookSource::Bits32;
    case Beyond::AsksWow64:
        break;
    case Beyond::Reads64BitView:
        return OutlookSource::Bits64;
    case Beyond::ReadsPlatform:
        return trace.platform.status == ERROR_SUCCESS ? OutlookSource::ClickToRun : OutlookSource::None;
    }
    return OutlookSource::None;
}

TEST_F(OutlookViewsTest, ReadsThe64BitViewThenPlatformOnlyWhereNoBitnessWasFound)
{
    for (const ViewCase& c : ViewCases()) {
        SCOPED_TRACE(c.label);
        standin::Reset();
        Build(c);

        OutlookTrace trace;
        DirtyStack();
        EXPECT_EQ(IsOutlook64Bit(&trace), c.expected);

        // Nothing means the 32-bit view answered, so IsWow64Process is never called; every deeper
        // case calls it exactly once.
        EXPECT_EQ(CountJournal("IsWow64Process"), c.beyond == Beyond::Nothing ? 0 : 1);
        EXPECT_EQ(OpensIn64BitView(), c.beyond == Beyond::Reads64BitView || c.beyond == Beyond::ReadsPlatform);
        EXPECT_EQ(ClickToRunOpens(), c.beyond == Beyond::ReadsPlatform ? 1 : 0);
        EXPECT_EQ(trace.answered, ExpectedSource(c.beyond, trace));
        ExpectHandlesBalanced();
    }
}

TEST_F(OutlookViewsTest, ClosesThe64BitViewsKeysInnermostFirst)
{
    // Case 0 holds Office only in the 64-bit view; the journal tags those closes with " [64-bit
    // view]".
    Build(ViewCases()[0]);
    ASSERT_TRUE(IsOutlook64Bit());
    const int outlook = JournalIndex("RegCloseKey " + OutlookKey("16.0") + " [64-bit view]");
    const int office = JournalIndex("RegCloseKey " + kOffice + " [64-bit view]");
    ASSERT_GE(outlook, 0);
    EXPECT_GT(office, outlook);
}

// Only the 64-bit view holds Office: subkeys 12.0 and 14.0, both with a 64-bit Outlook. The first
// key open is the program's own view's Office key, which is not there.
TEST_F(OutlookViewsTest, EveryFailedCallOfThe64BitReadingIsTheAnswerFalse)
{
    // Open 1 is the 32-bit Office key, which is absent, open 2 is the 64-bit Office key, and open
    // 3 is the 14.0 Outlook key. Where a failure leaves no Bitness, the probe goes on to
    // Click-to-Run's key, which this tree lacks, so the answer is false.
    const std::vector<CallFailure> cases = {
        {"WoW64 state cannot be had", standin::Api::IsWow64Process, 1, false, {}},
        {"64-bit Office key does not open", standin::Api::RegOpenKeyExA, 2, false, {kClickToRunKeyPath}},
        {"first enumeration fails", standin::Api::RegEnumKeyExA, 1, false, {kClickToRunKeyPath}},
        {"second enumeration fails: 12.0 stays", standin::Api::RegEnumKeyExA, 2, true, {OutlookKey("12.0")}},
        {"Outlook key does not open", standin::Api::RegOpenKeyExA, 3, false,
         {OutlookKey("14.0"), kClickToRunKeyPath}},
        {"Bitness query fails", standin::Api::RegQueryValueExA, 1, false, {OutlookKey("14.0"), kClickToRunKeyPath}},
    };
    ExpectEachCallFailure(cases, [] {
        Build({"", true,
               {WithBitness(View::Bits64, "12.0", standin::TextZ("x64")),
                WithBitness(View::Bits64, "14.0", standin::TextZ("x64"))},
               true, Beyond::Reads64BitView});
    });
}

// Click-to-Run's Office 16.0 with an Outlook key but no Bitness, only in the 64-bit view, and its
// Platform x64: true when nothing fails. A failure on the way to a Bitness is one more Bitness not
// found, and Platform still answers.
TEST_F(OutlookViewsTest, EveryFailedCallOfThePlatformReadingIsTheAnswerFalse)
{
    // Query 1 asks Bitness of the 16.0 Outlook key, which lacks it, so query 2 is Platform. Open 4
    // is Click-to-Run's key, after the 32-bit Office key, the 64-bit Office key and the Outlook
    // key. A failed Office or Outlook open still reaches Platform, which answers true.
    const std::vector<CallFailure> cases = {
        {"WoW64 state cannot be had", standin::Api::IsWow64Process, 1, false, {}},
        {"64-bit Office key does not open: Platform read", standin::Api::RegOpenKeyExA, 2, true,
         {kClickToRunKeyPath}},
        {"64-bit Outlook key does not open: Platform read", standin::Api::RegOpenKeyExA, 3, true,
         {OutlookKey("16.0"), kClickToRunKeyPath}},
        {"Click-to-Run's key does not open", standin::Api::RegOpenKeyExA, 4, false,
         {OutlookKey("16.0"), kClickToRunKeyPath}},
        {"Platform query fails", standin::Api::RegQueryValueExA, 2, false, {OutlookKey("16.0"), kClickToRunKeyPath}},
    };
    ExpectEachCallFailure(cases, [] {
        Build({"", true, {KeyOnly(View::Bits64, "16.0\\Outlook"), WithPlatform(View::Bits64, standin::TextZ("x64"))},
               true, Beyond::ReadsPlatform});
    });
}

TEST_F(OutlookViewsTest, AllocationFailureInThe64BitReadingIsTheAnswerFalse)
{
    // The same long name as in the default-view allocation test, now only in the 64-bit view, so
    // the allocations happen in the second reading.
    const std::string version = "16.0.12345678901234567";
    Build({"", true, {WithBitness(View::Bits64, version, standin::TextZ("x64"))}, true, Beyond::Reads64BitView});

    ExpectEachAllocationFailureIsFalse();
}

// The name and path of a version without Bitness are still made before Platform answers.
TEST_F(OutlookViewsTest, AllocationFailureBeforeThePlatformReadingIsTheAnswerFalse)
{
    const std::string version = "16.0.12345678901234567";
    // Every failed allocation must give false even though Platform alone would answer true; unlike
    // a failed call, it is not treated as one more Bitness not found.
    Build({"", true, {KeyOnly(View::Bits64, version + "\\Outlook"), WithPlatform(View::Bits64, standin::TextZ("x64"))},
           true, Beyond::ReadsPlatform});

    ExpectEachAllocationFailureIsFalse();
}

// --- IsComponentInstalled -------------------------------------------------------------------

struct InstalledCase {
    const char* label;
    DWORD type;
    // Raw bytes. The probe answers true for at most 4 bytes with any non-zero byte, so REG_SZ "0"
    // ('0',0) is true and a QWORD's 8 bytes are false whatever they hold.
    std::vector<BYTE> data;
    bool expected;
};

class IsComponentInstalledTest : public StandinTest {};

TEST_F(IsComponentInstalledTest, ReadsTheInstalledValue)
{
    const InstalledCase cases[] = {
        {"DWORD 1", REG_DWORD, standin::Dword(1), true},
        {"DWORD 0xFFFFFFFF", REG_DWORD, standin::Dword(0xFFFFFFFF), true},
        {"DWORD 0x01000000", REG_DWORD, standin::Dword(0x01000000), true},
        {"DWORD 0", REG_DWORD, standin::Dword(0), false},
        {"string \"0\"", REG_SZ, standin::TextZ("0"), true},
        {"empty string", REG_SZ, standin::TextZ(""), false},
        {"no data", REG_BINARY, {}, false},
        {"one byte 1", REG_BINARY, {1}, true},
        {"third byte set", REG_BINARY, {0, 0, 1}, true},
        {"two zero bytes", REG_BINARY, {0, 0}, false},
        {"QWORD 1 does not fit", REG_QWORD, standin::Qword(1), false},
        {"five bytes do not fit", REG_BINARY, {1, 1, 1, 1, 1}, false},
    };
    for (const InstalledCase& c : cases) {
        SCOPED_TRACE(c.label);
        standin::Reset();
        standin::SetValue(kProfile, "installed", c.type, c.data);

        EXPECT_EQ(IsComponentInstalled(kProfile.c_str()), c.expected);

        // Exactly one open: the value is read straight from the given key, never from a subkey or
        // through a second try.
        ASSERT_EQ(standin::KeyOpens().size(), 1u);
        EXPECT_EQ(standin::KeyOpens()[0].root, HKEY_LOCAL_MACHINE);
        EXPECT_EQ(standin::KeyOpens()[0].path, kProfile);
        EXPECT_EQ(standin::KeyOpens()[0].options, 0u);
        EXPECT_EQ(standin::KeyOpens()[0].access, static_cast<REGSAM>(KEY_READ));
        ExpectHandlesBalanced();
    }
}

TEST_F(IsComponentInstalledTest, MissingKeyOrValueIsFalse)
{
    // Nothing written: an absent key answers false and does not abort the run.
    EXPECT_FALSE(IsComponentInstalled(kProfile.c_str()));

    // A value of another name does not count; only "installed" is read.
    standin::SetValue(kProfile, "Installed2", REG_DWORD, standin::Dword(1));
    EXPECT_FALSE(IsComponentInstalled(kProfile.c_str()));

    standin::SetValue(kProfile + "\\installed", "installed", REG_DWORD, standin::Dword(1));
    EXPECT_FALSE(IsComponentInstalled(kProfile.c_str())) << "a subkey is not the value";
}

// The product writes its profiles where 32-bit programs read them; the 64-bit view is never asked.
TEST_F(IsComponentInstalledTest, ReadsOnlyThe32BitViewOn64BitWindows)
{
    standin::SetWindows64(true);
    standin::SetValue(View::Bits64, kProfile, "installed", REG_DWORD, standin::Dword(1));
    // Only the 64-bit view holds the value, so false.
    EXPECT_FALSE(IsComponentInstalled(kProfile.c_str()));

    standin::SetValue(View::Bits32, kProfile, "installed", REG_DWORD, standin::Dword(1));
    // The views disagree: true shows that the 32-bit view's 1 is read and the 64-bit view's 0 is
    // ignored.
    standin::SetValue(View::Bits64, kProfile, "installed", REG_DWORD, standin::Dword(0));
    EXPECT_TRUE(IsComponentInstalled(kProfile.c_str()));

    for (const standin::KeyOpen& open : standin::KeyOpens())
        EXPECT_EQ(open.access, static_cast<REGSAM>(KEY_READ));
    // Unlike IsOutlook64Bit, the WoW64 state is never asked.
    EXPECT_EQ(CountJournal("IsWow64Process"), 0);
}

TEST_F(IsComponentInstalledTest, FailedCallsAreFalseAndCloseTheKey)
{
    // A failed open leaves no handle, while a failed query comes after the open, so the balance
    // check shows the key is closed on that path as well.
    const standin::Api failing[] = {standin::Api::RegOpenKeyExA, standin::Api::RegQueryValueExA};
    for (standin::Api api : failing) {
        standin::Reset();
        standin::SetValue(kProfile, "installed", REG_DWORD, standin::Dword(1));
        standin::FailCall(api, 1, ERROR_ACCESS_DENIED);
        EXPECT_FALSE(IsComponentInstalled(kProfile.c_str()));
        ExpectHandlesBalanced();
    }
}

} // namespace
