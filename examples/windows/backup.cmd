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
rem   3    the backup drive is not in E: (E:\kelvane-disk.txt is not there):
rem        nothing ran, so the backup does not land on whatever drive takes
rem        that letter, or on none
rem   75   (0x4B) another run of backup.txt was still working: this start
rem        made no backup and left the log to that run
rem   101  (0x65) a selection rule is not a valid pattern: that job and every
rem        job after it did not run
rem The backup drive is known by a marker file: once, with the backup
rem drive plugged in, create E:\kelvane-disk.txt (for instance with
rem "echo my backup drive> E:\kelvane-disk.txt"). It lies at the top of the
rem drive, outside every job's target, so no +delete job removes it. Change
rem E: below when backup.txt writes to another drive.
setlocal
if not exist E:\kelvane-disk.txt (
  echo kelvane: no backup this hour: E:\kelvane-disk.txt is not there, so E: is not the backup drive 1>&2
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
