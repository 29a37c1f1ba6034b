#include "record_path.h"

#include <algorithm>
#include <iterator>

namespace {

bool IsLetter(WCHAR c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

WCHAR Upper(WCHAR c)
{
    return c >= L'a' && c <= L'z' ? static_cast<WCHAR>(c - L'a' + L'A') : c;
}

// Whether the part's first `length` characters are the name, given in capitals, and nothing more.
bool IsName(const WCHAR* part, size_t length, const char* name)
{
    size_t i = 0;
    for (; i < length && name[i] != '\0'; ++i)
        if (Upper(part[i]) != static_cast<WCHAR>(name[i]))
            return false;
    return i == length && name[i] == '\0';
}

// Names that Windows opens as a device in any folder and with any extension: the part before
// the first full stop, without trailing blanks, is what it compares.
bool IsDeviceName(const WCHAR* part, size_t length)
{
    size_t base = 0;
    while (base < length && part[base] != L'.')
        ++base;
    while (base > 0 && part[base - 1] == L' ')
        --base;
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::any_of(std::begin(kNames), std::end(kNames), [&](const char* name) { return IsName(part, base, name); }))
        return true;
    if (base != 4 || !(IsName(part, 3, "COM") || IsName(part, 3, "LPT")))
        return false;
    // COM0 to COM9, and COM with a superscript 1, 2 or 3; likewise LPT.
    const WCHAR digit = part[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

bool IsForbidden(WCHAR c)
{
    static const WCHAR kForbidden[] = L"/:*?\"<>|";
    return c < 0x20 || std::find(std::begin(kForbidden), std::end(kForbidden) - 1, c) != std::end(kForbidden) - 1;
}

} // namespace

bool IsPlainFullPath(const WCHAR* path, size_t length)
{
    if (length < 4 || !IsLetter(path[0]) || path[1] != L':' || path[2] != L'\\')
        return false;
    size_t start = 3;
    for (size_t i = 3; i <= length; ++i) {
        if (i < length && path[i] != L'\\') {
            if (IsForbidden(path[i]))
                return false;
            continue;
        }
        const WCHAR* part = path + start;
        const size_t size = i - start;
        if (size == 0 || part[size - 1] == L'.' || part[size - 1] == L' ' || IsDeviceName(part, size))
            return false;
        start = i + 1;
    }
    return true;
}
