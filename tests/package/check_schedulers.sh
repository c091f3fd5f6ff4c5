#!/usr/bin/env bash
# Checks the scheduler recipes in examples/ as far as this machine allows:
#  - the example configurations are sound (kelvane-explain --strict);
#  - the systemd units pass "systemd-analyze verify" when it is available,
#    and a syntax check otherwise; the service's command lines run for real
#    in a scratch folder: a sound configuration succeeds, a bad line fails
#    ExecStartPre, a failed action fails ExecStartPost;
#  - every cron line has five valid time fields, no bare "%", and its
#    command runs for real: nothing while the backup disk is not mounted,
#    a quiet run that logs when it is, and whose --last-run step says
#    nothing of a sound run;
#  - the schtasks command line creates an hourly task whose /TR runs
#    backup.cmd, which tests the backup drive, checks the configuration
#    with kelvane-explain and only then runs kelvane, then reads its log
#    with kelvane-explain --last-run;
#  - every recipe says what exit status 101 means, and the systemd unit
#    needs the backup disk mounted (RequiresMountsFor=,
#    ConditionPathIsMountPoint=).
#   tests/package/check_schedulers.sh EXAMPLES_DIR KELVANE KELVANE_EXPLAIN
set -euo pipefail
examples=$(readlink -f "$1")
kelvane=$(readlink -f "$2")
explain=$(readlink -f "$3")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# --- example configurations ---------------------------------------------
# kelvane-explain also looks at the folders, so each example's folders are
# made in a scratch folder first: a source with a file, and the top of the
# target's disk with something on it, as a mounted disk has.
ex=$scratch/examples
mkdir -p "$ex/home/me/work" "$ex/backup" "$ex/d/work" "$ex/e/backup"
for file in "$ex/home/me/work/note.txt" "$ex/d/work/note.txt" "$ex/backup/disk.txt" "$ex/e/backup/disk.txt"; do
  echo x >"$file"
done
for config in "$examples/systemd/backup.txt" "$examples/windows/backup.txt"; do
  mapped=$ex/$(basename "$(dirname "$config")")-backup.txt
  sed -e "s|/home/me/work|$ex/home/me/work|" -e "s|/backup/work|$ex/backup/work|" \
    -e 's|^D:\\work|'"$ex"'/d/work|' -e 's|E:\\backup\\work\\%Y-%m-%d\\%H|'"$ex"'/e/backup/work/%Y-%m-%d/%H|' \
    "$config" >"$mapped"
  # With kelvane's own switches too: they are no argument kelvane would refuse.
  if out=$("$explain" --strict --quiet "$mapped" -dry-run -pause); then
    pass "$(basename "$(dirname "$config")")/backup.txt is sound"
  else
    fail "$config: $out"
  fi
done

# --- systemd ------------------------------------------------------------
service=$examples/systemd/kelvane-backup.service
timer=$examples/systemd/kelvane-backup.timer

# The value of KEY in a unit file (the last one, as systemd reads it).
unit_value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

units=$scratch/units
mkdir -p "$units"
sed -e "s|/usr/bin/kelvane-explain|$explain|g" -e "s|/usr/bin/kelvane |$kelvane |g" "$service" >"$units/kelvane-backup.service"
cp "$timer" "$units/"
if command -v systemd-analyze >/dev/null; then
  if out=$(systemd-analyze verify --man=no "$units/kelvane-backup.service" "$units/kelvane-backup.timer" 2>&1) &&
    [ -z "$out" ]; then
    pass "systemd-analyze verify"
  else
    fail "systemd-analyze verify: $out"
  fi
  next=$(systemd-analyze calendar "$(unit_value "$timer" OnCalendar)" 2>&1 | sed -n 's/^Normalized form: //p')
  [ "$next" = "*-*-* *:00:00" ] && pass "the timer fires every hour" || fail "OnCalendar normalises to '$next'"
else
  echo "systemd-analyze is not installed; checking the unit files' syntax only"
fi
# Syntax, with or without systemd: sections, KEY=VALUE lines, the keys the
# recipe relies on.
for unit in "$service" "$timer"; do
  bad=$(grep -vnE '^(#.*|\[(Unit|Service|Timer|Install)\]|[A-Za-z]+=.*|)$' "$unit" || true)
  [ -z "$bad" ] && pass "$(basename "$unit") syntax" || fail "$(basename "$unit"): $bad"
done
[ "$(unit_value "$service" Type)" = oneshot ] || fail "the service is not Type=oneshot"
[ "$(unit_value "$timer" Persistent)" = true ] || fail "the timer is not Persistent"
[ "$(unit_value "$timer" WantedBy)" = timers.target ] || fail "the timer is not wanted by timers.target"
grep -q '^Unit=' "$timer" && fail "the timer names another unit" || true

