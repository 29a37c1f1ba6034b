# Whether the plug-ins are in step, for Intune's Remediations (the detection script) and a
# Configuration Manager configuration item (the discovery script). Not tested: there is no
# PowerShell here.
#
# Exit 0: nothing to do (the check says in step, or the product is not installed, or it is not
# on this machine). Exit 1: run the remediation (the check says not in step, or cannot tell).
# Its one line is the check's, which both tools show in their reports. It holds no rule of its
# own: vorsel-check.exe reads the record and the machine as vorsel.exe does.
$Product = 'Ostrand sample'

$folders = @(${env:ProgramFiles(x86)}, $env:ProgramW6432, $env:ProgramFiles) | Where-Object { $_ }
foreach ($folder in $folders) {
    $productFolder = Join-Path $folder $Product
    $check = Join-Path $productFolder 'vorsel-check.exe'
    if (-not (Test-Path -LiteralPath $check -PathType Leaf)) { continue }
    $line = & $check (Join-Path $productFolder 'vorsel.log')
    $code = $LASTEXITCODE
    Write-Output $line
    if ($code -eq 0 -or $code -eq 2) { exit 0 }
    exit 1
}
Write-Output "$Product is not on this machine"
exit 0
