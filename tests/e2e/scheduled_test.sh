#!/usr/bin/env bash
# The crontab lines and systemd units of docs/scheduled-jobs.md, and the failure template, as
# written: the units pass `systemd-analyze verify`, and each crontab line and each unit's commands
# run with exactly the environment, and as the user, cron or systemd gives them, the installed
# program in /usr/local/bin. In a private mount namespace, /usr/local/bin, /root, /etc/default and
# /var/log/journal are scratch directories, the jobs are stubs, `logger` records what it is given,
# and the journal holds a failed run's lines, written by systemd-journal-remote. Against the
# stand-in stopped before the first try and started again, each heartbeat and alert arrives once.
#
# usage: scheduled_test.sh BUILD_DIR (as root)
set -euo pipefail

if [ "${CORVAN_IN_NAMESPACE:-}" != 1 ]; then
  exec env CORVAN_IN_NAMESPACE=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
standin=$build/corvan-standin
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
docs=$source_dir/docs/scheduled-jobs.md
template=$source_dir/packaging/corvan-send-failure@.service
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

journal_remote=/lib/systemd/systemd-journal-remote
for tool in systemd-analyze journalctl setpriv "$journal_remote"; do
  command -v "$tool" >/dev/null ||
    fail "$tool is needed (Debian packages systemd, util-linux, systemd-journal-remote)"
done

# The scratch system: the program and the job stubs (each exits with the status in its file),
# root's home, /etc/default, and a journal of its own.
for dir in /usr/local/bin /root /etc/default /var/log/journal /run/log; do
  [ -d "$dir" ] || continue
  mount -t tmpfs scratch "$dir"
done
install -m 755 "$build/corvan-send" /usr/local/bin/corvan-send
for job in nightly-backup check-backup; do
  echo 0 >"$scratch/$job.status"
  printf '#!/bin/sh\nexit "$(cat %s)"\n' "$scratch/$job.status" >"/usr/local/bin/$job"
  chmod 755 "/usr/local/bin/$job"
done
# logger: each line of its input, after its tag, into the scratch system log.
printf '#!/bin/sh\nwhile IFS= read -r line; do echo "$2: $line"; done >>%s\n' "$scratch/syslog" \
  >"$scratch/logger"
chmod 755 "$scratch/logger"
mount --bind "$scratch/logger" "$(command -v logger)"

