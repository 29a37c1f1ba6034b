#include "last_run.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Line {
    const char* text;
    size_t size;

    bool StartsWith(const char* prefix) const
    {
        const size_t length = std::strlen(prefix);
        return size >= length && std::memcmp(text, prefix, length) == 0;
    }
    bool EndsWith(const char* suffix) const
    {
        const size_t length = std::strlen(suffix);
        return size >= length && std::memcmp(text + size - length, suffix, length) == 0;
    }
    bool Is(const char* whole) const { return size == std::strlen(whole) && StartsWith(whole); }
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

Seen YesOrNo(const char* text, size_t size)
{
    const Line rest{text, size};
    if (rest.Is("yes") || rest.StartsWith("yes,"))
        return Seen::Yes;
    if (rest.Is("no") || rest.StartsWith("no,"))
        return Seen::No;
    return Seen::Unknown;
}

// "run vorsel 1.0.0.3, 2026-12-14 02:00:00 local time": the time, where it reads as one.
std::string RunTime(const Line& run)
{
    const char kTail[] = " local time";
    const size_t timeChars = 19;
    if (!run.EndsWith(kTail) || run.size < sizeof kTail - 1 + timeChars + 2)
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

} // namespace

LastRun ReadLastRun(const char* text, size_t size, bool cut, const char* const (&components)[2])
{
    LastRun run;
    const std::vector<Line> lines = SplitLines(text, size, cut);
    size_t first = lines.size();
    while (first > 0 && !lines[first - 1].StartsWith("run "))
        --first;
    if (first == 0)
        return run;
    run.found = true;
    run.time = RunTime(lines[first - 1]);

    // Each of these is written once a run; seen twice, another run's lines are in the block.
    const char* const kOnce[] = {"process elevated ", "outlook 64-bit ", "result", "exit "};
    int counts[sizeof kOnce / sizeof kOnce[0] + 2] = {};
    std::string componentPrefix[2];
    for (int i = 0; i < 2; ++i)
        componentPrefix[i] = std::string("component \"") + components[i] + "\" ";
    size_t resultAt = 0;
    bool exitLast = false;
    for (size_t i = first; i < lines.size(); ++i) {
        const Line& line = lines[i];
        exitLast = false;
        for (size_t k = 0; k < sizeof kOnce / sizeof kOnce[0]; ++k)
            if (line.StartsWith(kOnce[k]))
                ++counts[k];
        if (line.StartsWith("record full"))
            run.full = true;
        if (line.StartsWith("outlook 64-bit ")) {
            const size_t skip = std::strlen("outlook 64-bit ");
            run.outlook64 = YesOrNo(line.text + skip, line.size - skip);
        }
        for (int c = 0; c < 2; ++c) {
            if (!line.StartsWith(componentPrefix[c].c_str()))
                continue;
            ++counts[sizeof kOnce / sizeof kOnce[0] + c];
            run.installed[c] = line.EndsWith("; installed yes") ? Seen::Yes
                               : line.EndsWith("; installed no") ? Seen::No
                                                                  : Seen::Unknown;
        }
        if (line.Is("result ok") || line.StartsWith("result failed")) {
            run.ok = line.Is("result ok");
            run.result = Printable(line, 200);
            resultAt = i;
        }
        if (line.StartsWith("exit "))
            exitLast = resultAt != 0;
    }
    for (int count : counts)
        if (count > 1)
            run.twoRuns = true;
    run.whole = resultAt != 0 && exitLast && !run.full;
    return run;
}
