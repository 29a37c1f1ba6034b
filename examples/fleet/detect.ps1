# Detection script for Intune (a Win32 app's custom detection) and Configuration Manager (an
# application's script detection method): is this machine's Outlook plug-in registration in step?
#
# It asks vorsel-check.exe, which the product installs beside vorsel.exe and which reads the
# record and the machine exactly as vorsel.exe does. On its exit code 0 (in step) this prints the
# check's line and exits 0, which both tools read as installed. On any other answer (not in step,
# nothing installed, cannot tell, a check that is missing or blocked) it prints nothing, writes
# nothing to the error stream and exits 0, which both read as not installed: never as an error.
# The rules are the check program's; this script holds none of them.

# The product's folder below Program Files: 32-bit Windows has one Program Files; 64-bit Windows
# puts a 32-bit product in Program Files (x86). Both are tried, so one script serves a mixed fleet
# whichever PowerShell (32-bit or 64-bit) runs it.
$Product = 'Ostrand sample'

try {
    $folders = @(${env:ProgramFiles(x86)}, $env:ProgramW6432, $env:ProgramFiles) | Where-Object { $_ }
    foreach ($folder in $folders) {
        $check = Join-Path (Join-Path $folder $Product) 'vorsel-check.exe'
        if (-not (Test-Path -LiteralPath $check -PathType Leaf)) { continue }
        $record = Join-Path (Join-Path $folder $Product) 'vorsel.log'
        $line = & $check $record
        if ($LASTEXITCODE -eq 0) { Write-Output $line }
        exit 0
    }
} catch {
    # A check that cannot be started: not in step, and no error for the tool to report.
}
exit 0