# The stand-in, and its address in root's settings file and in the variables' file of the
# documents, which holds CORVAN_SEND_RETRIES and CORVAN_ALERT_TO as they are written there.
start_standin "$scratch/standin.log" --show-requests
port=${standin_url##*:}
mkdir -p /root/.config/corvan
printf 'CORVAN_SERVER=%s\nCORVAN_TOKEN=%s\n' "$standin_url" t >/root/.config/corvan/client.env
file_block "$docs" "# /etc/default/corvan-send" |
  sed -e "s|^CORVAN_SERVER=.*|CORVAN_SERVER=$standin_url|" -e 's|^CORVAN_TOKEN=.*|CORVAN_TOKEN=t|' \
    >/etc/default/corvan-send
chmod 600 /etc/default/corvan-send
grep -qx 'CORVAN_SEND_RETRIES=5' /etc/default/corvan-send ||
  fail "the documents' variables' file sets no retries: $(cat /etc/default/corvan-send)"

# Runs the command ("$@") with the server down at its first try and started again, on the same
# port, while the program waits to try again; leaves its output in `out` and `err`, its status in
# `status`, and the restarted server's log in `log`.
run_across_restart() {
  kill "${standin_pids[-1]}" && wait "${standin_pids[-1]}" || true
  "$@" >"$scratch/out" 2>"$scratch/err" &
  local pid=$!
  sleep 0.2
  start_standin "$scratch/standin.log" --port "$port" --show-requests
  status=0
  wait "$pid" || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
  log=$(cat "$scratch/standin.log")
}
# requests PATH: how many requests to PATH the stand-in accepted since it was started.
requests() { grep -c "^POST $1 20[02]\$" <<<"$log" || true; }

# 1. The units pass systemd-analyze verify, the template as the instance OnFailure= starts.
units=$scratch/units
mkdir "$units"
for unit in nightly-backup.service nightly-backup.timer; do
  file_block "$docs" "# /etc/systemd/system/$unit" >"$units/$unit"
  [ -s "$units/$unit" ] || fail "docs/scheduled-jobs.md shows no $unit"
done
cp "$template" "$units/"
verify=$(systemd-analyze verify --man=no "$units"/nightly-backup.* \
  "$units/corvan-send-failure@nightly-backup.service.service" 2>&1) ||
  fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"

# unit_command UNIT KEY [VARIABLE=VALUE...]: the prefix of UNIT's KEY= command (systemd's "-",
# "@" and the like), then the user systemd runs it as (root, or a dynamic user in its groups),
# then the environment and command line systemd gives it, as `env -i` arguments: PATH,
# INVOCATION_ID, SYSTEMD_EXEC_PID, a dynamic user's USER, LOGNAME, HOME and SHELL, Environment=
# and EnvironmentFile=, then the given variables (an OnFailure= unit's MONITOR_*, or one that
# replaces the file's). The specifiers are those of the failed job's instance on this host;
# "no-env" for a variable leaves out the unit's own.
invocation=0123456789abcdef0123456789abcdef
unit_command() {
  python3 - "$units/$1" "$2" "$invocation" "${@:3}" <<'PY'
import grp, shlex, socket, sys
unit, key, invocation, *given = sys.argv[1:]
bare = "no-env" in given
given = [g for g in given if g != "no-env"]
name = unit.rsplit("/", 1)[1]
instance = "nightly-backup.service" if name.endswith("@.service") else ""
specifiers = {"i": instance, "n": name.replace("@.", "@" + instance + "."), "H": socket.gethostname()}
text = open(unit).read().replace("\\\n", " ")
env = ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
       "INVOCATION_ID=" + invocation, "SYSTEMD_EXEC_PID=1"]
user, command = ["root"], None
for line in text.splitlines():
    name, _, value = line.strip().partition("=")
    if name == "DynamicUser" and value == "yes":
        user = ["61184"] + user[1:]
        env += ["USER=corvan-send-failure", "LOGNAME=corvan-send-failure", "HOME=/",
                "SHELL=/usr/sbin/nologin"]
    elif name == "SupplementaryGroups":
        user += [str(grp.getgrnam(g).gr_gid) for g in value.split()]
    elif name == "Environment" and not bare:
        env += shlex.split(value)
    elif name == "EnvironmentFile" and not bare:
        env += [l.strip() for l in open(value.lstrip("-")) if l.strip() and not l.startswith("#")]
    elif name == key:
        command = value
words = []
for word in shlex.split(command):
    out, i = "", 0
    while i < len(word):
        if word[i] == "%":
            out += "%" if word[i + 1] == "%" else specifiers[word[i + 1]]
            i += 2
        else:
            out += word[i]
            i += 1
    words.append(out.replace("$$", "$"))
program = words[0].lstrip("-@:+!")
prefix = words[0][: len(words[0]) - len(program)]
env += given
sys.stdout.write("\0".join([prefix, ",".join(user), "env", "-i"] + env + [program] + words[1:]) + "\0")
PY
}
# run_unit UNIT KEY [VARIABLE=VALUE...]: runs the command as systemd would, as its user, from /.
run_unit() {
  local cmd user groups
  mapfile -d '' cmd < <(unit_command "$@")
  IFS=, read -r user groups <<<"${cmd[1]}"
  if [ "$user" = root ]; then
    (cd / && "${cmd[@]:2}")
  else
    (cd / && setpriv --reuid="$user" --regid="$user" --groups="$groups" --inh-caps=-all \
      "${cmd[@]:2}")
  fi
}
unit_prefix() {
  local cmd
  mapfile -d '' cmd < <(unit_command "$@")
  echo "${cmd[0]}"
}

