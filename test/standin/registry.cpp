/*
 * Models the registry as a tree of keys under one root per view: CreateKey and SetValue build it,
 * and the program reads it through RegOpenKeyExA, RegEnumKeyExA, RegQueryValueExA and RegCloseKey.
 * Paths are split on backslashes and matched case-insensitively one part at a time; setup calls
 * make the keys that are missing, while opens only find existing ones. Each Reg function counts
 * itself through Armed, so a test can make its nth call fail. Open keys are handles in the shared
 * machine state that point straight into the tree.
 */
#include "machine.h"

#include <cstring>

namespace model {
namespace {

// Scans the subkeys in creation order; the first case-insensitive match wins, and nullptr means
// none matched.
Key* FindSubkey(Key* key, const std::string& name)
{
    for (auto& sub : key->subkeys)
        if (SameName(sub->name, name))
            return sub.get();
    return nullptr;
}

// Follows path one part at a time. With create set, each missing part becomes a subkey that
// inherits its parent's view and gets a backslash-joined path ("Software" under a root with an
// empty path, then "Software\Vendor"). An empty path returns key itself; without create, the first
// missing part gives nullptr.
Key* Walk(Key* key, const std::string& path, bool create)
{
    for (const std::string& part : SplitPath(path)) {
        Key* next = FindSubkey(key, part);
        if (next == nullptr) {
            if (!create)
                return nullptr;
            auto made = std::make_unique<Key>();
            made->name = part;
            made->path = key->path.empty() ? part : key->path + "\\" + part;
            made->view64 = key->view64;
            next = made.get();
            key->subkeys.push_back(std::move(made));
        }
        key = next;
    }
    return key;
}

// On 32-bit Windows both views lead to one tree, so a 64-bit request there sees what 32-bit setup
// wrote.
Key* Root(standin::View view)
{
    return machine->windows64 && view == standin::View::Bits64 ? &machine->hklm64 : &machine->hklm;
}

} // namespace
} // namespace model

using namespace model;

namespace standin {

void CreateKey(const std::string& path)
{
    CreateKey(View::Bits32, path);
}

void CreateKey(View view, const std::string& path)
{
    ApiScope scope;
    Walk(Root(view), path, true);
}

void SetValue(const std::string& keyPath, const std::string& name, DWORD type, const std::vector<BYTE>& data)
{
    SetValue(View::Bits32, keyPath, name, type, data);
}

void SetValue(View view, const std::string& keyPath, const std::string& name, DWORD type,
              const std::vector<BYTE>& data)
{
    ApiScope scope;
    // Makes the key if needed, then overwrites a value of the same name (any case) in place or
    // appends a new one, so repeated calls do not add a second value of that name.
    Key* key = Walk(Root(view), keyPath, true);
    for (Value& value : key->values) {
        if (SameName(value.name, name)) {
            value.type = type;
            value.data = data;
            return;
        }
    }
    key->values.push_back({name, type, data});
}

std::vector<BYTE> Text(const std::string& text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

std::vector<BYTE> TextZ(const std::string& text)
{
    std::vector<BYTE> data = Text(text);
    data.push_back(0);
    return data;
}

std::vector<BYTE> Dword(DWORD value)
{
    // Least significant byte first: Dword(0x01020304) gives 04 03 02 01.
    return LittleEndian(value, 4);
}

std::vector<BYTE> Qword(std::uint64_t value)
{
    return LittleEndian(value, 8);
}

const std::vector<KeyOpen>& KeyOpens()
{
    return machine->keyOpens;
}

} // namespace standin

using standin::Api;

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    ApiScope scope;
    const std::string path = lpSubKey != nullptr ? lpSubKey : "";
    // Journaled and recorded before the armed failure, so a test also sees the opens that fail.
    Note("RegOpenKeyExA " + path + ((samDesired & KEY_WOW64_64KEY) != 0 ? " [64-bit view]" : ""));
    if (machine->recording)
        machine->keyOpens.push_back({hKey, path, ulOptions, samDesired});
    if (const DWORD error = Armed(Api::RegOpenKeyExA))
        return static_cast<LONG>(error);

