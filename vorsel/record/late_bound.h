// Calls that not every Windows this program starts on has, or that only ntdll exports: found at
// run time, so that the image imports none of them.
#pragma once

#include <windows.h>

// The function, or nullptr where this Windows lacks it.
template <typename Function>
Function LateBound(const char* module, const char* name)
{
    HMODULE loaded = GetModuleHandleA(module);
    const FARPROC found = loaded != nullptr ? GetProcAddress(loaded, name) : nullptr;
    // Through the one function type that converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}
