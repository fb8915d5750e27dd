#!/usr/bin/env bash
# The crontab lines and systemd units of docs/scheduled-jobs.md, and the failure template, as
# users get them: each crontab line and each unit's commands run with exactly the environment,
# and as the user, cron or systemd gives them, against the stand-in stopped before the first try
# and started again, so that each heartbeat and alert arrives once. The template reads a journal
# that holds a failed run's lines, written by systemd-journal-remote, as its dynamic user in the
# journal's group.
#
# Where: "here", this machine after the Quick start's `cmake --install` (/usr/local in a private
# mount namespace; the units also pass `systemd-analyze verify`); or "debian", a Debian root from
# scripts/setup --all's cache, first with the .deb installed by apt-get (/usr/bin), then with it
# removed and the Quick start's install (/usr/local/bin). The jobs are stubs; `logger` writes to a
# stand-in for the system log.
#
# usage: scheduled_test.sh BUILD_DIR [here|debian] (as root)
set -euo pipefail

if [ "${CORVAN_IN_NAMESPACE:-}" != 1 ]; then
  exec env CORVAN_IN_NAMESPACE=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

# The system's own tools: /usr/local and /root become scratch directories below.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
build=$(cd "$1" && pwd)
where=${2:-here}
standin=$build/corvan-standin
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
docs=$source_dir/docs/scheduled-jobs.md
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

journal_remote=/lib/systemd/systemd-journal-remote
for tool in systemd-analyze journalctl setpriv chroot shellcheck "$journal_remote"; do
  command -v "$tool" >/dev/null ||
    fail "$tool is needed (Debian packages systemd, util-linux, coreutils, shellcheck," \
      "systemd-journal-remote)"
done
chroot_program=$(command -v chroot)

# The system the examples run on: its root (empty for this machine), and in_system COMMAND...,
# which runs COMMAND there from /.
sys=
in_system() {
  if [ -z "$sys" ]; then (cd / && "$@"); else "$chroot_program" "$sys" "$@"; fi
}

# stop_standin: the last stand-in started goes away.
stop_standin() { { kill "${standin_pids[-1]}" && wait "${standin_pids[-1]}"; } || true; }
# Runs the command ("$@") with the server down at its first try and started again, on the same
# port, while the program waits to try again; leaves its output in `out` and `err`, its status in
# `status`, and the restarted server's log in `log`. The server comes back 0.2 s after the program
# started, whatever ran before it, and its first wait is half a second or more: a program done
# sooner tried once, before the server was back or after.
run_across_restart() {
  stop_standin
  "$@" >"$scratch/out" 2>"$scratch/err" &
  local pid=$! started='' tries
  for ((tries = 0; tries < 500; tries++)); do
    if ps -e -o pid=,ppid=,comm= | awk -v top="$pid" '
      { parent[$1] = $2; name[$1] = $3 }
      END { for (p in name) if (name[p] == "corvan-send") for (q = p; q > 1; q = parent[q])
              if (q == top) found = 1
            exit !found }'; then
      started=$(date +%s%N)
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  sleep 0.2
  start_standin "$scratch/standin.log" --port "$port" --show-requests
  status=0
  wait "$pid" || status=$?
  [ -n "$started" ] && (($(date +%s%N) - started >= 450000000)) ||
    status="$status, without waiting to try again"
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
  log=$(cat "$scratch/standin.log")
}
# requests PATH: how many requests to PATH the stand-in accepted since it was started.
requests() { grep -c "^POST $1 20[02]\$" <<<"$log" || true; }
# system_log: the system log's lines, once the line a run sent is there (the socket in a root
# is read by a process of its own).
system_log() {
  local tries
  for ((tries = 0; tries < 100; tries++)); do [ ! -s "$scratch/syslog" ] || break; sleep 0.02; done
  cat "$scratch/syslog"
}
# sent_event: the body of the event the stand-in received last.
sent_event() { sed -n 's/^    \({.*}\)$/\1/p' <<<"$log" | tail -n1; }

# The units of the documents, and the journal of a failed run: an earlier run's lines and the
# failed run's 25.
units=$scratch/units
mkdir "$units"
for unit in nightly-backup.service nightly-backup.timer; do
  readme_block "# /etc/systemd/system/$unit" "$docs" >"$units/$unit"
  [ -s "$units/$unit" ] || fail "docs/scheduled-jobs.md shows no $unit"
