// The check program's judgement on the stand-in: records written by real runs of the program,
// then the machine changed (or not), then the check, whose exit code and line are the answer.
#include "check/check.h"
#include "record/record_file.h"
#include "run/registration_run.h"
#include "record/record_test_support.h"
#include "support/standin_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kOffice = "SOFTWARE\\Microsoft\\Office\\";
const std::string kProfiles = "SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\";
const std::string kClickToRun = "SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration";

// Writes the installed DWORD under the profile's key; the table uses 1 for a component that is
// there and 0 for one removed.
void SetInstalled(const char* profile, DWORD value)
{
    standin::SetValue(kProfiles + profile, "installed", REG_DWORD, standin::Dword(value));
}

// Writes Bitness under version 16.0's Outlook key in the chosen registry view, so a row can place
// it where a 32-bit or a 64-bit reader looks.
void SetBitness(standin::View view, const char* bitness)
{
    standin::SetValue(view, kOffice + "16.0\\Outlook", "Bitness", REG_SZ, standin::TextZ(bitness));
}

// The run writes its record to the path named by VORSEL_LOG, so setting it to kLog first is what
// puts the run's lines where Check reads.
void RunWithRecord()
{
    standin::SetEnvironmentVariable("VORSEL_LOG", kLog);
    RunRegistration();
}

// What RunCheck hands back: its exit code and the one line it reports.
struct Checked {
    int exit;
    std::string line;
};

// Builds an argv-like array of pointers into the strings of arguments. The pointers stay valid
// because arguments outlives the RunCheck call. An empty vector gives a count of 0, which is how
// the no-argument case reaches the usage line.
Checked Check(const std::vector<std::wstring>& arguments)
{
    std::vector<const WCHAR*> pointers;
    for (const std::wstring& argument : arguments)
        pointers.push_back(argument.c_str());
    Checked checked{};
    checked.exit = RunCheck(static_cast<int>(pointers.size()), pointers.data(), &checked.line);
    return checked;
}

// The usual call: one argument, the wide form of kLog.
Checked Check()
{
    return Check({standin::Wide(kLog)});
}

class CheckTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        ResetWithLogsFolder();
    }
};

// One line of the exit table. says must begin the reported line, and also must appear anywhere in
// it. The empty default of also always passes, because finding an empty string returns 0.
struct Row {
    const char* label;
    std::function<void()> before; // the machine the run sees
    std::function<void()> after;  // what changes between the run and the check
    int exit;
    const char* says; // the beginning of the line
    const char* also = ""; // a part of it
};

// The before or after of rows that change nothing.
void Nothing() {}

