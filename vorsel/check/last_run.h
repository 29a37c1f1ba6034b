// The last run in a run record, as read back from the record's end: when it ran, whether its
// block is whole and one run's, what it found installed, and its result.
#pragma once

#include <cstddef>
#include <string>

enum class Seen { Unknown, No, Yes };

struct LastRun {
    bool found = false;      // a "run" line
    std::string time;        // its local time, "2026-12-14 02:00:00"; "" where it is not given so
    bool twoRuns = false;    // lines that one run writes once, twice: another run wrote meanwhile
    bool full = false;       // a record-full line after it
    bool whole = false;      // a result line and the exit line after it, the block's last
    bool ok = false;         // "result ok"
    std::string result;      // the result line, printable ASCII only
    Seen outlook64 = Seen::Unknown;
    Seen installed[2] = {Seen::Unknown, Seen::Unknown}; // by the profile keys' last parts below
};

// Reads the last run from the record's last `size` bytes. `cut`: they are not the whole record,
// so the first line may be the end of one and is not read. `components`: the two profiles' names
// as the component lines quote them, in the run's order.
LastRun ReadLastRun(const char* text, size_t size, bool cut, const char* const (&components)[2]);
