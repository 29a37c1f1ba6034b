# Detection script for Intune (a Win32 app's custom detection) and Configuration Manager (an
# application's script detection method): is this machine's Outlook plug-in registration in step?
#
# In step: the record's last run block says "result ok", and that run saw the Outlook bitness
# the machine has now, read as vorsel.exe reads it. Then this prints one line and exits 0, which
# both tools read as installed. Otherwise it prints nothing, writes nothing to the error stream
# and exits 0, which both read as not installed: never as an error.
#
# Windows PowerShell 5.1. Intune runs it as a 32-bit process on 64-bit Windows unless told
# otherwise: the registry views are opened by name below, so a 32-bit and a 64-bit host read the
# same keys. The record's path is used as given: keep it out of System32, which a 32-bit host
# would see as SysWOW64.

# Where the product's installer has VORSEL_LOG point (its install folder).
$Record = 'C:\Program Files (x86)\Ostrand sample\vorsel.log'

$ErrorActionPreference = 'Stop'

# strtol's reading of a version part: blanks, a sign, digits; $null where there are none.
function Read-Number([string]$text) {
    $match = [regex]::Match($text, '^\s*[+-]?\d+')
    if (-not $match.Success) { return $null }
    $value = [long]0
    if (-not [long]::TryParse($match.Value.Trim(), [ref]$value)) { $value = [long]::MaxValue }
    return @{ Value = $value; Rest = $text.Substring($match.Length) }
}

# "x64" exactly, up to a terminating zero: the value's answer; $null where there is no value, or
# one larger than the 32 bytes vorsel.exe reads (which is no answer to it either).
function Read-X64($key, [string]$name) {
    if ($null -eq $key) { return $null }
    $data = $key.GetValue($name, $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)
    if ($null -eq $data) { return $null }
    if ($data -is [byte[]]) {
        if ($data.Length -gt 32) { return $null }
        $data = [System.Text.Encoding]::ASCII.GetString($data)
    } else {
        if ($data -is [string[]]) { $data = ($data -join [char]0) + [char]0 }
        $data = [string]$data
        if ($data.Length + 1 -gt 32) { return $null }
    }
    return $data.Split([char]0)[0] -ceq 'x64'
}

# The newest Office version's Outlook Bitness in one view; $null where there is none to read.
function Read-Bitness([Microsoft.Win32.RegistryView]$view) {
    $hklm = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, $view)
    try {
        $office = $hklm.OpenSubKey('SOFTWARE\Microsoft\Office')
        if ($null -eq $office) { return $null }
        $best = $null; $bestMajor = [long]0; $bestMinor = [long]0
        foreach ($name in $office.GetSubKeyNames()) {
            # vorsel.exe's scan ends at a name of more than 31 characters, as its buffer does.
            if ($name.Length -gt 31) { break }
            $major = Read-Number $name
            if ($null -eq $major) { continue }
            $minor = [long]0
            if ($major.Rest.StartsWith('.')) {
                $read = Read-Number $major.Rest.Substring(1)
                if ($null -ne $read) { $minor = $read.Value }
            }
            if ($major.Value -gt $bestMajor -or ($major.Value -eq $bestMajor -and $minor -gt $bestMinor)) {
                $best = $name; $bestMajor = $major.Value; $bestMinor = $minor
            }
        }
        if ($null -eq $best) { return $null }
        return Read-X64 $office.OpenSubKey("$best\Outlook") 'Bitness'
    } finally { $hklm.Dispose() }
}

# Outlook's bitness as vorsel.exe answers it: the 32-bit view's Bitness; on 64-bit Windows then the
# 64-bit view's, then Click-to-Run's Platform; else 32-bit.
function Test-Outlook64Bit {
    $answer = Read-Bitness ([Microsoft.Win32.RegistryView]::Registry32)
    if ($null -ne $answer) { return $answer }
    if (-not [Environment]::Is64BitOperatingSystem) { return $false }
    $answer = Read-Bitness ([Microsoft.Win32.RegistryView]::Registry64)
    if ($null -ne $answer) { return $answer }
    $hklm = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine,
        [Microsoft.Win32.RegistryView]::Registry64)
    try {
        $answer = Read-X64 $hklm.OpenSubKey('SOFTWARE\Microsoft\Office\ClickToRun\Configuration') 'Platform'
    } finally { $hklm.Dispose() }
    return $answer -eq $true
}

try {
    # The last run's block: from its "run" line on. A "record full" line after it may be all a later
    # run could write, so it leaves no result.
    $result = $null; $outlook = $null; $seen = $false
    foreach ($line in [System.IO.File]::ReadAllLines($Record)) {
        if ($line.StartsWith('run ')) { $seen = $true; $result = $null; $outlook = $null }
        elseif ($line.StartsWith('record full')) { $result = $null }
        elseif ($line.StartsWith('result ')) { $result = $line }
        elseif ($line.StartsWith('outlook 64-bit ')) { $outlook = $line.Substring(15).Split(',')[0] }
    }
    if (-not $seen -or $result -cne 'result ok' -or $null -eq $outlook) { exit 0 }
    $now = if (Test-Outlook64Bit) { 'yes' } else { 'no' }
    if ($outlook -cne $now) { exit 0 }
    Write-Output "vorsel in step: result ok, Outlook 64-bit $now"
    exit 0
} catch {
    # No record, or one that cannot be read: not in step, and no error for the tool to report.
    exit 0
}