// Rows grouped by the exit they expect: 0 in step; 1 when the run failed or the machine changed
// since; 2 when no component is installed now; 3 when the record cannot be judged.
const Row kRows[] = {
    {"in step", [] { SetInstalled("Mail_Monitoring", 1); SetBitness(standin::View::Bits32, "x64"); }, Nothing, 0,
     "vorsel in step: the run of 2026-03-04 05:06:07 says result ok; Outlook 64-bit yes; Mail_Monitoring "
     "installed, Anti_Spam not installed"},
    {"the run failed", [] { SetInstalled("Anti_Spam", 1); standin::ScriptExitCodes({0, 3}); }, Nothing, 1,
     "vorsel not in step: the run of 2026-03-04 05:06:07 says result failed: command 2 exit code 3"},
    {"Office became 64-bit in the 32-bit view", [] { SetInstalled("Mail_Monitoring", 1); SetBitness(standin::View::Bits32, "x86"); },
     [] { SetBitness(standin::View::Bits32, "x64"); }, 1,
     "vorsel not in step: changed since the run of 2026-03-04 05:06:07: Outlook 64-bit yes now, no then"},
    {"Office became 32-bit in the 64-bit view",
     [] { standin::SetWindows64(true); SetInstalled("Mail_Monitoring", 1); SetBitness(standin::View::Bits64, "x64"); },
     [] { SetBitness(standin::View::Bits64, "x86"); }, 1, "vorsel not in step: changed since", "Outlook 64-bit no now, yes then"},
    {"Click-to-Run's Platform changed",
     [] {
         standin::SetWindows64(true);
         SetInstalled("Anti_Spam", 1);
         standin::SetValue(standin::View::Bits64, kClickToRun, "Platform", REG_SZ, standin::TextZ("x86"));
     },
     [] { standin::SetValue(standin::View::Bits64, kClickToRun, "Platform", REG_SZ, standin::TextZ("x64")); }, 1,
     "vorsel not in step: changed since", "Outlook 64-bit yes now, no then"},
    {"a 64-bit view that a run read stays in step on 64-bit Windows",
     [] { standin::SetWindows64(true); SetInstalled("Anti_Spam", 1); SetBitness(standin::View::Bits64, "x64"); }, Nothing, 0,
     "vorsel in step: ", "Outlook 64-bit yes; Mail_Monitoring not installed, Anti_Spam installed"},
    {"a component added", [] { SetInstalled("Mail_Monitoring", 1); }, [] { SetInstalled("Anti_Spam", 1); }, 1,
     "vorsel not in step: changed since", "Anti_Spam installed yes now, no then"},
    {"a component removed", [] { SetInstalled("Mail_Monitoring", 1); SetInstalled("Anti_Spam", 1); },
     [] { SetInstalled("Mail_Monitoring", 0); }, 1, "vorsel not in step: changed since",
     "Mail_Monitoring installed no now, yes then"},
    // The uninstall's own run is in step with "not installed": the product is gone all the same.
    {"an uninstall's own run", Nothing, Nothing, 2,
     "vorsel not installed: neither Mail_Monitoring nor Anti_Spam is installed"},
    {"the product removed after a good run", [] { SetInstalled("Mail_Monitoring", 1); },
     [] { SetInstalled("Mail_Monitoring", 0); }, 2, "vorsel not installed: "},
    {"the product removed, and its record with it", [] { SetInstalled("Mail_Monitoring", 1); },
     [] { SetInstalled("Mail_Monitoring", 0); standin::Reset(); standin::CreateFolder("C:\\Logs"); }, 2,
     "vorsel not installed: "},
    {"no record", Nothing, [] { SetInstalled("Mail_Monitoring", 1); standin::Reset(); standin::CreateFolder("C:\\Logs");
                                // The profile is set again after Reset, so the machine still shows
                                // a component installed and the missing file is the only reason
                                // for exit 3.
                                SetInstalled("Mail_Monitoring", 1); }, 3,
     "vorsel cannot tell: no record at the path given (error 2)"},
    {"a run that was ended before its result",
     [] { SetInstalled("Mail_Monitoring", 1); },
     [] {
         // Cutting at the first command line keeps the run line and the probes' lines, but drops
         // every command, the result and the exit line.
         const std::string record = standin::FileContents(kLog);
         standin::SetFile(kLog, record.substr(0, record.find("command ")));
     },
     3, "vorsel cannot tell: the run of 2026-03-04 05:06:07 has no result: it is still running, was ended, or could "
        "not write it"},
    {"a result without the exit line after it",
     [] { SetInstalled("Mail_Monitoring", 1); },
     [] {
         // Cutting before the exit line keeps the result line; the check must tell this case apart
         // from a run that ended before its result.
         const std::string record = standin::FileContents(kLog);
         standin::SetFile(kLog, record.substr(0, record.find("exit 0")));
     },
     3, "vorsel cannot tell: ", "has its result but not its exit line"},
    // Two runs at once: the second's "run" line comes while the first is still writing.
    {"two runs' lines in one block",
     [] { SetInstalled("Mail_Monitoring", 1); },
     [] {
         // The record's head up to its first command, then the whole record again, then its
         // commands once more. This places a second run line inside the first block, before that
         // block's commands.
         const std::string record = standin::FileContents(kLog);
         const size_t commands = record.find("command ");
         standin::SetFile(kLog, record.substr(0, commands) + record + record.substr(commands));
     },
     3, "vorsel cannot tell: two runs wrote the record's last block at the same time; run it again"},
    {"a record-full line after the run",
     [] { SetInstalled("Mail_Monitoring", 1); },
     [] {
         // The text is 72 characters; with 438 spaces and CRLF the line is exactly 512 bytes.
         standin::SetFile(kLog, standin::FileContents(kLog) +
                                    "record full: it reached 1048576 bytes, and nothing more is written to it" +
                                    std::string(512 - 74, ' ') + "\r\n");
     },
     3, "vorsel cannot tell: the record was full after the run of 2026-03-04 05:06:07"},
    // The run's lines end the record, past the tail's first line, which is cut: read as they are.
    {"a record just under the cap", [] { SetInstalled("Mail_Monitoring", 1);
                                         // 1,048,576 - 32,768 - 2 bytes of filler plus CRLF make a
                                         // file of exactly 1,015,808 bytes, which the run appends
                                         // to.
                                         standin::SetFile(kLog, std::string(1048576 - 32768 - 2, 'e') + "\r\n"); },
     Nothing, 0, "vorsel in step: "},
    {"a record that the run started anew", [] { SetInstalled("Mail_Monitoring", 1);
                                                // RecordOf gets one more than the filler above. As
                                                // the label says, the run then starts the record
                                                // anew, and its block must still read as in step.
                                                standin::SetFile(kLog, RecordOf(1048576 - 32768 - 1) + "\r\n"); },
     Nothing, 0, "vorsel in step: "},
    {"a record without a run line",
     [] { SetInstalled("Mail_Monitoring", 1); },
     [] { standin::SetFile(kLog, "an earlier build's lines\r\nresult ok\r\n"); },
     3, "vorsel cannot tell: the record holds no run in its last 65536 bytes"},
    {"a run line of an earlier build",
     [] { SetInstalled("Mail_Monitoring", 1); },
     [] {
         // Erasing the 14 characters of ", process 4242" leaves a run line that names no process.
         std::string record = standin::FileContents(kLog);
         record.erase(record.find(", process "), std::string(", process 4242").size());
         standin::SetFile(kLog, record);
     },
     3, "vorsel cannot tell: the last run line names no process"},
    {"a run that did not get its turn",
     [] {
         SetInstalled("Mail_Monitoring", 1);
         // Another process holds kRunLock, so the run cannot take it and records a failed result;
         // the after step closes that handle before the check.
         ASSERT_TRUE(standin::MadeElsewhere(kRunLock, DELETE, 0, true, true));
     },
     [] { standin::CloseElsewhere(kRunLock); }, 1,
     "vorsel not in step: the run of 2026-03-04 05:06:07 says result failed: lock not taken, nothing done"},
    {"a record of a run without a time",
     [] { SetInstalled("Mail_Monitoring", 1); },
     [] {
         std::string record = standin::FileContents(kLog);
         // " local time" is exactly 11 characters, so the whole marker is replaced and the run
         // line carries no time; the check must then name the run without one.
         record.replace(record.find(" local time"), 11, " [cut]");
         standin::SetFile(kLog, record);
     },
     0, "vorsel in step: the last run says result ok"},
};

