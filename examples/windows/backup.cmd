@echo off
rem kelvane's hourly run for the Task Scheduler (see schtasks.txt): checks
rem that the backup drive is there and that the configuration is sound, then
rem runs the jobs of C:\kelvane\backup.txt. The task's "Last Run Result" is
rem this script's exit status:
rem   0    every job ran without an error
rem   1    a job reported an error, or the run did not end: see backup.log,
rem        or "kelvane-explain --last-run C:\kelvane\backup.txt"
rem   2    kelvane-explain found an error in backup.txt, or kelvane refused
rem        an argument: nothing ran
rem   3    the backup drive E: is not there: nothing ran, so the backup does
rem        not land in a folder of whatever drive takes its place
rem   75   (0x4B) another run of backup.txt was still working: this start
rem        made no backup and left the log to that run
rem   101  (0x65) a selection rule is not a valid pattern: that job and every
rem        job after it did not run
rem Change E: below when backup.txt writes to another drive. ("E:\nul" is
rem there exactly when the drive is: the oldest test of a drive in cmd.)
setlocal
if not exist E:\nul (
  echo kelvane: the backup drive E: is not there: no backup this hour 1>&2
  exit /b 3
)
C:\kelvane\kelvane-explain.exe --quiet C:\kelvane\backup.txt
if errorlevel 1 exit /b 2
C:\kelvane\kelvane.exe C:\kelvane\backup.txt >nul
if errorlevel 1 exit /b %errorlevel%
rem The monitoring step: kelvane-explain reads backup.log and tells whether
rem the run ended whole without an error (status 0), counted errors (1) or
rem did not end (2).
C:\kelvane\kelvane-explain.exe --last-run C:\kelvane\backup.txt >nul
if errorlevel 1 exit /b 1
exit /b 0
