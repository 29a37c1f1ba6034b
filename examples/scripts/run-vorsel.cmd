@echo off
rem Brings the plug-ins' registration in step with what is installed, as the product's
rem installer does, and keeps a record of the run in the product's folder. Run it as an
rem administrator, naming the install folder:
rem   run-vorsel.cmd "C:\Program Files (x86)\Ostrand sample"
rem It prints the run's result line and exits 0 only when that line is "result ok".
setlocal
set "PRODUCT=%~1"
if "%PRODUCT%"=="" (echo usage: %~nx0 install-folder& exit /b 87)
if not exist "%PRODUCT%\vorsel.exe" (echo no vorsel.exe in "%PRODUCT%"& exit /b 2)
rem The record goes beside the program, in a folder that only administrators can write to.
set "VORSEL_LOG=%PRODUCT%\vorsel.log"
rem The plug-ins are named relative to the current folder, so it runs there. A batch file
rem waits for it, and it shares this script's console: hidden when the script is.
pushd "%PRODUCT%"
vorsel.exe
popd
rem The record may hold earlier runs: the last result line is this run's.
set "RESULT=no result line in %VORSEL_LOG%"
for /f "usebackq tokens=1,* delims= " %%A in ("%VORSEL_LOG%") do if "%%A"=="result" set "RESULT=%%A %%B"
echo %RESULT%
if "%RESULT%"=="result ok" exit /b 0
exit /b 1
