#!/usr/bin/env bash
# The release signed and delivered. A throwaway key signs a copy of dist/ (packaging/publish);
# docs/releases.md's lines are run as written, the published address replaced by the loopback one:
# its verification passes, and fails for a changed byte; its APT lines install the program in a
# Debian root (the one `scripts/setup --all` caches), a newer package upgrades it, and a tampered
# index or Release is refused; its .repo file does the same with dnf in an empty root, gpg checks
# on. The repositories are served on loopback in a network namespace of the test's own: nothing
# leaves the machine, and no package source is reached.
#
# usage: repo_test.sh (as root, after scripts/release; CORVAN_DEBIAN_ROOT names the cached root)
set -euo pipefail

if [ "${CORVAN_IN_NAMESPACE:-}" != 1 ]; then
  exec env CORVAN_IN_NAMESPACE=1 unshare --net --mount --propagation private -- bash "$0" "$@"
fi
ip link set lo up

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
dist=$source_dir/dist
# shellcheck source=tests/e2e/lib.sh
source "$source_dir/tests/e2e/lib.sh"

for tool in gpg python3 dnf rpm dpkg-deb cpack chroot curl ldd ip; do
  command -v "$tool" >/dev/null ||
    fail "$tool is needed (Debian packages gpg, python3, dnf, rpm, dpkg, cmake, coreutils, curl, iproute2)"
done
debian_root=${CORVAN_DEBIAN_ROOT:-/var/cache/corvan-send/debian-bookworm-amd64.tar}
[ -f "$debian_root" ] || fail "no Debian root at $debian_root (scripts/setup --all makes it)"
version=$(sed -n 's/^set(CORVAN_VERSION "\([^"]*\)".*/\1/p' "$source_dir/CMakeLists.txt")
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
published=https://corvan.invalid/corvan-send/release