done
invocation=0123456789abcdef0123456789abcdef
earlier=fedcba9876543210fedcba9876543210
failed=00112233445566778899aabbccddeeff
python3 - "$earlier" "$failed" >"$scratch/journal.export" <<'PY'
import sys, time
earlier, failed = sys.argv[1:]
now = int(time.time() * 1e6)
n = 0
for invocation, what, count in [(earlier, "earlier run", 5), (failed, "failed run", 25)]:
    for i in range(1, count + 1):
        n += 1
        print(f"__REALTIME_TIMESTAMP={now + n}\n__MONOTONIC_TIMESTAMP={n}\n"
              f"_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=backup-host\n"
              f"_SYSTEMD_UNIT=nightly-backup.service\n_SYSTEMD_INVOCATION_ID={invocation}\n"
              f"SYSLOG_IDENTIFIER=nightly-backup\nMESSAGE={what}: line {i}\n")
PY
"$journal_remote" --output="$scratch/remote.journal" - <"$scratch/journal.export" \
  2>"$scratch/journal.log" || fail "systemd-journal-remote: $(cat "$scratch/journal.log")"

# prepare_system: in the system, the job stubs (each exits with the status in its file under
# /usr/local/lib/job-status), root's settings file, the variables' file of the documents (the
# stand-in's address in it, CORVAN_SEND_RETRIES and CORVAN_ALERT_TO as written there), and the
# journal, readable by the systemd-journal group.
prepare_system() {
  mkdir -p "$sys/usr/local/bin" "$sys/usr/local/lib/job-status" "$sys/root/.config/corvan" \
    "$sys/etc/default" "$sys/var/log/journal"
  local job
  for job in nightly-backup check-backup; do
    echo 0 >"$sys/usr/local/lib/job-status/$job"
    # shellcheck disable=SC2016 # for the job's shell to expand
    printf '#!/bin/sh\nexit "$(cat /usr/local/lib/job-status/%s)"\n' "$job" >"$sys/usr/local/bin/$job"
    chmod 755 "$sys/usr/local/bin/$job"
  done
  printf 'CORVAN_SERVER=%s\nCORVAN_TOKEN=%s\n' "$standin_url" t >"$sys/root/.config/corvan/client.env"
  readme_block "# /etc/default/corvan-send" "$docs" |
    sed -e "s|^CORVAN_SERVER=.*|CORVAN_SERVER=$standin_url|" -e 's|^CORVAN_TOKEN=.*|CORVAN_TOKEN=t|' \
      >"$sys/etc/default/corvan-send"
  chmod 600 "$sys/etc/default/corvan-send"
  grep -qx 'CORVAN_SEND_RETRIES=5' "$sys/etc/default/corvan-send" ||
    fail "the documents' variables' file sets no retries: $(cat "$sys/etc/default/corvan-send")"
  install -m 640 -g "$(in_system getent group systemd-journal | cut -d: -f3)" \
    "$scratch/remote.journal" "$sys/var/log/journal/remote.journal"
}

# unit_command UNIT KEY [VARIABLE=VALUE...]: the prefix of UNIT's KEY= command (systemd's "-",
# "@" and the like), then the user systemd runs it as (root, or a dynamic user and its groups),
# then the environment and command line systemd gives it, as `env -i` arguments: PATH,
# INVOCATION_ID, SYSTEMD_EXEC_PID, a dynamic user's USER and LOGNAME (but no HOME), Environment=
# and EnvironmentFile= (as the system has them), then the given variables (an OnFailure= unit's
# MONITOR_*, or one that replaces the file's). A template runs as the failed job's instance on
# this host; "no-env" for a variable leaves out the unit's own.
unit_command() {
  python3 - "$1" "$2" "$invocation" "$sys" "${@:3}" <<'PY'
import shlex, socket, sys
unit, key, invocation, root, *given = sys.argv[1:]
bare = "no-env" in given
given = [g for g in given if g != "no-env"]
name = unit.rsplit("/", 1)[1]
instance = "nightly-backup.service" if name.endswith("@.service") else ""
specifiers = {"i": instance, "n": name.replace("@.", "@" + instance + "."),
              "H": socket.gethostname(), "%": "%"}
groups = {l.split(":")[0]: l.split(":")[2] for l in open(root + "/etc/group")}
env = ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
       "INVOCATION_ID=" + invocation, "SYSTEMD_EXEC_PID=1"]
