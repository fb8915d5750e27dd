# shellcheck shell=bash
# Shared by the shell tests: a scratch directory removed at exit, failing with a message,
# corvan-standin started in the background and stopped at exit, bash completing the program, and
# the README's code blocks.
#
# Sourced after `set -euo pipefail`; the caller sets `standin` to the corvan-standin executable.
# shellcheck disable=SC2154

scratch=$(mktemp -d)
# The sleep start_standin waits with; a test that replaces `sleep` names another.
sleep_program="sleep"
standin_pids=()
cleanup() {
  local pid
  for pid in "${standin_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# start_standin LOG [ARGS...]: starts corvan-standin with ARGS, its output in LOG, and sets
# standin_url to where it listens.
start_standin() {
  local log=$1
  shift
  : >"$log"
  "$standin" "$@" >>"$log" 2>&1 &
  standin_pids+=($!)
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    standin_url=$(sed -n 's/^listening on //p' "$log")
    [ -z "$standin_url" ] || return 0
    kill -0 "${standin_pids[-1]}" 2>/dev/null || fail "corvan-standin stopped: $(cat "$log")"
    "$sleep_program" 0.05
  done
  fail "corvan-standin did not start: $(cat "$log")"
}

# bash_completes WHAT COMMAND...: bash, started through COMMAND (env and its variables), loads the
# program's script the way bash-completion does on demand and completes a flag with it.
bash_completes() {
  local what=$1 out
  shift
  # shellcheck disable=SC2016 # the script is for the bash started here to expand
  out=$("$@" bash -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion corvan-send || exit 1
    COMP_WORDS=(corvan-send --sever); COMP_CWORD=1; COMP_LINE="corvan-send --sever"
    COMP_POINT=${#COMP_LINE}
    $(complete -p corvan-send | sed -n "s/.* -F \([^ ]*\) .*/\1/p") corvan-send --sever corvan-send
    printf "%s\n" "${COMPREPLY[@]}"' 2>&1) || fail "$what: bash did not load the completion: $out"
  grep -q -- '--severity' <<<"$out" || fail "$what: bash completion offered: $out"
}

# readme_block FIRST_LINE [FILE]: the fenced block of the README (or of FILE) that begins with
# FIRST_LINE.
readme_block() {
  awk -v first="$1" '/^```/ { if (inside) exit; fence = 1; next }
    fence { fence = 0; if ($0 == first) inside = 1 }
    inside' "${2:-$(dirname "${BASH_SOURCE[0]}")/../../README.md}"
}
