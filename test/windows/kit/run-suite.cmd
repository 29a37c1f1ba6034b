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
rem Started from Explorer (a double-click, or Run as administrator), with no arguments: cmd runs
rem this file by its full path and closes the window when it ends, so it waits for a key first.
rem From a prompt, cmd's own command line does not name this file.
set "launched="
if "%~1"=="" (
    setlocal EnableDelayedExpansion
    if /i not "!cmdcmdline:%~f0=!"=="!cmdcmdline!" (endlocal & set "launched=1") else endlocal
)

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
if exist "%results%\summary.txt" (
    type "%results%\summary.txt"
) else (
    echo run-suite: the suite wrote no summary; its output is in "%results%\output.txt"
    if "%status%"=="0" set "status=1"
)
echo results in "%results%"

:done
if defined launched pause
exit /b %status%
