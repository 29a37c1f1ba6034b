@echo off
rem Runs the vorsel suite on this machine, from this kit, and writes its results.
rem usage: run-suite.cmd [/throwaway] [/filter PATTERN] [RESULTS-FOLDER]
rem   /throwaway  the machine is disposable: cases may clear Office's and the product's registry
rem               keys whatever they hold. Without it, cases that change those keys run only where
rem               neither exists, and are skipped (and counted) where they do.
rem   /filter     GoogleTest's filter: the cases whose names match, e.g. *Machines*
rem   RESULTS     where junit.xml, summary.txt and output.txt go; default: results in this kit
rem Needs an elevated prompt. Exit code 0 when every case that ran passed, else non-zero.
setlocal EnableExtensions DisableDelayedExpansion
set "kit=%~dp0"
set "throwaway="
set "filter=*"
set "results="
set "status=2"
set "script=%~f0"
set "launched="
if "%~1"=="" call :explorer

:arguments
if "%~1"=="" goto run
if /i "%~1"=="/throwaway" (
    set "throwaway=--vorsel-throwaway"
    shift
    goto arguments
)
if /i "%~1"=="/filter" (
    if "%~2"=="" goto usage
    set "filter=%~2"
    shift
    shift
    goto arguments
)
if "%~1"=="/?" goto usage
if defined results goto usage
set "results=%~f1"
shift
goto arguments

:usage
echo usage: run-suite.cmd [/throwaway] [/filter PATTERN] [RESULTS-FOLDER]
set "status=2"
goto done

:run
if not defined results set "results=%kit%results"
rem Windows Sandbox's own account: everything is gone when the sandbox closes.
if /i "%USERNAME%"=="WDAGUtilityAccount" set "throwaway=--vorsel-throwaway"
if not exist "%results%\" mkdir "%results%"
if not exist "%results%\" (
    echo run-suite: cannot make the results folder "%results%"
    set "status=2"
    goto done
)
del /q "%results%\junit.xml" "%results%\summary.txt" "%results%\output.txt" 2>nul

"%kit%suite\windows_tests.exe" %throwaway% "--gtest_filter=%filter%" "--gtest_output=xml:%results%\junit.xml" "--vorsel-summary=%results%\summary.txt" >"%results%\output.txt" 2>&1
set "status=%errorlevel%"
rem Killed from outside (at a time limit), the suite ends with whatever code its killer gave:
rem only its own "result passed" is a pass.
rem One line each, no block and no else: Wine's cmd takes an else after a block that holds a
rem for ... do if for that inner if's, which Windows' cmd ends at the line's end.
set "result="
if not exist "%results%\summary.txt" echo run-suite: the suite wrote no summary; its output is in "%results%\output.txt"
if not exist "%results%\summary.txt" echo   likely: a folder that Controlled Folder Access protects, such as Documents or Desktop: unpack the kit to a folder such as C:\vorsel-kit
if exist "%results%\summary.txt" type "%results%\summary.txt"
if exist "%results%\summary.txt" for /f "usebackq tokens=1,*" %%A in ("%results%\summary.txt") do if "%%A"=="result" set "result=%%B"
if not "%result%"=="passed" if "%status%"=="0" set "status=1"
echo results in "%results%"

:done
if defined launched pause
exit /b %status%

:explorer
rem Started from Explorer (a double-click, or "Run as administrator"), with no arguments, cmd's
rem own command line is cmd /c ""FILE" ", and its window closes when this file ends: it waits
rem for a key first. From a prompt or a script, that line does not name this file. A cmd without
rem cmdcmdline (Wine's) tells nothing, and nothing waits; nor does one that cannot replace text
rem in a variable (Wine 8's), nor a folder with ! in its name, which the comparison cannot take.
if not "%script:!=%"=="%script%" exit /b 0
setlocal EnableDelayedExpansion
set "line=!cmdcmdline!"
set "probe=ab"
if not "!probe:a=!"=="b" (endlocal & exit /b 0)
if defined line if /i not "!line:%script%=!"=="!line!" (endlocal & set "launched=1" & exit /b 0)
endlocal
exit /b 0
