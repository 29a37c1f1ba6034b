// The probes against the real registry, as this 32-bit program sees it.
#include "probes/installation_probes.h"
#include "windows_suite.h"

#include <string>
#include <vector>

namespace {

using suite::kAntiSpamProfile;
using suite::kMailProfile;
using suite::kView32;
using suite::kView64;

// Registry paths under the suite's root key: the Outlook 16.0 key, where the probe reads Bitness,
// and the Click-to-Run configuration key, where it reads Platform.
const char kOutlook16[] = "SOFTWARE\\Microsoft\\Office\\16.0\\Outlook";
const char kClickToRun[] = "SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration";

// One registry value to store and the answer the probe must give for it; name also becomes the
// test's name suffix, so it must stay a valid identifier.
struct ValueCase {
    const char* name;
    DWORD type;
    // Kept in a std::string so that embedded and trailing NULs survive and size() is the exact
    // byte count written.
    std::string data; // exactly the bytes stored
    bool expected;
};

// Takes an explicit size so a case controls whether the literal's terminator is stored:
// Bytes("x64", 4) stores the NUL and Bytes("x64", 3) does not.
std::string Bytes(const char* data, size_t size)
{
    return std::string(data, size);
}

// Google Test finds this overload by argument lookup and prints a failing parameter by its name
// instead of dumping raw value bytes.
void PrintTo(const ValueCase& c, std::ostream* out)
{
    *out << c.name;
}

class BitnessValue : public suite::MachineTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(BitnessValue, ReadsAs64BitOnlyForExactlyX64)
{
    const ValueCase& c = GetParam();
    // Each case writes Bitness into the 32-bit view with its own registry type, so the probe is
    // checked against the bytes alone, whatever type the value claims.
    suite::SetValue(kView32, kOutlook16, "Bitness", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    EXPECT_EQ(IsOutlook64Bit(), c.expected);
}

// The table requires "x64" followed by a NUL or the end of data, of any type, in at most 32 bytes:
// the 4-byte prefix plus 28 filler bytes passes, 29 fails, and case, trailing blanks and shorter
// text all fail.
INSTANTIATE_TEST_SUITE_P(RealValueTypes, BitnessValue,
    ::testing::Values(
        ValueCase{"string_x64", REG_SZ, Bytes("x64", 4), true},
        ValueCase{"string_x64_without_terminator", REG_SZ, Bytes("x64", 3), true},
        ValueCase{"binary_x64_zero", REG_BINARY, Bytes("x64", 4), true},
        ValueCase{"dword_holding_x64", REG_DWORD, Bytes("x64", 4), true},
        ValueCase{"qword_holding_x64", REG_QWORD, Bytes("x64\0\0\0\0", 8), true},
        ValueCase{"expand_string_x64", REG_EXPAND_SZ, Bytes("x64", 4), true},
        ValueCase{"string_x86", REG_SZ, Bytes("x86", 4), false},
        ValueCase{"string_upper_X64", REG_SZ, Bytes("X64", 4), false},
        ValueCase{"string_x64_blank", REG_SZ, Bytes("x64 ", 5), false},
        ValueCase{"string_x6", REG_SZ, Bytes("x6", 3), false},
        ValueCase{"string_empty", REG_SZ, Bytes("", 1), false},
        ValueCase{"empty_value", REG_BINARY, std::string(), false},
        ValueCase{"thirty_two_bytes", REG_BINARY, Bytes("x64", 4) + std::string(28, 'z'), true},
        ValueCase{"thirty_three_bytes", REG_BINARY, Bytes("x64", 4) + std::string(29, 'z'), false}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

class InstalledValue : public suite::MachineTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(InstalledValue, IsInstalledForANonZeroValueOfUpToFourBytes)
{
    const ValueCase& c = GetParam();
    // The installed value goes into the 32-bit view only, matching where the profile probe reads.
    suite::SetValue(kView32, kMailProfile, "installed", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    EXPECT_EQ(IsComponentInstalled(kMailProfile), c.expected);
    // kAntiSpamProfile is never written in this fixture, so its key is absent and the answer must
    // be false.
    EXPECT_FALSE(IsComponentInstalled(kAntiSpamProfile)) << "a profile key that does not exist";
}

// Any value of at most four bytes with a non-zero byte counts, whatever its type: the string "0"
// is two bytes, '0' and NUL, so it is installed, while an eight-byte QWORD 1 and the five-byte
// "true" are too long.
INSTANTIATE_TEST_SUITE_P(RealValueTypes, InstalledValue,
    ::testing::Values(
        ValueCase{"dword_1", REG_DWORD, Bytes("\1\0\0\0", 4), true},
        ValueCase{"dword_all_ones", REG_DWORD, Bytes("\xff\xff\xff\xff", 4), true},
        ValueCase{"dword_high_byte", REG_DWORD, Bytes("\0\0\0\1", 4), true},
        ValueCase{"dword_0", REG_DWORD, Bytes("\0\0\0\0", 4), false},
        ValueCase{"string_0", REG_SZ, Bytes("0", 2), true},
        ValueCase{"string_empty", REG_SZ, Bytes("", 1), false},
        ValueCase{"one_byte_binary", REG_BINARY, Bytes("\1", 1), true},
        ValueCase{"empty_value", REG_BINARY, std::string(), false},
        ValueCase{"qword_1", REG_QWORD, Bytes("\1\0\0\0\0\0\0\0", 8), false},
        ValueCase{"five_byte_string", REG_SZ, Bytes("true", 5), false}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

class ProbeTest : public suite::MachineTest {};

TEST_F(ProbeTest, NothingInstalledIsFalseEverywhere)
{
    EXPECT_FALSE(IsOutlook64Bit());
    EXPECT_FALSE(IsComponentInstalled(kMailProfile));
    // An existing key with no installed value must read as not installed, the same as an absent
    // key.
    suite::CreateKey(kView32, kMailProfile);
    EXPECT_FALSE(IsComponentInstalled(kMailProfile)) << "a profile key without the value";
}

// On 64-bit Windows a 32-bit program reads the 32-bit view. The Outlook probe goes on to the
// 64-bit view, where a 64-bit Office keeps its keys, only when the 32-bit view has no Bitness;
// the profiles are read in the 32-bit view alone.
TEST_F(ProbeTest, The64BitViewOnlyWhenThe32BitViewHasNoBitness)
{
    if (!suite::Is64BitWindows())
        GTEST_SKIP() << "32-bit Windows has one registry view";

    suite::SetString(kView64, kOutlook16, "Bitness", "x64");
    suite::SetDword(kView64, kMailProfile, "installed", 1);
    ASSERT_TRUE(suite::KeyExists(kView64, kOutlook16));
    // Guards the premise of the test: a write to the 64-bit view must not show up in the 32-bit
    // view, or the later checks would prove nothing.
    ASSERT_FALSE(suite::KeyExists(kView32, suite::kOfficeKey)) << "the views are not apart";
    OutlookTrace trace;
    EXPECT_TRUE(IsOutlook64Bit(&trace)) << "a 64-bit Office's own keys";
    EXPECT_EQ(trace.answered, OutlookSource::Bits64);
    // The 32-bit view has no Office key at all, so its first reading records ERROR_FILE_NOT_FOUND
    // before the probe moves on.
    EXPECT_EQ(trace.first.officeStatus, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(IsComponentInstalled(kMailProfile)) << "a profile in the 64-bit view only";

    suite::CreateKey(kView32, kOutlook16);
    // An Outlook key without Bitness in the 32-bit view does not stop the fall-through, so the
    // 64-bit view's x64 still answers.
    EXPECT_TRUE(IsOutlook64Bit()) << "a 32-bit Outlook key without Bitness";

    suite::SetString(kView32, kOutlook16, "Bitness", "x86");
    trace = OutlookTrace();
    EXPECT_FALSE(IsOutlook64Bit(&trace)) << "the 32-bit view's Bitness stands";
    EXPECT_EQ(trace.answered, OutlookSource::Bits32);
    // kStepNotReached marks a step the probe skipped; a Bitness found in the 32-bit view must end
    // the probe before the 64-bit view is checked.
    EXPECT_EQ(trace.wow64Status, kStepNotReached) << "the 64-bit view was looked at";

    suite::DeleteTree(kView32, suite::kOfficeKey);
    suite::SetString(kView64, kOutlook16, "Bitness", "x86");
    EXPECT_FALSE(IsOutlook64Bit()) << "the 64-bit view's x86";
    suite::DeleteTree(kView64, kOutlook16);
    suite::CreateKey(kView64, kOutlook16);
    // Both views now hold only an empty Outlook key and no Click-to-Run Platform exists, so
    // nothing says x64.
    EXPECT_FALSE(IsOutlook64Bit()) << "no Bitness in either view";

    suite::SetDword(kView32, kMailProfile, "installed", 1);
    // Opposite values in the two views show that the 64-bit view's 0 is ignored.
    suite::SetDword(kView64, kMailProfile, "installed", 0);
    EXPECT_TRUE(IsComponentInstalled(kMailProfile)) << "the 32-bit view alone decides";
}

// Click-to-Run's Platform, in the 64-bit view, answers only where neither view has a Bitness.
TEST_F(ProbeTest, ClickToRunPlatformOnlyWhereNeitherViewHasBitness)
{
    if (!suite::Is64BitWindows())
        GTEST_SKIP() << "32-bit Windows has one registry view, and reads no Platform (ProbeTest.OneViewOn32BitWindows)";

    suite::CreateKey(kView32, kOutlook16);
    // Outlook keys without Bitness in both views let the probe reach the Click-to-Run step.
    suite::CreateKey(kView64, kOutlook16);
    suite::SetString(kView64, kClickToRun, "Platform", "x64");
    OutlookTrace trace;
    EXPECT_TRUE(IsOutlook64Bit(&trace)) << "Click-to-Run's x64";
    EXPECT_EQ(trace.answered, OutlookSource::ClickToRun);
    EXPECT_EQ(trace.second.bitness.status, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(trace.clickToRunStatus, static_cast<LONG>(ERROR_SUCCESS));
    // Four bytes is "x64" plus the terminator that SetString stores.
    EXPECT_EQ(trace.platform.size, 4u);

    suite::SetString(kView64, kOutlook16, "Bitness", "x86");
    trace = OutlookTrace();
    EXPECT_FALSE(IsOutlook64Bit(&trace)) << "the 64-bit view's Bitness stands";
    EXPECT_EQ(trace.clickToRunStatus, kStepNotReached) << "Platform read after a Bitness was found";

    suite::DeleteTree(kView64, kOutlook16);
    suite::SetString(kView32, kOutlook16, "Bitness", "x86");
    // The 64-bit view's Platform is still x64 here, yet the 32-bit view's Bitness answers first.
    EXPECT_FALSE(IsOutlook64Bit()) << "the 32-bit view's Bitness stands";

    suite::DeleteTree(kView32, suite::kOfficeKey);
    suite::SetString(kView64, kClickToRun, "Platform", "x86");
    EXPECT_FALSE(IsOutlook64Bit()) << "Click-to-Run's x86";

    suite::DeleteTree(kView64, suite::kOfficeKey);
    suite::SetString(kView32, kClickToRun, "Platform", "x64");
    trace = OutlookTrace();
    // A Platform only in the 32-bit view is ignored: Click-to-Run is read from the 64-bit view,
    // where nothing is left.
    EXPECT_FALSE(IsOutlook64Bit(&trace)) << "Platform where 32-bit programs look";
    EXPECT_EQ(trace.clickToRunStatus, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProbeTest, OneViewOn32BitWindows)
{
    if (suite::Is64BitWindows())
        GTEST_SKIP() << "64-bit Windows has two registry views";
    // On 32-bit Windows the probe must report no WOW64, read its one view once, and never read
    // Platform even though it says x64.
    suite::CreateKey(kView32, kOutlook16);
    suite::SetString(kView32, kClickToRun, "Platform", "x64");
    OutlookTrace trace;
    EXPECT_FALSE(IsOutlook64Bit(&trace));
    EXPECT_EQ(trace.wow64Status, static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(trace.wow64, FALSE);
    EXPECT_EQ(trace.second.officeStatus, kStepNotReached) << "a second reading of the one view";
    EXPECT_EQ(trace.clickToRunStatus, kStepNotReached) << "Click-to-Run's Platform read";
}

// Builds the Outlook key path for a version subkey, for example "14.0" gives the Office key, then
// "\14.0\Outlook".
std::string OutlookKey(const std::string& version)
{
    return std::string(suite::kOfficeKey) + "\\" + version + "\\Outlook";
}

TEST_F(ProbeTest, OnlyTheNewestVersionsOutlookCounts)
{
    suite::SetString(kView32, OutlookKey("14.0"), "Bitness", "x64");
    suite::SetString(kView32, OutlookKey("12.0"), "Bitness", "x86");
    suite::CreateKey(kView32, std::string(suite::kOfficeKey) + "\\Common");
    // 14.0 wins over 12.0, and the non-version Common subkey does not disturb the choice.
    EXPECT_TRUE(IsOutlook64Bit());

    // Newer, but without an Outlook key: no fall-back to 14.0.
    suite::CreateKey(kView32, std::string(suite::kOfficeKey) + "\\16.0\\Word");
    // The newest version now lacks an Outlook key, and the probe answers false rather than falling
    // back to an older version.
    EXPECT_FALSE(IsOutlook64Bit());

    suite::SetString(kView32, OutlookKey("16.0"), "Bitness", "x64");
    EXPECT_TRUE(IsOutlook64Bit());
    suite::SetString(kView32, OutlookKey("16.1"), "Unrelated", "x64");
    // The mere presence of a 16.1 Outlook key, even without Bitness, makes it the version that
    // decides.
    EXPECT_FALSE(IsOutlook64Bit()) << "the newest Outlook key has no Bitness";
}

// The registry enumerates in name order. A name of 31 characters is read; one of 32 ends the
// enumeration, so versions listed after it are never seen.
TEST_F(ProbeTest, LongSubkeyNames)
{
    // "17.0" plus 27 characters is 31 in all, still read, and it sorts after "16.0", so its x64
    // answers.
    const std::string name31 = "17.0" + std::string(27, 'x');
    suite::SetString(kView32, OutlookKey(name31), "Bitness", "x64");
    suite::SetString(kView32, OutlookKey("16.0"), "Bitness", "x86");
    EXPECT_TRUE(IsOutlook64Bit()) << "chosen by its full 31-character name";

    suite::DeleteTree(kView32, suite::kOfficeKey);
    // "10.0" plus 28 characters is 32, and it sorts before "16.0", so the scan stops before
    // reaching that version.
    suite::CreateKey(kView32, std::string(suite::kOfficeKey) + "\\10.0" + std::string(28, 'x'));
    suite::SetString(kView32, OutlookKey("16.0"), "Bitness", "x64");
    EXPECT_FALSE(IsOutlook64Bit()) << "the 32-character name ends the scan before 16.0";

    suite::DeleteTree(kView32, suite::kOfficeKey);
    // Uppercase letters sort after digits, so this 200-character name is listed only after 16.0
    // has been seen.
    suite::CreateKey(kView32, std::string(suite::kOfficeKey) + "\\" + std::string(200, 'A'));
    suite::SetString(kView32, OutlookKey("16.0"), "Bitness", "x64");
    EXPECT_TRUE(IsOutlook64Bit()) << "a long name listed after the newest version is harmless";
}

TEST_F(ProbeTest, ThousandVersionSubkeys)
{
    // Enumerated in name order, which is not version order: 999.9 sorts before 99.0.
    for (int i = 0; i < 1000; ++i)
        suite::CreateKey(kView32, std::string(suite::kOfficeKey) + "\\" + std::to_string(i) + ".0");
    // Among the thousand sibling keys, the test expects 999.1 to decide over 998.0, so changing
    // only its Bitness flips the answer.
    suite::SetString(kView32, OutlookKey("998.0"), "Bitness", "x64");
    suite::SetString(kView32, OutlookKey("999.1"), "Bitness", "x86");
    EXPECT_FALSE(IsOutlook64Bit());
    suite::SetString(kView32, OutlookKey("999.1"), "Bitness", "x64");
    EXPECT_TRUE(IsOutlook64Bit());
}

} // namespace
