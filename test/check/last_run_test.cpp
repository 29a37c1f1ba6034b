// Reading the last run back from a record's end: hand-made records for what a run cannot be made
// to write, and for two runs' lines mixed in every way that keeps each line a run's.
#include "check/last_run.h"
#include "plugins/plugin_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests ReadLastRun directly on text built from one model run's eighteen lines, changed a line at
// a time or joined from two runs' lines. The reader gets the profile names in table order and a
// callback, built on ChooseCommand, that gives the command a run would choose. It returns a
// LastRun whose block kind, result, time and seen values the tests compare.
const char* const kNames[2] = {"Mail_Monitoring", "Anti_Spam"};

// Gives the command a run would choose for a plugin, from whether the plugin is installed and
// whether outlook64 was seen; a block whose commands differ from these is Mixed.
const char* Chosen(int plugin, bool installed, bool outlook64)
{
    return ChooseCommand(PluginRegistrationTable[plugin], installed, outlook64);
}

// From a heap buffer of exactly the text's size, so that a read past either end shows under the
// sanitizers.
LastRun Read(const std::string& text, bool cut = false)
{
    const std::vector<char> buffer(text.begin(), text.end());
    // cut is passed through as given; when true, the reader treats the text's first line as
    // possibly the end of a longer one.
    return ReadLastRun(buffer.data(), buffer.size(), cut, kNames, {Chosen});
}

// One run's lines as process `pid` writes them: mail monitoring installed, anti-spam not, no Office.
std::vector<std::string> RunLines(const std::string& pid = "17", const std::string& time = "2026-12-14 02:03:04")
{
    // Eighteen lines in the order a run writes them; the installed values and both commands agree
    // with mail monitoring installed, anti-spam not, and no 64-bit.
    return {
        "run vorsel 1.0.0.3, " + time + " local time, process " + pid,
        "process elevated yes",
        "process wow64 no: 32-bit Windows",
        "machine native x86",
        "process code page 1252: the ANSI code page, in which the bytes of quoted text are",
        "program \"C:\\\\P\\\\vorsel.exe\"",
        "directory \"C:\\\\P\"",
        "lock held",
        "office key error 2",
        "windows 64-bit no: one registry view",
        "outlook 64-bit no, no Bitness read",
        "component \"Mail_Monitoring\" key opened, installed type 4 size 4 data \"\\x01\\x00\\x00\\x00\"; installed yes",
        "component \"Anti_Spam\" key error 2; installed no",
        "command \"regsvr32 /s .\\\\pelk.dll\" exit code 0 (regsvr32: done)",
        "command \"regsvr32 /s /u .\\\\pelkas.dll\" exit code 0 (regsvr32: done)",
        "addin-file \"C:\\\\Windows\\\\addins\\\\pelk.ecf\" absent, error 2",
        "result ok",
        "exit 0, process " + pid,
    };
}

// Indices into RunLines: 7 lock held, 10 the bitness line, 11 and 12 the two components, 13 and 14
// the commands, 16 the result, 17 the exit line.
const size_t kLock = 7, kOutlook = 10, kMail = 11, kAntiSpam = 12, kCommand1 = 13, kCommand2 = 14, kResult = 16,
             kExit = 17;

// end lets a test build LF-only lines; every line gets it, the last one too.
std::string Text(const std::vector<std::string>& lines, const char* end = "\r\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

// Each helper takes the lines by value, so RunLines() and its copies stay unchanged for the next
// case.
std::vector<std::string> With(std::vector<std::string> lines, size_t at, const std::string& line)
{
    lines[at] = line;
    return lines;
}

std::vector<std::string> Without(std::vector<std::string> lines, size_t at)
{
    lines.erase(lines.begin() + static_cast<long>(at));
    return lines;
}

// Puts line before the one at index at, so the lines after it move down by one.
std::vector<std::string> Inserted(std::vector<std::string> lines, size_t at, const std::string& line)
{
    lines.insert(lines.begin() + static_cast<long>(at), line);
    return lines;
}

// `first` lines of one, then the rest of another from the same line on (none: nothing more).
std::vector<std::string> Spliced(const std::vector<std::string>& head, size_t first, const std::vector<std::string>& tail)
{
    std::vector<std::string> lines(head.begin(), head.begin() + static_cast<long>(first));
    if (!tail.empty())
        lines.insert(lines.end(), tail.begin() + static_cast<long>(first), tail.end());
    return lines;
}

TEST(LastRun, ReadsTheLastBlockOnly)
{
    // Two whole blocks, the earlier one failed and from process 9; every value read must come from
    // the second.
    const LastRun run = Read(Text(With(RunLines("9", "2026-01-01 00:00:00"), kResult, "result failed: command 1")) +
                             Text(RunLines()));
    EXPECT_EQ(run.block, Block::Whole);
    EXPECT_EQ(run.time, "2026-12-14 02:03:04");
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.outlook64, Seen::No);
    EXPECT_EQ(run.installed[0], Seen::Yes);
    EXPECT_EQ(run.installed[1], Seen::No);
}

