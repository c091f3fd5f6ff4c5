#!/usr/bin/env bash
# Checks the scheduler recipes in examples/ as far as this machine allows:
#  - the example configurations are sound (kelvane-explain --strict);
#  - the systemd units pass "systemd-analyze verify" when it is available,
#    and a syntax check otherwise; the service's asserts and command lines
#    run for real, in order, in a scratch folder: a sound configuration
#    succeeds with no action line on standard output (the journal), a bad
#    line, an emptied and a nearly emptied source of a +delete job fail
#    ExecStartPre with the target untouched, a failed action fails
#    ExecStartPost, no disk or a disk without the marker fails the asserts;
#  - every cron line has five valid time fields, no bare "%", and its
#    command runs for real from another folder: nothing while the backup
#    disk is not mounted or has no marker, nothing after an emptied or a
#    nearly emptied source, a quiet run that logs when all is well (its
#    --last-run step says nothing of a sound run), its lines in
#    ~/kelvane/cron.log;
#  - the schtasks command line creates an hourly task whose /TR runs
#    backup.cmd, which tests the backup drive, checks the configuration
#    with kelvane-explain and only then runs kelvane, then reads its log
#    with kelvane-explain --last-run;
#  - every recipe says what exit status 101 means, and the systemd unit
#    asserts the backup disk's mount and its marker (AssertPathIsMountPoint=,
#    AssertPathExists=).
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
for file in "$ex/home/me/work/note.txt" "$ex/d/work/note.txt" "$ex/backup/kelvane-disk.txt" "$ex/e/backup/disk.txt"; do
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

# The service's asserts, then its three commands, run as systemd would run
# them, in order, in a scratch WorkingDirectory with the example's folders
# moved into it. MOUNT stands for /backup in the mount point assert (/ is
# one, a missing folder none), DISK for it in the marker's path. Prints the
# step that failed, or "all"; ExecStart's standard output (what reaches the
# journal) is kept in DIR/journal.
run_service() {
  local dir=$1 mount=$2 disk=$3 command path
  path=$(unit_value "$units/kelvane-backup.service" AssertPathIsMountPoint)
  mountpoint -q "${path/#\/backup/$mount}" || { echo AssertPathIsMountPoint; return; }
  path=$(unit_value "$units/kelvane-backup.service" AssertPathExists)
  [ -e "${path/#\/backup/$disk}" ] || { echo AssertPathExists; return; }
  for key in ExecStartPre ExecStart ExecStartPost; do
    command=$(unit_value "$units/kelvane-backup.service" "$key")
    # systemd runs a command without a shell; these have no shell syntax
    # but the /bin/sh -c of ExecStart and ExecStartPost, which eval takes alike.
    (cd "$dir" && eval "$command") >"$dir/journal.$key" 2>&1 || { echo "$key"; return; }
  done
  cat "$dir/journal.ExecStart" >"$dir/journal"
  echo "all"
}
state=$scratch/state
mkdir -p "$state" "$scratch/home/me/work/docs" "$scratch/home/me/work/.git" "$scratch/backup"
echo report >"$scratch/home/me/work/docs/report.txt"
echo head >"$scratch/home/me/work/.git/HEAD"
sed -e "s|/home/me/work|$scratch/home/me/work|" -e "s|/backup/work|$scratch/backup/work|" \
  "$examples/systemd/backup.txt" >"$state/backup.txt"
[ "$(run_service "$state" "$scratch/absent-disk" "$scratch/backup")" = AssertPathIsMountPoint ] &&
  pass "the service fails without the backup disk mounted" || fail "the service ran without the backup disk mounted"
[ "$(run_service "$state" / "$scratch/backup")" = AssertPathExists ] &&
  pass "the service fails on a disk without the marker" || fail "the service ran on a disk without the marker"
[ ! -e "$state/backup.log" ] && [ ! -e "$scratch/backup/work" ] || fail "a failed assert let something run"
touch "$scratch/backup/kelvane-disk.txt"
[ "$(run_service "$state" / "$scratch/backup")" = all ] && pass "the service runs a sound configuration" ||
  fail "the service failed: $(cat "$state"/journal.* 2>/dev/null)"