# docs_block HEADING FENCE: the block fenced as FENCE (```sh, ```text) under "## HEADING" in
# docs/releases.md.
docs_block() {
  awk -v heading="## $1" -v fence="\`\`\`$2" '/^## / { section = ($0 == heading) }
    inside && /^```$/ { exit }
    inside
    section && $0 == fence { inside = 1 }' "$source_dir/docs/releases.md"
}

# publish DIR: the release files in DIR published with the throwaway key.
publish() {
  CORVAN_RELEASE_KEY=$scratch/release-key.asc "$source_dir/packaging/publish" "$1" \
    >"$scratch/publish.log" 2>&1 || fail "packaging/publish failed: $(cat "$scratch/publish.log")"
}

# 1. A throwaway key, in a keyring of the test's own, signs a copy of the release.
export GNUPGHOME=$scratch/gnupg-release
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key 'corvan-send test release <release@corvan.test>' \
  rsa3072 sign never 2>"$scratch/gpg.log" || fail "gpg could not make a key: $(cat "$scratch/gpg.log")"
gpg --batch --quiet --armor --export-secret-keys >"$scratch/release-key.asc"
gpgconf --kill gpg-agent
signed=$scratch/www/signed
mkdir -p "$signed"
find "$dist" -maxdepth 1 -type f ! -name SHA256SUMS -exec cp {} "$signed/" \;
publish "$signed"
for file in SHA256SUMS.asc corvan-send.asc apt/dists/stable/InRelease apt/dists/stable/Release.gpg \
  rpm/repodata/repomd.xml.asc; do
  [ -s "$signed/$file" ] || fail "the signed release has no $file"
done

# 2. The user's verification, in a keyring holding the public key alone: a good release passes; a
# changed byte in the sums fails the signature, one in a file its sum.
export GNUPGHOME=$scratch/gnupg-user
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --import "$signed/corvan-send.asc" 2>/dev/null
verify=$(docs_block "Verifying a release" sh)
[ -n "$verify" ] || fail "docs/releases.md has no verification lines"
(cd "$signed" && bash -euo pipefail -c "$verify") >"$scratch/verify.log" 2>&1 ||
  fail "the release does not verify: $(cat "$scratch/verify.log")"
grep -q 'Good signature' "$scratch/verify.log" || fail "gpg said: $(cat "$scratch/verify.log")"
# Each case: the file changed, at which byte, and what the verification says.
while read -r file offset says; do
  tampered=$scratch/tampered
  rm -rf "$tampered" && mkdir "$tampered"
  find "$signed" -maxdepth 1 -type f -exec cp {} "$tampered/" \;
  byte=$(dd if="$tampered/$file" bs=1 skip="$offset" count=1 2>/dev/null | od -An -tx1 | tr -d ' ')
  printf '%b' "\\x$(printf %02x $((0x$byte ^ 1)))" |
    dd of="$tampered/$file" bs=1 seek="$offset" conv=notrunc 2>/dev/null
  if (cd "$tampered" && bash -euo pipefail -c "$verify") >"$scratch/verify.log" 2>&1; then
    fail "the release verifies with a byte of $file changed"
  fi
  grep -q "$says" "$scratch/verify.log" || fail "with $file changed: $(cat "$scratch/verify.log")"
done <<EOF
SHA256SUMS 10 BAD signature
corvan-send-$version-linux-amd64 4096 FAILED
corvan-send_${version}_arm64.deb 100 FAILED
EOF
# Every RPM is signed with the release key.
rpmdb=$scratch/rpmdb
rpm --dbpath "$rpmdb" --initdb 2>/dev/null
rpm --dbpath "$rpmdb" --import "$signed/corvan-send.asc" 2>/dev/null
for file in "$signed"/*.rpm; do
  out=$(rpm --dbpath "$rpmdb" -K "$file" 2>/dev/null) || fail "rpm -K: $out"
  [ "$out" = "$file: digests signatures OK" ] || fail "rpm -K: $out"
done

# The release directories under www/ are served on loopback; the user's lines get its address.
python3 -u -m http.server --bind 127.0.0.1 --directory "$scratch/www" 0 >"$scratch/http.log" 2>&1 &
server=$!
# At exit, the server stopped and the Debian root's /proc unmounted before the scratch directory
# goes.
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  umount "$scratch/debian/proc" 2>/dev/null || true
  cleanup
}
trap stop EXIT
for ((tries = 0; tries < 100; tries++)); do
  port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' "$scratch/http.log")
  [ -z "$port" ] || break
  sleep 0.05
done
[ -n "$port" ] || fail "the HTTP server did not start: $(cat "$scratch/http.log")"
# at RELEASE: the published address of the release in www/RELEASE.
at() { echo "http://127.0.0.1:$port/$1"; }

# newer DIR: the release in DIR with a newer package of amd64 for each family, the same program
# packaged again with the next package release, as a fix to a bundled library would be published.
newer() {
  mkdir -p "$1"
  find "$signed" -maxdepth 1 -type f ! -name '*amd64.deb' ! -name '*x86_64.rpm' -exec cp {} "$1/" \;
  (umask 022 && cpack -G "DEB;RPM" --config "$source_dir/build-release-amd64/CPackConfig.cmake" \
    -D CPACK_DEBIAN_PACKAGE_RELEASE=2 -D CPACK_RPM_PACKAGE_RELEASE=2 -B "$scratch/cpack") \
    >"$scratch/cpack.log" 2>&1 || fail "cpack failed: $(cat "$scratch/cpack.log")"
  cp "$scratch/cpack/corvan-send_$version-2_amd64.deb" "$scratch/cpack/corvan-send-$version-2.x86_64.rpm" "$1/"
  publish "$1"
}
newer "$scratch/www/newer"

# tamper FROM TO FILE SED: TO is the release FROM with FILE edited by SED (its .gz made again).
tamper() {
  cp -a "$scratch/www/$1" "$scratch/www/$2"
  sed -i "$4" "$scratch/www/$2/$3"
  cmp -s "$scratch/www/$1/$3" "$scratch/www/$2/$3" && fail "$4 did not change $3"
  if [ -f "$scratch/www/$2/$3.gz" ]; then gzip -9 -n -c "$scratch/www/$2/$3" >"$scratch/www/$2/$3.gz"; fi
}

# 3. APT, in a Debian root with no package source of its own and the user's curl.
root=$scratch/debian
mkdir "$root"
tar -C "$root" -xf "$debian_root"
rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
mkdir -p "$root/usr/local/lib/curl"
mapfile -t libraries < <(ldd /usr/bin/curl | awk '$2 == "=>" { print $3 } $1 ~ /^\// { print $1 }')
cp /usr/bin/curl "${libraries[@]}" "$root/usr/local/lib/curl/"
loader=$(ldd /usr/bin/curl | awk '$1 ~ /^\// { print $1 }')
printf '#!/bin/sh\nexec /usr/local/lib/curl/%s --library-path /usr/local/lib/curl /usr/local/lib/curl/curl "$@"\n' \
  "${loader##*/}" >"$root/usr/local/bin/curl"
chmod 755 "$root/usr/local/bin/curl"
# The user answers yes.
printf 'APT::Get::Assume-Yes "true";\n' >"$root/etc/apt/apt.conf.d/90yes"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
# apt_lines RELEASE: docs/releases.md's APT lines for the release in www/RELEASE.
apt_lines() { docs_block "The APT repository" sh | sed "s|$published|$(at "$1")|g"; }
[ -n "$(apt_lines signed)" ] || fail "docs/releases.md has no APT lines"
in_root sh -ec "$(apt_lines signed)" >"$scratch/apt.log" 2>&1 || fail "the APT lines failed: $(cat "$scratch/apt.log")"
# shellcheck disable=SC2016
installed() { in_root dpkg-query -W -f='${Version}' corvan-send 2>&1; }
[ "$(installed)" = "$version" ] || fail "apt installed: $(installed)"
out=$(in_root corvan-send --version | head -n1)
[ "$out" = "corvan-send version corvan-send $version" ] || fail "the installed program says: $out"
# The newer release, where the published one was: apt-get upgrade brings it.
sed -i "s|$(at signed)|$(at newer)|" "$root/etc/apt/sources.list.d/corvan-send.list"
in_root sh -ec 'apt-get update && apt-get upgrade' >"$scratch/apt.log" 2>&1 ||
  fail "apt-get upgrade failed: $(cat "$scratch/apt.log")"
[ "$(installed)" = "$version-2" ] || fail "apt-get upgrade left: $(installed)"
# A repository changed after signing is refused, on a machine that has not read it before.
while read -r name file edit says; do
  tamper newer "$name" "apt/dists/stable/$file" "$edit"
  sed -i "s|$(at '[a-z-]*')|$(at "$name")|" "$root/etc/apt/sources.list.d/corvan-send.list"
  rm -rf "$root"/var/lib/apt/lists/*
  if in_root apt-get update >"$scratch/apt.log" 2>&1 && ! grep -q '^[EW]: ' "$scratch/apt.log"; then
    fail "apt-get update took the repository with its $file changed: $(cat "$scratch/apt.log")"
  fi
  grep -q "$says" "$scratch/apt.log" || fail "with $file changed, apt said: $(cat "$scratch/apt.log")"
done <<'EOF'
apt-packages main/binary-amd64/Packages s/optional/optionax/ Hash Sum mismatch\|unexpected size
apt-release InRelease s/stable$/stabl3/ BADSIG
EOF

# 4. dnf, into an empty root, with the docs' .repo file: gpg checks on, for the metadata and the
# packages; the key comes from the repository's address as the file says.
droot=$scratch/rpm-root
mkdir -p "$droot/etc/yum.repos.d"
printf '[main]\n' >"$scratch/dnf.conf"
mkdir "$scratch/dnf-log"
# dnf_lines CACHE: docs/releases.md's dnf lines, dnf working in the scratch root with the cache
# CACHE and no configuration of the machine's, and the user answering yes.
dnf_lines() {
  printf 'dnf() { command dnf --installroot=%q --config=%q --releasever=1 --assumeyes \\
    --setopt=reposdir=%q --setopt=cachedir=%q --setopt=logdir=%q "$@"; }\n' \
    "$droot" "$scratch/dnf.conf" "$droot/etc/yum.repos.d" "$scratch/$1" "$scratch/dnf-log"
  docs_block "The RPM repository" sh
}
# repo_file RELEASE: the docs' .repo file, for the release in www/RELEASE.
repo_file() {
  docs_block "The RPM repository" text | sed "s|$published|$(at "$1")|g" >"$droot/etc/yum.repos.d/corvan-send.repo"
}
repo_file signed
for check in gpgcheck repo_gpgcheck; do
  grep -qx "$check=1" "$droot/etc/yum.repos.d/corvan-send.repo" || fail "the docs' .repo file has no $check=1"
done
bash -euo pipefail -c "$(dnf_lines dnf-cache)" >"$scratch/dnf.log" 2>&1 ||
  fail "the dnf lines failed: $(cat "$scratch/dnf.log")"
# Debian's rpm, which dnf runs, keeps the root's database under its HOME.
rpm_q() { rpm --root "$droot" -qa corvan-send 2>/dev/null; }
[ "$(rpm_q)" = "corvan-send-$version-1.x86_64" ] || fail "dnf installed: $(rpm_q)"
out=$("$droot/usr/bin/corvan-send" --version | head -n1)
[ "$out" = "corvan-send version corvan-send $version" ] || fail "the installed program says: $out"
repo_file newer
bash -euo pipefail -c "$(dnf_lines dnf-cache-newer | sed 's/^dnf install corvan-send$/dnf upgrade/')" \
  >"$scratch/dnf.log" 2>&1 || fail "dnf upgrade failed: $(cat "$scratch/dnf.log")"
[ "$(rpm_q)" = "corvan-send-$version-2.x86_64" ] || fail "dnf upgrade left: $(rpm_q)"
# A repository changed after signing, or a package changed after signing, is refused.
rpm --root "$droot" -e corvan-send 2>/dev/null
while read -r name file edit says; do
  tamper newer "$name" "$file" "$edit"
  repo_file "$name"
  if bash -euo pipefail -c "$(dnf_lines "dnf-cache-$name")" >"$scratch/dnf.log" 2>&1; then
    fail "dnf installed from the repository with its $file changed: $(cat "$scratch/dnf.log")"
  fi
  grep -qi "$says" "$scratch/dnf.log" || fail "with $file changed, dnf said: $(cat "$scratch/dnf.log")"
  [ -z "$(rpm_q)" ] || fail "dnf installed $(rpm_q) from the repository with its $file changed"
done <<EOF
rpm-repomd rpm/repodata/repomd.xml s/<revision>/<revision>1/ signature
rpm-package rpm/corvan-send-$version-2.x86_64.rpm s/corvan-send/corvan-sent/ checksum\|digest\|signature
EOF

echo "repository test passed: signed with a throwaway key; verified, and refused when changed;" \
  "apt installed $version, upgraded to $version-2 and refused a changed repository;" \
  "dnf the same with gpg checks on"
