// Reading the last run back from a record's end: hand-made records for what a run cannot be made
// to write.
#include "check/last_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kNames[2] = {"Mail_Monitoring", "Anti_Spam"};

LastRun Read(const std::string& text, bool cut = false)
{
    return ReadLastRun(text.data(), text.size(), cut, kNames);
}

const std::string kRun = "run vorsel 1.0.0.3, 2026-12-14 02:03:04 local time\r\n"
                         "outlook 64-bit no, no Bitness read\r\n"
                         "component \"Mail_Monitoring\" key opened; installed yes\r\n"
                         "component \"Anti_Spam\" key error 2; installed no\r\n"
                         "result ok\r\n"
                         "exit 0\r\n";

TEST(LastRun, ReadsTheLastBlockOnly)
{
    const LastRun run = Read("run vorsel 1.0.0.3, 2026-01-01 00:00:00 local time\r\nresult failed: command 1\r\n"
                             "exit 0\r\n" + kRun);
    EXPECT_TRUE(run.found);
    EXPECT_EQ(run.time, "2026-12-14 02:03:04");
    EXPECT_TRUE(run.whole);
    EXPECT_TRUE(run.ok);
    EXPECT_FALSE(run.twoRuns);
    EXPECT_EQ(run.outlook64, Seen::No);
    EXPECT_EQ(run.installed[0], Seen::Yes);
    EXPECT_EQ(run.installed[1], Seen::No);
}

TEST(LastRun, TextsThatAreNotWhatTheyLookLike)
{
    struct Case {
        const char* label;
        std::string text;
        bool cut;
        bool found, whole, ok;
        Seen mail;
        std::string time;
    };
    const Case cases[] = {
        {"lines ending in LF alone, the last in nothing", "run vorsel 1.0.0.3, 2026-12-14 02:03:04 local time\n"
         "component \"Mail_Monitoring\" key opened; installed yes\nresult ok\nexit 0", false, true, true, true, Seen::Yes,
         "2026-12-14 02:03:04"},
        // The tail begins inside a line that looks like a run's: it is another line's end.
        {"a cut first line", "run vorsel 1.0.0.3, 2026-12-14 02:03:04 local time\r\nresult ok\r\nexit 0\r\n", true,
         false, false, false, Seen::Unknown, ""},
        {"a component line cut short", "run vorsel 1.0.0.3, 2026-12-14 02:03:04 local time\r\n"
         "component \"Mail_Monitoring\" key opened, installed type 1 size 4 [cut]\r\nresult ok\r\nexit 0\r\n", false,
         true, true, true, Seen::Unknown, "2026-12-14 02:03:04"},
        {"another profile's name that begins as one", "run vorsel\r\n"
         "component \"Mail_Monitoring2\" key opened; installed yes\r\nresult ok\r\nexit 0\r\n", false, true, true, true,
         Seen::Unknown, ""},
        {"the exit line before the result", "run vorsel\r\nexit 0\r\nresult ok\r\n", false, true, false, true,
         Seen::Unknown, ""},
        {"a line after the exit line", "run vorsel\r\nresult ok\r\nexit 0\r\ncommand \"x\"\r\n", false, true, false,
         true, Seen::Unknown, ""},
        {"result ok with more behind it", "run vorsel\r\nresult okay\r\nexit 0\r\n", false, true, false, false,
         Seen::Unknown, ""},
        {"a time that is not one", "run vorsel 1.0.0.3, 2026-12-14 02:03:0x local time\r\nresult ok\r\nexit 0\r\n",
         false, true, true, true, Seen::Unknown, ""},
        {"no run at all", "result ok\r\nexit 0\r\n", false, false, false, false, Seen::Unknown, ""},
        {"an empty record", "", false, false, false, false, Seen::Unknown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LastRun run = Read(c.text, c.cut);
        EXPECT_EQ(run.found, c.found);
        EXPECT_EQ(run.whole, c.whole);
        EXPECT_EQ(run.ok, c.ok);
        EXPECT_EQ(run.installed[0], c.mail);
        EXPECT_EQ(run.time, c.time);
    }
}

// What a report shows of the record is printable ASCII, however the record was made.
TEST(LastRun, AResultLineIsShownPrintableAndShort)
{
    const LastRun run = Read("run vorsel\r\nresult failed: \x1b[2J\xff" + std::string(300, 'x') + "\r\nexit 0\r\n");
    EXPECT_EQ(run.result.substr(0, 20), "result failed: ?[2J?");
    EXPECT_EQ(run.result.size(), 200u);
}

} // namespace
