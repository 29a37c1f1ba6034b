#include "plugin_table.h"

#include <cstring>

// In the order the plug-ins are handled: the antivirus plug-in, then the anti-spam plug-in.
// Relative paths: the program is started in the folder that holds the plug-ins, and each
// child inherits that current directory. Unregistering always names the DLL beside us.
const PluginRegistration PluginRegistrationTable[kPluginCount] = {
    {"SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Mail_Monitoring",
     "regsvr32 /s .\\x64\\pelk.dll", "regsvr32 /s .\\pelk.dll", "regsvr32 /s /u .\\pelk.dll"},
    {"SOFTWARE\\TolvenmarkLab\\protected\\Ostrand80\\profiles\\Anti_Spam",
     "regsvr32 /s .\\x64\\pelkas.dll", "regsvr32 /s .\\pelkas.dll", "regsvr32 /s /u .\\pelkas.dll"},
};

const char* ProfileName(const char* profileKey)
{
    const char* last = std::strrchr(profileKey, '\\');
    return last != nullptr ? last + 1 : profileKey;
}

const char* ChooseCommand(const PluginRegistration& plugin, bool installed, bool outlook64Bit)
{
    if (!installed)
        return plugin.unregister;
    return outlook64Bit ? plugin.register64 : plugin.register32;
}
