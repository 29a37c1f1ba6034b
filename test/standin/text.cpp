// Code pages: the ANSI code page's bytes and UTF-16, as kernel32 converts them.
#include "machine.h"


namespace model {

namespace {

bool Utf8()
{
    return machine->codePage == CP_UTF8;
}

// The two-byte code pages' lead bytes, as Microsoft's tables for them give their ranges: 932
// (Japanese), 936 (Simplified Chinese) and 950 (Traditional Chinese). A trail byte may be any of
// 0x40 to 0x7E, "\" and "|" among them, or above 0x7F.
bool LeadByte(unsigned char byte)
{
    switch (machine->codePage) {
    case 932:
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 950:
        return byte >= 0x81 && byte <= 0xFE;
    default:
        return false;
    }
}

bool DoubleByte()
{
    return machine->codePage == 932 || machine->codePage == 936 || machine->codePage == 950;
}

// Only the characters the tests name, from the code pages' tables; any other pair reads as an
// invalid one.
struct Pair {
    UINT codePage;
    unsigned char lead;
    unsigned char trail;
    wchar_t character;
};
const Pair kPairs[] = {
    {932, 0x95, 0x5C, 0x8868}, // 表, "\" second
    {932, 0x83, 0x5C, 0x30BD}, // ソ, "\" second
    {932, 0x94, 0x5C, 0x80FD}, // 能, "\" second
    {932, 0x83, 0x7C, 0x30DD}, // ポ, "|" second
    {932, 0x83, 0x74, 0x30D5}, // フ
    {932, 0x83, 0x67, 0x30C8}, // ト
    {932, 0x93, 0xFA, 0x65E5}, // 日
    {932, 0x96, 0x7B, 0x672C}, // 本
    {936, 0x81, 0x5C, 0x4E57}, // 乗, "\" second
    {936, 0xC8, 0xD5, 0x65E5}, // 日
    {936, 0xB1, 0xBE, 0x672C}, // 本
};

// What Windows gives for an invalid sequence (a lone lead byte, a pair the code page lacks) where
// it converts without being asked to fail, as SetEnvironmentVariableA does: 932's default
// Unicode character, as GetCPInfoEx reports it; the model gives the same in 936 and 950.
const wchar_t kDoubleByteDefault = 0x30FB; // ・

void PutUtf8(unsigned long value, std::string* out)
{
    if (value >= 0x10000) {
        *out += static_cast<char>(0xF0 | (value >> 18));
        *out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (value & 0x3F));
        return;
    }
    if (value < 0x80) {
        *out += static_cast<char>(value);
    } else if (value < 0x800) {
        *out += static_cast<char>(0xC0 | (value >> 6));
        *out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | (value >> 12));
        *out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// UTF-8's forms: the character, or 0xFFFD where the bytes are not one; *at moves past what was
// read.
unsigned long ReadUtf8(const std::string& bytes, size_t* at)
{
    const auto byte = static_cast<unsigned char>(bytes[*at]);
    ++*at;
    if (byte < 0x80)
        return byte;
    const size_t more = (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : (byte & 0xF8) == 0xF0 ? 3 : 0;
    unsigned long value = byte & (more == 1 ? 0x1F : more == 2 ? 0x0F : 0x07);
    bool whole = more != 0 && *at + more <= bytes.size();
    for (size_t k = 0; whole && k < more; ++k) {
        const auto next = static_cast<unsigned char>(bytes[*at + k]);
        whole = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
    }
    if (!whole)
        return 0xFFFD;
    *at += more;
    return value;
}

// One character of a two-byte code page, walked from the text's start as Windows walks it.
wchar_t ReadDoubleByte(const std::string& bytes, size_t* at)
{
    const auto byte = static_cast<unsigned char>(bytes[*at]);
    ++*at;
    if (byte < 0x80)
        return static_cast<wchar_t>(byte);
    if (machine->codePage == 932 && byte >= 0xA1 && byte <= 0xDF) // half-width katakana
        return static_cast<wchar_t>(0xFF61 + (byte - 0xA1));
    if (LeadByte(byte) && *at < bytes.size()) {
        const auto trail = static_cast<unsigned char>(bytes[*at]);
        for (const Pair& pair : kPairs) {
            if (pair.codePage == machine->codePage && pair.lead == byte && pair.trail == trail) {
                ++*at;
                return pair.character;
            }
        }
    }
    return kDoubleByteDefault;
}

// A character as UTF-16 code units: beyond the BMP, a surrogate pair.
void AppendUtf16(unsigned long value, std::wstring* text)
{
    if (value >= 0x10000) {
        *text += static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
        *text += static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
        *text += static_cast<wchar_t>(value);
    }
}

} // namespace

std::wstring Widen(const std::string& bytes)
{
    std::wstring text;
    for (size_t at = 0; at < bytes.size();) {
        if (Utf8())
            AppendUtf16(ReadUtf8(bytes, &at), &text);
        else if (DoubleByte())
            text += ReadDoubleByte(bytes, &at);
        else
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[at++]));
    }
    return text;
}

// Each wchar_t holds one UTF-16 code unit, as Windows's WCHAR does: a surrogate pair is one
// character, a surrogate alone its own three bytes (as Windows keeps such a name).
std::string ToUtf8(const std::wstring& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<unsigned long>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned long>(text[i + 1]) : 0;
        if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            PutUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), &bytes);
            ++i;
        } else {
            PutUtf8(unit, &bytes);
        }
    }
    return bytes;
}

std::wstring FromUtf8(const std::string& bytes)
{
    std::wstring text;
    for (size_t at = 0; at < bytes.size();)
        AppendUtf16(ReadUtf8(bytes, &at), &text);
    return text;
}

} // namespace model

using namespace model;

UINT WINAPI GetACP()
{
    ApiScope scope;
    Note("GetACP");
    return machine->codePage;
}

namespace {

// The operating system's upper-case table, for the letters the model's names use: ASCII and
// Latin-1 (but for the signs × and ÷ and for ß and ÿ, which have no one-letter capital there).
wchar_t UpperCase(wchar_t c)
{
    if ((c >= L'a' && c <= L'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<wchar_t>(c - 0x20);
    return c;
}

} // namespace

// Ordinal: character by character, with case ignored by the upper-case table where asked, as the
// file system compares names. -1 for a count: up to the terminator.
int WINAPI CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase)
{
    ApiScope scope;
    Note("CompareStringOrdinal");
    if (FailsArmed(standin::Api::CompareStringOrdinal))
        return 0;
    if (lpString1 == nullptr || lpString2 == nullptr || cchCount1 < -1 || cchCount2 < -1 ||
        (bIgnoreCase != TRUE && bIgnoreCase != FALSE)) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::wstring a = cchCount1 < 0 ? std::wstring(lpString1) : std::wstring(lpString1, static_cast<size_t>(cchCount1));
    std::wstring b = cchCount2 < 0 ? std::wstring(lpString2) : std::wstring(lpString2, static_cast<size_t>(cchCount2));
    if (bIgnoreCase) {
        for (wchar_t& c : a)
            c = UpperCase(c);
        for (wchar_t& c : b)
            c = UpperCase(c);
    }
    machine->lastError = 0;
    const int order = a.compare(b);
    return order < 0 ? 1 : order == 0 ? CSTR_EQUAL : 3;
}
