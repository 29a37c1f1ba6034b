// One line of the run record, built in place. Each piece goes in whole or not at all; bytes from
// outside the program are quoted and escaped, so that they can neither end the line nor pass for
// an event; a line that would pass kRunLogLineChars is cut after its last piece that leaves room
// for kCutMark.
#pragma once

#include <windows.h>

#include <cstddef>

// Lines, CRLF included, are cut to this length; a cut line ends with kCutMark.
const int kRunLogLineChars = 512;
const char kCutMark[] = " [cut]";

void StartLine(const char* event);
void Put(const char* piece, size_t length);
void Put(const char* text);
// Formatted by the C runtime straight into the line, bounded by the room left.
__attribute__((format(printf, 1, 2))) void PutFormat(const char* format, ...);
// Quoted: a backslash as \\, a quote as \", every byte outside printable ASCII as \xHH.
void PutQuoted(const BYTE* data, size_t size);
void PutQuoted(const char* text);
// Windows's own UTF-16 (a path), quoted as UTF-8 so that it reads back exactly whatever the code
// page; preceded by "(UTF-8) " where it is not ASCII alone. A cut falls between characters.
void PutQuotedWide(const WCHAR* text, size_t length);
// " error N": a system error code; registry calls return theirs as a LONG.
void PutError(DWORD code);
// A key open: " opened", or " error N".
void PutStatus(LONG status);
// A value query: on success the type and size it reported and the first `room` bytes of those it
// returned; else its error, and for data too large to read, how large it is.
void PutQuery(LONG status, DWORD type, DWORD size, const BYTE* data, DWORD room);
// The line, cut mark and CR LF included, and its length; it stays until the next StartLine.
const char* FinishLine(DWORD* length);