snapshot=$(find "$scratch/backup/work" -mindepth 2 -maxdepth 2 -type d | head -n 1)
if [[ "$snapshot" =~ /[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9]{2}$ ]] && [ -f "$snapshot/docs/report.txt" ] &&
  [ ! -e "$snapshot/.git" ]; then
  pass "the run made a dated snapshot"
else
  fail "no dated snapshot in $scratch/backup/work: $(find "$scratch/backup" | tr '\n' ' ')"
fi
grep -q '^# stat: add 1, delete 0, update 0, replace 0, error 0, cost ' "$state/backup.log" &&
  pass "the log has the job's stat line" || fail "no stat line in backup.log"
grep -q "^add$(printf '\t')" "$state/backup.log" && [ ! -s "$state/journal" ] &&
  pass "no action line reaches the journal" || fail "the journal got: $(head -c 300 "$state/journal")"

printf 'only one field\n' >>"$state/backup.txt"
[ "$(run_service "$state" / "$scratch/backup")" = ExecStartPre ] && pass "a bad line stops the service before the run" ||
  fail "a bad line did not stop the service"

# A mirror job (+delete) whose source was emptied, or nearly (the two
# placeholder files of an encrypted home folder not unlocked): the check
# stops the run and the backup stays whole.
mirror_case() {  # name files_left runner
  local name=$1 left=$2 runner=$3 dir=$scratch/mirror-$1 i
  rm -rf "$dir"
  mkdir -p "$dir/state" "$dir/source" "$dir/disk/mirror"
  touch "$dir/disk/kelvane-disk.txt"
  for i in $(seq 1 30); do echo "$i" >"$dir/disk/mirror/file$i.txt"; done
  for i in $(seq 1 "$left"); do echo "$i" >"$dir/source/placeholder$i.txt"; done
  printf '%s | %s | **/* | +add | +delete\n' "$dir/source" "$dir/disk/mirror" >"$dir/state/backup.txt"
  "$runner" "$dir"
  if [ "$(find "$dir/disk/mirror" -type f | wc -l)" = 30 ]; then
    pass "$name: the backup stays whole"
  else
    fail "$name: the run deleted from the backup"
  fi
}
service_mirror() {
  [ "$(run_service "$1/state" / "$1/disk")" = ExecStartPre ] &&
    grep -qE 'error: .* (this run would delete|kelvane deletes none)' "$1/state/journal.ExecStartPre" ||
    fail "the service did not stop at ExecStartPre: $(cat "$1/state"/journal.* 2>/dev/null)"
}
mirror_case "service, emptied source" 0 service_mirror
mirror_case "service, nearly emptied source" 2 service_mirror

