# The remediation that in-step-detect.ps1 asks for: one run of vorsel.exe in the product's folder
# with its record on, then the check again; it ends by the check's answer, never by the program's
# exit code, which is always 0. Not tested: there is no PowerShell here.
#
# Exit 0: the check now says in step (or not installed); exit 1 otherwise, with the check's line,
# so that the tool reports what this run did and nothing it did not see.
$Product = 'Ostrand sample'

$folders = @(${env:ProgramFiles(x86)}, $env:ProgramW6432, $env:ProgramFiles) | Where-Object { $_ }
foreach ($folder in $folders) {
    $productFolder = Join-Path $folder $Product
    $program = Join-Path $productFolder 'vorsel.exe'
    $check = Join-Path $productFolder 'vorsel-check.exe'
    if (-not (Test-Path -LiteralPath $program -PathType Leaf)) { continue }
    $record = Join-Path $productFolder 'vorsel.log'
    # The program inherits this variable; its record goes beside it. It waits its turn if
    # another run (an installer's) holds the run lock.
    $env:VORSEL_LOG = $record
    $run = Start-Process -FilePath $program -WorkingDirectory $productFolder -WindowStyle Hidden -Wait -PassThru
    Remove-Item Env:\VORSEL_LOG
    if ($run.ExitCode -ne 0) { Write-Output "vorsel.exe did not run to its end ($($run.ExitCode))"; exit 1 }
    $line = & $check $record
    $code = $LASTEXITCODE
    Write-Output $line
    if ($code -eq 0 -or $code -eq 2) { exit 0 }
    exit 1
}
Write-Output "$Product is not on this machine: nothing to remediate"
exit 1
