# Presence, for an app's detection rule: Intune's custom detection script for a Win32 app, and
# Configuration Manager's script detection method. Not tested: there is no PowerShell here.
#
# Those tools ask this question to decide whether a required install runs, whether an uninstall
# (or a supersedence's uninstall) runs at all, and what inventory shows: so the answer is
# "installed" whenever the product is there, in step or not. Whether its plug-ins are in step is
# the other question, for Remediations and configuration items: in-step-detect.ps1.
#
# The product is there when its folder holds vorsel-check.exe and the check does not answer 2
# (neither component is installed). On "installed" this prints one line and exits 0; otherwise it
# prints nothing and exits 0, which both tools read as not installed. It never writes to the
# error stream and never exits non-zero, which both would read as an error. It holds no rule of
# its own.
$Product = 'Ostrand sample'

try {
    $folders = @(${env:ProgramFiles(x86)}, $env:ProgramW6432, $env:ProgramFiles) | Where-Object { $_ }
    foreach ($folder in $folders) {
        $productFolder = Join-Path $folder $Product
        $check = Join-Path $productFolder 'vorsel-check.exe'
        if (-not (Test-Path -LiteralPath $check -PathType Leaf)) { continue }
        $line = $null
        try { $line = & $check (Join-Path $productFolder 'vorsel.log') } catch { $line = 'the check could not be started' }
        if ($LASTEXITCODE -ne 2) { Write-Output "$Product is installed ($line)" }
        exit 0
    }
} catch {
}
exit 0