TEST(LastRun, TakesOnlyOneRunsLinesInTheirOrderForABlock)
{
    // The later run (18) saw anti-spam installed; the earlier one (17) did not.
    const std::vector<std::string> later = With(
        With(With(RunLines("18"), kAntiSpam, "component \"Anti_Spam\" key opened, installed type 4 size 4 data "
                                          "\"\\x01\\x00\\x00\\x00\"; installed yes"),
             kCommand2, "command \"regsvr32 /s .\\\\pelkas.dll\" exit code 0 (regsvr32: done)"),
        kResult, "result ok");
    struct Case {
        const char* label;
        std::string text;
        Block block;
    };
    // Only one run's lines, each once and in a run's order, make a Whole block. Each of these has
    // its own kind: a line no run writes, a malformed result, a record-full line, a missing result
    // or exit line, a run line without a process number, and a text with no run line.
    const Case cases[] = {
        {"one run's block", Text(RunLines()), Block::Whole},
        {"the later run's head, the earlier run's tail", Text(Spliced(later, kCommand1, RunLines())), Block::Mixed},
        {"the same, both runs seeing the same machine", Text(Spliced(RunLines("18"), kCommand1, RunLines())), Block::Mixed},
        {"the later run's first command among the earlier run's",
         Text(Inserted(Spliced(RunLines("18"), kCommand1, RunLines()), kCommand1, RunLines("18")[kCommand1])), Block::Mixed},
        {"the later run started the record anew in between",
         Text(Inserted(RunLines(), kLock, "record restarted: it held 1040000 bytes")), Block::Mixed},
        {"another run's start in between", Text(Inserted(RunLines(), kLock, RunLines("18")[0])), Block::Mixed},
        {"the exit line of another process", Text(With(RunLines(), kExit, "exit 0, process 18")), Block::Mixed},
        {"an exit line that names no process", Text(With(RunLines(), kExit, "exit 0")), Block::Mixed},
        {"only the bitness line twice", Text(Inserted(RunLines(), kMail, RunLines()[kOutlook])), Block::Mixed},
        {"only a component line twice", Text(Inserted(RunLines(), kCommand1, RunLines()[kAntiSpam])), Block::Mixed},
        {"a third command", Text(Inserted(RunLines(), kCommand2, RunLines()[kCommand2])), Block::Mixed},
        {"the exit line before the result", Text(Inserted(Without(RunLines(), kExit), kResult, RunLines()[kExit])),
         Block::Mixed},
        {"a line after the exit line", Text(RunLines()) + RunLines()[kCommand1] + "\r\n", Block::Mixed},
        {"lines out of order", Text(Inserted(Without(RunLines(), kMail), kAntiSpam, RunLines()[kMail])), Block::Mixed},
        {"commands the probes did not choose",
         Text(With(RunLines(), kCommand1, "command \"regsvr32 /s /u .\\\\pelk.dll\" exit code 0")), Block::Mixed},
        {"no Outlook line", Text(Without(RunLines(), kOutlook)), Block::Mixed},
        {"no second component line", Text(Without(RunLines(), kAntiSpam)), Block::Mixed},
        {"no lock line", Text(Without(RunLines(), kLock)), Block::Mixed},
        {"another profile's name that begins as one",
         Text(With(RunLines(), kMail, "component \"Mail_Monitoring2\" key opened; installed yes")), Block::Mixed},
        {"a line no run writes", Text(Inserted(RunLines(), kLock, "runs: 3")), Block::Foreign},
        {"a result that is not one", Text(With(RunLines(), kResult, "result okay")), Block::Foreign},
        {"a record-full line after it", Text(Inserted(RunLines(), kResult, "record full: it reached 1048576 bytes")),
         Block::Full},
        {"ended before its result", Text(Spliced(RunLines(), kCommand2, {})),
         Block::NoResult},
        {"its result but no exit line", Text(Without(RunLines(), kExit)), Block::NoExit},
        {"a run that did not get its turn",
         Text({RunLines()[0], RunLines()[1], RunLines()[2], RunLines()[3], RunLines()[4], RunLines()[5], RunLines()[6],
               "lock not taken: another run held it for 300 s; this run changes nothing",
               "result failed: lock not taken, nothing done", RunLines()[kExit]}),
         Block::Whole},
        {"one that did not, with lines of one that did",
         Text({RunLines()[0], RunLines()[1], RunLines()[2], RunLines()[3], RunLines()[4], RunLines()[5], RunLines()[6],
               "lock not taken: another run held it for 300 s; this run changes nothing", RunLines()[kOutlook],
               "result failed: lock not taken, nothing done", RunLines()[kExit]}),
         Block::Mixed},
        {"a run line of an earlier build", Text(With(RunLines(), 0, "run vorsel 1.0.0.3, 2026-12-14 02:03:04 local time")),
         Block::Unnamed},
        {"a run line whose process is no number", Text(With(RunLines(), 0, RunLines()[0] + "x")), Block::Unnamed},
        {"no run at all", Text(Without(RunLines(), 0)), Block::NoRun},
        {"an empty record", "", Block::NoRun},
    };
    // Only the block kind is compared here; what a block says is tested below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Read(c.text).block, c.block);
    }
}

