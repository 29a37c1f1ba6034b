#include "record_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The line being built: up to kRunLogLineChars with its line end. A line that would be longer
// is cut back to the last piece that leaves room for the cut mark.
const size_t kLineText = kRunLogLineChars - 2;
const size_t kCutRoom = kLineText - (sizeof kCutMark - 1);
char Line[kRunLogLineChars];
size_t LineLength = 0;
size_t LineCutPoint = 0;
bool LineCut = false;

// A piece goes in whole or not at all, so that an escape is never split: one that would not
// fit ends the line at the last cut point.
bool Fits(size_t length)
{
    if (LineCut)
        return false;
    if (LineLength + length <= kLineText)
        return true;
    LineLength = LineCutPoint;
    LineCut = true;
    return false;
}

void Grow(size_t length)
{
    LineLength += length;
    if (LineLength <= kCutRoom)
        LineCutPoint = LineLength;
}

} // namespace

void StartLine(const char* event)
{
    LineLength = 0;
    LineCutPoint = 0;
    LineCut = false;
    Put(event);
}

void Put(const char* piece, size_t length)
{
    if (Fits(length)) {
        std::memcpy(Line + LineLength, piece, length);
        Grow(length);
    }
}

void Put(const char* text)
{
    Put(text, std::strlen(text));
}

// msvcrt's _vsnprintf returns -1 when the text does not fit, and writes no terminator when it
// just fits: only the length counts, and what it wrote past the line's end is never sent.
void PutFormat(const char* format, ...)
{
    if (LineCut)
        return;
    const size_t room = kLineText - LineLength;
    va_list arguments;
    va_start(arguments, format);
    const int length = _vsnprintf(Line + LineLength, room, format, arguments);
    va_end(arguments);
    const size_t size = length < 0 ? room + 1 : static_cast<size_t>(length);
    if (Fits(size))
        Grow(size);
}

// Byte by byte, and sound so in a two-byte code page too: nothing here splits or compares text.
// A trail byte is never a quote (trail bytes are 0x40 and above), and one that is a backslash is
// escaped as any backslash, so the quoted bytes read back exactly as they were.
void PutQuoted(const BYTE* data, size_t size)
{
    Put("\"");
    for (size_t i = 0; i < size; ++i) {
        const BYTE byte = data[i];
        if (byte == '"' || byte == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(byte)};
            Put(escaped, 2);
        } else if (byte >= 0x20 && byte < 0x7F) {
            const char plain = static_cast<char>(byte);
            Put(&plain, 1);
        } else {
            PutFormat("\\x%02x", static_cast<unsigned>(byte));
        }
    }
    Put("\"");
}

void PutQuoted(const char* text)
{
    PutQuoted(reinterpret_cast<const BYTE*>(text), std::strlen(text));
}

// One character's UTF-8 escapes, or the character itself where it is printable ASCII: put as one
// piece, so that a cut never splits a character.
void PutCharacter(unsigned long code)
{
    BYTE bytes[4];
    size_t size = 0;
    if (code < 0x80) {
        bytes[size++] = static_cast<BYTE>(code);
    } else if (code < 0x800) {
        bytes[size++] = static_cast<BYTE>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        bytes[size++] = static_cast<BYTE>(0xE0 | (code >> 12));
        bytes[size++] = static_cast<BYTE>(0x80 | ((code >> 6) & 0x3F));
    } else {
        bytes[size++] = static_cast<BYTE>(0xF0 | (code >> 18));
        bytes[size++] = static_cast<BYTE>(0x80 | ((code >> 12) & 0x3F));
        bytes[size++] = static_cast<BYTE>(0x80 | ((code >> 6) & 0x3F));
    }
    if (code >= 0x80)
        bytes[size++] = static_cast<BYTE>(0x80 | (code & 0x3F));
    char piece[sizeof bytes * 4] = {};
    size_t length = 0;
    for (size_t i = 0; i < size; ++i) {
        const BYTE byte = bytes[i];
        if (byte == '"' || byte == '\\') {
            piece[length++] = '\\';
            piece[length++] = static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            piece[length++] = static_cast<char>(byte);
        } else {
            const char digits[] = "0123456789abcdef";
            piece[length++] = '\\';
            piece[length++] = 'x';
            piece[length++] = digits[byte >> 4];
            piece[length++] = digits[byte & 0x0F];
        }
    }
    Put(piece, length);
}

// UTF-16 as UTF-8, every name Windows can hold read back exactly: a surrogate without its pair
// (NTFS takes one) is written as its own three bytes, as WTF-8 does. Marked ahead of the quote
// where it is not ASCII, whose bytes are the same in every code page, so that a cut line keeps
// its mark.
void PutQuotedWide(const WCHAR* text, size_t length)
{
    bool ascii = true;
    for (size_t i = 0; i < length; ++i)
        ascii = ascii && (static_cast<unsigned long>(text[i]) & 0xFFFF) < 0x80;
    if (!ascii)
        Put("(UTF-8) ");
    Put("\"");
    for (size_t i = 0; i < length; ++i) {
        unsigned long code = static_cast<unsigned long>(text[i]) & 0xFFFF;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length &&
            (static_cast<unsigned long>(text[i + 1]) & 0xFC00) == 0xDC00) {
            code = 0x10000 + ((code - 0xD800) << 10) + ((static_cast<unsigned long>(text[i + 1]) & 0xFFFF) - 0xDC00);
            ++i;
        }
        PutCharacter(code);
    }
    Put("\"");
}

void PutError(DWORD code)
{
    PutFormat(" error %u", static_cast<unsigned>(code));
}

void PutStatus(LONG status)
{
    if (status == ERROR_SUCCESS)
        Put(" opened");
    else
        PutError(status);
}

// What type and size hold after a failed query means nothing, but for data too large to read.
void PutQuery(LONG status, DWORD type, DWORD size, const BYTE* data, DWORD room)
{
    if (status == ERROR_SUCCESS) {
        PutFormat(" type %u size %u data ", static_cast<unsigned>(type), static_cast<unsigned>(size));
        PutQuoted(data, size < room ? size : room);
        return;
    }
    PutError(status);
    if (status == ERROR_FILE_NOT_FOUND) {
        Put(" (no such value)");
    } else if (status == static_cast<LONG>(ERROR_MORE_DATA)) {
        PutFormat(" (it holds %u bytes, more than %u)", static_cast<unsigned>(size), static_cast<unsigned>(room));
    }
}

const char* FinishLine(DWORD* length)
{
    if (LineCut) {
        std::memcpy(Line + LineLength, kCutMark, sizeof kCutMark - 1);
        LineLength += sizeof kCutMark - 1;
    }
    Line[LineLength++] = '\r';
    Line[LineLength++] = '\n';
    *length = static_cast<DWORD>(LineLength);
    return Line;
}
