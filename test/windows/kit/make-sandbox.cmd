@echo off
rem Writes vorsel-kit.wsb beside this kit: a Windows Sandbox configuration that maps this kit
rem read-only and a results folder read-write, and runs the whole suite at logon on the
rem sandbox's throwaway machine. Open the .wsb file to start it; the results stay on this machine.
rem usage: make-sandbox.cmd [RESULTS-FOLDER]   default: this kit's folder name with "-results"
setlocal EnableExtensions DisableDelayedExpansion
set "kit=%~dp0"
set "kit=%kit:~0,-1%"
if "%~1"=="" (set "results=%kit%-results") else (set "results=%~f1")
rem The paths go into XML as they are.
echo("%kit%%results%" | findstr /r "[&<>]" >nul && (
    echo make-sandbox: a path holds ^&, ^< or ^>, which the configuration cannot carry
    exit /b 2
)
if not exist "%results%\" mkdir "%results%"
set "wsb=%kit%-sandbox.wsb"
(
    echo ^<Configuration^>
    echo   ^<Networking^>Disable^</Networking^>
    echo   ^<MappedFolders^>
    echo     ^<MappedFolder^>
    echo       ^<HostFolder^>%kit%^</HostFolder^>
    echo       ^<SandboxFolder^>C:\vorsel-kit^</SandboxFolder^>
    echo       ^<ReadOnly^>true^</ReadOnly^>
    echo     ^</MappedFolder^>
    echo     ^<MappedFolder^>
    echo       ^<HostFolder^>%results%^</HostFolder^>
    echo       ^<SandboxFolder^>C:\vorsel-results^</SandboxFolder^>
    echo       ^<ReadOnly^>false^</ReadOnly^>
    echo     ^</MappedFolder^>
    echo   ^</MappedFolders^>
    echo   ^<LogonCommand^>
    echo     ^<Command^>cmd /c C:\vorsel-kit\run-suite.cmd /throwaway C:\vorsel-results^</Command^>
    echo   ^</LogonCommand^>
    echo ^</Configuration^>
) >"%wsb%"
echo wrote %wsb%: open it to run the suite in Windows Sandbox; results in %results%
