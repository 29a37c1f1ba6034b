#!/usr/bin/env bash
# Builds the sample MSI. usage: build.sh PAYLOAD OUTFILE [right|wrong|fails-later] [VERSION]
# PAYLOAD holds vorsel.exe, pelk.dll, pelkas.dll and x64/ with the 64-bit builds of both.
# VERSION is the product's, 1.0.0.3 unless given; a package with a later one upgrades it.
# With "wrong", the custom actions stay as wixl writes them: they name the installed file
# (type 18), so vorsel.exe runs in whatever folder msiexec runs in and finds no plug-in there.
# With "fails-later", the install fails after VorselOnInstall when FAIL_LATER=install is given,
# the removal after RemoveFiles when FAIL_LATER=removal is, and each is rolled back.
set -euo pipefail
payload=$(realpath "$1")
out=$(realpath -m "$2")
how=${3:-right}
version=${4:-1.0.0.3}
wxs=$(realpath "$(dirname "$0")/sample.wxs")

# wixl resolves sources relative to the current folder.
(cd "$(dirname "$payload")" &&
    wixl -a x86 -D Payload="$(basename "$payload")" -D Version="$version" -o "$out" "$wxs")

# field_of TABLE KEY COLUMN: a field of the row whose first column is KEY.
field_of() {
    msiinfo export "$out" "$1" | tr -d '\r' | awk -F'\t' -v key="$2" -v column="$3" '$1 == key { print $column }'
}
sequence_of() { field_of InstallExecuteSequence "$1" 3; }

# MajorUpgrade's Schedule="afterInstallInitialize", which wixl ignores: the old product's removal
# right after InstallInitialize, inside the upgrade's transaction and before anything it writes.
msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = $(($(sequence_of InstallInitialize) + 1)) WHERE Action = 'RemoveExistingProducts'"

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
# The removal's rollback counterpart, right before RemoveRegistryValues: rollback runs backwards,
# so it runs once RemoveFiles and RemoveRegistryValues are undone. 34 + 64 + 3328 as the rollback
# actions below; what it runs is VorselOnRemove's, set at the end.
msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = 2599 WHERE Action = 'VorselOnRemoveRollback'"

# The rollback actions, each unregistering one build should the install be rolled back after
# VorselOnInstall: 34 + 64 + 3328 (in the rollback script, not impersonated, exit code not
# checked), running the system folder's regsvr32 as above. They go right behind
# WriteRegistryValues, and VorselOnInstall behind them: a rollback action must come before the
# action it undoes, and runs only while the install is rolled back, past everything after it.
sequence=$(sequence_of WriteRegistryValues)
for action in RollbackPelk:pelk RollbackPelkas:pelkas RollbackX64Pelk:x64\\pelk RollbackX64Pelkas:x64\\pelkas; do
    sequence=$((sequence + 1))
    msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = $sequence WHERE Action = '${action%:*}'"
    msibuild "$out" -q "UPDATE CustomAction SET Type = 3426, Source = 'INSTALLDIR', Target = '\"[SystemFolder]regsvr32.exe\" /s /u \"[INSTALLDIR]${action#*:}.dll\"' WHERE Action = '${action%:*}'"
done
msibuild "$out" -q "UPDATE InstallExecuteSequence SET Sequence = $((sequence + 1)) WHERE Action = 'VorselOnInstall'"
# For the suite: an install that fails after VorselOnInstall, or a removal after RemoveFiles, as
# a later action of a product's own might (the same type as VorselOnInstall, running
# cmd /c exit 1), and is rolled back. FAIL_LATER is secure, so that it reaches the server.
if [ "$how" = fails-later ]; then
    msibuild "$out" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('FailLater', 3106, 'INSTALLDIR', '\"[SystemFolder]cmd.exe\" /c exit 1')"
    msibuild "$out" -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('FailRemovalLater', 3106, 'INSTALLDIR', '\"[SystemFolder]cmd.exe\" /c exit 1')"
    msibuild "$out" -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailLater', 'FAIL_LATER=\"install\" AND NOT REMOVE~=\"ALL\"', $((sequence + 2)))"
    msibuild "$out" -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailRemovalLater', 'FAIL_LATER=\"removal\" AND REMOVE~=\"ALL\"', $(($(sequence_of RemoveFiles) + 1)))"
    msibuild "$out" -q "UPDATE Property SET Value = 'FAIL_LATER;$(field_of Property SecureCustomProperties 2)' WHERE Property = 'SecureCustomProperties'"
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
    for action in VorselOnInstall:3106 VorselOnRemove:3170 VorselOnRemoveRollback:3426; do
        msibuild "$out" -q "UPDATE CustomAction SET Type = ${action#*:}, Source = 'INSTALLDIR', Target = '\"[SystemFolder]cmd.exe\" /d /c $record' WHERE Action = '${action%:*}'"
    done
else
    # As wixl writes it but in the rollback script, which it leaves out: the file, run wherever.
    msibuild "$out" -q "UPDATE CustomAction SET Type = 3410 WHERE Action = 'VorselOnRemoveRollback'"
fi
