// Where a record may go, how it is opened, and how large it grows: the file room on its own.
#include "record/record_file.h"
#include "run/record_writer.h"
#include "record/record_test_support.h"
#include "support/standin_fixture.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

class RecordFileTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        ResetWithLogsFolder();
    }

    void TearDown() override
    {
        CloseRecordFile();
        StandinTest::TearDown();
    }

    static bool Open(const std::string& path)
    {
        standin::SetEnvironmentVariable("VORSEL_LOG", path);
        return OpenRecordFile(true);
    }

    // After a run that appended "a line": the record was made at `written` and nowhere else, or,
    // with `written` empty, nowhere at all.
    static void ExpectWrittenOnlyAt(const std::string& written)
    {
        for (const std::string& made : standin::MadeFiles())
            EXPECT_EQ(made, written) << "made elsewhere";
        if (!written.empty()) {
            EXPECT_EQ(standin::FileContents(written), "a line\r\n");
        }
        ExpectHandlesBalanced();
    }
};

TEST_F(RecordFileTest, AMissingRecordIsMadeInAnExistingFolder)
{
    ASSERT_TRUE(Open(kLog));
    AppendToRecord("a line\r\n", 8);
    CloseRecordFile();
    ASSERT_EQ(RecordOpens().size(), 1u);
    EXPECT_EQ(RecordOpens()[0].disposition, static_cast<DWORD>(FILE_CREATE));
    EXPECT_EQ(standin::FileContents(kLog), "a line\r\n");
}

struct RefusedCase {
    const char* label;
    std::string path;
    std::function<void()> build;
    std::string elsewhere = std::string(); // where a record must not appear either
    bool opened = false; // only what can be told once open is opened first, then refused
};

// Each refused path: nothing is opened that need not be, and nothing is made or written anywhere.
TEST_F(RecordFileTest, RefusesAnythingButAPlainFileOnAFixedDisk)
{
    const std::string systemFile = "C:\\Windows\\System32\\config\\SAM";
    const auto planted = [systemFile] { standin::SetFile(systemFile, "system data"); };
    const RefusedCase cases[] = {
        {"a relative path", "vorsel.log", [] {}},
        // Relative to the current folder on C:, which holds a folder "logs".
        {"a drive-relative path", "C:logs\\vorsel.log", [] { standin::CreateFolder("C:\\Program Files\\Ostrand\\logs"); },
         "C:\\Program Files\\Ostrand\\logs\\vorsel.log"},
        {"a folder alone", "C:\\Logs\\", [] {}},
        {"a network path", "\\\\server\\share\\vorsel.log", [] {}},
        {"the device namespace", "\\\\.\\C:\\Logs\\vorsel.log", [] {}},
        {"the unparsed namespace", "\\\\?\\C:\\Logs\\vorsel.log", [] {}},
        {"NUL", "C:\\Logs\\NUL", [] {}},
        {"nul with an extension", "C:\\Logs\\nul.log", [] {}},
        {"CON with blanks before the extension", "C:\\Logs\\CON  .txt", [] {}},
        {"COM1", "C:\\Logs\\COM1.log", [] {}},
        {"LPT9", "C:\\Logs\\lpt9", [] {}},
        {"COM with a superscript digit", "C:\\Logs\\COM\xb9.log", [] {}},
        {"CONOUT$", "C:\\Logs\\CONOUT$", [] {}},
        {"a device name as a folder", "C:\\Logs\\AUX\\vorsel.log", [] { standin::CreateFolder("C:\\Logs\\AUX"); }},
        {"a way up", "C:\\Logs\\..\\Windows\\vorsel.log", [] { standin::CreateFolder("C:\\Windows"); }},
        {"a part that is a full stop", "C:\\Logs\\.\\vorsel.log", [] {}},
        {"a trailing full stop", "C:\\Logs\\vorsel.log.", [] {}},
        {"a trailing blank", "C:\\Logs\\vorsel.log ", [] {}},
        {"a stream", "C:\\Logs\\vorsel.log:hidden", [] {}},
        {"forward slashes", "C:/Logs/vorsel.log", [] {}},
        // A slash after the first folder still separates, here through a junction.
        {"a forward slash behind a junction", "C:\\Trap/vorsel.log",
         [] {
             standin::CreateFolder("C:\\Windows");
             standin::SetJunction("C:\\Trap", "C:\\Windows");
         },
         "C:\\Windows\\vorsel.log"},
        {"a doubled backslash", "C:\\Logs\\\\vorsel.log", [] {}},
        {"a wildcard", "C:\\Logs\\*.log", [] {}},
        {"a control character", "C:\\Logs\\vorsel\x01.log", [] {}},
        {"a folder that does not exist", "C:\\Missing\\vorsel.log", [] {}},
        {"a mapped network drive", "N:\\Logs\\vorsel.log",
         [] {
             standin::SetDriveType('N', DRIVE_REMOTE);
             standin::CreateFolder("N:\\Logs");
         }},
        {"a removable disk", "E:\\vorsel.log", [] { standin::SetDriveType('E', DRIVE_REMOVABLE); }},
        {"a drive that does not exist", "Q:\\vorsel.log", [] {}},
        {"a folder", kLog, [] { standin::CreateFolder(kLog); }},
        {"a junction on the way", "C:\\Logs\\Trap\\SAM",
         [planted] {
             planted();
             standin::SetJunction("C:\\Logs\\Trap", "C:\\Windows\\System32\\config");
         }},
        {"a junction to where no record is", "C:\\Logs\\Trap\\vorsel.log",
         [] {
             standin::CreateFolder("C:\\Windows\\System32");
             standin::SetJunction("C:\\Logs\\Trap", "C:\\Windows\\System32");
         }},
        {"a symbolic link as the record", kLog,
         [planted, systemFile] {
             planted();
             standin::SetFileLink(kLog, systemFile);
         }},
        {"a file with a second name", kLog,
         [] {
             standin::SetFile(kLog, "another file's data");
             standin::SetHardLinks(kLog, 2);
         },
         "", true},
        {"a device under a plain name", kLog, [] { standin::SetDevice(kLog); }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        c.build();
        const std::string before = standin::FileContents(systemFile) + "|" + standin::FileContents(kLog);

        EXPECT_FALSE(Open(c.path));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(CountJournal("WriteFile"), 0);
        EXPECT_EQ(standin::FileContents(systemFile) + "|" + standin::FileContents(kLog), before);
        EXPECT_FALSE(standin::FileExists("C:\\Windows\\System32\\vorsel.log"));
        EXPECT_FALSE(standin::FileExists("C:\\Missing\\vorsel.log"));
        EXPECT_FALSE(standin::FileExists("C:\\Logs\\vorsel.log") && c.path != kLog) << "made another record";
        EXPECT_TRUE(c.elsewhere.empty() || !standin::FileExists(c.elsewhere)) << "made " << c.elsewhere;
        EXPECT_EQ(RecordOpens().size(), c.opened ? 1u : 0u) << "opened before it was refused";
        ExpectHandlesBalanced();
    }
}

// What the path's text alone refuses is refused before any call: no drive asked, no folder held,
// nothing made. Each row is one rule at its edge.
TEST_F(RecordFileTest, APathRefusedOnItsTextTouchesNothing)
{
    const char* const refused[] = {
        "C:\\",                    // the root alone: no file
        "Cx\\vorsel.log",          // no colon: relative to the current folder
        "1:\\vorsel.log",          // no drive letter
        "C:\\Logs\\\\vorsel.log",   // an empty part, which Windows would fold away
        "C:\\Logs\\vorsel.log\\",   // a folder
        "C:\\Logs\\aux.log",         // device names in small letters, from the first letter on
        "C:\\Logs\\con.txt",
        "C:\\Logs\\prn",
        "C:\\Logs\\conin$",
        "C:\\Logs\\Com3.log",
        "C:\\Logs\\COM0.log",        // 0 is a device digit too
        "C:\\Logs\\lpt0",
        "C:\\nul.log",             // the first part, right behind the root
        "C:\\CON\\vorsel.log",
    };
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        ResetWithLogsFolder();
        standin::CreateFolder("C:\\CON");
        standin::SetCurrentDirectory("C:\\Logs");

        EXPECT_FALSE(Open(path));
        CloseRecordFile();

        EXPECT_TRUE(standin::FileOpens().empty()) << "opened something";
        EXPECT_EQ(CountJournal("GetDriveTypeW"), 0);
        EXPECT_EQ(CountJournal("GetFileAttributesW"), 0);
        EXPECT_TRUE(standin::MadeFiles().empty());
        ExpectHandlesBalanced();
    }
}

