// What the record's tests share: where the record goes, and how to read it back.
#pragma once

#include "standin.h"

#include <algorithm>
#include <string>
#include <vector>

const char kLog[] = "C:\\Logs\\vorsel.log";

// The record's lines without their CR LF; a last line without one is marked.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + " <no CRLF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Where a run takes its turn (run_lock.h), on the stand-in's machine.
const char kRunLock[] = "C:\\Windows\\vorsel.lock";

// Whether the record holds this line.
inline bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Opens of the record's file: all but the holds on the folders on its way, which list them, and
// the run lock's.
inline std::vector<standin::FileOpen> RecordOpens()
{
    std::vector<standin::FileOpen> opens;
    for (const standin::FileOpen& open : standin::FileOpens())
        if (open.access != FILE_LIST_DIRECTORY && open.path != kRunLock)
            opens.push_back(open);
    return opens;
}

// A record of `size` bytes as a run began it: its first line a run's, then filler.
inline std::string RecordOf(size_t size)
{
    const std::string first = "run vorsel 1.0.0.3, 2026-03-01 00:00:00 local time, process 1\r\n";
    return size <= first.size() ? first.substr(0, size) : first + std::string(size - first.size(), 'e');
}

// An empty machine whose C:\Logs folder exists.
inline void ResetWithLogsFolder()
{
    standin::Reset();
    standin::CreateFolder("C:\\Logs");
}
