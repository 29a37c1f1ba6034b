/*
 * Implements the shared model that the simulated Windows calls run against, a few of those calls,
 * the test controls in namespace standin, and global replacements of operator new and delete. Most
 * calls open an ApiScope, journal themselves with Note, then ask Armed or FailsArmed whether the
 * test arranged for this numbered call to fail or to run an action first, and only then act on the
 * single Machine. Handles are numbers keyed into machine->handles, so Find, Label and Close all
 * work by looking them up there. Reset swaps in a fresh Machine, so failures and actions must be
 * armed after it.
 */
#include "machine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace model {

// Replaced wholesale by Reset; every helper reads state through this pointer, so references into
// the old Machine do not survive a Reset.
Machine* machine = new Machine;
// Above zero while a simulated call or control runs; operator new counts only allocations made at
// depth zero.
int apiDepth = 0;
int programAllocations = 0;
// The count at which a program allocation fails, or 0 for none; operator new clears it when it
// fires, so each arming fails one allocation.
int failAllocationAt = 0;

bool SameName(const std::string& a, const std::string& b)
{
    // Equal sizes, then each byte pair after std::tolower; unlike Lower, no two-byte UTF-8 letter
    // is folded here.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Backslash-separated parts with empty ones dropped: "C:\\a\\\\b\\" gives {"C:", "a", "b"}, and a
// path of only separators gives an empty vector.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// ASCII's letters, and in UTF-8 Latin-1's (U+00C0 to U+00DE but for ×), as names compare.
std::string Lower(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // Adding 0x20 to the trail byte lowers the letter, as C3 89 becomes C3 A9, and ++i skips
        // that trail byte; other bytes at or above 0x80 are left alone.
        if (c == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97)
            text[++i] = static_cast<char>(next + 0x20);
        else if (c < 0x80)
            text[i] = static_cast<char>(std::tolower(c));
    }
    return text;
}

// Counts the call first, so nth is 1 for the first call of each Api since Reset. Every action
// armed for that (api, nth) runs before the failure lookup. With FailCall(api, 2, 5), the first
// call returns 0, the second 5, the third 0 again.
DWORD Armed(standin::Api api)
{
    const int index = static_cast<int>(api);
    const int nth = ++machine->calls[index];
    const auto range = machine->actions.equal_range({index, nth});
    for (auto action = range.first; action != range.second; ++action)
        action->second();
    auto found = machine->failures.find({index, nth});
    return found == machine->failures.end() ? 0 : found->second;
}

bool FailsArmed(standin::Api api)
{
    const DWORD error = Armed(api);
    // Only a failure touches lastError; a clean pass leaves the previous value, so each caller
    // sets its own success value.
    if (error != 0)
        machine->lastError = error;
    return error != 0;
}

void Note(std::string entry)
{
    // Entries are dropped while recording is off, but Armed still counts calls, so arming by nth
    // is unaffected.
    if (machine->recording)
        machine->journal.push_back(std::move(entry));
}

HANDLE NewHandle(const Handle& handle)
{
    // Numbers start at 0x1000, rise by 4 and are not reused before Reset, so a closed handle's
    // number stays unknown to Find.
    const std::uintptr_t value = machine->nextHandle;
    machine->nextHandle += 4;
    machine->handles[value] = handle;
    return reinterpret_cast<HANDLE>(value);
}

Handle* Find(const void* handle, Kind kind)
{
    // The returned pointer stays valid until this entry is erased, since std::map does not move
    // its elements; a handle of another kind counts as not open.
    auto found = machine->handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == machine->handles.end() || found->second.kind != kind)
        return nullptr;
    return &found->second;
}

std::string Label(const Handle& handle)
{
    const char* kind = handle.kind == Kind::Process  ? "process"
                       : handle.kind == Kind::Thread ? "thread"
                       : handle.kind == Kind::Token  ? "token"
                                                     : "file";
    // A file handle with process 3 gives "file3"; Key handles would fall to "file", which is why
    // Close labels them with KeyLabel.
    return kind + std::to_string(handle.process);
}

Handle* FileCall(const char* api, standin::Api id, const void* handle)
{
    Handle* open = Find(handle, Kind::File);
    // Journaled before the armed check, so a call armed to fail is still recorded.
    Note(std::string(api) + " " + (open != nullptr ? Label(*open) : std::string("<not open>")));
    // An armed failure wins even on an open handle: nullptr with the armed error.
    if (FailsArmed(id))
        return nullptr;
    if (open == nullptr)
        machine->lastError = ERROR_INVALID_HANDLE;
    return open;
}

DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    // size counts the terminator: for "abc", size 3 returns 4 and writes nothing; size 4 copies
    // four bytes and returns 3.
    if (text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size)
{
    // The same rule in UTF-16 units; a too-small buffer is left untouched.
    if (text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

bool Close(const void* handle, Kind kind, const std::string& api)
{
    Handle* open = Find(handle, kind);
    if (open == nullptr) {
        // BadCloses reports this count.
        ++machine->badCloses;
        Note(api + " <not open>");
        return false;
    }
    // The label is built before the erase, while open still points into the map.
    Note(api + " " + (kind == Kind::Key ? KeyLabel(*open->key) : Label(*open)));
    // A delete-on-close file removes its node when this handle closes, whatever other handles
    // still name that path.
    if (open->deleteOnClose)
        machine->nodes.erase(open->path);
    machine->handles.erase(reinterpret_cast<std::uintptr_t>(handle));
    return true;
}

std::vector<BYTE> LittleEndian(std::uint64_t value, int bytes)
{
    std::vector<BYTE> data;
    // Lowest byte first: 0x0102 with 4 bytes gives 02 01 00 00.
    for (int i = 0; i < bytes; ++i)
        data.push_back(static_cast<BYTE>(value >> (8 * i)));
    return data;
}

std::string KeyLabel(const Key& key)
{
    return key.view64 ? key.path + " [64-bit view]" : key.path;
}

} // namespace model

using namespace model;

namespace standin {

void Reset()
{
    // The scope keeps the old Machine's teardown and the new one's allocations out of the
    // program's count, which is then zeroed along with any armed allocation failure.
    ApiScope scope;
    delete machine;
    machine = new Machine;
    programAllocations = 0;
    failAllocationAt = 0;
}

void SetProcessId(DWORD id)
{
    machine->processId = id;
}

std::uint64_t SleptMilliseconds()
{
    // Sleep adds here instead of waiting.
    return machine->slept;
}

void SetWindows64(bool on)
{
    machine->windows64 = on;
}

void FailCall(Api api, int nth, DWORD error)
{
    ApiScope scope;
    // Keyed by the API's index and its 1-based call count, as Armed looks it up; arming the same
    // pair twice keeps both entries.
    machine->failures.insert({{static_cast<int>(api), nth}, error});
}

void BeforeCall(Api api, int nth, std::function<void()> action)
{
    ApiScope scope;
    // Actions for one pair run in insertion order on that call, before its failure is looked up.
    machine->actions.insert({{static_cast<int>(api), nth}, std::move(action)});
}

void SetLocalTime(const SYSTEMTIME& time)
{
    machine->localTime = time;
}

void SetCodePage(UINT codePage)
{
    machine->codePage = codePage;
}

void RemoveExport(const std::string& name)
{
    ApiScope scope;
    // GetProcAddress then returns nullptr for this name.
    machine->missingExports.insert(name);
}

void FailAllocation(int nth)
{
    // Relative to allocations already made: with 10 made, nth 3 fails the 13th, the third from
    // now; 0 disarms.
    failAllocationAt = nth == 0 ? 0 : programAllocations + nth;
}

int ProgramAllocations()
{
    return programAllocations;
}

void SetRecording(bool on)
{
    machine->recording = on;
}

const std::vector<std::string>& Journal()
{
    return machine->journal;
}

int OpenHandles()
{
    // Counts every kind still open, keys included.
    return static_cast<int>(machine->handles.size());
}

int BadCloses()
{
    return machine->badCloses;
}

} // namespace standin

using standin::Api;

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    ApiScope scope;
    // An armed failure returns before the lookup, so the handle stays open.
    if (FailsArmed(Api::CloseHandle))
        return FALSE;
    // Each kind is tried in turn, defaulting to Process; a handle of none of these kinds then
    // fails Close's Process lookup and counts as a bad close.
    Kind kind = Kind::Process;
    for (Kind candidate : {Kind::Thread, Kind::File, Kind::Token})
        if (Find(hObject, candidate) != nullptr)
            kind = candidate;
    // A successful close clears the error code, as some Windows functions do.
    const bool closed = Close(hObject, kind, "CloseHandle");
    machine->lastError = closed ? 0 : ERROR_INVALID_HANDLE;
    return closed ? TRUE : FALSE;
}