// A drive that subst made is named by Windows as the folder it stands for, the record's folder
// and the record alike: the record is taken. A folder named longer than any path the program
// holds is refused, without reading past the room for the name.
TEST_F(RecordFileTest, AFolderNamedByWhatASubstDriveStandsFor)
{
    for (const size_t depth : {size_t{20}, size_t{1100}}) {
        SCOPED_TRACE(depth);
        ResetWithLogsFolder();
        const std::string target = "D:\\" + std::string(depth, 'd');
        standin::ReportFolderFinalName("C:\\Logs", target);
        standin::ReportFinalName(target + "\\vorsel.log");

        const bool opened = Open(kLog);
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(opened, depth < 1000);
        EXPECT_EQ(standin::FileContents(kLog), depth < 1000 ? "a line\r\n" : "");
        EXPECT_EQ(standin::FileExists(kLog), depth < 1000) << "a refused record that this run made stays";
        ExpectHandlesBalanced();
    }
}

// Only what the refusals name is refused: any drive letter, and names that merely begin like a
// device name, a record is made in each.
TEST_F(RecordFileTest, AcceptsEveryDriveLetterAndNamesThatOnlyBeginLikeADevice)
{
    const std::string accepted[] = {
        "Z:\\Logs\\vorsel.log", "a:\\vorsel.log",       "C:\\Logs\\CO.log",        "C:\\Logs\\NU",
        "C:\\Logs\\A",          "C:\\Logs\\CONIN.log", "C:\\Logs\\CONOUT",         "C:\\Logs\\COM10.log",
        "C:\\Logs\\LPT.log",    "C:\\Logs\\NULL.log",  "C:\\Logs\\AUXILIARY\\vorsel.log",
        "C:\\Logs\\COM1x.log",  "C:\\Logs\\.vorsel",   "C:\\Logs\\vorsel log.txt",
        "C:\\v",               // the shortest full path
    };
    for (const std::string& path : accepted) {
        SCOPED_TRACE(path);
        ResetWithLogsFolder();
        standin::SetDriveType('Z', DRIVE_FIXED);
        standin::SetDriveType('A', DRIVE_FIXED);
        standin::CreateFolder(path.substr(0, path.rfind('\\')));

        EXPECT_TRUE(Open(path)) << "refused";
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(standin::FileContents(path), "a line\r\n");
        ExpectHandlesBalanced();
    }
}

// The drive's type is asked again of its held root, which is what the record is opened under:
// only a fixed disk's volume is taken. Windows reports FILE_DEVICE_DISK (7) for it; Wine reports
// the file system's FILE_DEVICE_DISK_FILE_SYSTEM (8), which is taken too.
TEST_F(RecordFileTest, TheHeldRootMustBeAFixedDisksVolume)
{
    const struct {
        const char* label;
        ULONG deviceType;
        ULONG characteristics;
        bool taken;
    } cases[] = {
        {"a disk", 0x07, 0x20, true},
        {"a disk as Wine reports it", 0x08, 0x20, true},
        {"a disk in a virtual volume", 0x07, 0x60, true},
        {"removable media", 0x07, 0x21, false},
        {"a floppy", 0x07, 0x24, false},
        {"a remote device", 0x07, 0x30, false},
        {"a redirector", 0x14, 0x20, false},
        {"a CD-ROM", 0x02, 0x23, false},
        {"a RAM disk", 0x24, 0x20, false},
        {"a device of no known type", 0x22, 0x00, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        standin::SetVolumeDevice('C', c.deviceType, c.characteristics);

        EXPECT_EQ(Open(kLog), c.taken);
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        ExpectWrittenOnlyAt(c.taken ? kLog : "");
        EXPECT_EQ(RecordOpens().size(), c.taken ? 1u : 0u);
    }
}

// Between the question by name and the hold, the letter is made to stand for a removable disk
// (DefineDosDevice needs no rights over the drive); or the question fails. Either way nothing is
// made: what the held root says decides.
TEST_F(RecordFileTest, ADriveLetterRedefinedBeforeItsRootIsHeldTakesNoRecord)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the question fails" : "redefined");
        ResetWithLogsFolder();
        if (fails)
            standin::FailCall(standin::Api::NtQueryVolumeInformationFile, 1, ERROR_ACCESS_DENIED);
        else
            standin::BeforeCall(standin::Api::CreateFileW, 1, [] { standin::SetDriveType('C', DRIVE_REMOVABLE); });

        EXPECT_FALSE(Open(kLog));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        ExpectWrittenOnlyAt("");
        EXPECT_TRUE(RecordOpens().empty());
    }
}

// A record whose attributes cannot be read, for any reason but that it is not there, is neither
// made nor opened: it may exist in a form the checks could not see.
TEST_F(RecordFileTest, AFileWhoseAttributesCannotBeReadIsNotMade)
{
    for (DWORD error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_PATH_NOT_FOUND}) {
        SCOPED_TRACE(error);
        ResetWithLogsFolder();
        standin::FailCall(standin::Api::GetFileAttributesW, 3, error); // after C:\ and C:\Logs, the file's own

        EXPECT_FALSE(Open(kLog));
        CloseRecordFile();

        EXPECT_TRUE(RecordOpens().empty());
        EXPECT_FALSE(standin::FileExists(kLog));
        ExpectHandlesBalanced();
    }
}

// What the checks saw of the file may change before it is opened: it is checked again once it is
// open. (Its folders cannot change meanwhile: they are held.)
TEST_F(RecordFileTest, RefusesWhatChangedBetweenTheCheckAndTheOpen)
{
    const std::string systemFile = "C:\\Windows\\win.ini";
    const std::function<void()> changes[] = {
        [systemFile] { standin::SetFileLink(kLog, systemFile); },
        [] { standin::SetDevice(kLog); },
        [] { standin::SetHardLinks(kLog, 2); },
    };
    for (const auto& change : changes) {
        ResetWithLogsFolder();
        standin::SetFile(systemFile, "[windows]\r\n");
        standin::SetFile(kLog, "an earlier run\r\n");
        standin::BeforeCall(standin::Api::NtCreateFile, 1, change); // after every check by name

        EXPECT_FALSE(Open(kLog));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(CountJournal("WriteFile"), 0);
        EXPECT_EQ(standin::FileContents(systemFile), "[windows]\r\n");
        ExpectHandlesBalanced();
    }
}

