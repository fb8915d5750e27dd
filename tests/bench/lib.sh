# shellcheck shell=bash
# Shared by scripts/bench and scripts/link-order: the stand-in started in the background, the
# clean-up at exit, and the OpenSSL configuration every measured client reads.
#
# Sourced after `set -euo pipefail`; the caller sets `work` to a scratch directory, `standin` to
# the corvan-standin executable and `pids` to an array, and sets `trap stop EXIT`.
# shellcheck disable=SC2154,SC2034 # those are the caller's, and openssl_conf_used is for it

# start_standin VAR LOG ARGS...: starts a stand-in and sets VAR to its base URL.
start_standin() {
  local var=$1 log=$2 url=
  shift 2
  : >"$log"  # there before the background command's redirection makes it, for the loop below
  "$standin" "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    url=$(sed -n 's/^listening on //p' "$log")
    [ -n "$url" ] && break
    sleep 0.05
  done
  [ -n "$url" ] || { echo "the stand-in server did not start: $(cat "$log")" >&2; exit 1; }
  printf -v "$var" %s "$url"
}

# stop: stops the processes of pids and removes work.
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# debian_openssl_conf: exports OPENSSL_CONF as the openssl.cnf of Debian's openssl package, as
# shipped, from the package file apt keeps or fetches, and sets openssl_conf_used to say which;
# the machine's own configuration only when there is no such file.
debian_openssl_conf() {
  local version deb
  version=$(dpkg-query -W -f='${Version}' openssl)
  deb=/var/cache/apt/archives/openssl_${version//:/%3a}_$(dpkg --print-architecture).deb
  if [ ! -f "$deb" ]; then
    (cd "$work" && apt-get download -qq "openssl=$version" >/dev/null 2>&1) || true
    deb=$(compgen -G "$work/openssl_*.deb" || true)
  fi
  if [ -n "$deb" ] && dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/ssl/openssl.cnf \
    >"$work/openssl.cnf" 2>/dev/null; then
    OPENSSL_CONF=$work/openssl.cnf
    openssl_conf_used="Debian's openssl $version, as shipped"
  else
    OPENSSL_CONF=$(openssl version -d | sed 's/^OPENSSLDIR: "//; s/"$//')/openssl.cnf
    openssl_conf_used="this machine's $OPENSSL_CONF (no package file of Debian's openssl $version)"
  fi
  export OPENSSL_CONF
}
