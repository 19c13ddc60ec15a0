@echo off
rem Shipped as the backup file of the release zip, beside vpatch.exe: backs up Data.qpk of
rem the game folder remembered in Config.ini into the backup folder beside vpatch.exe.
rem No text of its own: cmd reads a batch file in the console's code page, so every text
rem the player reads comes from vpatch.exe. Every path quoted; no delayed expansion, so a
rem ! in a folder's name stays a !.
setlocal DisableDelayedExpansion
"%~dp0vpatch.exe" backup
set "code=%ERRORLEVEL%"
pause
exit /b %code%