// Another process changes a folder on the record's way to lead into the Windows folder, at every
// point from the first folder's hold to the record's first write: it renames the folder away for
// a junction (refused while the folder is held), or makes the record's own folder, still empty, a
// mount point in place (NTFS lets it, held or not). Nothing is ever made or written through either,
// on NTFS or where only a link's name shows it (Wine), and a folder that was a link when held is
// refused.
TEST_F(RecordFileTest, AFolderChangedAtAnyPointSendsNothingElsewhere)
{
    const std::string log = "C:\\Logs\\Deep\\vorsel.log";
    const auto build = [](bool wine) {
        ResetWithLogsFolder();
        standin::SetWineLinks(wine);
        standin::CreateFolder("C:\\Logs\\Deep");
        standin::CreateFolder("C:\\Windows\\Deep");
    };
    const auto record = [log] {
        Open(log);
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();
    };
    const struct {
        const char* name;
        standin::Api api;
    } kApis[] = {{"CreateFileW", standin::Api::CreateFileW},
                 {"GetFileAttributesW", standin::Api::GetFileAttributesW},
                 {"GetFileInformationByHandle", standin::Api::GetFileInformationByHandle},
                 {"GetFileType", standin::Api::GetFileType},
                 {"NtCreateFile", standin::Api::NtCreateFile},
                 {"GetFinalPathNameByHandleW", standin::Api::GetFinalPathNameByHandleW},
                 {"CloseHandle", standin::Api::CloseHandle}};
    struct Point {
        standin::Api api;
        int nth;
        std::string entry;
    };
    // The points of an undisturbed record: each call from the first hold until the write.
    build(false);
    record();
    ASSERT_EQ(standin::FileContents(log), "a line\r\n");
    std::vector<Point> points;
    std::map<standin::Api, int> calls;
    bool held = false;
    for (const std::string& entry : standin::Journal()) {
        if (entry.rfind("WriteFile ", 0) == 0)
            break;
        held = held || entry == "CreateFileW C:\\";
        for (const auto& api : kApis) {
            if (entry.rfind(std::string(api.name) + " ", 0) != 0)
                continue;
            const int nth = ++calls[api.api];
            if (held)
                points.push_back({api.api, nth, entry});
        }
    }
    ASSERT_GE(points.size(), 12u) << "three folders' holds and checks, the file's check, open and name";

    struct Change {
        const char* label;
        std::function<bool()> make;
        bool inPlace; // the folder itself changes, and stays held
    };
    const Change changes[] = {
        {"C:\\Logs swapped for a junction", [] { return standin::SetJunction("C:\\Logs", "C:\\Windows"); }, false},
        {"C:\\Logs\\Deep swapped for a junction",
         [] { return standin::SetJunction("C:\\Logs\\Deep", "C:\\Windows\\Deep"); }, false},
        {"C:\\Logs\\Deep made a mount point",
         [] { return standin::MakeMountPoint("C:\\Logs\\Deep", "C:\\Windows\\Deep"); }, true},
    };
    for (bool wine : {false, true}) {
        for (const Change& change : changes) {
            // Wine cannot make a held folder a link in place.
            if (wine && change.inPlace)
                continue;
            for (const Point& point : points) {
                SCOPED_TRACE(std::string(wine ? "Wine: " : "NTFS: ") + change.label + " before " + point.entry);
                build(wine);
                bool changed = false;
                standin::BeforeCall(point.api, point.nth, [&changed, &change] { changed = change.make(); });

                record();

                for (const std::string& made : standin::MadeFiles())
                    EXPECT_EQ(made, log) << "made elsewhere";
                EXPECT_FALSE(standin::FileExists("C:\\Windows\\Deep\\vorsel.log"));
                EXPECT_FALSE(standin::FileExists("C:\\Windows\\vorsel.log"));
                if (changed && !change.inPlace) {
                    EXPECT_EQ(CountJournal("NtCreateFile " + log), 0) << "a folder that was a link was taken";
                }
                ExpectHandlesBalanced();
            }
        }
    }
}

// A held folder cannot be moved, but one that is empty can be made a mount point in place, by
// anyone who may write its attributes: so between two holds, another process moves the next
// folder out, makes the held one a mount point to a folder that holds one of that name, and a
// hold that looked the path up by name again would walk through it. Each folder is held relative
// to the last, one part at a time: tried before every hold of a path three folders deep, nothing
// is written anywhere else.
TEST_F(RecordFileTest, AFolderMovedOutAndItsHeldParentMountedElsewhereSendsNothingElsewhere)
{
    const std::string log = "C:\\Logs\\Deep\\Deeper\\vorsel.log";
    const struct {
        const char* label;
        const char* next;    // moved out
        const char* held;    // made a mount point
        const char* target;  // which holds a folder named as `next`
    } attacks[] = {
        {"C:\\Logs\\Deep moved out, C:\\Logs mounted", "C:\\Logs\\Deep", "C:\\Logs", "C:\\Windows"},
        {"C:\\Logs\\Deep\\Deeper moved out, C:\\Logs\\Deep mounted", "C:\\Logs\\Deep\\Deeper",
         "C:\\Logs\\Deep", "C:\\Windows\\Deep"},
    };
    for (const auto& attack : attacks) {
        // Before each hold past the root, and before the file's open.
        for (int nth = 1; nth <= 4; ++nth) {
            SCOPED_TRACE(std::string(attack.label) + ", before open " + std::to_string(nth));
            ResetWithLogsFolder();
            standin::CreateFolder("C:\\Logs\\Deep\\Deeper");
            standin::CreateFolder("C:\\Windows\\Deep\\Deeper");
            standin::CreateFolder("C:\\Moved");
            // Before the nth open after the root's, by name or relative to a held folder; once.
            bool fired = false;
            bool done = false;
            const auto change = [&attack, &fired, &done] {
                if (fired)
                    return;
                fired = true;
                const std::string name = attack.next + std::string(attack.next).rfind('\\');
                done = standin::MoveFolderElsewhere(attack.next, std::string("C:\\Moved") + name) &&
                       standin::MakeMountPoint(attack.held, attack.target);
            };
            standin::BeforeCall(standin::Api::CreateFileW, nth + 1, change);
            standin::BeforeCall(standin::Api::NtCreateFile, nth, change);
            Open(log);
            AppendToRecord("a line\r\n", 8);
            CloseRecordFile();

            for (const std::string& made : standin::MadeFiles())
                EXPECT_EQ(made, log) << "made elsewhere";
            EXPECT_FALSE(standin::FileExists("C:\\Windows\\Deep\\Deeper\\vorsel.log"));
            EXPECT_FALSE(standin::FileExists("C:\\Windows\\Deeper\\vorsel.log"));
            EXPECT_FALSE(standin::FileExists("C:\\Moved\\Deeper\\vorsel.log"));
            if (!done) {
                EXPECT_EQ(standin::FileContents(log), "a line\r\n") << "held folders could not be changed";
            }
            ExpectHandlesBalanced();
        }
    }
}

