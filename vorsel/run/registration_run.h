// The whole run: probe the machine, register or unregister both Outlook plug-ins to match,
// remove the add-in file. Always returns 0, the program's exit code.
#pragma once

int RunRegistration();

// The two plug-ins' component profiles, below HKEY_LOCAL_MACHINE, in the order the run handles
// them: the antivirus plug-in's (mail monitoring), then the anti-spam plug-in's.
const int kPluginCount = 2;
const char* PluginProfileKey(int plugin);
