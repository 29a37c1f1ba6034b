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