// A junction that is a plain folder only while its name is checked: the hold opens the junction
// itself, not its target, so it shows as what it is, and cannot be swapped back while held.
TEST_F(RecordFileTest, AJunctionThatIsAFolderOnlyWhileItsNameIsCheckedIsRefused)
{
    for (bool wine : {false, true}) {
        SCOPED_TRACE(wine ? "Wine" : "NTFS");
        ResetWithLogsFolder();
        standin::SetWineLinks(wine);
        standin::CreateFolder("C:\\Windows\\Deep");
        standin::SetJunction("C:\\Logs\\Deep", "C:\\Windows\\Deep");
        // By name: C:\, C:\Logs, then C:\Logs\Deep; the record's file comes next.
        standin::BeforeCall(standin::Api::GetFileAttributesW, 3,
                            [] { standin::SetFolder("C:\\Logs\\Deep"); });
        standin::BeforeCall(standin::Api::GetFileAttributesW, 4,
                            [] { standin::SetJunction("C:\\Logs\\Deep", "C:\\Windows\\Deep"); });

        EXPECT_FALSE(Open("C:\\Logs\\Deep\\vorsel.log"));
        CloseRecordFile();

        EXPECT_TRUE(standin::MadeFiles().empty());
        EXPECT_FALSE(standin::FileExists("C:\\Windows\\Deep\\vorsel.log"));
        ExpectHandlesBalanced();
    }
}

// A record missing when it is checked may have become a link to a file elsewhere by the time it
// is made: the open makes nothing through it, with the program's rights, at the link's target.
TEST_F(RecordFileTest, ALinkThatAppearsWhereAMissingRecordIsMadeMakesNothing)
{
    const std::string target = "C:\\Windows\\System32\\planted.dll";
    standin::CreateFolder("C:\\Windows\\System32");
    standin::BeforeCall(standin::Api::NtCreateFile, 1, [target] { standin::SetFileLink(kLog, target); });

    EXPECT_FALSE(Open(kLog));
    AppendToRecord("a line\r\n", 8);
    CloseRecordFile();

    EXPECT_TRUE(standin::MadeFiles().empty()) << standin::MadeFiles()[0];
    EXPECT_FALSE(standin::FileExists(target));
    EXPECT_EQ(CountJournal("WriteFile"), 0);
}

// A folder that takes the place of an existing record between its check and its open is refused
// by the open itself: no open of the record reaches a folder.
TEST_F(RecordFileTest, AFolderThatTakesTheRecordsPlaceIsNotOpened)
{
    standin::SetFile(kLog, "an earlier run\r\n");
    standin::BeforeCall(standin::Api::NtCreateFile, 1, [] { standin::SetFolder(kLog); });

    EXPECT_FALSE(Open(kLog));
    CloseRecordFile();

    for (const standin::FileOpen& open : RecordOpens())
        EXPECT_FALSE(open.reachedFolder) << open.path;
}

// Where the system compares names by case unless asked not to, an existing record named in other
// letters is still the record.
// Letters beyond ASCII too, as the file system compares them (U+00E9 and U+00C9 here).
TEST_F(RecordFileTest, AnExistingRecordNamedInOtherLettersIsAppendedTo)
{
    for (const char* existing : {"C:\\Logs\\vorsel.log", "C:\\Logs\\\u00E9t\u00E9.log"}) {
        SCOPED_TRACE(existing);
        ResetWithLogsFolder();
        standin::SetCaseSensitiveNames(true);
        standin::SetFile(existing, "an earlier run\r\n");
        const std::string named = existing == std::string(kLog) ? "C:\\Logs\\VORSEL.LOG" : "C:\\Logs\\\u00C9T\u00C9.LOG";
        standin::SetEnvironmentVariableWide("VORSEL_LOG", standin::Wide(named));

        EXPECT_TRUE(OpenRecordFile(true));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(standin::FileContents(existing), "an earlier run\r\na line\r\n");
        EXPECT_EQ(standin::MadeFiles().size(), 0u);
    }
}

// The record is held so that no one deletes or renames it while the run writes: neither one
// this run made, nor one it found. A record this run made is held as an existing one is: readers
// that do not share deletion open it while the run writes. Where Windows lacks the call to open
// it anew (before Vista), or refuses it, it stays held with the right to delete it, which others
// cannot share either. Where someone opens it for deletion in between, the run writes nothing.
TEST_F(RecordFileTest, ARecordIsHeldSoThatNoOneElseDeletesIt)
{
    const DWORD read = 0x80000000u; // GENERIC_READ
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct HoldCase {
        const char* label;
        std::function<void()> build;
        bool readable;
        bool written;
    };
    const HoldCase cases[] = {
        {"made", [] {}, true, true},
        {"existing", [] { standin::SetFile(kLog, ""); }, true, true},
        {"no call to open it anew", [] { standin::RemoveExport("ReOpenFile"); }, false, true},
        {"the call refused", [] { standin::FailCall(standin::Api::ReOpenFile, 1, ERROR_ACCESS_DENIED); }, false, true},
        {"opened for deletion in between",
         [all] {
             standin::BeforeCall(standin::Api::ReOpenFile, 2,
                                 [all] { EXPECT_TRUE(standin::TryOpenElsewhere(kLog, DELETE, all)); });
         },
         false, false},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        c.build();
        bool readable = false;
        bool deletable = true;
        standin::BeforeCall(standin::Api::WriteFile, 1, [&readable, &deletable, read, all] {
            // The reader's open stays, and shares no deletion: so deletion is tried first.
            deletable = standin::TryOpenElsewhere(kLog, DELETE, all);
            readable = standin::TryOpenElsewhere(kLog, read, FILE_SHARE_READ | FILE_SHARE_WRITE);
        });

        EXPECT_EQ(Open(kLog), c.written);
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(readable, c.readable);
        if (c.written) {
            EXPECT_FALSE(deletable) << "another process could delete or rename the record while the run wrote it";
        }
        EXPECT_EQ(standin::FileContents(kLog), c.written ? "a line\r\n" : "");
        ExpectHandlesBalanced();
    }
}