TEST(LastRun, ReadsWhatTheBlockSays)
{
    struct Case {
        const char* label;
        std::string text;
        bool cut;
        Block block;
        bool ok;
        Seen outlook, mail;
        std::string time;
    };
    // A field that cannot be parsed reads as Unknown or empty, while the block can still be Whole.
    const Case cases[] = {
        {"lines ending in LF alone, the last in nothing", Text(RunLines(), "\n").substr(0, Text(RunLines(), "\n").size() - 1),
         false, Block::Whole, true, Seen::No, Seen::Yes, "2026-12-14 02:03:04"},
        // The tail begins inside a line that looks like a run's: it is another line's end.
        {"a cut first line", Text(RunLines()), true, Block::NoRun, false, Seen::Unknown, Seen::Unknown, ""},
        {"a component line cut short",
         Text(With(RunLines(), kMail, "component \"Mail_Monitoring\" key opened, installed type 1 size 4 [cut]")), false,
         Block::Whole, true, Seen::No, Seen::Unknown, "2026-12-14 02:03:04"},
        {"installed said otherwise", Text(With(RunLines(), kMail, "component \"Mail_Monitoring\" key opened; uninstalled yes")),
         false, Block::Whole, true, Seen::No, Seen::Unknown, "2026-12-14 02:03:04"},
        {"outlook 64-bit no alone", Text(With(RunLines(), kOutlook, "outlook 64-bit no")), false, Block::Whole, true,
         Seen::No, Seen::Yes, "2026-12-14 02:03:04"},
        {"outlook 64-bit yes, and more", Text(With(RunLines(), kOutlook, "outlook 64-bit yesterday")), false, Block::Whole,
         true, Seen::Unknown, Seen::Yes, "2026-12-14 02:03:04"},
        {"a time that is not one", Text(RunLines("17", "2026-12-14 02:03:0x")), false, Block::Whole, true, Seen::No,
         Seen::Yes, ""},
        {"the run failed", Text(With(RunLines(), kResult, "result failed: command 2 exit code 5")), false, Block::Whole,
         false, Seen::No, Seen::Yes, "2026-12-14 02:03:04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LastRun run = Read(c.text, c.cut);
        EXPECT_EQ(run.block, c.block);
        EXPECT_EQ(run.ok, c.ok);
        EXPECT_EQ(run.outlook64, c.outlook);
        EXPECT_EQ(run.installed[0], c.mail);
        EXPECT_EQ(run.time, c.time);
    }
}

// The run line's time at the edge of what can hold one, each line the record's first, so that
// a read before the text shows under the sanitizers.
TEST(LastRun, ARunLineTooShortForATimeHasNone)
{
    const std::string time = "run vorsel , 2026-12-14 02:03:04 local time"; // the shortest that holds one
    // 43 characters: "run vorsel " with an empty version (11), a comma and space (2), the
    // 19-character time, and " local time" (11).
    ASSERT_EQ(time.size(), 43u);
    EXPECT_EQ(Read(time + ", process 1\r\n").time, "2026-12-14 02:03:04");
    // Dropping the first character leaves 42, too short to hold a time, and the loop's lines, 23
    // to 31 characters, are shorter still.
    EXPECT_EQ(Read(time.substr(1) + ", process 1\r\n").time, "");
    for (const std::string shorter : {"run vorsel x local time", "run vorsel 1234567 local time",
                                      "run vorsel 12345678 local time", "run vorsel 123456789 local time"})
        EXPECT_EQ(Read(shorter + ", process 1\r\n").time, "") << shorter.size();
}

// What a report shows of the record is printable ASCII, however the record was made.
TEST(LastRun, AResultLineIsShownPrintableAndShort)
{
    // The result holds an escape byte, then a 0xff byte, then 300 more characters.
    const LastRun run =
        Read(Text(With(RunLines(), kResult, "result failed: \x1b[2J\xff" + std::string(300, 'x'))));
    EXPECT_EQ(run.block, Block::Whole);
    // Each non-printable byte shows as '?', and the shown result is cut to 200 characters.
    EXPECT_EQ(run.result.substr(0, 20), "result failed: ?[2J?");
    EXPECT_EQ(run.result.size(), 200u);
}

} // namespace
