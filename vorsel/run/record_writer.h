// The record as a run writes it: opened where VORSEL_LOG names it, started anew where a run might
// not fit, appended to up to its cap.
#pragma once

#include "record/record_file.h"

#include <windows.h>

#include <cstdint>

const WCHAR kRunLogVariable[] = L"VORSEL_LOG";

// Opens the file named by VORSEL_LOG for appending. The record runs as whoever runs the program,
// often SYSTEM, so it goes only to a plain file on a fixed disk, named by a full path whose
// folders exist and are no junctions, links or mount points, held from their check until the
// file is open, and opened in the held folder by its own name, with WoW64's redirection off
// meanwhile; the path is read and used in UTF-16 throughout, so that it names the same file in
// every code page. A device, a network path, a folder, a link, a file with more than one name, a
// folder held open for deletion, or a file that Windows names otherwise once open is refused,
// and nothing is created or written. False then, and when the variable is unset or empty or the
// open fails. `mayStartAnew`: this run holds the run lock, so no other run is writing and a
// record too near its cap may be started anew; without it the record is only appended to.
bool OpenRecordFile(bool mayStartAnew);
// What the record held when this run's open started it anew (RecordBytes' cap less a run's room
// was passed), 0 when it did not.
std::uint64_t RecordDroppedBytes();

// Whether UAC virtualization was on when the record opened: it is off while the file opens, so
// that nothing goes to a VirtualStore, and on again for the run; `error` is turning it on
// again's, 0 when that worked.
struct RecordVirtualization {
    bool wasOn = false;
    DWORD error = 0;
};
RecordVirtualization RecordOpenVirtualization();
// Whether lines still go to the record: it is open, no write has failed, it is not past the cap.
bool RecordWritable();
// Appends one line, or in its place the record-full line where it would pass the cap.
void AppendToRecord(const char* line, DWORD length);
void CloseRecordFile();