user, command = ["root"], None
for line in open(unit).read().replace("\\\n", " ").splitlines():
    setting, _, value = line.strip().partition("=")
    if setting == "DynamicUser" and value == "yes":
        user[0] = "61184"
        env += ["USER=" + name.split("@")[0], "LOGNAME=" + name.split("@")[0]]
    elif setting == "SupplementaryGroups":
        user += [groups[g] for g in value.split()]
    elif setting == "Environment" and not bare:
        env += shlex.split(value)
    elif setting == "EnvironmentFile" and not bare:
        env += [l.strip() for l in open(root + value.lstrip("-"))
                if l.strip() and not l.startswith("#")]
    elif setting == key:
        command = value
words = []
for word in shlex.split(command):
    parts = word.split("%")
    words.append((parts[0] + "".join(specifiers[p[0]] + p[1:] if p else "" for p in parts[1:]))
                 .replace("$$", "$"))
program = words[0].lstrip("-@:+!")
prefix = words[0][: len(words[0]) - len(program)]
sys.stdout.write("\0".join([prefix, ",".join(user), "env", "-i"] + env + given + [program]
                           + words[1:]) + "\0")
PY
}
# run_unit UNIT KEY [VARIABLE=VALUE...]: runs the command in the system as systemd would, as its
# user.
run_unit() {
  local cmd user groups as=()
  mapfile -d '' cmd < <(unit_command "$@")
  IFS=, read -r user groups <<<"${cmd[1]}"
  if [ "$user" != root ]; then
    as=(setpriv --reuid="$user" --regid="$user" --groups="$groups" --inh-caps=-all)
  fi
  in_system "${as[@]}" "${cmd[@]:2}"
}
unit_prefix() {
  local cmd
  mapfile -d '' cmd < <(unit_command "$@")
  echo "${cmd[0]}"
}

