@echo off
rem Writes a Windows Sandbox configuration beside this kit that maps the kit read-only and a
rem results folder read-write, and runs the whole suite at logon on the sandbox's throwaway
rem machine. Open the .wsb file to start it; the results stay on this machine.
rem usage: make-sandbox.cmd [RESULTS-FOLDER]   default: this kit's folder name with "-results"
setlocal EnableExtensions DisableDelayedExpansion
set "status=2"
set "script=%~f0"
set "launched="
if "%~1"=="" call :explorer
set "kit=%~dp0"
rem "M:" alone would name the current folder on M:, so a kit at a drive's root keeps its backslash,
rem and the files beside it are named as if the kit were a folder vorsel-kit there.
if not "%kit:~-2%"==":\" set "kit=%kit:~0,-1%"
set "base=%kit%"
if "%kit:~-1%"=="\" set "base=%kit%vorsel-kit"
set "results=%~f1"
if "%~1"=="" set "results=%base%-results"
set "wsb=%base%-sandbox.wsb"
rem The folder found must be the one that holds this file: a cmd that reads a % in it as a
rem variable (Wine's does) would name another.
set "self=%kit%\%~nx0"
if "%kit:~-1%"=="\" set "self=%kit%%~nx0"
if not exist "%self%" goto lost
rem Windows Sandbox maps only folders of this machine's own disks.
if "%kit:~0,2%"=="\\" goto network
if "%results:~0,2%"=="\\" goto network
rem A mapped drive: "net use X:" succeeds for it, and fails for any other drive.
net use %kit:~0,2% >nul 2>&1
if not errorlevel 1 goto network
net use %results:~0,2% >nul 2>&1
if not errorlevel 1 goto network
rem The paths go into the XML with & escaped: no other character a path may hold needs it.
set "xkit=%kit:&=&amp;%"
set "xresults=%results:&=&amp;%"
rem The file is written in UTF-8, as its declaration says, only if the console takes that code
rem page: a cmd without a console, or one that refuses it, would write in another.
set "codepage="
for /f "tokens=2 delims=:." %%C in ('chcp') do set "codepage=%%C"
chcp 65001 >nul 2>&1
set "utf8= none"
for /f "tokens=2 delims=:." %%C in ('chcp') do set "utf8=%%C"
if not "%utf8: =%"=="65001" goto console
if not exist "%results%\" mkdir "%results%"
if not exist "%results%\" goto cannot
rem Without delayed expansion, which would eat a ! in a path: the paths reach echo as FOR
rem variables, whose values cmd reads for no special character, ^ and & included.
>"%wsb%" call :configuration
findstr /c:"</Configuration>" "%wsb%" >nul 2>&1
if errorlevel 1 goto cannot
call :restore
echo wrote "%wsb%": open it to run the suite in Windows Sandbox; the results go to "%results%"
set "status=0"
goto done

:network
echo make-sandbox: Windows Sandbox maps only folders on this machine's own disks, not "%kit%" or "%results%"; copy the kit to a local folder
goto done

:lost
echo make-sandbox: cannot find the kit's own folder: "%kit%" does not hold %~nx0; move the kit to a folder without %% in its name
goto done

:console
call :restore
echo make-sandbox: cannot write the configuration in UTF-8: this cmd has no console that takes code page 65001 (chcp gave%utf8%); run it from a Command Prompt window
goto done

:cannot
call :restore
echo make-sandbox: cannot write "%wsb%" or make "%results%"
goto done

:done
if defined launched pause
exit /b %status%

:explorer
rem As run-suite.cmd: started from Explorer, cmd's command line is cmd /c ""FILE" ", and the
rem window closes when this file ends; it waits for a key, so that its message can be read.
if not "%script:!=%"=="%script%" exit /b 0
setlocal EnableDelayedExpansion
set "line=!cmdcmdline!"
set "probe=ab"
if not "!probe:a=!"=="b" (endlocal & exit /b 0)
if defined line if /i not "!line:%script%=!"=="!line!" (endlocal & set "launched=1" & exit /b 0)
endlocal
exit /b 0

:restore
if defined codepage chcp %codepage: =% >nul 2>&1
exit /b 0

:configuration
echo ^<?xml version="1.0" encoding="UTF-8"?^>
echo ^<Configuration^>
echo   ^<Networking^>Disable^</Networking^>
echo   ^<MappedFolders^>
echo     ^<MappedFolder^>
for /f "delims=" %%K in ("%xkit%") do echo       ^<HostFolder^>%%K^</HostFolder^>
echo       ^<SandboxFolder^>C:\vorsel-kit^</SandboxFolder^>
echo       ^<ReadOnly^>true^</ReadOnly^>
echo     ^</MappedFolder^>
echo     ^<MappedFolder^>
for /f "delims=" %%R in ("%xresults%") do echo       ^<HostFolder^>%%R^</HostFolder^>
echo       ^<SandboxFolder^>C:\vorsel-results^</SandboxFolder^>
echo       ^<ReadOnly^>false^</ReadOnly^>
echo     ^</MappedFolder^>
echo   ^</MappedFolders^>
echo   ^<LogonCommand^>
echo     ^<Command^>cmd /c C:\vorsel-kit\run-suite.cmd /throwaway C:\vorsel-results^</Command^>
echo   ^</LogonCommand^>
echo ^</Configuration^>
exit /b 0
