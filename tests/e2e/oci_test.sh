#!/usr/bin/env bash
# Makes the container image of a build (packaging/oci-image) under umask 077, on a machine whose
# own trust store holds a local authority, checks its name, configuration, modes and bundle,
# unpacks it and runs its entrypoint the way a container engine would: in the image's root alone,
# as the image's user, with the image's environment and nothing else (no SSL_CERT_FILE), against
# the stand-in over HTTPS, trusting the test authority appended to the image's own CA bundle.
#
# usage: oci_test.sh BUILD_DIR (as root: the local authority is put in place in a private mount
# namespace, never in the machine's own store)
set -euo pipefail

if [ "${CORVAN_IN_NAMESPACE:-}" != 1 ]; then
  exec env CORVAN_IN_NAMESPACE=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
standin=$build/corvan-standin
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/e2e/lib.sh disable=SC2034
source "$source_dir/tests/e2e/lib.sh"

for tool in umoci skopeo jq chroot; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian packages umoci, skopeo, jq)"
done

for tool in openssl dpkg; do
  command -v "$tool" >/dev/null || fail "$tool is needed"
done

# The build machine's trust store as an administrator leaves it: a local authority added under
# /usr/local/share/ca-certificates and merged into the bundle, and one of the distribution's
# authorities deselected in /etc/ca-certificates.conf. The image is to hold the distribution's
# authorities, every one of them, and nothing else.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=the build machine's local authority" -keyout "$scratch/local.key" \
  -out "$scratch/local.crt" 2>"$scratch/openssl.log" || fail "openssl: $(cat "$scratch/openssl.log")"
local_body=$(sed -n 2p "$scratch/local.crt")
mapfile -t shipped < <(dpkg -L ca-certificates | grep '^/usr/share/ca-certificates/mozilla/[^/]*\.crt$')
((${#shipped[@]} > 100)) || fail "ca-certificates lists ${#shipped[@]} authorities"
deselected=${shipped[0]}
mount -t tmpfs local /usr/local/share/ca-certificates
cp "$scratch/local.crt" /usr/local/share/ca-certificates/local.crt
cat /etc/ssl/certs/ca-certificates.crt "$scratch/local.crt" >"$scratch/host-bundle.crt"
mount --bind "$scratch/host-bundle.crt" /etc/ssl/certs/ca-certificates.crt
sed "s|^${deselected#/usr/share/ca-certificates/}\$|!&|" /etc/ca-certificates.conf >"$scratch/conf"
grep -qx "!${deselected#/usr/share/ca-certificates/}" "$scratch/conf" ||
  fail "/etc/ca-certificates.conf does not name ${deselected#/usr/share/ca-certificates/}"
mount --bind "$scratch/conf" /etc/ca-certificates.conf

image=$scratch/image.tar
(umask 077 && "$source_dir/packaging/oci-image" "$build" "$image") >"$scratch/oci-image.log" 2>&1 ||
  fail "packaging/oci-image failed: $(cat "$scratch/oci-image.log")"
version=$(sed -n 's/^CORVAN_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
licenses=$(sed -n 's/^CORVAN_LICENSES:[A-Z]*=//p' "$build/CMakeCache.txt")

# The archive's one image is named corvan-send:VERSION, the name engines load it as.
names=$(tar -xOf "$image" ./index.json | jq -c '[.manifests[].annotations["org.opencontainers.image.ref.name"]]')
[ "$names" = "[\"corvan-send:$version\"]" ] || fail "the archive names its images $names"

# What an engine reads: the configuration, through skopeo as a registry client would.
config=$(skopeo inspect --config "oci-archive:$image:corvan-send:$version") ||
  fail "skopeo cannot read $image"
homepage=$(sed -n 's/^CORVAN_HOMEPAGE:[A-Z]*=//p' "$build/CMakeCache.txt")
want_config=$(jq -n --arg v "$version" --arg l "$licenses" --arg h "$homepage" '{architecture: "amd64",
  os: "linux", user: "65532:65532", entrypoint: ["/usr/bin/corvan-send"], home: "HOME=/home/nonroot",
  version: $v, licenses: $l, source: (if $h == "" then null else $h end)}')
got_config=$(jq '{architecture, os, user: .config.User, entrypoint: .config.Entrypoint,
  home: (.config.Env[] | select(startswith("HOME="))),
  version: .config.Labels["org.opencontainers.image.version"],
  licenses: .config.Labels["org.opencontainers.image.licenses"],
  source: .config.Labels["org.opencontainers.image.source"]}' <<<"$config")
[ "$(jq -S . <<<"$got_config")" = "$(jq -S . <<<"$want_config")" ] ||
  fail "the image's configuration: $got_config, want $want_config"

mkdir "$scratch/layout"
tar -C "$scratch/layout" -xf "$image"
umoci unpack --image "$scratch/layout:corvan-send:$version" "$scratch/bundle" >"$scratch/unpack.log" 2>&1 ||
  fail "umoci unpack failed: $(cat "$scratch/unpack.log")"
rootfs=$scratch/bundle/rootfs
runtime=$scratch/bundle/config.json

# The image holds the program, stripped, and what it needs: nothing else.
files=$(cd "$rootfs" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "etc/group etc/passwd etc/ssl/certs/ca-certificates.crt usr/bin/corvan-send \
usr/share/doc/ca-certificates/copyright usr/share/doc/corvan-send/copyright \
usr/share/doc/corvan-send/corvan-send-$version-linux-amd64.spdx.json " ] ||
  fail "the image holds: $files"
file "$rootfs/usr/bin/corvan-send" | grep -q 'statically linked.*, stripped' ||
  fail "the image's program: $(file "$rootfs/usr/bin/corvan-send")"
# Made under umask 077, every directory but the user's home is open to all, so the user reaches
# the program.
closed=$(cd "$rootfs" && find . -mindepth 1 -type d ! -perm 755 ! -path ./home/nonroot)
[ -z "$closed" ] || fail "directories of the image not 0755: $closed"

# The bundle: each authority the distribution ships, the deselected one included, and not the
# build machine's own.
bundle=$rootfs/etc/ssl/certs/ca-certificates.crt
count=$(grep -c -- '-----BEGIN CERTIFICATE-----' "$bundle")
((count == ${#shipped[@]})) || fail "the image's bundle holds $count authorities, want ${#shipped[@]}"
! grep -qxF -- "$local_body" "$bundle" || fail "the image's bundle holds the build machine's local authority"
grep -qxF -- "$(sed -n 2p "$deselected")" "$bundle" ||
  fail "the image's bundle lacks $deselected, which /etc/ca-certificates.conf deselects"

# The test authority joins the image's own bundle, where the program looks for one.
start_standin "$scratch/standin.log" --https "$scratch/pki"
cat "$scratch/pki/ca.pem" >>"$rootfs/etc/ssl/certs/ca-certificates.crt"

uid=$(jq -r '.process.user.uid' "$runtime")
gid=$(jq -r '.process.user.gid' "$runtime")
mapfile -t env < <(jq -r '.process.env[]' "$runtime")
mapfile -t args < <(jq -r '.process.args[]' "$runtime")
[ "$uid" != 0 ] || fail "the image runs as root"
out=$(cd / && env -i "${env[@]}" "$(command -v chroot)" --userspec="$uid:$gid" "$rootfs" "${args[@]}" \
  heartbeat --name image --server "$standin_url" --token t 2>&1) ||
  fail "the image's entrypoint failed: $out"
[ "$out" = "image ok" ] || fail "the image's entrypoint printed: $out"

echo "container image test passed: $(jq -r '.process.args[0]' "$runtime") as $uid:$gid over HTTPS"
