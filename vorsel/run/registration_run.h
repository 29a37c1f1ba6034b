// The whole run: probe the machine, register or unregister both Outlook plug-ins to match,
// remove the add-in file. Always returns 0, the program's exit code.
#pragma once

int RunRegistration();