# The template's script, as systemd hands it to sh, passes shellcheck.
mapfile -d '' cmd < <(unit_command corvan-send-failure@.service ExecStart)
for ((i = 0; i < ${#cmd[@]} - 1; i++)); do [ "${cmd[i]}" != -c ] || break; done
lint=$(shellcheck -s sh - <<<"${cmd[i + 1]}" 2>&1) || fail "the template's script:"$'\n'"$lint"

# 2. The job succeeds: its heartbeat, across a restart of the server, arrives once. Without the
# unit's HOME, the failure the documents explain.
run_unit nightly-backup.service ExecStart || fail "the job stub failed"
run_across_restart run_unit nightly-backup.service ExecStartPost
[ "$status" = 0 ] && [ "$out" = "nightly-backup ok" ] && [ "$(requests /api/v1/heartbeat)" = 1 ] ||
  fail "ExecStartPost= across a restart: status $status, printed: $out, and: $err; the stand-in: $log"
out=$(run_unit nightly-backup.service ExecStartPost no-env 2>&1) &&
  fail "ExecStartPost= without HOME succeeded: $out"
[ "$out" = 'reading settings: $HOME is not defined' ] ||
  fail "ExecStartPost= without HOME printed: $out"
# A heartbeat can fail, as above: systemd ignores its failure only with "-", else the job's unit
# fails and OnFailure= pages about a backup that succeeded.
[[ $(unit_prefix nightly-backup.service ExecStartPost) == *-* ]] ||
  fail "ExecStartPost= lacks systemd's '-': a failed heartbeat would fail the job's unit"
grep -qx 'OnFailure=corvan-send-failure@%n.service' "$units/nightly-backup.service" ||
  fail "the job's unit does not start the failure template"

# 3. The job fails: the template's alert. The journal holds an earlier run's lines and the failed
# run's 25, written by systemd's own tools, readable as the journal's files are.
earlier=fedcba9876543210fedcba9876543210
failed=00112233445566778899aabbccddeeff
python3 - "$earlier" "$failed" >"$scratch/journal.export" <<'PY'
import sys, time
earlier, failed = sys.argv[1:]
now = int(time.time() * 1e6)
runs = [(earlier, "earlier run", 5), (failed, "failed run", 25)]
n = 0
for invocation, what, count in runs:
    for i in range(1, count + 1):
        n += 1
        print(f"__REALTIME_TIMESTAMP={now + n}\n__MONOTONIC_TIMESTAMP={n}\n"
              f"_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=backup-host\n"
              f"_SYSTEMD_UNIT=nightly-backup.service\n_SYSTEMD_INVOCATION_ID={invocation}\n"
              f"SYSLOG_IDENTIFIER=nightly-backup\nMESSAGE={what}: line {i}\n")
PY
"$journal_remote" --output=/var/log/journal/remote.journal - <"$scratch/journal.export" \
  2>"$scratch/journal.log" || fail "systemd-journal-remote: $(cat "$scratch/journal.log")"
chgrp systemd-journal /var/log/journal/remote.journal
chmod 640 /var/log/journal/remote.journal

monitor=(MONITOR_SERVICE_RESULT=exit-code MONITOR_EXIT_CODE=exited MONITOR_EXIT_STATUS=1
  "MONITOR_INVOCATION_ID=$failed" MONITOR_UNIT=nightly-backup.service)
failed_lines=$(seq 6 25 | sed 's/^/failed run: line /')
# expected_event TITLE KEY TO... : the event's JSON as the stand-in shows it.
expected_event() {
  python3 - "$(uname -n)" "$failed_lines" "$@" <<'PY'
import json, sys
host, body, title, key, *to = sys.argv[1:]
print(json.dumps({"source": host, "title": title, "body": body, "severity": "error", "to": to,
                  "dedup_key": key}, separators=(",", ":")))
PY
}
sent_event() { sed -n 's/^    \({.*}\)$/\1/p' <<<"$log"; }

run_across_restart run_unit corvan-send-failure@.service ExecStart "${monitor[@]}"
want=$(expected_event "nightly-backup.service failed: exit-code (exited 1)" "failure-$failed" ops)
[ "$status" = 0 ] && [ "$out" = evt-1 ] && [ "$(requests /api/v1/events)" = 1 ] ||
  fail "the alert across a restart: status $status, printed: $out, and: $err; the stand-in: $log"
[ "$(sent_event)" = "$want" ] || fail "the alert sent:"$'\n'"$(sent_event)"$'\n'"want:"$'\n'"$want"

# The same failure alerted again (systemd restarted the template, say) is a duplicate.
out=$(run_unit corvan-send-failure@.service ExecStart "${monitor[@]}" 2>&1) ||
  fail "the repeated alert failed: $out"
[ "$out" = "evt-1 (suppressed as duplicate)" ] || fail "the repeated alert printed: $out"

# The alert's variants: several names to alert, no MONITOR_* variables (one unit of several
# started the template, or systemd before 251), and no one to alert at all.
: >"$scratch/standin.log"
out=$(run_unit corvan-send-failure@.service ExecStart "${monitor[@]}" MONITOR_INVOCATION_ID=ab12 \
  "CORVAN_ALERT_TO=ops  leads" 2>&1) || fail "the alert to two names failed: $out"
log=$(cat "$scratch/standin.log")
[[ $(sent_event) == *'"to":["ops","leads"],"dedup_key":"failure-ab12"}' ]] ||
  fail "the alert to two names sent: $(sent_event)"

: >"$scratch/standin.log"
out=$(run_unit corvan-send-failure@.service ExecStart 2>&1) ||
  fail "the alert without MONITOR_* failed: $out"
log=$(cat "$scratch/standin.log")
body=$(python3 -c 'import json, sys; e = json.loads(sys.argv[1])
print(e["title"], e["dedup_key"], e["body"], sep="\n")' "$(sent_event)")
[ "$(sed -n 1p <<<"$body")" = "nightly-backup.service failed" ] &&
  [ "$(sed -n 2p <<<"$body")" = "failure-$invocation" ] ||
  fail "the alert without MONITOR_* sent: $(sent_event)"
# The unit's last 20 lines, with their times and names, whichever run wrote them.
[ "$(sed 1,2d <<<"$body" | wc -l)" = 20 ] &&
  [[ $(sed 1,2d <<<"$body" | tail -n1) == *" backup-host nightly-backup: failed run: line 25" ]] ||
  fail "the alert without MONITOR_* sent the lines: $(sed 1,2d <<<"$body")"

: >"$scratch/standin.log"
out=$(run_unit corvan-send-failure@.service ExecStart "${monitor[@]}" CORVAN_ALERT_TO= 2>&1) &&
  fail "the alert without CORVAN_ALERT_TO succeeded: $out"
[ "$out" = "CORVAN_ALERT_TO is not set in /etc/default/corvan-send" ] ||
  fail "the alert without CORVAN_ALERT_TO printed: $out"
! grep -q '^POST' "$scratch/standin.log" ||
  fail "the alert without CORVAN_ALERT_TO sent: $(cat "$scratch/standin.log")"

# 4. The crontab lines, with cron's environment, the crontab's variables and its handling of \%:
# each across a restart, its output in the system log.
crontab=$(file_block "$docs" "# crontab -e" | grep -v '^#')
mapfile -t variables < <(grep -E '^[A-Z_]+=' <<<"$crontab")
mapfile -t lines < <(grep -vE '^[A-Z_]+=' <<<"$crontab")
((${#lines[@]} == 2)) || fail "the documents' crontab shows ${#lines[@]} job lines, want 2"
[[ " ${variables[*]} " == *" PATH=/usr/local/bin:/usr/bin:/bin "* ]] ||
  fail "the crontab sets no PATH with /usr/local/bin and /usr/bin: ${variables[*]}"
# cron_line LINE [no-retries]: LINE run as cron runs it; no-retries leaves out CORVAN_SEND_RETRIES.
cron_line() {
  local command environment=("${variables[@]}")
  [ "${2:-}" != no-retries ] ||
    mapfile -t environment < <(printf '%s\n' "${variables[@]}" | grep -v '^CORVAN_SEND_RETRIES=')
  read -r _ _ _ _ _ command <<<"$1"
  [[ ${command//\\%/} != *%* ]] || fail "a bare % in: $command"
  (cd /root && env -i HOME=/root LOGNAME=root SHELL=/bin/sh PATH=/usr/bin:/bin "${environment[@]}" \
    /bin/sh -c "${command//\\%/%}")
}
# Each line across a restart: once at the server, nothing for cron to mail, its line in the log.
echo 1 >"$scratch/check-backup.status"
for case in "0 heartbeat nightly-backup ok" "1 events evt-1"; do
  read -r index path logged <<<"$case"
  : >"$scratch/syslog"
  run_across_restart cron_line "${lines[index]}"
  [ "$status" = 0 ] && [ -z "$out$err" ] && [ "$(requests "/api/v1/$path")" = 1 ] ||
    fail "${lines[index]}: across a restart: status $status, printed: $out$err; the stand-in: $log"
  [ "$(cat "$scratch/syslog")" = "corvan-send: $logged" ] ||
    fail "${lines[index]}: logged: $(cat "$scratch/syslog")"
done
[[ $(sent_event) == *"\"dedup_key\":\"check-backup-$(date +%F)\"}" ]] ||
  fail "the alert line sent: $(sent_event)"
# The line run again the same day: a duplicate, logged as such.
: >"$scratch/syslog"
cron_line "${lines[1]}" || fail "the repeated alert line failed"
[ "$(cat "$scratch/syslog")" = "corvan-send: evt-1 (suppressed as duplicate)" ] ||
  fail "the repeated alert line logged: $(cat "$scratch/syslog")"
# Without a server at all, the error reaches the log, where cron would have thrown it away.
kill "${standin_pids[-1]}" && wait "${standin_pids[-1]}" || true
: >"$scratch/syslog"
cron_line "${lines[0]}" no-retries || true
grep -q '^corvan-send: sending heartbeat: .*connection refused' "$scratch/syslog" ||
  fail "the heartbeat line's failure logged: $(cat "$scratch/syslog")"

echo "scheduled test passed: systemd-analyze verify, the units' and the template's commands," \
  "and the crontab lines, across a restart of the server"