// Each row of the exit table, and what moves a machine from one to another.
TEST_F(CheckTest, JudgesTheLastRunAgainstTheMachineNow)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.label);
        // Resetting per row keeps one row's files, values and held handles out of the next.
        ResetWithLogsFolder();
        row.before();
        RunWithRecord();
        // after runs between the run and the check; the not-in-step and cannot-tell rows depend on
        // this order.
        row.after();

        const Checked checked = Check();
        EXPECT_EQ(checked.exit, row.exit) << checked.line;
        // rfind from position 0 matches only at the start, so this checks that says is the line's
        // prefix.
        EXPECT_EQ(checked.line.rfind(row.says, 0), 0u) << checked.line;
        EXPECT_NE(checked.line.find(row.also), std::string::npos) << checked.line;
        // Each row, whatever its exit, must leave no handle open.
        ExpectHandlesBalanced();
    }
}

// The check writes nothing, opens the record sharing everything, and reads only the machine.
TEST_F(CheckTest, ReadsWithoutWritingAndSharesEverything)
{
    SetInstalled("Mail_Monitoring", 1);
    RunWithRecord();
    const std::string record = standin::FileContents(kLog);
    standin::Reset();
    standin::SetFile(kLog, record);
    // Set again after the reset, so the check finds a component installed and can reach exit 0.
    SetInstalled("Mail_Monitoring", 1);
    // As a run holds it while it writes: appending, sharing reading and writing.
    standin::OpenElsewhere(kLog, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE);

    // Exit 0 shows that the check read and judged the whole record while a handle opened for
    // append still held it.
    EXPECT_EQ(Check().exit, 0);

    // No call that writes, changes file information, changes a token or starts a process may
    // appear.
    EXPECT_TRUE(standin::MadeFiles().empty());
    EXPECT_EQ(CountJournal("WriteFile"), 0);
    EXPECT_EQ(CountJournal("NtSetInformationFile"), 0);
    EXPECT_EQ(CountJournal("SetTokenInformation"), 0);
    EXPECT_EQ(CountJournal("CreateProcessA"), 0);
    const std::vector<standin::FileOpen> opens = RecordOpens();
    // Exactly one open of the record, with no write, append or delete access. It shares read,
    // write and delete, so a run can go on writing or replace the file.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].access & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE), 0u);
    EXPECT_EQ(opens[0].share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    EXPECT_EQ(standin::FileContents(kLog), record);
}

// A run while the check holds the record: the run writes it whole, appended to or started anew.
TEST_F(CheckTest, ARunWritesWhileTheCheckHoldsTheRecord)
{
    // false gives a short record that the run appends to; true gives a record of the size at which
    // the run starts anew.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a record the run starts anew" : "a record the run appends to");
        ResetWithLogsFolder();
        SetInstalled("Mail_Monitoring", 1);
        standin::SetFile(kLog, existing ? RecordOf(1048576 - 32768 + 1) : std::string("earlier\r\n"));
        const std::wstring path = standin::Wide(kLog);
        RecordOpenResult result{};
        DWORD error = 0;
        // The check's own open is held across the whole run, so the run must write while a reader
        // has the file open.
        HANDLE held = OpenRecordToRead(path.c_str(), path.size(), &result, &error);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);

        RunWithRecord();
        const Checked checked = Check();
        // Closed only after a second check, so both the run and that check happen while the handle
        // is held.
        CloseHandle(held);

        EXPECT_EQ(checked.exit, 0) << checked.line;
        // The last line is the run's exit line, which shows the run wrote to the end despite the
        // held handle.
        EXPECT_EQ(Lines(standin::FileContents(kLog)).back(), "exit 0, process 4242");
    }
}

