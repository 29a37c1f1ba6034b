#include "check.h"

#include "last_run.h"
#include "probes/installation_probes.h"
#include "record/record_file.h"
#include "plugins/plugin_table.h"

#include <cstdint>
#include <vector>

namespace {

// The last block is one run's lines, at most a run's room; twice that takes in a run that wrote
// at the same time and a record-full line too.
const DWORD kTailBytes = 2 * kRunRoomBytes;

// As the record's component lines name it.
const char* Name(int plugin)
{
    return ProfileName(PluginRegistrationTable[plugin].profileKey);
}

const char* YesNo(bool yes)
{
    return yes ? "yes" : "no";
}

// Decimal, or hex with eight digits at least, as Windows writes status codes.
std::string Number(std::uint64_t value, bool hex = false)
{
    const unsigned base = hex ? 16 : 10;
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[value % base]);
        value /= base;
    } while (value != 0 || (hex && digits.size() < 8));
    return hex ? "0x" + digits : digits;
}

// "the run of 2026-12-14 02:00:00", or "the last run" where its line gave no time.
std::string TheRun(const LastRun& run)
{
    return run.time.empty() ? std::string("the last run") : "the run of " + run.time;
}

// The record's last bytes, up to kTailBytes: false where they cannot be read whole.
bool ReadTail(HANDLE file, std::vector<char>* tail, bool* cut, DWORD* error)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == FALSE) {
        *error = GetLastError();
        return false;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t from = size > kTailBytes ? size - kTailBytes : 0;
    *cut = from != 0;
    tail->resize(static_cast<size_t>(size - from));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD read = 0;
    if (!tail->empty() &&
        ReadFile(file, tail->data(), static_cast<DWORD>(tail->size()), &read, &at) == FALSE) {
        // A record started anew since its size was asked has less than that, or nothing, at the
        // offset: a synchronous read there fails with ERROR_HANDLE_EOF.
        *error = GetLastError();
        if (*error != ERROR_HANDLE_EOF)
            return false;
        read = 0;
    }
    // A run starting the record anew meanwhile leaves less: what was read is what there is.
    tail->resize(read);
    return true;
}

std::string Unreadable(RecordOpenResult result, DWORD error)
{
    switch (result) {
    case RecordOpenResult::NotThere:
        return "vorsel cannot tell: no record at the path given (" +
               (error == 0 ? std::string("no such drive") : "error " + Number(error)) + ")";
    case RecordOpenResult::Refused:
        return "vorsel cannot tell: no run writes a record there (a link, a junction, a file with other "
               "names, or not a fixed disk)" +
               (error == 0 ? std::string() : ", or the way there is held or closed to this account (error " +
                                                  Number(error) + ")");
    case RecordOpenResult::CannotOpen:
        return "vorsel cannot tell: the record cannot be opened (status " + Number(error, true) + ")";
    default:
        return "vorsel cannot tell: the record cannot be opened";
    }
}

// Whether the probe read the profile: its key and value there or not there, or a value too large
// to be a flag. Any other failure (access denied, say) read nothing.
bool ProfileRead(const ComponentTrace& trace)
{
    const auto known = [](LONG status) {
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA;
    };
    return known(trace.openStatus) && (trace.queryStatus == kStepNotReached || known(trace.queryStatus));
}

const char* Chosen(int plugin, bool installed, bool outlook64)
{
    return ChooseCommand(PluginRegistrationTable[plugin], installed, outlook64);
}

