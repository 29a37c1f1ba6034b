#!/usr/bin/env bash
# Builds the sample MSI. usage: build.sh PAYLOAD OUTFILE [wrong|fails-later]
# PAYLOAD holds vorsel.exe, pelk.dll, pelkas.dll and x64/ with the 64-bit builds of both.
# With "wrong", the custom actions stay as wixl writes them: they name the installed file
# (type 18), so vorsel.exe runs in whatever folder msiexec runs in and finds no plug-in there.
# With "fails-later", an action after VorselOnInstall fails, and the install is rolled back.
set -euo pipefail
payload=$(realpath "$1")
out=$(realpath -m "$2")
how=${3:-right}
wxs=$(realpath "$(dirname "$0")/sample.wxs")

# wixl resolves sources relative to the current folder.
(cd "$(dirname "$payload")" && wixl -a x86 -D Payload="$(basename "$payload")" -o "$out" "$wxs")

# The run record vorsel.exe writes in the install folder, removed with the product: the row WiX's
# <RemoveFile Id="Record" Name="vorsel.log" On="uninstall"/> makes in the Program component
# (InstallMode 2: on removal), which wixl cannot write; its table it makes, empty. RemoveFiles runs
# after VorselOnRemove.
msibuild "$out" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('Record', 'Program', 'vorsel.log', 'INSTALLDIR', 2)"

# wixl sequences an action named After="RemoveRegistryValues" after InstallFinalize, where a
# deferred action never runs. Put it right behind RemoveRegistryValues: the profile values are
# gone by then, so vorsel.exe unregisters, and RemoveFiles has not yet removed the DLLs.
msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = 2601 WHERE Action = 'VorselOnRemove'"
# After it, and before RemoveFiles, the x64 builds' own unregistration on 64-bit Windows: 34 + 64
# + 1024 + 2048 as below, running the system folder's regsvr32. In a 32-bit package that is the
# 32-bit regsvr32, which hands a 64-bit DLL to its 64-bit twin.
sequence=2602
for dll in pelk pelkas; do
    action=UnregisterX64${dll^}
    msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = $sequence WHERE Action = '$action'"
    msibuild "$out" -q "UPDATE CustomAction SET Type = 3170, Source = 'INSTALLDIR', Target = '\"[SystemFolder]regsvr32.exe\" /s /u \"[INSTALLDIR]x64\\$dll.dll\"' WHERE Action = '$action'"
    sequence=$((sequence + 1))
done

# The rollback actions, each unregistering one build should the install be rolled back after
# VorselOnInstall: 34 + 64 + 3328 (in the rollback script, not impersonated, exit code not
# checked), running the system folder's regsvr32 as above. They go right behind
# WriteRegistryValues, and VorselOnInstall behind them: a rollback action must come before the
# action it undoes, and runs only while the install is rolled back, past everything after it.
sequence=$(msiinfo export "$out" InstallExecuteSequence | tr -d '\r' | awk -F'\t' '$1 == "WriteRegistryValues" { print $3 }')
for action in RollbackPelk:pelk RollbackPelkas:pelkas RollbackX64Pelk:x64\\pelk RollbackX64Pelkas:x64\\pelkas; do
    sequence=$((sequence + 1))
    msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = $sequence WHERE Action = '${action%:*}'"
    msibuild "$out" -q "UPDATE CustomAction SET Type = 3426, Source = 'INSTALLDIR', Target = '\"[SystemFolder]regsvr32.exe\" /s /u \"[INSTALLDIR]${action#*:}.dll\"' WHERE Action = '${action%:*}'"
done
msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = $((sequence + 1)) WHERE Action = 'VorselOnInstall'"
# For the suite: an install that fails after VorselOnInstall, as a later action of a product's
# own might (the same type as VorselOnInstall, running cmd /c exit 1), and is rolled back.
if [ "$how" = fails-later ]; then
    msibuild "$out" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('FailAfterVorsel', 3106, 'INSTALLDIR', '\"[SystemFolder]cmd.exe\" /c exit 1')"
    msibuild "$out" -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailAfterVorsel', 'NOT REMOVE~=\"ALL\"', $((sequence + 2)))"
fi

if [ "$how" != wrong ]; then
    # wixl cannot write an action that runs an executable in a directory (type 34). Make each one
    # that: 34, plus 1024 (deferred, so it runs in the script after the files and values are
    # written) and 2048 (not impersonated: with the installer's own rights, which registering
    # under HKLM needs). Source is the working folder. On install the exit code is checked: the
    # program exits 0 whenever it runs to its end, so anything else, or a program that cannot be
    # started, fails the install. On removal 64 is added (exit code not checked): an uninstall
    # goes on whatever happens to it.
    # A deferred action sees the installer service's environment, not the installing user's, and
    # Windows Installer has no way to give an action a variable of its own: the system folder's
    # cmd sets VORSEL_LOG for the program and starts it, ending with the program's exit code
    # (9009 when it cannot be found, another when it cannot be started). The quotes keep the
    # folder's blanks, brackets, & and ^ literal; cmd keeps them, as the line does not begin with
    # a quote (cmd /?).
    record='set "VORSEL_LOG=[INSTALLDIR]vorsel.log"&& "[INSTALLDIR]vorsel.exe"'
    for action in VorselOnInstall:3106 VorselOnRemove:3170; do
        msibuild "$out" -q "UPDATE CustomAction SET Type = ${action#*:}, Source = 'INSTALLDIR', Target = '\"[SystemFolder]cmd.exe\" /d /c $record' WHERE Action = '${action%:*}'"
    done
fi