// Two runs' lines mixed, each written by a real run: the earlier (process 100) saw both components
// installed, the later (process 200) saw anti-spam removed, as the machine is now. However they
// mix, the check never says in step.
TEST_F(CheckTest, TwoRunsLinesMixedAreNeverInStep)
{
    SetInstalled("Mail_Monitoring", 1);
    SetInstalled("Anti_Spam", 1);
    // Each run gets its own process id, so the two blocks' run and exit lines name different
    // processes.
    standin::SetProcessId(100);
    RunWithRecord();
    const std::vector<std::string> earlier = Lines(standin::FileContents(kLog));
    ResetWithLogsFolder();
    SetInstalled("Mail_Monitoring", 1);
    SetInstalled("Anti_Spam", 0);
    standin::SetProcessId(200);
    RunWithRecord();
    const std::vector<std::string> later = Lines(standin::FileContents(kLog));
    // Equal line counts make an index mean the same line in both runs, so splicing by index keeps
    // every line whole.
    ASSERT_EQ(earlier.size(), later.size());
    // commands ends at the index of the first command line, where the mixes are cut.
    size_t commands = 0;
    while (commands < later.size() && later[commands].rfind("command ", 0) != 0)
        ++commands;
    // A line must follow the first command, since one mix takes the earlier run from commands + 1.
    ASSERT_LT(commands + 1, later.size());

    const auto text = [](const std::vector<std::string>& lines) {
        std::string record;
        for (const std::string& line : lines)
            record += line + "\r\n";
        return record;
    };
    // Takes a by value and appends b from index from onward, leaving the caller's vector as it
    // was.
    const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b, size_t from) {
        a.insert(a.end(), b.begin() + static_cast<long>(from), b.end());
        return a;
    };
    const std::vector<std::string> laterHead(later.begin(), later.begin() + static_cast<long>(commands));
    std::vector<std::string> laterFirstCommand = laterHead;
    laterFirstCommand.push_back(later[commands]);
    // A restart line as a run writes one when it starts the record anew, followed by the later
    // run's head.
    std::vector<std::string> restarted = {"record restarted: it held 1040000 bytes, too near its cap"};
    restarted.insert(restarted.end(), laterHead.begin(), laterHead.end());
    const struct {
        const char* label;
        std::string record;
    } mixes[] = {
        {"the later run's head, the earlier run's tail", text(join(laterHead, earlier, commands))},
        {"the later run's first command among the earlier run's", text(join(laterFirstCommand, earlier, commands + 1))},
        {"the later run started the record anew, the earlier run's tail after it",
         text(join(restarted, earlier, commands))},
        {"the earlier run's whole block inside the later run's", text(join(join(laterHead, earlier, 0), later, commands))},
    };
    // Every mix must come out as cannot tell, never in step, even though the machine now matches
    // the later run.
    for (const auto& mix : mixes) {
        SCOPED_TRACE(mix.label);
        standin::SetFile(kLog, mix.record);
        const Checked checked = Check();
        EXPECT_EQ(checked.exit, 3) << checked.line;
        EXPECT_EQ(checked.line.rfind("vorsel cannot tell: ", 0), 0u) << checked.line;
    }
    // Unmixed, the later run's record is in step.
    standin::SetFile(kLog, text(later));
    // The same machine with the later run's lines alone is in step, so the mixing is what the
    // check refuses.
    EXPECT_EQ(Check().exit, 0);
}

