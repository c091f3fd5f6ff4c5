# What wine_calls.sh and wine_floor.sh share, sourced by both after they
# have defined die() and made WORK.

# parse_builds LABEL=WINDOWS_EXE...: the Windows builds to time, into LABELS
# and EXES (full paths).
declare -a LABELS EXES
parse_builds() {
    local build
    for build in "$@"; do
        [[ $build == *=* ]] || die "expected LABEL=WINDOWS_EXE, got $build"
        LABELS+=("${build%%=*}")
        EXES+=("$(readlink -f -- "${build#*=}")")
        [[ -f ${EXES[-1]} ]] || die "no such file: ${build#*=}"
    done
}

# Wine as an ordinary user, with a prefix of its own in WORK (as
# tests/wine/run_e2e.sh runs it): as_user COMMAND... runs a command so, and
# own PATH... gives that user what the command needs to write.
vars=(HOME="$WORK" WINEPREFIX="$WORK/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8 TZ=UTC
      WINEDLLOVERRIDES="winedbg.exe=d" PATH="/usr/bin:/bin")
if [[ $(id -u) == 0 ]]; then
    user=kelvane-wine
    id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    as_user() { runuser -u "$user" -- env -i "${vars[@]}" "$@"; }
    own() { chown -R "$user" "$@"; }
else
    as_user() { env -i "${vars[@]}" "$@"; }
    own() { :; }
fi

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
