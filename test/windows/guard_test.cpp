// The program's stack protector set-up, in fixtures built and linked the same way: the guard
// comes from the system's random source before main, and an overrun ends the process at once.
#include "windows_suite.h"

#include <cstdio>
#include <set>
#include <string>

namespace {

class StackGuard : public ::testing::Test {
protected:
    void SetUp() override { folder_ = suite::MakeCaseFolder("vorsel-guard"); }
    void TearDown() override
    {
        SetEnvironmentVariableA("VORSEL_RANDOM_STUB", nullptr);
        suite::RemoveTree(folder_);
    }

    DWORD Run(const char* fixture, const std::string& arguments) const
    {
        return suite::RunAndWait("\"" + suite::SuiteFolder() + "\\" + fixture + ".exe\" " + arguments);
    }

    // The guard a fresh process of the fixture saw in main, and how often it called the stub.
    struct Seen {
        unsigned long guard = 0;
        int stubCalls = -2;
    };

    Seen Guard(const char* fixture, int run) const
    {
        const std::string file = folder_ + "\\guard" + std::to_string(run) + ".txt";
        Seen seen;
        EXPECT_EQ(Run(fixture, "guard \"" + file + "\""), 0u);
        EXPECT_EQ(std::sscanf(suite::ReadFile(file).c_str(), "%lx %d", &seen.guard, &seen.stubCalls), 2);
        return seen;
    }

    // Six runs of a fixture: each guard non-zero and unlike the others, and each of its four
    // bytes taking more than one value, so that a byte that stays the same (a constant part,
    // or a guard that is only a counter or a thread id) shows.
    void ExpectUnpredictable(const char* fixture, int stubCalls) const
    {
        std::set<unsigned long> guards;
        std::set<unsigned> bytes[4];
        for (int run = 0; run < 6; ++run) {
            const Seen seen = Guard(fixture, run);
            EXPECT_NE(seen.guard, 0ul) << "the guard is zero";
            EXPECT_NE(seen.guard, 0xc33ca55aul) << "the stand-in's own bytes";
            EXPECT_EQ(seen.stubCalls, stubCalls);
            guards.insert(seen.guard);
            for (int i = 0; i < 4; ++i)
                bytes[i].insert((seen.guard >> (8 * i)) & 0xFF);
        }
        EXPECT_EQ(guards.size(), 6u) << "the same guard in different runs";
        for (int i = 0; i < 4; ++i)
            EXPECT_GT(bytes[i].size(), 1u) << "byte " << i << " of the guard never changes";
    }

    std::string folder_;
};

TEST_F(StackGuard, IsRandomInEveryByteAndSetBeforeMain)
{
    ExpectUnpredictable("guard_check", -1); // the system's RtlGenRandom: no stub to count
}

// With a stand-in for RtlGenRandom: its bytes are the guard; only when it fails, or gives a
// zero guard, does the fallback make one.
TEST_F(StackGuard, ComesFromRtlGenRandomAndFallsBackOnlyWhenItFails)
{
    ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_RANDOM_STUB", "pattern"));
    Seen seen = Guard("guard_stub", 0);
    EXPECT_EQ(seen.guard, 0xc33ca55aul) << "not the bytes RtlGenRandom gave";
    EXPECT_EQ(seen.stubCalls, 1);

    // The fallback must be as unpredictable, byte for byte, as what it stands in for.
    for (const char* mode : {"fail", "zero"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(SetEnvironmentVariableA("VORSEL_RANDOM_STUB", mode));
        ExpectUnpredictable("guard_stub", 1);
    }
}

TEST_F(StackGuard, AnOverrunEndsTheProcessBeforeTheFunctionReturns)
{
    const std::string file = folder_ + "\\returned.txt";
    ASSERT_EQ(Run("guard_check", "smash 0 \"" + file + "\""), 0u) << "the fixture itself is broken";
    ASSERT_TRUE(suite::FileExists(file));
    ASSERT_TRUE(DeleteFileA(file.c_str()));

    EXPECT_EQ(Run("guard_check", "smash 16 \"" + file + "\""), static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN));
    EXPECT_FALSE(suite::FileExists(file)) << "the overrun function returned";
}

// The program's image says it has no SEH handler; a failed allocation still unwinds to its catch.
TEST_F(StackGuard, AFailedAllocationIsCaughtInAnImageWithoutSEH)
{
    const std::string file = folder_ + "\\caught.txt";
    EXPECT_EQ(Run("guard_check", "throw \"" + file + "\""), 0u);
    EXPECT_EQ(suite::ReadFile(file), "caught");
}

} // namespace