// A run counts a profile it cannot read as not installed; the check cannot tell from that.
TEST_F(CheckTest, AProfileThatCannotBeReadIsCannotTell)
{
    for (const char* profile : {"Mail_Monitoring", "Anti_Spam"}) {
        SCOPED_TRACE(profile);
        ResetWithLogsFolder();
        SetInstalled("Mail_Monitoring", 1);
        RunWithRecord();
        const std::string key = kProfiles + profile;
        // The check's open of that key, counted from here.
        int opens = 0;
        // Counts every open so far, the run's included, so that later indices are counted past
        // them.
        for (const std::string& entry : standin::Journal())
            opens += entry.rfind("RegOpenKeyExA ", 0) == 0;
        Check();
        // The second check opens that key as many opens after the first check's as that check made.
        int first = 0, index = 0;
        // Finds the index, among all opens, of the first open of the profile key that comes after
        // the run's opens; that is the first check's open of it.
        for (const std::string& entry : standin::Journal()) {
            if (entry.rfind("RegOpenKeyExA ", 0) != 0)
                continue;
            ++index;
            if (index > opens && entry == "RegOpenKeyExA " + key) {
                first = index;
                break;
            }
        }
        ASSERT_GT(first, 0);
        const int perCheck = CountJournal("RegOpenKeyExA ") - opens;
        // For example, if the run made 6 opens and the first check's open of the key was the 8th
        // of 10, then first is 8 and perCheck is 4. The 12th open, the second check's open of the
        // key, is the one that fails with access denied.
        standin::FailCall(standin::Api::RegOpenKeyExA, first + perCheck, ERROR_ACCESS_DENIED);
        const Checked checked = Check();
        EXPECT_EQ(checked.exit, 3) << checked.line;
        // A profile that cannot be read gets its own exact line, not a not-installed verdict.
        EXPECT_EQ(checked.line, "vorsel cannot tell: a component's profile cannot be read by this account");
        ExpectHandlesBalanced();
    }
}

// A record started anew while the check reads it: less, or nothing, where its end was.
TEST_F(CheckTest, ARecordThatShrankWhileReadIsReadAsItIs)
{
    SetInstalled("Mail_Monitoring", 1);
    RunWithRecord();
    // The record is emptied just before the check's first ReadFile, so the read finds nothing
    // where the end had been.
    standin::BeforeCall(standin::Api::ReadFile, 1, [] { standin::SetFile(kLog, ""); });
    const Checked checked = Check();
    EXPECT_EQ(checked.exit, 3) << checked.line;
    EXPECT_EQ(checked.line.rfind("vorsel cannot tell: the record holds no run", 0), 0u) << checked.line;
}

struct Argument {
    const char* label;
    std::vector<std::wstring> arguments;
    int exit;
    const char* says;
};

