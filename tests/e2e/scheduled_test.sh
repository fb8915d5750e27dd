#!/usr/bin/env bash
# The README's crontab lines and systemd units, as written: the units pass `systemd-analyze
# verify`, and each crontab line and each unit's commands run with exactly the environment cron or
# systemd gives them (`env -i` and those variables), the installed program in /usr/local/bin. In a
# private mount namespace, /usr/local/bin, /root and /etc/default are scratch directories, the
# backup jobs are stubs, and `sleep` waits until the stand-in, stopped before the first try, is
# started again: the retry loops deliver their alert once, and a repeat of a loop is answered as a
# duplicate.
#
# usage: scheduled_test.sh BUILD_DIR (as root)
set -euo pipefail

if [ "${CORVAN_IN_NAMESPACE:-}" != 1 ]; then
  exec env CORVAN_IN_NAMESPACE=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
standin=$build/corvan-standin
# shellcheck source=tests/e2e/lib.sh disable=SC2034
source "$(dirname "$0")/lib.sh"

# The scratch system: the program and the job stubs (each exits with the status in its file),
# root's home, and /etc/default.
for dir in /usr/local/bin /root /etc/default; do mount -t tmpfs scratch "$dir"; done
install -m 755 "$build/corvan-send" /usr/local/bin/corvan-send
for job in nightly-backup check-backup; do
  echo 0 >"$scratch/$job.status"
  # shellcheck disable=SC2016 # for the job's shell to expand
  printf '#!/bin/sh\nexit "$(cat %s)"\n' "$scratch/$job.status" >"/usr/local/bin/$job"
  chmod 755 "/usr/local/bin/$job"
done
# sleep: records its argument, then waits until the test says the server is up again.
cp /usr/bin/sleep "$scratch/real-sleep"
sleep_program=$scratch/real-sleep
printf '#!/bin/sh\necho "$*" >>%s\nwhile [ ! -e %s ]; do %s 0.02; done\n' \
  "$scratch/slept" "$scratch/server-up" "$sleep_program" >"$scratch/sleep"
chmod 755 "$scratch/sleep"
mount --bind "$scratch/sleep" /usr/bin/sleep

