# shellcheck shell=sh
# What the scripts share; each sources it with `. scripts/lib.sh` from the project's root.
# POSIX sh. Functions are prefixed lib_; they name the calling script ($lib_name) in messages.
lib_name=$(basename "$0")

# Installs those of the Debian packages named that are missing; safe to run again.
lib_install() {
  lib_missing=""
  for lib_package in "$@"; do
    dpkg-query -W -f='${Status}' "$lib_package" 2>/dev/null | grep -q "install ok installed" ||
      lib_missing="$lib_missing $lib_package"
  done
  [ -n "$lib_missing" ] || return 0
  lib_sudo=""
  [ "$(id -u)" -ne 0 ] && lib_sudo="sudo"
  $lib_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086 # one word a package
  $lib_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $lib_missing
}

# Waits up to $2 tenths of a second for the command $1 to succeed, or ends the script. The
# command is given in single quotes, to be expanded each time it is tried.
lib_wait_for() {
  lib_tries=0
  until eval "$1"; do
    lib_tries=$((lib_tries + 1))
    if [ "$lib_tries" -gt "$2" ]; then
      echo "$lib_name: gave up waiting for: $1" >&2
      exit 1
    fi
    sleep 0.1
  done
}

# Ends the process $1 (nothing when empty) and reaps it.
lib_stop() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

# Starts an X server of the script's own and exports its DISPLAY; its process id goes into
# lib_xvfb, its log and display number into the folder $1.
lib_start_xvfb() {
  rm -f "$1/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1/xvfb-display" 2>"$1/xvfb.log" &
  # shellcheck disable=SC2034 # the caller stops it
  lib_xvfb=$!
  lib_wait_for "[ -s \"$1/xvfb-display\" ]" 100
  DISPLAY=":$(cat "$1/xvfb-display")"
  export DISPLAY
}

# Wine's environment for a prefix of the project's own at $1 (never ~/.wine), made if missing.
lib_wine_env() {
  WINEPREFIX="$1"
  WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
  mkdir -p "$WINEPREFIX"
}

# "TESTS FAILED" of the JUnit report ctest wrote to $1 (ctest --output-junit); "1 1" when there is
# none, so a run that wrote no report counts as a failure.
lib_junit_counts() {
  python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as tree
try:
    suites = tree.parse(sys.argv[1]).getroot().iter("testsuite")
    tests = failures = 0
    for suite in suites:
        tests += int(suite.get("tests", 0))
        failures += int(suite.get("failures", 0)) + int(suite.get("errors", 0))
    print(tests, failures) if tests else print(1, 1)
except (OSError, tree.ParseError):
    print(1, 1)
PY
}

# The cases run by the googletest programs whose XML reports are in the folder $1.
lib_gtest_cases() {
  python3 - "$1" <<'PY'
import glob, os, sys, xml.etree.ElementTree as tree
total = 0
for report in glob.glob(os.path.join(sys.argv[1], "*.xml")):
    try:
        total += int(tree.parse(report).getroot().get("tests", 0))
    except (OSError, tree.ParseError, ValueError):
        pass
print(total)
PY
}
