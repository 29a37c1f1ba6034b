// The last run in a run record, as read back from the record's end: when it ran, whether its
// block is whole and one run's, what it found installed, and its result.
#pragma once

#include <cstddef>
#include <string>

enum class Seen { Unknown, No, Yes };

// What the last block is, worst first where it is more than one thing.
enum class Block {
    NoRun,      // no run line at all
    Unnamed,    // its run line names no process: a build that did not, or not a run's line
    Full,       // a record-full line after it
    Mixed,      // lines of more than one run: a line written once a run seen twice, lines out of
                // their order, an exit line of another process, commands its probes did not choose
    Foreign,    // a line that no run writes
    NoResult,   // it ends before its result: still running, ended, or could not write it
    NoExit,     // its result but not its exit line
    Whole,      // one run's lines, in their order, from its run line to its exit line
};

struct LastRun {
    Block block = Block::NoRun;
    std::string time;        // its local time, "2026-12-14 02:00:00"; "" where it is not given so
    bool ok = false;         // "result ok"
    std::string result;      // the result line, printable ASCII only
    Seen outlook64 = Seen::Unknown;
    Seen installed[2] = {Seen::Unknown, Seen::Unknown}; // by the profile keys' last parts below
};

// Reads the last run from the record's last `size` bytes. `cut`: they are not the whole record,
// so the first line may be the end of one and is not read. `components`: the two profiles' names
// as the component lines quote them, in the run's order; `commands`: for each, the command that a
// run chooses, by (installed, Outlook 64-bit), as the plug-in table gives them.
struct ChosenCommands {
    const char* (*choose)(int plugin, bool installed, bool outlook64);
};
LastRun ReadLastRun(const char* text, size_t size, bool cut, const char* const (&components)[2],
                    ChosenCommands commands);