int Judge(const LastRun& run, const bool (&installed)[kPluginCount], bool outlook64, std::string* line)
{
    switch (run.block) {
    case Block::NoRun:
        *line = "vorsel cannot tell: the record holds no run in its last " + Number(kTailBytes) + " bytes";
        return kCannotTell;
    case Block::Unnamed:
        *line = "vorsel cannot tell: the last run line names no process (an earlier build wrote it); run vorsel.exe again";
        return kCannotTell;
    case Block::Full:
        *line = "vorsel cannot tell: the record was full after " + TheRun(run);
        return kCannotTell;
    case Block::Mixed:
        *line = "vorsel cannot tell: two runs wrote the record's last block at the same time; run it again";
        return kCannotTell;
    case Block::Foreign:
        *line = "vorsel cannot tell: " + TheRun(run) + "'s block holds a line that no run writes";
        return kCannotTell;
    case Block::NoResult:
        *line = "vorsel cannot tell: " + TheRun(run) +
                " has no result: it is still running, was ended, or could not write it";
        return kCannotTell;
    case Block::NoExit:
        *line = "vorsel cannot tell: " + TheRun(run) + " has its result but not its exit line: it is still running, " +
                "or was ended before its end";
        return kCannotTell;
    case Block::Whole:
        break;
    }
    if (!run.ok) {
        *line = "vorsel not in step: " + TheRun(run) + " says " + run.result;
        return kNotInStep;
    }
    if (run.outlook64 == Seen::Unknown || run.installed[0] == Seen::Unknown || run.installed[1] == Seen::Unknown) {
        *line = "vorsel cannot tell: " + TheRun(run) + " does not say what it found installed";
        return kCannotTell;
    }
    std::string changes;
    const auto note = [&changes](const std::string& what, bool now, Seen then) {
        if ((then == Seen::Yes) != now)
            changes += (changes.empty() ? std::string() : "; ") + what + " " + YesNo(now) + " now, " + YesNo(!now) +
                       " then";
    };
    note("Outlook 64-bit", outlook64, run.outlook64);
    for (int i = 0; i < kPluginCount; ++i)
        note(std::string(Name(i)) + " installed", installed[i], run.installed[i]);
    if (!changes.empty()) {
        *line = "vorsel not in step: changed since " + TheRun(run) + ": " + changes;
        return kNotInStep;
    }
    *line = "vorsel in step: " + TheRun(run) + " says result ok; Outlook 64-bit " + YesNo(outlook64);
    for (int i = 0; i < kPluginCount; ++i)
        *line += std::string(i == 0 ? "; " : ", ") + Name(i) + (installed[i] ? " installed" : " not installed");
    return kInStep;
}

} // namespace

int RunCheck(int count, const WCHAR* const* arguments, std::string* line)
{
    if (count != 1) {
        *line = "vorsel-check: usage: vorsel-check.exe \"X:\\folder\\vorsel.log\", the record's full path";
        return kBadArguments;
    }
    size_t length = 0;
    while (length < kPathChars && arguments[0][length] != L'\0')
        ++length;
    RecordOpenResult result = RecordOpenResult::NotAPlainPath;
    DWORD error = 0;
    HANDLE file = OpenRecordToRead(arguments[0], length, &result, &error);
    if (result == RecordOpenResult::NotAPlainPath || result == RecordOpenResult::NotAFile) {
        *line = result == RecordOpenResult::NotAFile
                    ? "vorsel-check: refused: the path names a folder or a device, not a record"
                    : "vorsel-check: refused: not a full path X:\\folder\\file that a record may have";
        return kBadArguments;
    }

    // The machine now, read as the program reads it.
    const bool outlook64 = IsOutlook64Bit();
    bool installed[kPluginCount];
    bool readable = true;
    for (int i = 0; i < kPluginCount; ++i) {
        ComponentTrace trace;
        installed[i] = IsComponentInstalled(PluginRegistrationTable[i].profileKey, &trace);
        readable = readable && ProfileRead(trace);
    }

    int exit = kCannotTell;
    std::vector<char> tail;
    bool cut = false;
    if (!readable) {
        // A run counts what it cannot read as not installed; the check cannot tell from that
        // what is installed, nor that the product is gone.
        *line = "vorsel cannot tell: a component's profile cannot be read by this account";
    } else if (!installed[0] && !installed[1]) {
        *line = std::string("vorsel not installed: neither ") + Name(0) + " nor " + Name(1) + " is installed";
        exit = kNotInstalled;
    } else if (file == INVALID_HANDLE_VALUE) {
        *line = Unreadable(result, error);
    } else if (!ReadTail(file, &tail, &cut, &error)) {
        *line = "vorsel cannot tell: the record cannot be read (error " + Number(error) + ")";
    } else {
        const char* const names[2] = {Name(0), Name(1)};
        exit = Judge(ReadLastRun(tail.data(), tail.size(), cut, names, {Chosen}), installed, outlook64, line);
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return exit;
}
