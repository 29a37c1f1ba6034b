@echo off
rem Brings the plug-ins' registration in step with what is installed, as the product's
rem installer does, and keeps a record of the run in the product's folder. Run it from an
rem elevated prompt ("Run as administrator"), naming the install folder, with or without a
rem trailing backslash:
rem   run-vorsel.cmd "C:\Program Files (x86)\Ostrand sample"
rem It prints this run's outcome, read only from the lines this run added to the record
rem (the record may hold earlier runs, and a run that could not write it adds nothing).
rem Exit codes:
rem   0   this run's record says "result ok"
rem   1   this run's record says "result failed: ..."; the line is printed
rem   2   no vorsel.exe in the folder
rem   3   no result of this run in the record: the record is refused (a network drive, a folder
rem       that is a link) or held open by another program, or vorsel.exe did not start
rem       (blocked, missing, damaged) or was ended
rem   4   refused before the run: this prompt is not elevated
rem   5   another run wrote to the record while this one ran, or one that began before this
rem       one counted the record's lines ended while it ran: which result is this run's cannot
rem       be told; every result among this run's lines is printed
rem   87  no folder given
setlocal EnableExtensions DisableDelayedExpansion
if "%~1"=="" (echo usage: %~nx0 install-folder& exit /b 87)
rem The full path, without trailing backslashes (a drive's root loses its own, and gets it back
rem below where a folder is named alone).
set "PRODUCT=%~f1"
:trim
if "%PRODUCT:~-1%"=="\" (set "PRODUCT=%PRODUCT:~0,-1%"& goto trim)
if not exist "%PRODUCT%\vorsel.exe" (echo no vorsel.exe in "%PRODUCT%\"& exit /b 2)

rem Registering COM servers under HKLM needs the administrator's full token. whoami /groups
rem names the token's integrity level (Windows Vista and later): High for an elevated
rem administrator, System for SYSTEM; Medium or lower is a prompt that is not elevated. Where
rem it names none (Windows XP, which has no UAC), the record's "process elevated" line tells.
set "LABEL="
for /f "tokens=*" %%L in ('call "%SystemRoot%\System32\whoami.exe" /groups 2^>nul ^| "%SystemRoot%\System32\find.exe" "S-1-16-"') do set "LABEL=%%L"
set "ELEVATED=unknown"
if defined LABEL set "ELEVATED=no"
if defined LABEL if not "%LABEL:S-1-16-12288=%"=="%LABEL%" set "ELEVATED=yes"
if defined LABEL if not "%LABEL:S-1-16-16384=%"=="%LABEL%" set "ELEVATED=yes"
if "%ELEVATED%"=="no" (
    echo refused: this prompt is not elevated; start it with "Run as administrator"
    exit /b 4
)

rem The record goes beside the program, in a folder that only administrators can write to.
set "VORSEL_LOG=%PRODUCT%\vorsel.log"
rem Its size now: a run that could not write it leaves it as it is. And its lines, counted as
rem for /f reads them (none of the program's is empty or starts with ";"): this run's are the
rem ones after them.
set "SIZE=none"
if exist "%VORSEL_LOG%" for %%F in ("%VORSEL_LOG%") do set "SIZE=%%~zF"
set "LINES=0"
if exist "%VORSEL_LOG%" for /f "usebackq delims=" %%L in ("%VORSEL_LOG%") do set /a LINES+=1

rem The plug-ins are named relative to the current folder, so it runs there. A batch file
rem waits for it, and it shares this script's console: hidden when the script is.
pushd "%PRODUCT%\"
"%PRODUCT%\vorsel.exe"
set "CODE=%ERRORLEVEL%"
popd

set "AFTER=none"
if exist "%VORSEL_LOG%" for %%F in ("%VORSEL_LOG%") do set "AFTER=%%~zF"
if "%AFTER%"=="%SIZE%" goto unrecorded
rem This run added to the record: only those lines are read. Their first is this run's "run"
rem line; a "result" counts only when no "record full" line follows it. A second "run" line is
rem another run's, written meanwhile. A record with no room left for a run is started anew by
rem the run, and then holds fewer lines than before: all of them are this run's. Another run
rem that began before the count and ended while this one ran leaves its last lines among this
rem run's: a first line that is not "run" (but for "record" lines), or a second "result" or
rem "exit" line, tells it.
set "NOW=0"
for /f "usebackq delims=" %%L in ("%VORSEL_LOG%") do set /a NOW+=1
if %NOW% LSS %LINES% set "LINES=0"
set "SKIP="
if not "%LINES%"=="0" set "SKIP=skip=%LINES%"
set "RESULT="
set "FIRST="
set "RUNS=0"
set "RESULTS=0"
set "EXITS=0"
for /f "usebackq %SKIP% tokens=1,* delims= " %%A in ("%VORSEL_LOG%") do (
    if not defined FIRST if not "%%A"=="record" set "FIRST=%%A"
    if "%%A"=="run" set "RESULT="
    if "%%A"=="run" set /a RUNS+=1
    if "%%A"=="record" set "RESULT="
    if "%%A"=="result" set "RESULT=%%A %%B"
    if "%%A"=="result" set /a RESULTS+=1
    if "%%A"=="exit" set /a EXITS+=1
)
if %RUNS% GTR 1 goto concurrent
if %RESULTS% GTR 1 goto concurrent
if %EXITS% GTR 1 goto concurrent
if defined FIRST if not "%FIRST%"=="run" goto concurrent
if not defined RESULT goto unrecorded
setlocal EnableDelayedExpansion
echo !RESULT!
if "!RESULT!"=="result ok" exit /b 0
exit /b 1

:concurrent
echo another run wrote to "%VORSEL_LOG%" while this one ran: which result is this run's cannot be told
for /f "usebackq %SKIP% tokens=1,* delims= " %%A in ("%VORSEL_LOG%") do if "%%A"=="result" echo   %%A %%B
exit /b 5

:unrecorded
echo no record of this run in "%VORSEL_LOG%"
echo   vorsel.exe ended with code %CODE%; it ends with 0 whenever it runs to its end
echo   likely: the record is held open by another program, or refused: a network drive or
echo   folder, a folder that is a link or junction, one another program is deleting; or
echo   vorsel.exe did not start (application control, a missing or damaged file)
exit /b 3