# cron_line LINE [no-retries]: LINE run as cron runs it, with its environment and the crontab's
# variables, from the user's home; no-retries leaves out CORVAN_SEND_RETRIES.
cron_line() {
  local command environment=("${variables[@]}")
  [ "${2:-}" != no-retries ] ||
    mapfile -t environment < <(printf '%s\n' "${variables[@]}" | grep -v '^CORVAN_SEND_RETRIES=')
  read -r _ _ _ _ _ command <<<"$1"
  [[ ${command//\\%/} != *%* ]] || fail "a bare % in: $command"
  # shellcheck disable=SC2016 # for cron's shell to expand
  in_system env -i HOME=/root LOGNAME=root SHELL=/bin/sh PATH=/usr/bin:/bin "${environment[@]}" \
    /bin/sh -c 'cd && exec /bin/sh -c "$1"' sh "${command//\\%/%}"
}
crontab=$(readme_block "# crontab -e" "$docs" | grep -v '^#')
mapfile -t variables < <(grep -E '^[A-Z_]+=' <<<"$crontab")
mapfile -t lines < <(grep -vE '^[A-Z_]+=' <<<"$crontab")
((${#lines[@]} == 2)) || fail "the documents' crontab shows ${#lines[@]} job lines, want 2"
[[ " ${variables[*]} " == *" PATH=/usr/local/bin:/usr/bin:/bin "* ]] ||
  fail "the crontab sets no PATH with /usr/local/bin and /usr/bin: ${variables[*]}"

monitor=(MONITOR_SERVICE_RESULT=exit-code MONITOR_EXIT_CODE=exited MONITOR_EXIT_STATUS=1
  "MONITOR_INVOCATION_ID=$failed" MONITOR_UNIT=nightly-backup.service)
want_event=$(python3 - "$(uname -n)" "$failed" <<'PY'
import json, sys
host, failed = sys.argv[1:]
body = "\n".join(f"failed run: line {i}" for i in range(6, 26))
print(json.dumps({"source": host, "title": "nightly-backup.service failed: exit-code (exited 1)",
                  "body": body, "severity": "error", "to": ["ops"],
                  "dedup_key": "failure-" + failed}, separators=(",", ":")))
PY
)

# check_units: the units pass systemd-analyze verify, the template as the instance OnFailure=
# starts, found where the install put it; on this machine only, since a root without systemd has
# none of the targets a unit depends on.
check_units() {
  local cmd i lint verify
  verify=$(systemd-analyze verify --man=no "$units"/nightly-backup.* \
    corvan-send-failure@nightly-backup.service.service 2>&1) || fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify warns: $verify"
  # A heartbeat can fail: systemd ignores its failure only with "-", else the job's unit fails
  # and OnFailure= pages about a backup that succeeded.
  [[ $(unit_prefix "$units/nightly-backup.service" ExecStartPost) == *-* ]] ||
    fail "ExecStartPost= lacks systemd's '-': a failed heartbeat would fail the job's unit"
  grep -qx 'OnFailure=corvan-send-failure@%n.service' "$units/nightly-backup.service" ||
    fail "the job's unit does not start the failure template"
  # ExecStartPost= waits for the job, and so beats only after a success, only in a oneshot
  # service: in a simple one it runs as soon as the job has started.
  grep -qx 'Type=oneshot' "$units/nightly-backup.service" ||
    fail "the job's unit is no oneshot: its heartbeat would not wait for the job"
  # The template's script, as systemd hands it to sh, passes shellcheck.
  mapfile -d '' cmd < <(unit_command "$1" ExecStart)
  for ((i = 0; i < ${#cmd[@]} - 1; i++)); do [ "${cmd[i]}" != -c ] || break; done
  lint=$(shellcheck -s sh - <<<"${cmd[i + 1]}" 2>&1) || fail "the template's script:"$'\n'"$lint"
}

# check_system WHAT BIN_DIR UNIT_DIR: the examples on the system as it is, the program installed
# in BIN_DIR and the template in UNIT_DIR.
check_system() {
  local what=$1 bin_dir=$2 unit_dir=$3 dir
  echo "$what: the program in $bin_dir, the template in $unit_dir"
  for dir in /usr/local/bin /usr/bin; do
    [ "$dir" = "$bin_dir" ] || [ ! -e "$sys$dir/corvan-send" ] ||
      fail "$what: a corvan-send in $dir as well as in $bin_dir"
  done
  [ -x "$sys$bin_dir/corvan-send" ] || fail "$what: no corvan-send in $bin_dir"
  local template=$sys$unit_dir/corvan-send-failure@.service
  [ -f "$template" ] || fail "$what: no template in $unit_dir"
  systemd-analyze --system unit-paths | grep -qx "$unit_dir" ||
    fail "$what: systemd does not look in $unit_dir: $(systemd-analyze --system unit-paths)"
  [ ! -e "$sys/etc/default/corvan-send" ] || fail "$what: the install made /etc/default/corvan-send"
  prepare_system
  [ -n "$sys" ] || check_units "$template"

  # The job succeeds: its heartbeat, across a restart of the server, arrives once. Without the
  # unit's HOME, the failure the documents explain.
  run_unit "$units/nightly-backup.service" ExecStart || fail "$what: the job stub failed"
  run_across_restart run_unit "$units/nightly-backup.service" ExecStartPost
  { [ "$status" = 0 ] && [ "$out" = "nightly-backup ok" ] &&
    [ "$(requests /api/v1/heartbeat)" = 1 ]; } ||
    fail "$what: ExecStartPost= across a restart: status $status, printed: $out, and: $err;" \
      "the stand-in: $log"
  out=$(run_unit "$units/nightly-backup.service" ExecStartPost no-env 2>&1) &&
    fail "$what: ExecStartPost= without HOME succeeded: $out"
  # shellcheck disable=SC2016 # the message names the variable
  [ "$out" = 'reading settings: $HOME is not defined' ] ||
    fail "$what: ExecStartPost= without HOME printed: $out"

  # The job fails: the template's alert, across a restart, arrives once, and exactly so.
  run_across_restart run_unit "$template" ExecStart "${monitor[@]}"
  { [ "$status" = 0 ] && [ "$out" = evt-1 ] && [ "$(requests /api/v1/events)" = 1 ]; } ||
    fail "$what: the alert across a restart: status $status, printed: $out, and: $err;" \
      "the stand-in: $log"
  [ "$(sent_event)" = "$want_event" ] ||
    fail "$what: the alert sent:"$'\n'"$(sent_event)"$'\n'"want:"$'\n'"$want_event"
  # The same failure alerted again (systemd restarted the template, say) is a duplicate.
  out=$(run_unit "$template" ExecStart "${monitor[@]}" 2>&1) ||
    fail "$what: the repeated alert failed: $out"
  [ "$out" = "evt-1 (suppressed as duplicate)" ] || fail "$what: the repeated alert printed: $out"

  # The alert's variants: several names to alert, no MONITOR_* variables (one unit of several
  # started the template, or systemd before 251), and no one to alert at all.
  out=$(run_unit "$template" ExecStart "${monitor[@]}" MONITOR_INVOCATION_ID=ab12 \
    "CORVAN_ALERT_TO=ops  leads" 2>&1) || fail "$what: the alert to two names failed: $out"
  log=$(cat "$scratch/standin.log")
  [[ $(sent_event) == *'"to":["ops","leads"],"dedup_key":"failure-ab12"}' ]] ||
    fail "$what: the alert to two names sent: $(sent_event)"

  out=$(run_unit "$template" ExecStart 2>&1) || fail "$what: the alert without MONITOR_* failed: $out"
  log=$(cat "$scratch/standin.log")
  local sent
  sent=$(python3 -c 'import json, sys; e = json.loads(sys.argv[1])
print(e["title"], e["dedup_key"], e["body"], sep="\n")' "$(sent_event)")
  # The unit's last 20 lines, with their times and names, whichever run wrote them.
  { [ "$(sed -n 1,2p <<<"$sent")" = "nightly-backup.service failed"$'\n'"failure-$invocation" ] &&
    [ "$(sed 1,2d <<<"$sent" | wc -l)" = 20 ] &&
    [[ $(tail -n1 <<<"$sent") == *" backup-host nightly-backup: failed run: line 25" ]]; } ||
    fail "$what: the alert without MONITOR_* sent:"$'\n'"$sent"

  local unset
  for unset in CORVAN_ALERT_TO= "CORVAN_ALERT_TO= "; do
    : >"$scratch/standin.log"
    out=$(run_unit "$template" ExecStart "${monitor[@]}" "$unset" 2>&1) &&
      fail "$what: the alert with $unset succeeded: $out"
    [ "$out" = "CORVAN_ALERT_TO is not set in /etc/default/corvan-send" ] ||
      fail "$what: the alert with $unset printed: $out"
    ! grep -q '^POST' "$scratch/standin.log" ||
      fail "$what: the alert with $unset sent: $(cat "$scratch/standin.log")"
  done

  # The crontab lines, each across a restart: once at the server, nothing for cron to mail, the
  # program's line in the system log.
  echo 1 >"$sys/usr/local/lib/job-status/check-backup"
  local case index path logged
  for case in "0 heartbeat nightly-backup ok" "1 events evt-1"; do
    read -r index path logged <<<"$case"
    : >"$scratch/syslog"
    run_across_restart cron_line "${lines[index]}"
    { [ "$status" = 0 ] && [ -z "$out$err" ] && [ "$(requests "/api/v1/$path")" = 1 ]; } ||
      fail "$what: ${lines[index]}: across a restart: status $status, printed: $out$err;" \
        "the stand-in: $log"
    [ "$(system_log)" = "corvan-send: $logged" ] ||
      fail "$what: ${lines[index]}: logged: $(system_log)"
  done
  [[ $(sent_event) == *"\"dedup_key\":\"check-backup-$(date +%F)\"}" ]] ||
    fail "$what: the alert line sent: $(sent_event)"
  # The line run again the same day: a duplicate, logged as such.
  : >"$scratch/syslog"
  cron_line "${lines[1]}" || fail "$what: the repeated alert line failed"
  [ "$(system_log)" = "corvan-send: evt-1 (suppressed as duplicate)" ] ||
    fail "$what: the repeated alert line logged: $(system_log)"
  # Without a server at all, the error reaches the log, where cron would have thrown it away.
  stop_standin
  : >"$scratch/syslog"
  cron_line "${lines[0]}" no-retries || true
  grep -q '^corvan-send: sending heartbeat: .*connection refused' <<<"$(system_log)" ||
    fail "$what: the heartbeat line's failure logged: $(system_log)"
  start_standin "$scratch/standin.log" --port "$port" --show-requests
}

# quickstart_install: the Quick start's install step, as root under umask 077, into the system,
# after which every user can reach what it installed.
quickstart_install() {
  (umask 077 && DESTDIR=$sys cmake --install "$build" --prefix /usr/local --strip) \
    >"$scratch/install.log" 2>&1 || fail "cmake --install failed: $(cat "$scratch/install.log")"
  local closed
  closed=$(find "$sys/usr/local" -mindepth 1 -type d ! -perm -005)
  [ -z "$closed" ] || fail "cmake --install under umask 077 leaves directories closed: $closed"
}

case $where in
  here)
    # This machine, with /usr/local, /root, /etc/default and the journal's directories scratch
    # ones, and logger writing each line after its tag.
    for dir in /usr/local /root /etc/default /var/log/journal /run/log; do
      [ -d "$dir" ] || continue
      mount -t tmpfs scratch "$dir"
    done
    # shellcheck disable=SC2016 # for logger's shell to expand
    printf '#!/bin/sh\nwhile IFS= read -r line; do echo "$2: $line"; done >>%s\n' \
      "$scratch/syslog" >"$scratch/logger"
    chmod 755 "$scratch/logger"
    mount --bind "$scratch/logger" "$(command -v logger)"
    quickstart_install
    ;;
  debian)
    tarball=${CORVAN_DEBIAN_ROOT:-/var/cache/corvan-send/debian-bookworm-amd64.tar}
    [ -r "$tarball" ] || fail "no Debian root at $tarball: scripts/setup --all makes it"
    version=$(sed -n 's/^CORVAN_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    (umask 077 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") \
      >"$scratch/cpack.log" 2>&1 || fail "cpack failed: $(cat "$scratch/cpack.log")"
    deb=corvan-send_${version}_$(dpkg --print-architecture).deb
    [ -f "$scratch/pkg/$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/pkg")"

    sys=$scratch/root
    mkdir "$sys"
    tar -xf "$tarball" -C "$sys"
    # The root is a minimal one, without systemd: it gets this machine's journalctl and the
    # libraries it needs that the root lacks (the same release's), and systemd's journal group.
    mapfile -t lent < <(command -v journalctl; ldd "$(command -v journalctl)" | awk '/=>/ { print $3 }')
    bound=()
    for file in "${lent[@]}"; do
      [ ! -e "$sys$file" ] || continue
      mkdir -p "$(dirname "$sys$file")"
      touch "$sys$file"
      mount --bind "$file" "$sys$file"
      bound+=("$sys$file")
    done
    # Unmounted before the scratch directory goes, so that its removal cannot reach them.
    trap 'umount "${bound[@]}" || true; cleanup' EXIT
    groupadd --root "$sys" --system systemd-journal
    # The system log: a socket at /dev/log that writes each message's tag and text.
    python3 - "$sys/dev/log" "$scratch/syslog" <<'PY' &
import re, signal, socket, sys
path, log = sys.argv[1:]
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
server.bind(path)
while True:
    message = server.recv(65536).decode()
    with open(log, "a") as out:
        out.write(re.sub(r"^<\d+>\w{3} [ \d]\d \d\d:\d\d:\d\d ", "", message.rstrip("\n")) + "\n")
PY
    standin_pids+=($!)
    for ((tries = 0; tries < 100; tries++)); do [ -S "$sys/dev/log" ] && break; sleep 0.02; done
    [ -S "$sys/dev/log" ] || fail "the system log's socket did not appear"
    ;;
  *) fail "where: here or debian, not $where" ;;
esac

# The stand-in, the last of the background processes (run_across_restart stops the last).
start_standin "$scratch/standin.log" --show-requests
port=${standin_url##*:}

case $where in
  here)
    check_system "the quick start here" /usr/local/bin /usr/local/lib/systemd/system
    ;;
  debian)
    cp "$scratch/pkg/$deb" "$sys/tmp/"
    in_system env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "/tmp/$deb" >"$scratch/apt.log" 2>&1 ||
      fail "apt-get install ./$deb failed: $(cat "$scratch/apt.log")"
    check_system "the .deb" /usr/bin /usr/lib/systemd/system

    in_system env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin apt-get remove -y -qq corvan-send \
      >"$scratch/apt.log" 2>&1 || fail "apt-get remove failed: $(cat "$scratch/apt.log")"
    rm "$sys/etc/default/corvan-send"
    quickstart_install
    check_system "the quick start" /usr/local/bin /usr/local/lib/systemd/system
    ;;
esac

echo "scheduled test passed ($where): the units' and the template's commands and the crontab" \
  "lines, across a restart of the server"