// A record this run made, renamed or moved by another process in the moment its bridge alone
// shares deletion: once it is held without delete sharing it is no longer named as asked, and
// the run writes nothing, there or anywhere.
// Wine's ReOpenFile looks the name up again: a made record moved away while the bridge alone
// stood, and another file put at its name (a hard link to a file elsewhere, or any file), is
// reached by the reopen, named as asked. Compared with the checked handle by identity and link
// count, it is refused, and nothing is written anywhere. A link added to the record itself
// between the opens is refused too.
TEST_F(RecordFileTest, AReopenThatReachesAnotherFileIsRefused)
{
    const struct {
        const char* label;
        std::function<void()> meanwhile;
        std::string after; // at the record's name
    } cases[] = {
        {"a hard link to another file at its name",
         [] {
             ASSERT_TRUE(standin::RenameElsewhere(kLog, "C:\\Logs\\moved.log"));
             standin::SetFile(kLog, "another file\r\n");
             standin::SetHardLinks(kLog, 2);
         },
         "another file\r\n"},
        {"another file at its name",
         [] {
             ASSERT_TRUE(standin::RenameElsewhere(kLog, "C:\\Logs\\moved.log"));
             standin::SetFile(kLog, "another file\r\n");
         },
         "another file\r\n"},
        {"a second name for the record", [] { standin::SetHardLinks(kLog, 2); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        standin::SetWineReopen(true);
        standin::BeforeCall(standin::Api::ReOpenFile, 2, c.meanwhile);

        EXPECT_FALSE(Open(kLog));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(CountJournal("WriteFile"), 0);
        EXPECT_EQ(standin::FileContents(kLog), c.after);
        EXPECT_EQ(standin::FileContents("C:\\Logs\\moved.log"), "");
        ExpectHandlesBalanced();
    }
    // Starting a record anew reopens it too: where the reopen cannot be told to be the same file,
    // nothing is emptied.
    ResetWithLogsFolder();
    standin::SetFile(kLog, RecordOf(1048576));
    standin::BeforeCall(standin::Api::ReOpenFile, 1, [] {
        standin::FailCall(standin::Api::GetFileInformationByHandle, CountJournal("GetFileInformationByHandle") + 2,
                          ERROR_ACCESS_DENIED);
    });
    ASSERT_TRUE(Open(kLog));
    EXPECT_EQ(RecordDroppedBytes(), 0u);
    CloseRecordFile();
    EXPECT_EQ(standin::FileContents(kLog), RecordOf(1048576));
}

TEST_F(RecordFileTest, ARecordRenamedBetweenItsReopensIsNotWritten)
{
    for (const char* to : {"C:\\Logs\\renamed.log", "C:\\Other\\moved.log"}) {
        SCOPED_TRACE(to);
        ResetWithLogsFolder();
        standin::CreateFolder("C:\\Other");
        bool renamed = false;
        standin::BeforeCall(standin::Api::ReOpenFile, 2, [to, &renamed] { renamed = standin::RenameElsewhere(kLog, to); });

        EXPECT_FALSE(Open(kLog));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_TRUE(renamed) << "the bridge shares deletion: the rename was not refused";
        EXPECT_FALSE(standin::FileExists(kLog));
        EXPECT_TRUE(standin::FileExists(to));
        EXPECT_EQ(standin::FileContents(to), "");
        EXPECT_EQ(CountJournal("WriteFile"), 0);
        ExpectHandlesBalanced();
    }
    // A rename before the first reopen is refused: the first handle shares no deletion.
    ResetWithLogsFolder();
    bool renamed = true;
    standin::BeforeCall(standin::Api::ReOpenFile, 1, [&renamed] { renamed = standin::RenameElsewhere(kLog, "C:\\Logs\\x.log"); });
    EXPECT_TRUE(Open(kLog));
    CloseRecordFile();
    EXPECT_FALSE(renamed);
}

// On 64-bit Windows this 32-bit program's names below the system folder would lead to SysWOW64:
// the record goes to the folder named or nowhere, and the run goes on redirected as before.
TEST_F(RecordFileTest, TheRecordGoesWhereTheSystemFolderIsNamedNotWhereWow64Redirects)
{
    struct RedirectionCase {
        const char* label;
        bool windows64;
        std::string path;
        std::function<void()> build;
        std::string written; // where the record is, or "" when it is refused
    };
    const std::string system = "C:\\Windows\\System32\\vorsel-wow.log";
    const std::string logFiles = "C:\\Windows\\System32\\LogFiles\\vorsel-wow.log";
    const RedirectionCase cases[] = {
        {"64-bit Windows", true, system, [] {}, system},
        {"a folder WoW64 leaves as it is", true, logFiles, [] {}, logFiles},
        {"32-bit Windows", false, system, [] {}, system},
        // A 32-bit program's name for the real System32, only while redirection is on.
        {"Sysnative", true, "C:\\Windows\\Sysnative\\vorsel-wow.log", [] {}, ""},
        {"redirection cannot be turned off", true, system,
         [] { standin::FailCall(standin::Api::Wow64DisableWow64FsRedirection, 1, ERROR_ACCESS_DENIED); }, ""},
        {"no call to turn it off", true, system, [] { standin::RemoveExport("Wow64DisableWow64FsRedirection"); }, ""},
        {"no call, on 32-bit Windows", false, system, [] { standin::RemoveExport("Wow64DisableWow64FsRedirection"); },
         system},
    };
    for (const RedirectionCase& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        standin::SetWindows64(c.windows64);
        standin::CreateFolder("C:\\Windows\\System32\\LogFiles");
        standin::CreateFolder("C:\\Windows\\SysWOW64\\LogFiles");
        c.build();

        EXPECT_EQ(Open(c.path), !c.written.empty());
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(standin::Wow64RedirectionOn(), c.windows64) << "redirection not as it was for the run";
        ExpectWrittenOnlyAt(c.written);
    }
}

// The variable as Windows holds it, in UTF-16, names the record, whatever the ANSI code page: a
// character the code page lacks is written as it is, never as a look-alike that names another
// file ("Log.log" for "\u0141og.log"), which is left as it was. A path is taken whole or not at
// all: 1,023 characters fit, however many bytes the code page would give them.
TEST_F(RecordFileTest, TheRecordIsTheFileNamedInEveryCodePage)
{
    struct NameCase {
        const char* label;
        std::wstring named;
        UINT codePage;
        std::string written; // the record's path in UTF-8, or "" when refused
        std::string folder = std::string(); // made first, in UTF-8
    };
    // Folders of 250 characters, within the 255 NTFS allows a name: four of them below "C:" and a
    // name of 16 behind its separator make the longest path a record may have, 1,023 characters,
    // which MAX_PATH (260 with the terminator) would refuse but for the extended form.
    const auto deep = [](wchar_t letter, std::string utf8) {
        std::wstring wide = L"C:";
        std::string bytes = "C:";
        for (int i = 0; i < 4; ++i) {
            wide += L"\\" + std::wstring(250, letter);
            bytes += "\\";
            for (int k = 0; k < 250; ++k)
                bytes += utf8;
        }
        return std::make_pair(wide, bytes);
    };
    const auto ascii = deep(L'n', "n");
    const auto twoByte = deep(L'\u00E9', "\u00E9");
    const auto so = deep(L'\u30BD', "\u30BD");
    const std::wstring name17 = L"\\vorsel-017ch.log";
    static_assert(sizeof "\\vorsel-017ch.log" - 1 == 17, "the name and its separator");
    const std::string name255(255, 'n');
    const std::wstring wide255(255, L'n');
    std::string e254;
    std::string e253;
    for (int k = 0; k < 254; ++k)
        e254 += "\u00E9";
    for (int k = 0; k < 253; ++k)
        e253 += "\u00E9";
    const NameCase cases[] = {
        {"a letter the code page lacks", L"C:\\Logs\\\u0141og.log", 1252, "C:\\Logs\\\u0141og.log"},
        {"a full-width backslash", L"C:\\Logs\uFF3Cvorsel.log", 1252, "C:\\Logs\uFF3Cvorsel.log"},
        {"a letter the code page has", L"C:\\Logs\\caf\u00E9.log", 1252, "C:\\Logs\\caf\u00E9.log"},
        {"UTF-8 as the code page", L"C:\\Logs\\\u0141og.log", 65001, "C:\\Logs\\\u0141og.log"},
        // Each of these characters takes two bytes in UTF-8: the path's last bytes name a folder.
        {"a folder of two-byte characters", L"C:\\Logs\\\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\\v.log", 65001,
         "C:\\Logs\\\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\\v.log"},
        {"a full stop behind two-byte characters", L"C:\\Logs\\\u00E9\u00E9\u00E9\u00E9.", 65001, ""},
        {"a blank behind two-byte characters", L"C:\\Logs\\\u00E9\u00E9\u00E9\u00E9 ", 65001, ""},
        // A device name in any code page, the superscript digits as Windows names them in UTF-16.
        {"COM with a superscript two, in code page 932", L"C:\\Logs\\COM\u00B2.log", 932, ""},
        {"LPT with a superscript three, in UTF-8", L"C:\\Logs\\lpt\u00B3", 65001, ""},
        {"a name of 255 characters", L"C:\\Logs\\" + wide255, 1252, "C:\\Logs\\" + name255},
        {"a name of 256 characters", L"C:\\Logs\\" + wide255 + L"n", 1252, ""},
        {"1,023 characters", ascii.first + name17, 1252, ascii.second + "\\vorsel-017ch.log", ascii.second},
        {"1,024 characters", ascii.first + name17 + L"n", 1252, "", ascii.second},
        // A buffer of 1,024 bytes would hold this path without its terminator.
        {"516 characters in 1,024 bytes of UTF-8", L"C:\\Logs\\" + std::wstring(254, L'\u00E9') + L"\\" +
         std::wstring(253, L'\u00E9'), 65001, "C:\\Logs\\" + e254 + "\\" + e253, "C:\\Logs\\" + e254},
        {"1,023 characters, 1,000 of them two bytes in UTF-8", twoByte.first + name17, 65001, twoByte.second + "\\vorsel-017ch.log",
         twoByte.second},
        {"1,024 characters, 1,000 of them two bytes in UTF-8", twoByte.first + name17 + L"n", 65001, "", twoByte.second},
        {"1,023 characters, 1,000 of them two bytes in code page 932", so.first + name17, 932, so.second + "\\vorsel-017ch.log",
         so.second},
        {"1,024 characters, 1,000 of them two bytes in code page 932", so.first + name17 + L"n", 932, "", so.second},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        standin::SetCodePage(c.codePage);
        standin::CreateFolder("C:\\Logs\\\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9");
        if (!c.folder.empty())
            standin::CreateFolder(c.folder);
        standin::SetFile("C:\\Logs\\Log.log", "a look-alike's data");
        standin::SetFile(kLog, "a look-alike's data");
        standin::SetFile("C:\\Logs\\v.log", "a look-alike's data");
        standin::SetEnvironmentVariableWide("VORSEL_LOG", c.named);

        EXPECT_EQ(OpenRecordFile(true), !c.written.empty());
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        for (const char* other : {"C:\\Logs\\Log.log", kLog, "C:\\Logs\\v.log"})
            EXPECT_EQ(standin::FileContents(other), "a look-alike's data") << other;
        ExpectWrittenOnlyAt(c.written);
    }
}

// Set in a two-byte ANSI code page (SetEnvironmentVariableA), the variable holds what Windows made
// of it, and that is the record. Many characters' second byte is "\" or "|" in these code pages:
// none of them separates a folder; a lone lead byte at the end is the code page's default
// character, as Windows converted it.
TEST_F(RecordFileTest, ANameSetInATwoByteCodePageIsTheRecordsName)
{
    struct TwoByteCase {
        const char* label;
        UINT codePage;
        std::string bytes;   // the path in the code page
        std::string written; // where the record is, in UTF-8
    };
    const TwoByteCase cases[] = {
        {"\u8868: \\ second", 932, "C:\\soft\\\x95\x5C.log", "C:\\soft\\\u8868.log"},
        {"\u30BD\u30D5\u30C8: \\ second", 932, "C:\\soft\\\x83\x5C\x83\x74\x83\x67.log",
         "C:\\soft\\\u30BD\u30D5\u30C8.log"},
        {"\u65E5\u672C: no \\", 932, "C:\\soft\\\x93\xFA\x96\x7B.log", "C:\\soft\\\u65E5\u672C.log"},
        {"\u30DD: | second", 932, "C:\\soft\\\x83\x7C.log", "C:\\soft\\\u30DD.log"},
        {"a folder whose last character's second byte is \\", 932, "C:\\soft\\\x94\x5C\\v.log",
         "C:\\soft\\\u80FD\\v.log"},
        {"a lone lead byte at the end", 932, "C:\\soft\\v\x83", "C:\\soft\\v\u30FB"},
        {"\u4E57 in 936: \\ second", 936, "C:\\r\\\x81\x5C.log", "C:\\r\\\u4E57.log"},
    };
    for (const TwoByteCase& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        standin::SetCodePage(c.codePage);
        standin::CreateFolder("C:\\soft\\\u80FD");
        standin::CreateFolder("C:\\r");
        // Where a byte-wise walk would send the record.
        standin::SetFile("C:\\soft\\.log", "another file's data");
        standin::SetFile("C:\\r\\.log", "another file's data");

        EXPECT_TRUE(Open(c.bytes));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(standin::FileContents("C:\\soft\\.log"), "another file's data");
        EXPECT_EQ(standin::FileContents("C:\\r\\.log"), "another file's data");
        ExpectWrittenOnlyAt(c.written);
    }
}

// Another process that has a folder on the way, or the record, open for writing, sharing as
// Windows's own tools do, does not keep the record from it.
TEST_F(RecordFileTest, FoldersAndARecordOthersHaveOpenForWritingAreTaken)
{
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (const std::string& path : {std::string("C:\\"), std::string("C:\\Logs"), std::string(kLog)}) {
        SCOPED_TRACE(path);
        ResetWithLogsFolder();
        standin::SetFile(kLog, "");
        // Adding a file to a folder, or appending to one, is writing.
        standin::OpenElsewhere(path, FILE_APPEND_DATA | 0x0002u, all);

        EXPECT_TRUE(Open(kLog));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();

        EXPECT_EQ(standin::FileContents(kLog), "a line\r\n");
    }
}

// Once open, the file must be the one the path names, by the name Windows keeps for the handle
// (the letters' case aside): a file this run made anywhere else is removed through its handle; an
// existing one is left as it was. Nothing is written either way.
TEST_F(RecordFileTest, AFileWindowsNamesOtherwiseIsRefused)
{
    struct NameCase {
        const char* label;
        std::function<void()> build;
        bool accepted;
    };
    const NameCase cases[] = {
        {"its own name", [] {}, true},
        {"its own name in other letters", [] { standin::ReportFinalName("c:\\LOGS\\Vorsel.LOG"); }, true},
        {"another folder's file", [] { standin::ReportFinalName("C:\\Windows\\vorsel.log"); }, false},
        {"one character more", [] { standin::ReportFinalName("C:\\Logs\\vorsel.logx"); }, false},
        {"one character less", [] { standin::ReportFinalName("C:\\Logs\\vorsel.lo"); }, false},
        {"another drive", [] { standin::ReportFinalName("D:\\Logs\\vorsel.log"); }, false},
        // As long as the right name, and alike but for one character: the folder's name run into
        // the file's, and another name in the right folder.
        {"the folder's name run into the file's", [] { standin::ReportFinalName("C:\\Logs_vorsel.log"); }, false},
        {"another name of the same length", [] { standin::ReportFinalName("C:\\Logs\\vorsel.lnk"); }, false},
        {"no name to be had",
         [] { standin::FailCall(standin::Api::GetFinalPathNameByHandleW, 1, ERROR_ACCESS_DENIED); }, false},
        // Before Windows Vista: nothing to ask; the open relative to the held folder stands alone.
        {"no such call", [] { standin::RemoveExport("GetFinalPathNameByHandleW"); }, true},
        {"no NtCreateFile", [] { standin::RemoveExport("NtCreateFile"); }, false},
        // Vista has both calls; a Windows with one and not the other cannot compare the names.
        {"no CompareStringOrdinal", [] { standin::RemoveExport("CompareStringOrdinal"); }, false},
        {"the names cannot be compared",
         [] { standin::FailCall(standin::Api::CompareStringOrdinal, 1, ERROR_INVALID_PARAMETER); }, false},
    };
    for (bool existing : {false, true}) {
        for (const NameCase& c : cases) {
            SCOPED_TRACE(std::string(existing ? "existing, " : "new, ") + c.label);
            ResetWithLogsFolder();
            if (existing)
                standin::SetFile(kLog, "an earlier run\r\n");
            c.build();

            EXPECT_EQ(Open(kLog), c.accepted);
            AppendToRecord("a line\r\n", 8);
            CloseRecordFile();

            const std::string before = existing ? "an earlier run\r\n" : "";
            EXPECT_EQ(standin::FileContents(kLog), before + (c.accepted ? "a line\r\n" : ""));
            EXPECT_EQ(standin::FileExists(kLog), existing || c.accepted) << "made and left";
            ExpectHandlesBalanced();
        }
    }
}

// A write that fails ends the record's writing, so that no line lands after one that was lost:
// each write is known to have failed when its call returns.
TEST_F(RecordFileTest, NoLineIsWrittenAfterOneThatFailed)
{
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing" : "made");
        ResetWithLogsFolder();
        if (existing)
            standin::SetFile(kLog, "an earlier run\r\n");
        standin::FailCall(standin::Api::WriteFile, 1, ERROR_DISK_FULL);

        ASSERT_TRUE(Open(kLog));
        AppendToRecord("lost\r\n", 6);
        EXPECT_FALSE(RecordWritable());
        AppendToRecord("after\r\n", 7);
        CloseRecordFile();

        EXPECT_EQ(CountJournal("WriteFile"), 1);
        EXPECT_EQ(standin::FileContents(kLog), existing ? "an earlier run\r\n" : "");
        ExpectHandlesBalanced();
    }
}

// Someone who holds a folder on the way open for deletion may be about to replace it: the
// program cannot hold it, and refuses the record.
TEST_F(RecordFileTest, AFolderHeldOpenForDeletionIsRefused)
{
    standin::OpenForDeletion("C:\\Logs");

    EXPECT_FALSE(Open(kLog));
    AppendToRecord("a line\r\n", 8);
    CloseRecordFile();

    EXPECT_TRUE(RecordOpens().empty());
    EXPECT_FALSE(standin::FileExists(kLog));
    EXPECT_EQ(CountJournal("WriteFile"), 0);
}

// The documented cap and the record-full line, stated here and not read from the program: 1 MiB,
// and a line as long as the longest line there is (512 bytes with its CR LF), blanks before the
// CR LF.
const size_t kMiB = 1048576;
const std::string kFull = "record full: it reached 1048576 bytes, and nothing more is written to it" +
                          std::string(512 - 74, ' ') + "\r\n";

// A line of `length` bytes with its CR LF.
std::string LineOf(size_t length)
{
    return std::string(length - 2, 'n') + "\r\n";
}

// What a run can write at most: 64 lines of the longest length; stated here, not read from the
// program.
const size_t kRunRoom = 64 * 512;

std::vector<std::string> LinesOf(size_t bytes)
{
    // Never a line too short for its CR LF: the last two share what is left.
    std::vector<std::string> lines;
    for (; bytes > 1024; bytes -= 512)
        lines.push_back(LineOf(512));
    if (bytes > 512) {
        lines.push_back(LineOf(bytes / 2));
        bytes -= bytes / 2;
    }
    if (bytes > 0)
        lines.push_back(LineOf(bytes));
    return lines;
}

void Append(const std::vector<std::string>& lines)
{
    for (const std::string& text : lines)
        AppendToRecord(text.data(), static_cast<DWORD>(text.size()));
}

// A record found with room for a whole run is appended to; with a byte less, it is started anew
// through its own handle and says nothing more of what it held than its size, so that the latest
// run is always there whole. A file that does not begin as a record (the product's own log, named
// by mistake) is never emptied, however large.
TEST_F(RecordFileTest, StartsAnewWhereARunMightNotFit)
{
    const std::uint64_t k4GiB = std::uint64_t{1} << 32;
    const std::string run = "run vorsel ";
    struct SizeCase {
        const char* label;
        std::string earlier;
        std::uint64_t reported; // the size the file reports, when more than it holds here
        std::string head;       // then its first bytes
        bool anew;
    };
    const SizeCase cases[] = {
        {"room for a run exactly", RecordOf(kMiB - kRunRoom), 0, "", false},
        {"a byte less", RecordOf(kMiB - kRunRoom + 1), 0, "", true},
        {"at the cap", RecordOf(kMiB), 0, "", true},
        {"past it, with the record-full line", RecordOf(kMiB - 100 + 512), 0, "", true},
        {"started anew before", "record restarted: it held" + std::string(kMiB, 'e'), 0, "", true},
        {"past 4 GiB", "earlier\r\n", k4GiB + 10, run, true},
        {"exactly 4 GiB", "", k4GiB, run, true},
        {"empty", "", 0, "", false},
        {"the product's own log, a byte less than room", "Setup log\r\n" + std::string(kMiB - kRunRoom - 10, 'l'), 0,
         "", false},
        {"a log past 4 GiB", "earlier\r\n", k4GiB + 10, "Setup log\r\n", false},
        {"the first line a run's but for one letter", "run vorsek " + std::string(kMiB, 'e'), 0, "", false},
        {"a run's first line cut short", "", k4GiB, std::string(run, 0, run.size() - 1), false},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        const std::string earlier = c.earlier;
        standin::SetFile(kLog, earlier);
        if (c.reported != 0)
            standin::SetFileSize(kLog, c.reported, c.head);
        const std::uint64_t size = c.reported != 0 ? c.reported : earlier.size();
        if (!c.anew && size > kMiB) {
            // Past the cap and never emptied: nothing more goes to it.
            ASSERT_TRUE(Open(kLog));
            EXPECT_EQ(RecordDroppedBytes(), 0u);
            EXPECT_FALSE(RecordWritable());
            CloseRecordFile();
            EXPECT_EQ(CountJournal("NtSetInformationFile"), 0);
            ExpectHandlesBalanced();
            continue;
        }

        ASSERT_TRUE(Open(kLog));
        EXPECT_EQ(RecordDroppedBytes(), c.anew ? size : 0u);
        const std::vector<std::string> lines = LinesOf(kRunRoom);
        Append(lines);
        CloseRecordFile();

        std::string written;
        for (const std::string& line : lines)
            written += line;
        const std::string after = standin::FileContents(kLog);
        if (!c.anew && size + kRunRoom > kMiB) {
            // Kept, and appended to up to the cap, which the record-full line ends.
            EXPECT_EQ(after.compare(0, earlier.size(), earlier), 0);
            ASSERT_GE(after.size(), kFull.size());
            EXPECT_EQ(after.substr(after.size() - kFull.size()), kFull);
        } else {
            EXPECT_EQ(after, (c.anew ? std::string() : earlier) + written);
        }
        // Emptied by its handle: no open by name but the record's own.
        EXPECT_EQ(CountJournal("CreateFileW C:\\Logs\\vorsel.log"), 0);
        EXPECT_EQ(CountJournal("NtSetInformationFile"), c.anew ? 1 : 0);
        ExpectHandlesBalanced();
    }
}

// Where it cannot be emptied, the record is left as it is, and the run writes what fits.
TEST_F(RecordFileTest, ARecordThatCannotStartAnewIsAppendedToTheCap)
{
    const std::function<void()> refusals[] = {
        [] { standin::RemoveExport("ReOpenFile"); },
        [] { standin::RemoveExport("NtSetInformationFile"); },
        [] {
            for (int nth = 1; nth <= 4; ++nth)
                standin::FailCall(standin::Api::ReOpenFile, nth, ERROR_SHARING_VIOLATION);
        },
        [] {
            for (int nth = 1; nth <= 4; ++nth)
                standin::FailCall(standin::Api::NtSetInformationFile, nth, ERROR_ACCESS_DENIED);
        },
    };
    // Eight bytes short of the cap: a line of eight fits, the next is the record-full line. At the
    // cap exactly: the first line is. Past it (the record-full line there): nothing, run after run.
    const struct {
        size_t size;
        std::string full; // the record-full line after it, or none
        std::string written;
    } sizes[] = {
        {kMiB - 8, "", LineOf(8) + kFull},
        {kMiB, "", kFull},
        {kMiB, kFull, ""},
    };
    for (const auto& refuse : refusals) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(size.size + size.full.size());
            ResetWithLogsFolder();
            const std::string earlier = RecordOf(size.size) + size.full;
            standin::SetFile(kLog, earlier);
            refuse();
            for (int run = 0; run < 2; ++run) {
                ASSERT_TRUE(Open(kLog));
                EXPECT_EQ(RecordDroppedBytes(), 0u);
                Append({LineOf(8), "x\r\n"});
                CloseRecordFile();
            }
            // The second run finds the record past the cap, and writes nothing more.
            EXPECT_EQ(standin::FileContents(kLog), earlier + size.written);
            ExpectHandlesBalanced();
        }
    }
}

