#include "last_run.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Line {
    const char* text;
    size_t size;

    bool StartsWith(const char* prefix) const { return StartsWith(prefix, std::strlen(prefix)); }
    bool StartsWith(const char* prefix, size_t length) const
    {
        return size >= length && std::memcmp(text, prefix, length) == 0;
    }
    bool EndsWith(const char* suffix) const
    {
        const size_t length = std::strlen(suffix);
        return size >= length && std::memcmp(text + size - length, suffix, length) == 0;
    }
    bool Is(const char* whole) const { return size == std::strlen(whole) && StartsWith(whole); }
    Line Rest(size_t from) const { return {text + from, size - from}; }
};

// Lines end in CR LF; a lone LF ends one too, and a last line without either is still read.
std::vector<Line> SplitLines(const char* text, size_t size, bool cut)
{
    std::vector<Line> lines;
    size_t start = 0;
    if (cut) {
        const void* end = std::memchr(text, '\n', size);
        start = end == nullptr ? size : static_cast<size_t>(static_cast<const char*>(end) - text) + 1;
    }
    while (start < size) {
        const void* found = std::memchr(text + start, '\n', size - start);
        const size_t end = found == nullptr ? size : static_cast<size_t>(static_cast<const char*>(found) - text);
        size_t length = end - start;
        if (length > 0 && text[start + length - 1] == '\r')
            --length;
        lines.push_back({text + start, length});
        start = end + 1;
    }
    return lines;
}

// The record's text is whoever wrote it last: only printable ASCII goes on to a report.
std::string Printable(const Line& line, size_t most)
{
    std::string text;
    for (size_t i = 0; i < line.size && i < most; ++i) {
        const char c = line.text[i];
        text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

// "yes" or "no", alone or before a comma.
Seen YesOrNo(const Line& rest)
{
    if (rest.Is("yes") || rest.StartsWith("yes,"))
        return Seen::Yes;
    if (rest.Is("no") || rest.StartsWith("no,"))
        return Seen::No;
    return Seen::Unknown;
}

bool Digits(const Line& text)
{
    if (text.size == 0 || text.size > 10)
        return false;
    for (size_t i = 0; i < text.size; ++i)
        if (text.text[i] < '0' || text.text[i] > '9')
            return false;
    return true;
}

const char kProcess[] = ", process ";

// "..., process 1234" at the line's end: the digits, and where the mark starts; false without.
bool ProcessAtEnd(const Line& line, Line* id, size_t* at)
{
    for (size_t i = line.size; i-- > 0;) {
        if (line.text[i] < '0' || line.text[i] > '9') {
            const size_t digits = line.size - i - 1;
            const size_t mark = sizeof kProcess - 1;
            if (digits == 0 || i + 1 < mark)
                return false;
            *at = i + 1 - mark;
            *id = line.Rest(i + 1);
            return Line{line.text + *at, mark}.Is(kProcess) && Digits(*id);
        }
    }
    return false;
}

// "run vorsel 1.0.0.3, 2026-12-14 02:00:00 local time" (the process mark cut off): the time,
// where it reads as one.
std::string RunTime(const Line& run)
{
    const char kTail[] = " local time";
    const size_t timeChars = 19;
    const size_t least = std::strlen("run vorsel ") + 2 + timeChars + (sizeof kTail - 1);
    if (run.size < least || !run.EndsWith(kTail))
        return std::string();
    const char* time = run.text + run.size - (sizeof kTail - 1) - timeChars;
    if (std::memcmp(time - 2, ", ", 2) != 0)
        return std::string();
    for (size_t i = 0; i < timeChars; ++i) {
        const char c = time[i];
        const bool digit = c >= '0' && c <= '9';
        const char separator = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '\0';
        if (separator != '\0' ? c != separator : !digit)
            return std::string();
    }
    return std::string(time, timeChars);
}

// Where each line stands in a run's block: a run writes them in this order, each once, but for
// the Office readings (any number) and the commands (one per plug-in).
enum Stage {
    kElevated, kVirtualized, kWow64, kMachine, kCodePage, kProgram, kDirectory, kLock, kReading, kOutlook,
    kComponent0, kComponent1, kCommand, kAddin, kResult, kExit, kStages
};

const char* const kPrefixes[] = {
    "process elevated ", "process virtualized ", "process wow64 ", "machine native ", "process code page ",
    "program ", "directory ", "lock ", nullptr, "outlook 64-bit ", nullptr, nullptr, "command \"", "addin-file",
    "result", "exit ",
};
const char* const kReadings[] = {"office ", "outlook key ", "outlook Bitness", "windows 64-bit ", "64-bit view: "};

// The line's stage, or kStages for a line no run writes.
int StageOf(const Line& line, const std::string (&components)[2])
{
    for (int c = 0; c < 2; ++c)
        if (line.StartsWith(components[c].c_str(), components[c].size()))
            return kComponent0 + c;
    if (std::any_of(std::begin(kReadings), std::end(kReadings), [&line](const char* reading) {
            return line.StartsWith(reading);
        }))
        return kReading;
    for (int stage = 0; stage < kStages; ++stage)
        if (kPrefixes[stage] != nullptr && line.StartsWith(kPrefixes[stage]))
            return stage;
    return kStages;
}

// The command line as the record quotes it: a backslash doubled, a quote escaped.
std::string Quoted(const char* command)
{
    std::string text = "command \"";
    for (const char* c = command; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '"')
            text += '\\';
        text += *c;
    }
    return text + "\" ";
}

} // namespace

