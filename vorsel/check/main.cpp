#include "check.h"

#include <windows.h>

#include <string>

// The C runtime's own split of the command line in UTF-16, which the narrow main() would give in
// the ANSI code page, where a path's letters may become others.
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment, int expand, int* startup);

// One line on standard output, and the exit code that says the same; nothing else is written.
int main()
{
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    int startup = 0;
    std::string line;
    int exit = kBadArguments;
    if (__wgetmainargs(&count, &arguments, &environment, 0, &startup) < 0 || count < 1)
        line = "vorsel-check: the command line cannot be read";
    else
        exit = RunCheck(count - 1, arguments + 1, &line);
    line += "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return exit;
}