// A name beyond the Basic Multilingual Plane reaches Windows as a UTF-16 pair, kept whole from the
// variable to the file (here each wchar_t holds one UTF-16 unit, as WCHAR does); a surrogate alone
// is a name NTFS takes too.
TEST_F(RecordFileTest, ANameBeyondTheBmpIsTheRecordsName)
{
    const struct {
        std::wstring name;
        std::string utf8;
    } cases[] = {
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{L'a', 0xD83D, L'b'}, "a\xED\xA0\xBD" "b"},
    };
    for (const auto& c : cases) {
        ResetWithLogsFolder();
        standin::SetEnvironmentVariableWide("VORSEL_LOG", L"C:\\Logs\\" + c.name + L".log");
        ASSERT_TRUE(OpenRecordFile(true));
        AppendToRecord("a line\r\n", 8);
        CloseRecordFile();
        ExpectWrittenOnlyAt("C:\\Logs\\" + c.utf8 + ".log");
    }
}

// A drive that is no fixed disk is refused by its letter, before its root is opened: a network
// drive's root would be opened on its server, with the run's account.
TEST_F(RecordFileTest, ARootThatIsNoFixedDiskIsNeverOpened)
{
    for (const UINT type : {DRIVE_REMOTE, DRIVE_REMOVABLE}) {
        SCOPED_TRACE(type);
        ResetWithLogsFolder();
        standin::SetDriveType('N', type);
        standin::CreateFolder("N:\\Logs");
        EXPECT_FALSE(Open("N:\\Logs\\vorsel.log"));
        for (const standin::FileOpen& open : standin::FileOpens())
            EXPECT_NE(open.path.rfind("N:", 0), 0u) << "opened " << open.path;
        EXPECT_EQ(CountJournal("CreateFileW N:"), 0);
        EXPECT_EQ(CountJournal("CreateFileW \\\\?\\N:"), 0);
        ExpectWrittenOnlyAt("");
    }
}