    // Below an open key the view is that key's; the flag only picks the view of a root.
    Key* parent = nullptr;
    // Only HKEY_LOCAL_MACHINE is a root; any other handle must be a key opened here, else
    // ERROR_INVALID_HANDLE.
    if (hKey == HKEY_LOCAL_MACHINE)
        parent = Root((samDesired & KEY_WOW64_64KEY) != 0 ? standin::View::Bits64 : standin::View::Bits32);
    else if (Handle* open = Find(hKey, Kind::Key))
        parent = open->key;
    if (parent == nullptr)
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // Opens never make keys; an empty or null subkey opens the parent again under a new handle.
    Key* key = Walk(parent, path, false);
    if (key == nullptr)
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    *phkResult = static_cast<HKEY>(NewHandle({Kind::Key, key, 0, 0}));
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                          LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    ApiScope scope;
    Note("RegEnumKeyExA " + std::to_string(dwIndex));
    if (const DWORD error = Armed(Api::RegEnumKeyExA))
        return static_cast<LONG>(error);
    Handle* open = Find(hKey, Kind::Key);
    if (open == nullptr || lpReserved != nullptr || lpClass != nullptr || lpcchClass != nullptr ||
        lpftLastWriteTime != nullptr)
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // Indexes follow creation order; past the end, ERROR_NO_MORE_ITEMS ends the caller's
    // enumeration.
    if (dwIndex >= open->key->subkeys.size())
        return static_cast<LONG>(ERROR_NO_MORE_ITEMS);

    const std::string& name = open->key->subkeys[dwIndex]->name;
    // Example: a seven-character name needs eight with its terminator; with *lpcchName at 7, seven
    // bytes are copied and the size is left as it was.
    if (name.size() + 1 > *lpcchName) {
        // What lands in the buffer then is not promised; leave an unterminated fragment.
        std::memcpy(lpName, name.data(), *lpcchName);
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

namespace {

// What a failed query leaves in the buffer is not promised: leave what would pass for an answer
// ("x64" and a zero, over and over), so that judging such a buffer shows.
void Scribble(LPBYTE data, LPDWORD size)
{
    static const BYTE kPlausible[4] = {'x', '6', '4', 0};
    if (data == nullptr || size == nullptr)
        return;
    for (DWORD i = 0; i < *size; ++i)
        data[i] = kPlausible[i % 4];
}

} // namespace

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                             LPDWORD lpcbData)
{
    ApiScope scope;
    const std::string name = lpValueName != nullptr ? lpValueName : "";
    Note("RegQueryValueExA " + name);
    if (const DWORD error = Armed(Api::RegQueryValueExA)) {
        Scribble(lpData, lpcbData);
        return static_cast<LONG>(error);
    }
    Handle* open = Find(hKey, Kind::Key);
    if (open == nullptr || lpReserved != nullptr)
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    const Value* value = nullptr;
    // No break, so the last match is the one kept.
    for (const Value& candidate : open->key->values)
        if (SameName(candidate.name, name))
            value = &candidate;
    if (value == nullptr) {
        Scribble(lpData, lpcbData);
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }

    const DWORD size = static_cast<DWORD>(value->data.size());
    if (lpType != nullptr)
        *lpType = value->type;
    // A null lpData asks only for type and size. Example: 8 bytes of data into a 4-byte buffer
    // leave "x64" and a zero, set *lpcbData to 8 and return ERROR_MORE_DATA.
    if (lpData != nullptr && size > *lpcbData) {
        Scribble(lpData, lpcbData);
        *lpcbData = size;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (lpData != nullptr && size != 0)
        std::memcpy(lpData, value->data.data(), size);
    if (lpcbData != nullptr)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY hKey)
{
    ApiScope scope;
    if (const DWORD error = Armed(Api::RegCloseKey))
        return static_cast<LONG>(error);
    // An armed failure leaves the key open.
    return Close(hKey, Kind::Key, "RegCloseKey") ? ERROR_SUCCESS : static_cast<LONG>(ERROR_INVALID_HANDLE);
}
