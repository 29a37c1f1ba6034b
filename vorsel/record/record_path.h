// What a run record's path may be, judged on its text alone. The text is UTF-16, as Windows keeps
// the variable and names files: walked character by character, a two-byte code page's trail byte
// (a "\" or "|" in many Japanese and Chinese characters) never reads as a separator.
#pragma once

#include <windows.h>

#include <cstddef>

// "X:\folder\file": a drive letter and plain parts. No network or device namespace (\\...), no
// relative or drive-relative path, no "." or "..", no part that Windows would trim (a trailing
// full stop or blank), no stream (":"), no wildcard, no control character, no device name.
bool IsPlainFullPath(const WCHAR* path, size_t length);
