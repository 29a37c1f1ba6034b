@echo off
rem Uninstalls the sample product silently and returns only when it is done, with the
rem uninstaller's exit code. Run it as an administrator, naming the install folder:
rem   uninstall-silently.cmd "C:\Program Files (x86)\Ostrand sample"
rem An NSIS uninstaller copies itself elsewhere and returns at once, unless _?= names its
rem folder: then it runs in place, and waiting for it waits for the uninstall. _?= must be
rem the last argument and is not quoted, even when the path has blanks.
setlocal
set "PRODUCT=%~1"
if "%PRODUCT%"=="" (echo usage: %~nx0 install-folder & exit /b 87)
start "" /wait "%PRODUCT%\uninstall.exe" /S _?=%PRODUCT%
set RESULT=%ERRORLEVEL%
if not "%RESULT%"=="0" exit /b %RESULT%
rem Run in place, the uninstaller cannot delete itself, nor so its folder.
del "%PRODUCT%\uninstall.exe"
rmdir "%PRODUCT%"
exit /b 0
