// The two plug-ins, their component profiles and their commands: fixed data, read by the run and
// by the check program alike.
#pragma once

struct PluginRegistration {
    const char* profileKey;
    const char* register64;
    const char* register32;
    const char* unregister;
};

const int kPluginCount = 2;
extern const PluginRegistration PluginRegistrationTable[kPluginCount];

// A profile's name, its key's last part: how the record names the component, and the check reads
// it back. Only for this table's keys, which are this program's own ASCII.
const char* ProfileName(const char* profileKey);

// The command a run gives a plug-in: its 64-bit or 32-bit registration where its component is
// installed, else its unregistration.
const char* ChooseCommand(const PluginRegistration& plugin, bool installed, bool outlook64Bit);
