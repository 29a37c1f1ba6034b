// Every native test starts on an empty machine and ends with every handle it opened closed.
#pragma once

#include "standin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The command lines of the children the program started, in order.
inline std::vector<std::string> Commands()
{
    std::vector<std::string> commands;
    for (const standin::ProcessStart& start : standin::ProcessStarts())
        commands.push_back(start.commandLine);
    return commands;
}

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override { standin::Reset(); }

    void TearDown() override { ExpectHandlesBalanced(); }

    // For tables that reset the machine between cases: check each case, not just the last.
    static void ExpectHandlesBalanced()
    {
        EXPECT_EQ(standin::OpenHandles(), 0) << "handles left open";
        EXPECT_EQ(standin::BadCloses(), 0) << "handles closed that were not open";
    }

    static int JournalIndex(const std::string& entry)
    {
        const auto& journal = standin::Journal();
        for (size_t i = 0; i < journal.size(); ++i)
            if (journal[i] == entry)
                return static_cast<int>(i);
        return -1;
    }

    // A successful value query leaves the caller's buffer past the returned bytes as it was, which
    // for a buffer on the stack is whatever lay there: here, bytes that are not zero. Called right
    // before a probe, its frames land on them, so that judging more than the returned bytes shows
    // in a plain build, not only by chance under the sanitizers.
    [[gnu::noinline]] static void DirtyStack()
    {
        volatile char junk[16384];
        for (size_t i = 0; i < sizeof junk; ++i)
            junk[i] = 'z';
    }

    static int CountJournal(const std::string& prefix)
    {
        int count = 0;
        for (const std::string& entry : standin::Journal())
            count += entry.compare(0, prefix.size(), prefix) == 0;
        return count;
    }
};