LastRun ReadLastRun(const char* text, size_t size, bool cut, const char* const (&components)[2],
                    ChosenCommands commands)
{
    LastRun run;
    const std::vector<Line> lines = SplitLines(text, size, cut);
    size_t first = lines.size();
    while (first > 0 && !lines[first - 1].StartsWith("run vorsel "))
        --first;
    if (first == 0)
        return run;
    const Line& head = lines[first - 1];
    Line process{};
    size_t mark = 0;
    if (!ProcessAtEnd(head, &process, &mark)) {
        run.block = Block::Unnamed;
        return run;
    }
    run.time = RunTime(Line{head.text, mark});

    std::string componentPrefix[2];
    for (int c = 0; c < 2; ++c)
        componentPrefix[c] = std::string("component \"") + components[c] + "\" ";
    const std::string exitLine = "exit 0" + std::string(kProcess) + std::string(process.text, process.size);

    int counts[kStages] = {};
    int stage = -1;
    bool mixed = false;
    bool foreign = false;
    bool notTaken = false;
    std::vector<Line> commandLines;
    for (size_t i = first; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.StartsWith("record full")) {
            run.block = Block::Full;
            return run;
        }
        const int at = StageOf(line, componentPrefix);
        if (at == kStages) {
            // Another run's start, or its start anew, in this run's block is another run's line.
            mixed = mixed || line.StartsWith("run vorsel ") || line.StartsWith("record restarted");
            foreign = true;
            continue;
        }
        ++counts[at];
        const bool again = at != kReading && counts[at] > (at == kCommand ? 2 : 1);
        if (at < stage || again)
            mixed = true;
        stage = at > stage ? at : stage;
        switch (at) {
        case kLock:
            notTaken = line.StartsWith("lock not taken");
            break;
        case kOutlook:
            run.outlook64 = YesOrNo(line.Rest(std::strlen(kPrefixes[kOutlook])));
            break;
        case kComponent0:
        case kComponent1:
            run.installed[at - kComponent0] = line.EndsWith("; installed yes") ? Seen::Yes
                                              : line.EndsWith("; installed no") ? Seen::No
                                                                                 : Seen::Unknown;
            break;
        case kCommand:
            commandLines.push_back(line);
            break;
        case kResult:
            run.ok = line.Is("result ok");
            run.result = Printable(line, 200);
            if (!run.ok && !line.StartsWith("result failed"))
                foreign = true;
            break;
        case kExit:
            mixed = mixed || !line.Is(exitLine.c_str());
            break;
        default:
            break;
        }
    }
    // Every line a run writes whatever it finds, between its lock line and its result; a run
    // that did not get its turn writes none of them.
    for (const int needed : {kElevated, kWow64, kMachine, kCodePage, kProgram, kDirectory, kLock})
        mixed = mixed || (stage > needed && counts[needed] == 0);
    if (!notTaken) {
        for (const int needed : {kOutlook, kComponent0, kComponent1, kAddin})
            mixed = mixed || (stage > needed && counts[needed] == 0);
        mixed = mixed || (stage > kCommand && counts[kCommand] != 2);
    } else {
        for (int skipped = kReading; skipped <= kAddin; ++skipped)
            mixed = mixed || counts[skipped] != 0;
    }
    // The commands are the ones its own probes chose: two runs' lines that pass every other rule
    // still differ here where the runs saw different machines.
    const bool known = run.outlook64 != Seen::Unknown && run.installed[0] != Seen::Unknown &&
                       run.installed[1] != Seen::Unknown;
    for (size_t c = 0; known && c < commandLines.size() && c < 2; ++c) {
        const std::string chosen = Quoted(commands.choose(static_cast<int>(c), run.installed[c] == Seen::Yes,
                                                          run.outlook64 == Seen::Yes));
        mixed = mixed || !commandLines[c].StartsWith(chosen.c_str(), chosen.size());
    }
    run.block = mixed                                       ? Block::Mixed
                : foreign                                   ? Block::Foreign
                : counts[kResult] == 0                      ? Block::NoResult
                : stage != kExit                            ? Block::NoExit
                                                            : Block::Whole;
    return run;
}
