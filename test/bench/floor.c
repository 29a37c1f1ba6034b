/* The floor for the Wine benchmark: the least a program can do and still do vorsel's job.
 * It opens the same three keys, runs the two regsvr32 commands hidden and waits for each,
 * and deletes the add-in file. No C++, no stack protector, no error handling beyond not
 * crashing: what vorsel.exe costs above this is start-up and logic. */
#include <windows.h>

static int installed(const char *path)
{
    HKEY key;
    DWORD value = 0, size = sizeof value;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    if (RegQueryValueExA(key, "installed", NULL, NULL, (BYTE *)&value, &size) != ERROR_SUCCESS)
        value = 0;
    RegCloseKey(key);
    return value != 0;
}

static int outlook64(void)
{
    HKEY office, outlook;
    char name[32], newest[64] = "", bitness[8] = "";
    DWORD size, i;
    int found = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Office", 0, KEY_READ, &office) != ERROR_SUCCESS)
        return 0;
    for (i = 0;; ++i) {
        size = sizeof name;
        if (RegEnumKeyExA(office, i, name, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        if (lstrcmpA(name, newest) > 0)
            lstrcpyA(newest, name);
    }
    lstrcatA(newest, "\\Outlook");
    if (RegOpenKeyExA(office, newest, 0, KEY_READ, &outlook) == ERROR_SUCCESS) {
        size = sizeof bitness - 1;
        if (RegQueryValueExA(outlook, "Bitness", NULL, NULL, (BYTE *)bitness, &size) == ERROR_SUCCESS)
            found = lstrcmpA(bitness, "x64") == 0;
        RegCloseKey(outlook);
    }
    RegCloseKey(office);
    return found;
}

static void run(const char *command)
{
    char line[64];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    lstrcpyA(line, command);
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &startup, &process))
        return;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

int main(void)
{
    const int x64 = outlook64();
    const int mail = installed("SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Mail_Monitoring");
    const int spam = installed("SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Anti_Spam");
    char path[MAX_PATH + 32];
    UINT length;

    run(!mail ? "regsvr32 /s /u .\\pelk.dll" : x64 ? "regsvr32 /s .\\x64\\pelk.dll" : "regsvr32 /s .\\pelk.dll");
    run(!spam ? "regsvr32 /s /u .\\pelkas.dll" : x64 ? "regsvr32 /s .\\x64\\pelkas.dll" : "regsvr32 /s .\\pelkas.dll");

    length = GetWindowsDirectoryA(path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        lstrcpyA(path + length, "\\addins\\pelk.ecf");
        DeleteFileA(path);
    }
    return 0;
}