DWORD WINAPI GetLastError()
{
    // Not counted, journaled or armed, so reading the error shifts no call's nth.
    return machine->lastError;
}

DWORD WINAPI GetCurrentProcessId()
{
    ApiScope scope;
    // Counted so actions armed on it run; the armed error is ignored, as this call cannot fail.
    Armed(Api::GetCurrentProcessId);
    return machine->processId;
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    ApiScope scope;
    Note("Sleep " + std::to_string(dwMilliseconds));
    Armed(Api::Sleep);
    // No real wait: the time only accumulates for SleptMilliseconds.
    machine->slept += dwMilliseconds;
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    ApiScope scope;
    // Neither counted nor armable; it journals and hands back the time the test set.
    Note("GetLocalTime");
    *lpSystemTime = machine->localTime;
}

// Not a system call, so not journaled: the run makes the same calls whatever the record holds.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list arguments)
{
    // The first vsnprintf consumes its va_list, so it measures with a copy and the second pass
    // formats from the original.
    va_list measuring;
    va_copy(measuring, arguments);
    const int needed = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (needed < 0)
        return -1;
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    // At most count bytes reach the buffer: for "abcd", count 4 copies the letters without a
    // terminator and returns 4, while count 3 copies "abc" and returns -1.
    std::memcpy(buffer, text.data(), std::min(count, static_cast<size_t>(needed) + 1));
    return static_cast<size_t>(needed) > count ? -1 : needed;
}

namespace {

// Nonzero values that GetModuleHandleA hands out and GetProcAddress compares against; nothing
// dereferences them.
const HMODULE kKernel32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7000));
const HMODULE kNtdll = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7800));

template <typename Function>
FARPROC Exported(Function function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

} // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    ApiScope scope;
    // Lower makes the match case-insensitive, so "KERNEL32.DLL" works; a null or other name gives
    // nullptr without setting the error.
    const std::string name = Lower(lpModuleName != nullptr ? lpModuleName : "");
    return name == "kernel32.dll" ? kKernel32 : name == "ntdll.dll" ? kNtdll : nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    ApiScope scope;
    const std::string name = lpProcName;
    const struct {
        HMODULE module;
        const char* name;
        FARPROC function;
    } kExports[] = {
        {kNtdll, "NtCreateFile", Exported(&NtCreateFile)},
        {kNtdll, "RtlNtStatusToDosError", Exported(&RtlNtStatusToDosError)},
        {kNtdll, "NtSetInformationFile", Exported(&NtSetInformationFile)},
        {kNtdll, "NtQueryVolumeInformationFile", Exported(&NtQueryVolumeInformationFile)},
        {kKernel32, "GetFinalPathNameByHandleW", Exported(&GetFinalPathNameByHandleW)},
        {kKernel32, "CompareStringOrdinal", Exported(&CompareStringOrdinal)},
        {kKernel32, "SetProcessMitigationPolicy", Exported(&SetProcessMitigationPolicy)},
        {kKernel32, "IsWow64Process2", Exported(&IsWow64Process2)},
        {kKernel32, "Wow64DisableWow64FsRedirection", Exported(&Wow64DisableWow64FsRedirection)},
        {kKernel32, "Wow64RevertWow64FsRedirection", Exported(&Wow64RevertWow64FsRedirection)},
        {kKernel32, "ReOpenFile", Exported(&ReOpenFile)},
    };
    // A name is found only in its listed module, and not at all once RemoveExport named it; both
    // misses set the same error.
    for (const auto& entry : kExports)
        if (entry.module == hModule && name == entry.name && machine->missingExports.count(name) == 0)
            return entry.function;
    machine->lastError = 127; // ERROR_PROC_NOT_FOUND
    return nullptr;
}

// The program's allocations go through here so that a test can make one of them fail. Every
// form is replaced, so that all of them pair malloc with free.
void* operator new(std::size_t size)
{
    if (apiDepth == 0) {
        ++programAllocations;
        if (failAllocationAt != 0 && programAllocations == failAllocationAt) {
            // Cleared before throwing, so the failure fires once and later allocations succeed.
            failAllocationAt = 0;
            throw std::bad_alloc();
        }
    }
    // A zero-byte request still gets a distinct non-null block, as operator new requires.
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        // Goes through the counting form, so an armed failure also reaches nothrow allocations,
        // turned into nullptr here.
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

// Every allocation form ends in malloc, so every delete form frees.
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