# The service's three commands, run as systemd would run them, in order,
# in a scratch WorkingDirectory with the example's folders moved into it.
run_service() {
  local dir=$1 line command
  for key in ExecStartPre ExecStart ExecStartPost; do
    command=$(unit_value "$units/kelvane-backup.service" "$key")
    # systemd runs a command without a shell; these have no shell syntax
    # except the /bin/sh -c of ExecStartPost, which sh -c handles alike.
    (cd "$dir" && eval "$command") >/dev/null 2>&1 || { echo "$key"; return; }
  done
  echo "all"
}
state=$scratch/state
mkdir -p "$state" "$scratch/home/me/work/docs" "$scratch/home/me/work/.git"
echo report >"$scratch/home/me/work/docs/report.txt"
echo head >"$scratch/home/me/work/.git/HEAD"
sed -e "s|/home/me/work|$scratch/home/me/work|" -e "s|/backup/work|$scratch/backup/work|" \
  "$examples/systemd/backup.txt" >"$state/backup.txt"
[ "$(run_service "$state")" = all ] && pass "the service runs a sound configuration" || fail "the service failed"
snapshot=$(find "$scratch/backup/work" -mindepth 2 -maxdepth 2 -type d | head -n 1)
if [[ "$snapshot" =~ /[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9]{2}$ ]] && [ -f "$snapshot/docs/report.txt" ] &&
  [ ! -e "$snapshot/.git" ]; then
  pass "the run made a dated snapshot"
else
  fail "no dated snapshot in $scratch/backup/work: $(find "$scratch/backup" | tr '\n' ' ')"
fi
grep -q '^# stat: add 1, delete 0, update 0, replace 0, error 0, cost ' "$state/backup.log" &&
  pass "the log has the job's stat line" || fail "no stat line in backup.log"

printf 'only one field\n' >>"$state/backup.txt"
[ "$(run_service "$state")" = ExecStartPre ] && pass "a bad line stops the service before the run" ||
  fail "a bad line did not stop the service"

broken=$scratch/broken
mkdir -p "$broken" "$scratch/source/sub"
echo x >"$scratch/source/sub/a.txt"
echo "not a folder" >"$scratch/target-file"
printf '%s | %s | **/* | +add\n' "$scratch/source" "$scratch/target-file/t" >"$broken/backup.txt"
[ "$(run_service "$broken")" = ExecStartPost ] && pass "a failed action fails the service" ||
  fail "a failed action did not fail the service"

