// The program's stack protector set-up, in a fixture built the same way: the guard comes from
// the system's random source before main, and an overrun ends the process at once.
#include "windows_suite.h"

#include <set>
#include <string>

namespace {

class StackGuard : public ::testing::Test {
protected:
    void SetUp() override { folder_ = suite::MakeTempFolder("vorsel-guard"); }
    void TearDown() override { suite::RemoveTree(folder_); }

    DWORD Run(const std::string& arguments) const
    {
        return suite::RunAndWait("\"" + suite::SuiteFolder() + "\\guard_check.exe\" " + arguments);
    }

    std::string folder_;
};

TEST_F(StackGuard, IsRandomAndSetBeforeMain)
{
    std::set<std::string> guards;
    for (int run = 0; run < 3; ++run) {
        const std::string file = folder_ + "\\guard" + std::to_string(run) + ".txt";
        ASSERT_EQ(Run("guard \"" + file + "\""), 0u);
        const std::string guard = suite::ReadFile(file);
        ASSERT_FALSE(guard.empty());
        EXPECT_NE(guard.find_first_not_of("0x"), std::string::npos) << "the guard is zero";
        guards.insert(guard);
    }
    EXPECT_EQ(guards.size(), 3u) << "the same guard in different runs";
}

TEST_F(StackGuard, AnOverrunEndsTheProcessBeforeTheFunctionReturns)
{
    const std::string file = folder_ + "\\returned.txt";
    ASSERT_EQ(Run("smash 0 \"" + file + "\""), 0u) << "the fixture itself is broken";
    ASSERT_TRUE(suite::FileExists(file));
    ASSERT_TRUE(DeleteFileA(file.c_str()));

    EXPECT_EQ(Run("smash 16 \"" + file + "\""), static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN));
    EXPECT_FALSE(suite::FileExists(file)) << "the overrun function returned";
}

} // namespace