# The stand-in, and its address in root's settings file and in the units' variables' file.
start_standin "$scratch/standin.log" --show-requests
port=${standin_url##*:}
mkdir -p /root/.config/corvan
printf 'CORVAN_SERVER=%s\nCORVAN_TOKEN=%s\n' "$standin_url" t | tee /root/.config/corvan/client.env \
  >/etc/default/corvan-send

# stop_standin, then restart_standin: the server goes away, and comes back on the same port.
stop_standin() {
  { kill "${standin_pids[-1]}" && wait "${standin_pids[-1]}"; } || true
  rm -f "$scratch/server-up" "$scratch/slept"
}
restart_standin() {
  start_standin "$scratch/standin.log" --port "$port" --show-requests
  touch "$scratch/server-up"
}
# Starts the command ("$@") in the background with the server down, waits for its first sleep,
# brings the server back, and leaves the command's output in `out` and `err` and its status in
# `status`.
run_across_restart() {
  stop_standin
  "$@" >"$scratch/out" 2>"$scratch/err" &
  local pid=$! tries
  for ((tries = 0; tries < 500; tries++)); do
    [ -s "$scratch/slept" ] && break
    kill -0 "$pid" 2>/dev/null || break
    "$sleep_program" 0.02
  done
  restart_standin
  status=0
  wait "$pid" || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}
refused="sending event: Post \"$standin_url/api/v1/events\": dial tcp 127.0.0.1:$port: connect: connection refused"

# 1. The units, as the README gives them, pass systemd-analyze verify.
units=$scratch/units
mkdir "$units"
for unit in nightly-backup.service nightly-backup-failed.service nightly-backup.timer; do
  readme_block "# /etc/systemd/system/$unit" >"$units/$unit"
  [ -s "$units/$unit" ] || fail "the README shows no $unit"
done
verify=$(systemd-analyze verify --man=no "$units"/* 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"

# unit_command UNIT KEY [no-env]: the prefix of UNIT's KEY= command (systemd's "-", "@" and the
# like), then the environment and command line systemd gives it (a service without User=: PATH,
# INVOCATION_ID, SYSTEMD_EXEC_PID, then Environment= and EnvironmentFile=), as `env -i`
# arguments; no-env leaves out the unit's own variables.
invocation=0123456789abcdef0123456789abcdef
unit_command() {
  python3 - "$units/$1" "$2" "${3:-}" "$invocation" <<'PY'
import shlex, sys
unit, key, bare, invocation = sys.argv[1:]
env = ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
       "INVOCATION_ID=" + invocation, "SYSTEMD_EXEC_PID=1"]
command = None
for line in open(unit):
    name, _, value = line.strip().partition("=")
    if name == "Environment" and not bare:
        env += shlex.split(value)
    elif name == "EnvironmentFile" and not bare:
        env += [l.strip() for l in open(value.lstrip("-")) if l.strip() and not l.startswith("#")]
    elif name == key:
        command = [w.replace("$$", "$").replace("%%", "%") for w in shlex.split(value)]
program = command[0].lstrip("-@:+!")
prefix = command[0][: len(command[0]) - len(program)]
sys.stdout.write("\0".join([prefix, "env", "-i"] + env + [program] + command[1:]) + "\0")
PY
}
run_unit() {
  local cmd
  mapfile -d '' cmd < <(unit_command "$@")
  (cd / && "${cmd[@]:1}")
}
# unit_prefix UNIT KEY: the prefix of UNIT's KEY= command.
unit_prefix() {
  local cmd
  mapfile -d '' cmd < <(unit_command "$@")
  echo "${cmd[0]}"
}

# 2. The job succeeds: its heartbeat. Without the unit's HOME, the failure the README explains.
run_unit nightly-backup.service ExecStart || fail "the job stub failed"
out=$(run_unit nightly-backup.service ExecStartPost 2>&1) || fail "ExecStartPost= failed: $out"
[ "$out" = "nightly-backup ok" ] || fail "ExecStartPost= printed: $out"
out=$(run_unit nightly-backup.service ExecStartPost no-env 2>&1) &&
  fail "ExecStartPost= without HOME succeeded: $out"
# shellcheck disable=SC2016 # the message names the variable
[ "$out" = 'reading settings: $HOME is not defined' ] ||
  fail "ExecStartPost= without HOME printed: $out"
# The heartbeat can fail, as above: systemd ignores its failure only with "-", else the job's unit
# fails and OnFailure= pages about a backup that succeeded.
[[ $(unit_prefix nightly-backup.service ExecStartPost) == *-* ]] ||
  fail "ExecStartPost= lacks systemd's '-': a failed heartbeat would fail the job's unit"

# 3. The job fails: OnFailure='s alert, sent while the server restarts, arrives once; a repeat of
# the loop in the same run is answered as a duplicate.
run_across_restart run_unit nightly-backup-failed.service ExecStart
{ [ "$status" = 0 ] && [ "$out" = "evt-1" ] && [ "$err" = "$refused" ]; } ||
  fail "the alert loop across a restart: status $status, printed: $out, and: $err"
[ "$(cat "$scratch/slept")" = 60 ] || fail "the alert loop slept: $(cat "$scratch/slept")"
out=$(run_unit nightly-backup-failed.service ExecStart 2>&1) || fail "the repeated loop failed: $out"
[ "$out" = "evt-1 (suppressed as duplicate)" ] || fail "the repeated loop printed: $out"

# 4. The crontab lines, with cron's environment and its handling of \%: silent when they succeed.
mapfile -t lines < <(readme_block "# crontab -e" | grep -v '^#')
((${#lines[@]} == 2)) || fail "the README's crontab shows ${#lines[@]} lines, want 2"
cron_line() {
  local command
  read -r _ _ _ _ _ command <<<"$1"
  [[ ${command//\\%/} != *%* ]] || fail "a bare % in: $command"
  (cd /root && env -i HOME=/root LOGNAME=root SHELL=/bin/sh PATH=/usr/bin:/bin \
    /bin/sh -c "${command//\\%/%}")
}
out=$(cron_line "${lines[0]}" 2>&1) || fail "the heartbeat line failed: $out"
[ -z "$out" ] || fail "the heartbeat line printed: $out"
grep -c '^POST /api/v1/heartbeat 200$' "$scratch/standin.log" | grep -qx 1 ||
  fail "the stand-in saw: $(cat "$scratch/standin.log")"

echo 1 >"$scratch/check-backup.status"
run_across_restart cron_line "${lines[1]}"
{ [ "$status" = 0 ] && [ -z "$out" ] && [ "$err" = "$refused" ]; } ||
  fail "the alert line across a restart: status $status, printed: $out, and: $err"
out=$(cron_line "${lines[1]}" 2>&1) || fail "the repeated alert line failed: $out"
[ -z "$out" ] || fail "the repeated alert line printed: $out"
# One event accepted: the next new one is the second.
out=$(cd / && env -i HOME=/root /usr/local/bin/corvan-send --source t --severity info --title t \
  --to ops 2>&1) || fail "a new event failed: $out"
[ "$out" = "evt-2" ] || fail "after the alert line and its repeat, a new event is $out, want evt-2"

echo "scheduled test passed: systemd-analyze verify, the units' commands and the crontab lines"