broken=$scratch/broken
mkdir -p "$broken" "$scratch/source/sub"
echo x >"$scratch/source/sub/a.txt"
echo "not a folder" >"$scratch/target-file"
printf '%s | %s | **/* | +add\n' "$scratch/source" "$scratch/target-file/t" >"$broken/backup.txt"
[ "$(run_service "$broken" / "$scratch/backup")" = ExecStartPost ] && pass "a failed action fails the service" ||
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
  cron_home=$scratch/cron-home
  cron_dir=$cron_home/kelvane
  disk=$scratch/cron-backup
  mkdir -p "$cron_dir" "$disk"
  sed -e "s|/home/me/work|$scratch/home/me/work|" -e "s|/backup/work|$disk/work|" \
    "$examples/systemd/backup.txt" >"$cron_dir/backup.txt"
  command=${command//\/usr\/bin\/kelvane-explain/$explain}
  command=${command//\/usr\/bin\/kelvane /$kelvane }
  grep -q 'mountpoint -q /backup' <<<"$command" || fail "the cron command does not test the backup disk's mount"
  grep -q '/backup/kelvane-disk.txt' <<<"$command" || fail "the cron command does not test the backup disk's marker"
  command=${command//\/backup\/kelvane-disk.txt/$disk/kelvane-disk.txt}
  # As cron runs it: sh, HOME set, started in another folder than the files'.
  cron_run() {  # mount point standing for /backup; prints what landed in cron.log
    rm -f "$cron_dir/cron.log"
    (cd / && HOME=$cron_home sh -c "${command//mountpoint -q \/backup/mountpoint -q $1}") >/dev/null 2>&1
    cat "$cron_dir/cron.log" 2>/dev/null
  }
  absent="kelvane: no backup this hour: the backup disk is not mounted on /backup (no $disk/kelvane-disk.txt)"
  # The backup disk not mounted, or mounted without its marker: one line,
  # and nothing runs.
  if out=$(cron_run "$scratch/absent-disk") && [ "$out" = "$absent" ] && [ ! -e "$cron_dir/backup.log" ] &&
    [ ! -e "$scratch/absent-disk" ]; then
    pass "the cron command runs nothing while the backup disk is not mounted"
  else
    fail "the cron command without the backup disk: $out"
  fi
  if out=$(cron_run /) && [ "$out" = "$absent" ] && [ ! -e "$cron_dir/backup.log" ]; then
    pass "the cron command runs nothing on a disk without the marker"
  else
    fail "the cron command on a disk without the marker: $out"
  fi
  touch "$disk/kelvane-disk.txt"
  # Mounted (/ stands for it) with its marker: the run is quiet and logs.
  if out=$(cron_run /) && [ -z "$out" ] && grep -q '^# stat: add 1,' "$cron_dir/backup.log"; then
    pass "the cron command runs quietly from any folder and logs"
  else
    fail "the cron command: $out"
  fi
  # Started again while a run holds the configuration, the command says so
  # in cron.log and leaves the log as it is; kelvane itself ends with its
  # status for a run it did not make (75), which stops the line there.
  if command -v flock >/dev/null; then
    before=$(cat "$cron_dir/backup.log")
    held="kelvane: $cron_dir/backup.txt is being run by another process: not run this time"
    status=0
    flock -o "$cron_dir/backup.txt" "$kelvane" "$cron_dir/backup.txt" >/dev/null 2>&1 || status=$?
    if out=$(flock -o "$cron_dir/backup.txt" bash -c "$(declare -f cron_run); command=\$1 cron_dir=\$2 cron_home=\$3 cron_run /" _ "$command" "$cron_dir" "$cron_home") &&
      [ "$status" = 75 ] && [ "$out" = "$held" ] && [ "$(cat "$cron_dir/backup.log")" = "$before" ]; then
      pass "the cron command leaves a running run alone"
    else
      fail "the cron command while a run holds the configuration (status $status): $out"
    fi
  fi
  cron_mirror() {
    local saved=$cron_dir/backup.txt.saved
    mv "$cron_dir/backup.txt" "$saved"
    cp "$1/state/backup.txt" "$cron_dir/backup.txt"
    touch "$disk/kelvane-disk.txt"
    out=$(cron_run /)
    grep -qE 'error: .* (this run would delete|kelvane deletes none)' <<<"$out" || fail "the cron command did not say why it stopped: $out"
    mv "$saved" "$cron_dir/backup.txt"
  }
  mirror_case "cron, emptied source" 0 cron_mirror
  mirror_case "cron, nearly emptied source" 2 cron_mirror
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
  "if not exist ${target_drive}\\kelvane-disk.txt ("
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
# systemd: the mount of the backup disk and its marker are asserted (a
# failed unit, not a skipped one); the configuration's target lies on it.
mount_for=$(unit_value "$service" RequiresMountsFor)
[ -n "$mount_for" ] && [ "$(unit_value "$service" AssertPathIsMountPoint)" = "$mount_for" ] &&
  [ "$(unit_value "$service" AssertPathExists)" = "$mount_for/kelvane-disk.txt" ] &&
  ! grep -q '^Condition' "$service" &&
  grep -qE "^[^#].*\| *$mount_for/" "$examples/systemd/backup.txt" &&
  pass "the service asserts the backup disk on $mount_for" ||
  fail "the service does not assert the backup disk (RequiresMountsFor='$mount_for')"

[ $failures = 0 ] && echo "scheduler recipes: all checks passed"
exit $((failures > 0))