// Whatever the arguments, nothing is written; only a missing file is "cannot tell".
TEST_F(CheckTest, ArgumentsItRefuses)
{
    // deep is "C:" plus four separators and four 250-character names: 2 + 4 × 251 = 1,006
    // characters.
    std::wstring deep = L"C:";
    for (int i = 0; i < 4; ++i)
        deep += L"\\" + std::wstring(250, L'v');
    // Refused arguments exit 87 with a usage or refusal line; acceptable paths with nothing there
    // exit 3. With deep, 1,006 + 1 + 17 = 1,024 characters is refused, while 16 gives 1,023 and
    // reaches the lookup.
    const Argument cases[] = {
        {"none", {}, 87, "vorsel-check: usage: "},
        {"two", {standin::Wide(kLog), standin::Wide(kLog)}, 87, "vorsel-check: usage: "},
        {"a folder", {L"C:\\Logs"}, 87, "vorsel-check: refused: the path names a folder or a device"},
        {"a device name", {L"C:\\Logs\\NUL"}, 87, "vorsel-check: refused: not a full path"},
        {"a relative path", {L"vorsel.log"}, 87, "vorsel-check: refused: not a full path"},
        {"a drive-relative path", {L"C:vorsel.log"}, 87, "vorsel-check: refused: not a full path"},
        {"a network path", {L"\\\\server\\share\\vorsel.log"}, 87, "vorsel-check: refused: not a full path"},
        {"empty", {L""}, 87, "vorsel-check: refused: not a full path"},
        // A record's path has at most 1,023 characters, as VORSEL_LOG's does (here in folders
        // of 250, each a name NTFS takes, that are not there).
        {"1,024 characters", {deep + L"\\" + std::wstring(17, L'v')}, 87, "vorsel-check: refused: not a full path"},
        {"1,023 characters", {deep + L"\\" + std::wstring(16, L'v')}, 3, "vorsel cannot tell: no record at the path given"},
        {"a missing file", {L"C:\\Logs\\missing.log"}, 3, "vorsel cannot tell: no record at the path given (error 2)"},
        {"a missing folder", {L"C:\\Nowhere\\vorsel.log"}, 3, "vorsel cannot tell: no record at the path given"},
        {"a drive that is not there", {L"D:\\Logs\\vorsel.log"}, 3,
         "vorsel cannot tell: no record at the path given (no such drive)"},
        {"a device", {L"C:\\Logs\\device"}, 87, "vorsel-check: refused: the path names a folder or a device"},
    };
    for (const Argument& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        // A device sits at C:\Logs\device in every case, though only the last case names it.
        standin::SetDevice("C:\\Logs\\device");
        SetInstalled("Mail_Monitoring", 1);
        const Checked checked = Check(c.arguments);
        EXPECT_EQ(checked.exit, c.exit) << checked.line;
        EXPECT_EQ(checked.line.rfind(c.says, 0), 0u) << checked.line;
        // No case may create a file, whether it is refused or not.
        EXPECT_TRUE(standin::MadeFiles().empty());
        ExpectHandlesBalanced();
    }
}

// A folder on the way that another process holds open for deletion: the line names the error.
TEST_F(CheckTest, AFolderHeldForDeletionOnTheWayIsNamedWithItsError)
{
    SetInstalled("Mail_Monitoring", 1);
    RunWithRecord();
    // Another process holds C:\Logs open for deletion, so reaching the record fails and the line
    // must carry that error's number.
    standin::OpenForDeletion("C:\\Logs");
    const Checked checked = Check();
    EXPECT_EQ(checked.exit, 3) << checked.line;
    EXPECT_EQ(checked.line.rfind("vorsel cannot tell: no run writes a record there", 0), 0u) << checked.line;
    EXPECT_NE(checked.line.find("(error 32)"), std::string::npos) << checked.line;
}

// Where a run would refuse to write a record, the check refuses to read one: what it would find
// there is no run's.
TEST_F(CheckTest, ARecordWhereNoRunWritesIsNotRead)
{
    // Each place puts a record where a run would not write one: a link to another file, a file
    // with two hard links, the logs folder as a junction, a removable drive, and a junction at the
    // record's own path.
    const std::function<void()> places[] = {
        [] { standin::SetFile("C:\\Elsewhere\\vorsel.log", "run vorsel\r\nresult ok\r\nexit 0\r\n");
             standin::SetFileLink(kLog, "C:\\Elsewhere\\vorsel.log"); },
        [] { standin::SetFile(kLog, "run vorsel\r\nresult ok\r\nexit 0\r\n"); standin::SetHardLinks(kLog, 2); },
        [] { standin::SetFile("C:\\Elsewhere\\vorsel.log", "run vorsel\r\nresult ok\r\nexit 0\r\n");
             standin::Reset(); standin::SetFile("C:\\Elsewhere\\vorsel.log", "x\r\n");
             standin::SetJunction("C:\\Logs", "C:\\Elsewhere"); },
        [] { standin::SetDriveType('C', DRIVE_REMOVABLE); standin::SetFile(kLog, "run vorsel\r\n"); },
        // A junction where the record would be: what it leads to is no run's file.
        [] { standin::CreateFolder("C:\\Elsewhere"); standin::SetJunction(kLog, "C:\\Elsewhere"); },
    };
    for (const auto& place : places) {
        ResetWithLogsFolder();
        place();
        SetInstalled("Mail_Monitoring", 1);
        const Checked checked = Check();
        EXPECT_EQ(checked.exit, 3) << checked.line;
        // Every place gets the same cannot-tell line, whatever file lies behind it.
        EXPECT_EQ(checked.line.rfind("vorsel cannot tell: no run writes a record there", 0), 0u) << checked.line;
        EXPECT_TRUE(standin::RedirectionGuarded()) << "opened without RedirectionGuard, as a run asks for it";
        ExpectHandlesBalanced();
    }
}

} // namespace