# --- cron ---------------------------------------------------------------
cron=$examples/cron/kelvane.cron
field_ok() {  # value min max
  local item lo hi step items
  IFS=, read -ra items <<<"$1"
  for item in "${items[@]}"; do
    step=${item#*/}
    [ "$step" != "$item" ] && { [[ "$step" =~ ^[0-9]+$ ]] || return 1; item=${item%%/*}; }
    [ "$item" = "*" ] && continue
    [[ "$item" =~ ^([0-9]+)(-([0-9]+))?$ ]] || return 1
    lo=${BASH_REMATCH[1]}
    hi=${BASH_REMATCH[3]:-$lo}
    ((10#$lo >= $2 && 10#$hi <= $3 && 10#$lo <= 10#$hi)) || return 1
  done
}
lines=0
while IFS= read -r line; do
  [[ -z "$line" || "$line" =~ ^[[:space:]]*# ]] && continue
  lines=$((lines + 1))
  read -r minute hour dom month dow command <<<"$line"
  if field_ok "$minute" 0 59 && field_ok "$hour" 0 23 && field_ok "$dom" 1 31 && field_ok "$month" 1 12 &&
    field_ok "$dow" 0 7 && [ -n "$command" ]; then
    pass "cron line: $minute $hour $dom $month $dow"
  else
    fail "cron line has bad time fields: $line"
  fi
  # cron turns a bare "%" into a line end.
  grep -qE '(^|[^\\])%' <<<"$command" && fail "cron command holds a bare %: $command"
  cron_dir=$scratch/cron
  mkdir -p "$cron_dir" "$scratch/cron-backup"
  echo x >"$scratch/cron-backup/disk.txt"
  sed -e "s|/home/me/work|$scratch/home/me/work|" -e "s|/backup/work|$scratch/cron-backup/work|" \
    "$examples/systemd/backup.txt" >"$cron_dir/backup.txt"
  command=${command//\/var\/lib\/kelvane/$cron_dir}
  command=${command//\/usr\/bin\/kelvane-explain/$explain}
  command=${command//\/usr\/bin\/kelvane /$kelvane }
  grep -q 'mountpoint -q /backup' <<<"$command" || fail "the cron command does not test the backup disk's mount"
  # The backup disk not mounted: one line, and nothing runs.
  unmounted=${command//\/backup/$scratch/absent-disk}
  if out=$(sh -c "$unmounted" 2>&1) && [ "$out" = "kelvane: $scratch/absent-disk is not mounted: no backup this hour" ] &&
    [ ! -e "$cron_dir/backup.log" ] && [ ! -e "$scratch/absent-disk" ]; then
    pass "the cron command runs nothing while the backup disk is not mounted"
  else
    fail "the cron command without the backup disk: $out"
  fi
  # Mounted (/ stands for it): the run is quiet and logs.
  mounted=${command//mountpoint -q \/backup/mountpoint -q \/}
  if out=$(sh -c "$mounted" 2>&1) && [ -z "$out" ] && grep -q '^# stat: add 1,' "$cron_dir/backup.log"; then
    pass "the cron command runs quietly and logs"
  else
    fail "the cron command: $out"
  fi
  # Started again while a run holds the configuration, the command says so
  # on standard error, for cron to mail, leaves the log as it is, and ends
  # with kelvane's status for a run it did not make (75).
  if command -v flock >/dev/null; then
    before=$(cat "$cron_dir/backup.log")
    held="kelvane: backup.txt is being run by another process: not run this time"
    status=0
    out=$(flock -o "$cron_dir/backup.txt" sh -c "$mounted" 2>&1) || status=$?
    if [ "$status" = 75 ] && [ "$out" = "$held" ] && [ "$(cat "$cron_dir/backup.log")" = "$before" ]; then
      pass "the cron command leaves a running run alone"
    else
      fail "the cron command while a run holds the configuration (status $status): $out"
    fi
  fi
done <"$cron"
[ $lines -ge 1 ] || fail "no cron line in $cron"

# --- Windows task scheduler ---------------------------------------------
schtasks=$(grep -E '^schtasks /Create ' "$examples/windows/schtasks.txt" || true)
if [ -z "$schtasks" ]; then
  fail "no schtasks /Create line"
else
  tr_value=$(sed -n 's/.* \/TR "\([^"]*\)".*/\1/p' <<<"$schtasks")
  [[ "$schtasks" =~ /SC\ HOURLY ]] || fail "the task is not hourly"
  [[ "$schtasks" =~ /TN\ \"[^\"]+\" ]] || fail "the task has no quoted name"
  if [ "$tr_value" = 'C:\kelvane\backup.cmd' ]; then
    pass "/TR runs C:\kelvane\backup.cmd"
  else
    fail "/TR is '$tr_value'"
  fi
  [ ${#tr_value} -le 261 ] || fail "/TR is longer than schtasks allows (261)"
fi
# backup.cmd, line by line as cmd reads it (CR LF line ends): the drive of
# backup.txt's target is tested before anything runs, kelvane-explain checks
# the configuration on every run before kelvane runs it, both on absolute
# paths, and a failure of either ends the script with its status.
script=$examples/windows/backup.cmd
if [ "$(grep -c $'\r$' "$script")" = "$(wc -l <"$script")" ]; then pass "backup.cmd has CR LF line ends"; else fail "backup.cmd has LF line ends"; fi
mapfile -t commands < <(tr -d '\r' <"$script" | grep -vE '^(@echo off|rem( .*)?|setlocal|\)|  .*)$')
target_drive=$(sed -n 's/^[^#|]*| *\([A-Za-z]:\)\\.*/\1/p' "$examples/windows/backup.txt" | head -n 1)
expected_commands=(
  "if not exist ${target_drive}\\nul ("
  'C:\kelvane\kelvane-explain.exe --quiet C:\kelvane\backup.txt'
  'if errorlevel 1 exit /b 2'
  'C:\kelvane\kelvane.exe C:\kelvane\backup.txt >nul'
  'if errorlevel 1 exit /b %errorlevel%'
  'C:\kelvane\kelvane-explain.exe --last-run C:\kelvane\backup.txt >nul'
  'if errorlevel 1 exit /b 1'
  'exit /b 0'
)
if [ "$(printf '%s\n' "${commands[@]}")" = "$(printf '%s\n' "${expected_commands[@]}")" ]; then
  pass "backup.cmd tests drive $target_drive, then checks, then runs"
else
  fail "backup.cmd runs: $(printf '%s | ' "${commands[@]}")"
fi

# --- what every recipe says ---------------------------------------------
for recipe in "$service" "$cron" "$examples/windows/schtasks.txt" "$script"; do
  grep -q '101' "$recipe" && pass "$(basename "$recipe") names exit status 101" ||
    fail "$(basename "$recipe") does not say what exit status 101 means"
  grep -q '75' "$recipe" && pass "$(basename "$recipe") names exit status 75" ||
    fail "$(basename "$recipe") does not say what exit status 75 means"
done
# systemd: the mount of the backup disk is required, and the run skipped
# without it; the configuration's target lies on it.
mount_for=$(unit_value "$service" RequiresMountsFor)
[ -n "$mount_for" ] && [ "$(unit_value "$service" ConditionPathIsMountPoint)" = "$mount_for" ] &&
  grep -qE "^[^#].*\| *$mount_for/" "$examples/systemd/backup.txt" &&
  pass "the service needs the backup disk on $mount_for" ||
  fail "the service does not guard the backup disk (RequiresMountsFor='$mount_for')"

[ $failures = 0 ] && echo "scheduler recipes: all checks passed"
exit $((failures > 0))
