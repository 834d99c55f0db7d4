# Sourced by the scripts that change this machine's Debian system: they run as root, or as a user
# with sudo.
#
#   as_root <command...>     the command as root: as it stands for root, through sudo for a user
#   root_kept                for a user, asks sudo for the password now and keeps it fresh until
#                            the calling script ends (a long run whose later steps need root)
#   debian_install <log> <package...>
#                            installs the packages with apt from Debian's mirror, without their
#                            recommends; the terminal gets apt's plan and a line each tenth of the
#                            download and of the install, and <log> everything apt and dpkg print,
#                            shown when something fails

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

root_kept() {
  [ "$(id -u)" -eq 0 ] && return 0
  sudo -v || return 1
  # sudo forgets the password some minutes after its last use. Until the script that called this
  # ends, sudo is told every minute that it is still in use.
  local script=$$
  (
    while ! timeout 60 tail --pid="$script" -f /dev/null; do
      sudo -n -v || break
    done
  ) </dev/null >/dev/null 2>&1 &
}

# Reads apt's output with its status lines (APT::Status-Fd=1) in it, and its exit status last
# ("apt-status:N"), which it returns: the status lines and apt's plan become the terminal's lines,
# and all of it goes to the log; with "shown", every line goes to the terminal too.
debian_progress() {  # debian_progress <log> [shown]
  local log=$1 shown=${2:-} line status kind percent tenth fetch_shown=0 install_shown=0 waiting=0
  local rc=1
  while IFS= read -r line; do
    case $line in
      apt-status:*) rc=${line#apt-status:} ;;
      *dlstatus:* | *pmstatus:*)
        status=${line#"${line%%[dp][lm]status:*}"}
        line=${line%"$status"}
        [ -n "$line" ] && printf '%s\n' "$line" >>"$log"
        kind=${status%%:*}
        status=${status#*:}    # item:percent:text
        percent=${status#*:}
        status=${percent#*:}   # the text
        percent=${percent%%:*}
        percent=${percent%%.*}
        [[ $percent =~ ^[0-9]+$ ]] || continue
        tenth=$((percent / 10 * 10))
        if [ "$kind" = dlstatus ] && [ "$tenth" -gt "$fetch_shown" ]; then
          fetch_shown=$tenth
          echo "setup: fetched $tenth % ($status)"
        elif [ "$kind" = pmstatus ] && [ "$tenth" -gt "$install_shown" ] && [ "${status#Running dpkg}" = "$status" ]; then
          install_shown=$tenth
          echo "setup: installed $tenth % ($status)"
        fi
        ;;
      *)
        printf '%s\n' "$line" >>"$log"
        [ -n "$shown" ] && printf 'setup: %s\n' "$line"
        case $line in
          [0-9]*' upgraded, '* | 'Need to get '* | 'Fetched '*) [ -n "$shown" ] || echo "setup: $line" ;;
          'Waiting for cache lock'*)
            [ "$waiting" = 1 ] || echo "setup: another install holds the dpkg lock; waiting for it (up to 10 minutes)"
            waiting=1
            ;;
        esac
        ;;
    esac
  done
  return "$rc"
}

debian_install() {
  local log=$1; shift
  mkdir -p "$(dirname "$log")"
  : >"$log"
  # sudo starts its command with an environment of its own: debconf is told on the command line
  # that nobody answers its questions. apt's exit status comes last, as a line of its own.
  echo "setup: updating the package lists from Debian's mirror"
  local failed=0
  {
    if as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q -o DPkg::Lock::Timeout=600 2>&1
    then echo "apt-status:0"; else echo "apt-status:$?"; fi
  } | debian_progress "$log" shown || failed=1
  if [ "$failed" = 0 ]; then
    {
      if as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=600 -o APT::Status-Fd=1 "$@" 2>&1
      then echo "apt-status:0"; else echo "apt-status:$?"; fi
    } | debian_progress "$log" || failed=1
  fi
  if [ "$failed" = 1 ]; then
    echo "setup: apt-get failed; the end of what it printed (all of it in $log):" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
  echo "setup: the Debian packages are installed (what apt and dpkg printed is in $log)"
}
