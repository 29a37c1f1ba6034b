@echo off
rem Uninstalls the sample product silently and returns only when it is done, with the
rem uninstaller's exit code. Run it as an administrator, naming the install folder:
rem   uninstall-silently.cmd "C:\Program Files (x86)\Ostrand sample"
rem An NSIS uninstaller copies itself elsewhere and returns at once, unless _?= names its
rem folder: then it runs in place, and waiting for it waits for the uninstall. _?= must be
rem the last argument and is not quoted, even when the path has blanks. Unquoted, a folder's
rem & or ^ would be read by cmd as its own, so the line takes the folder from a for variable,
rem which cmd expands after it has read the line's special characters (for /?, cmd /?).
rem Delayed expansion, where it is on by default (cmd /v:on, or its registry setting), would
rem drop a ! from the folder's name: it is off here.
setlocal DisableDelayedExpansion
set "PRODUCT=%~1"
if "%PRODUCT%"=="" (echo usage: %~nx0 install-folder & exit /b 87)
for %%P in ("%PRODUCT%") do start "" /wait "%%~P\uninstall.exe" /S _?=%%~P
set RESULT=%ERRORLEVEL%
if not "%RESULT%"=="0" exit /b %RESULT%
rem Run in place, the uninstaller cannot delete itself, nor so its folder.
del "%PRODUCT%\uninstall.exe"
rmdir "%PRODUCT%"
exit /b 0
