@echo off
rem Writes a Windows Sandbox configuration beside this kit that maps the kit read-only and a
rem results folder read-write, and runs the whole suite at logon on the sandbox's throwaway
rem machine. Open the .wsb file to start it; the results stay on this machine.
rem usage: make-sandbox.cmd [RESULTS-FOLDER]   default: this kit's folder name with "-results"
setlocal EnableExtensions DisableDelayedExpansion
set "kit=%~dp0"
set "kit=%kit:~0,-1%"
set "results=%~f1"
if "%~1"=="" set "results=%kit%-results"
set "wsb=%kit%-sandbox.wsb"
rem The paths go into XML as they are, and the results folder must exist before the sandbox starts.
set "paths=%kit%%results%"
if not "%paths:&=%"=="%paths%" goto unfit
if not "%paths:<=%"=="%paths%" goto unfit
if not "%paths:>=%"=="%paths%" goto unfit
if not exist "%results%\" mkdir "%results%"
rem No parenthesised block: a path such as C:\Program Files (x86) would end it.
>"%wsb%" echo ^<Configuration^>
>>"%wsb%" echo   ^<Networking^>Disable^</Networking^>
>>"%wsb%" echo   ^<MappedFolders^>
>>"%wsb%" echo     ^<MappedFolder^>
>>"%wsb%" echo       ^<HostFolder^>%kit%^</HostFolder^>
>>"%wsb%" echo       ^<SandboxFolder^>C:\vorsel-kit^</SandboxFolder^>
>>"%wsb%" echo       ^<ReadOnly^>true^</ReadOnly^>
>>"%wsb%" echo     ^</MappedFolder^>
>>"%wsb%" echo     ^<MappedFolder^>
>>"%wsb%" echo       ^<HostFolder^>%results%^</HostFolder^>
>>"%wsb%" echo       ^<SandboxFolder^>C:\vorsel-results^</SandboxFolder^>
>>"%wsb%" echo       ^<ReadOnly^>false^</ReadOnly^>
>>"%wsb%" echo     ^</MappedFolder^>
>>"%wsb%" echo   ^</MappedFolders^>
>>"%wsb%" echo   ^<LogonCommand^>
>>"%wsb%" echo     ^<Command^>cmd /c C:\vorsel-kit\run-suite.cmd /throwaway C:\vorsel-results^</Command^>
>>"%wsb%" echo   ^</LogonCommand^>
>>"%wsb%" echo ^</Configuration^>
echo wrote "%wsb%": open it to run the suite in Windows Sandbox; the results go to "%results%"
exit /b 0

:unfit
echo make-sandbox: a path holds ^&, ^< or ^>, which the configuration cannot carry
exit /b 2