// The longest path there is of the most folders there can be: one-letter folders to 1,023
// characters, each held at once (and, under the sanitizers, within the room kept for them).
TEST_F(RecordFileTest, TheMostFoldersAPathCanHoldAreAllHeld)
{
    std::string path = "C:";
    while (path.size() + 2 + 2 <= 1023 - 1)
        path += "\\a";
    path += "\\" + std::string(1023 - path.size() - 1, 'r');
    ASSERT_EQ(path.size(), 1023u);
    standin::CreateFolder(path.substr(0, path.rfind('\\')));
    ASSERT_TRUE(Open(path));
    int holds = 0;
    for (const standin::FileOpen& open : standin::FileOpens())
        holds += open.access == FILE_LIST_DIRECTORY;
    EXPECT_EQ(holds, 1 + 509) << "the root and every folder";
    AppendToRecord("a line\r\n", 8);
    CloseRecordFile();
    ExpectWrittenOnlyAt(path);
}

// Within a run (runs that write at the same time can pass a run's room): nothing is ever written
// after the record-full line; a later run finds the record past the cap and starts it anew.
TEST_F(RecordFileTest, StopsAtTheCapWithOneLineThatSaysSo)
{
    const std::string line = LineOf(8);
    struct CapCase {
        const char* label;
        size_t left;                    // room left before the cap when the case's lines come
        std::vector<std::string> lines; // then
        std::string written;
    };
    const CapCase cases[] = {
        {"the line fills it exactly", 8, {line, "x\r\n"}, line + kFull},
        // The short line would still fit after the first did not; nothing follows the full line.
        {"the line is one byte too many", 7, {line, "x\r\n"}, kFull},
        // The longest line, when only one byte less is left: the record-full line takes its
        // place, and ends past the cap however little room was used.
        {"the longest line, one byte too many", 511, {LineOf(512), "x\r\n"}, kFull},
        {"the longest line fits exactly", 512, {LineOf(512), "x\r\n"}, LineOf(512) + kFull},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.label);
        ResetWithLogsFolder();
        const std::string earlier = RecordOf(kMiB - kRunRoom);
        standin::SetFile(kLog, earlier);
        const std::vector<std::string> others = LinesOf(kRunRoom - c.left);

        ASSERT_TRUE(Open(kLog));
        Append(others);
        Append(c.lines);
        CloseRecordFile();
        std::string before = earlier;
        for (const std::string& text : others)
            before += text;
        const std::string after = standin::FileContents(kLog);
        ASSERT_EQ(after.compare(0, before.size(), before), 0) << "the earlier record changed";
        EXPECT_EQ(after.substr(before.size()), c.written);

        ASSERT_TRUE(Open(kLog));
        Append({"x\r\n"});
        CloseRecordFile();
        EXPECT_EQ(standin::FileContents(kLog), "x\r\n") << "a later run starts it anew";
        ExpectHandlesBalanced();
    }
}

} // namespace
