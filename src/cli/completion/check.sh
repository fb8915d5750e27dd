#!/bin/sh
# Checks the completion scripts in the directory $1 with their shells' own checkers: shellcheck
# for bash, zsh -n and fish -n. A missing checker is a failure: scripts/setup installs them all.
# No checker of PowerShell scripts is packaged for Debian.
set -eu
dir=$1
status=0
check() {
  if ! "$@"; then
    echo "failed: $*" >&2
    status=1
  fi
}
# Findings left as they are, since the script's bytes are what users already have:
#   SC1007  `quote=` in a `local` line is meant to set an empty value;
#   SC1003  '\' is the backslash the loop compares a character with, not an escaped quote;
#   SC2088  "~/"* matches a tilde the user typed; the script expands it itself.
check shellcheck --shell=bash --exclude=SC1007,SC1003,SC2088 "$dir/corvan.bash"
check bash -n "$dir/corvan.bash"
check zsh -n "$dir/corvan.zsh"
check fish --no-execute "$dir/corvan.fish"
exit $status
