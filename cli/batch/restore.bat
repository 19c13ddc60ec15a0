@echo off
rem Shipped as the restore file of the release zip, beside vpatch.exe: restores Data.qpk
rem of the game folder remembered in Config.ini from the backup dropped onto this file,
rem or, with none dropped, from a backup of it in the backup folder beside vpatch.exe.
rem No text of its own, as the backup file. Windows quotes a dropped path only when it
rem holds a space; one with & or ^ and none arrives cut, and then names no file (vpatch
rem refuses it, exit 9).
setlocal DisableDelayedExpansion
if "%~1"=="" goto chosen
"%~dp0vpatch.exe" restore "%~1"
goto done
:chosen
"%~dp0vpatch.exe" restore
:done
set "code=%ERRORLEVEL%"
pause
exit /b %code%
