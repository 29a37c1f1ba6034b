// Code pages: the ANSI code page's bytes and UTF-16, as kernel32 converts them.
#include "machine.h"

#include <cstring>

namespace model {

namespace {

bool Utf8()
{
    return machine->codePage == CP_UTF8;
}

// Microsoft's best-fit table for code page 1252 gives these a look-alike; the rest of what the
// model knows has none.
bool BestFit(wchar_t c, char* out)
{
    if (c == 0x0141 || c == 0x0142) { // Ł, ł
        *out = c == 0x0141 ? 'L' : 'l';
        return true;
    }
    if (c >= 0xFF01 && c <= 0xFF5E) { // the full-width forms of ASCII
        *out = static_cast<char>(c - 0xFF01 + 0x21);
        return true;
    }
    return false;
}

void PutUtf8(wchar_t c, std::string* out)
{
    const auto value = static_cast<unsigned long>(c);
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

} // namespace

std::wstring Widen(const std::string& bytes, bool* invalid)
{
    *invalid = false;
    std::wstring text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!Utf8() || byte < 0x80) {
            text += static_cast<wchar_t>(byte);
            continue;
        }
        // Two and three bytes: all the model's text needs.
        const size_t more = (byte & 0xE0) == 0xC0 ? 1 : (byte & 0xF0) == 0xE0 ? 2 : 0;
        unsigned long value = byte & (more == 1 ? 0x1F : 0x0F);
        bool whole = more != 0 && i + more < bytes.size();
        for (size_t k = 1; whole && k <= more; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            whole = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        if (!whole) {
            *invalid = true;
            text += static_cast<wchar_t>(0xFFFD);
            continue;
        }
        text += static_cast<wchar_t>(value);
        i += more;
    }
    return text;
}

std::string Narrow(const std::wstring& text, bool bestFit, bool* substituted)
{
    *substituted = false;
    std::string bytes;
    for (wchar_t c : text) {
        char fit = '?';
        if (Utf8())
            PutUtf8(c, &bytes);
        else if (static_cast<unsigned long>(c) <= 0xFF)
            bytes += static_cast<char>(c);
        else {
            *substituted = true;
            bytes += bestFit && BestFit(c, &fit) ? fit : '?';
        }
    }
    return bytes;
}

} // namespace model

using namespace model;

UINT WINAPI GetACP()
{
    ApiScope scope;
    Note("GetACP");
    return machine->codePage;
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    ApiScope scope;
    const size_t bytes = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    if (CodePage != CP_ACP || (dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    bool invalid = false;
    const std::wstring text = Widen(std::string(lpMultiByteStr, bytes), &invalid);
    if (invalid && (dwFlags & MB_ERR_INVALID_CHARS) != 0) {
        machine->lastError = 1113; // ERROR_NO_UNICODE_TRANSLATION
        return 0;
    }
    if (text.size() > static_cast<size_t>(cchWideChar)) {
        machine->lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(lpWideCharStr, text.data(), text.size() * sizeof(WCHAR));
    return static_cast<int>(text.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, PBOOL lpUsedDefaultChar)
{
    ApiScope scope;
    if (CodePage != CP_ACP || (dwFlags & ~WC_NO_BEST_FIT_CHARS) != 0 || lpDefaultChar != nullptr || cchWideChar < 0) {
        machine->lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    // UTF-8 takes neither flag nor the default character's report.
    if (Utf8() && (dwFlags != 0 || lpUsedDefaultChar != nullptr)) {
        machine->lastError = ERROR_INVALID_FLAGS;
        return 0;
    }
    bool substituted = false;
    const std::string bytes = Narrow(std::wstring(lpWideCharStr, static_cast<size_t>(cchWideChar)),
                                     (dwFlags & WC_NO_BEST_FIT_CHARS) == 0, &substituted);
    if (bytes.size() > static_cast<size_t>(cbMultiByte)) {
        machine->lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
    if (lpUsedDefaultChar != nullptr) {
        // A look-alike is not the default character; "?" for the rest is.
        bool usedDefault = false;
        for (size_t i = 0; i < bytes.size(); ++i)
            usedDefault = usedDefault || (bytes[i] == '?' && lpWideCharStr[i] != L'?');
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    }
    return static_cast<int>(bytes.size());
}
