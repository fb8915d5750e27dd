#!/usr/bin/env bash
# Makes the container image of a build (packaging/oci-image), checks its configuration, unpacks it
# and runs its entrypoint the way a container engine would: in the image's root alone, as the
# image's user, with the image's environment and nothing else (no SSL_CERT_FILE), against the
# stand-in over HTTPS, trusting the test authority appended to the image's own CA bundle.
#
# usage: oci_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
standin=$build/corvan-standin
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/e2e/lib.sh disable=SC2034
source "$source_dir/tests/e2e/lib.sh"

for tool in umoci skopeo jq chroot; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian packages umoci, skopeo, jq)"
done

image=$scratch/image.tar
"$source_dir/packaging/oci-image" "$build" "$image" >"$scratch/oci-image.log" 2>&1 ||
  fail "packaging/oci-image failed: $(cat "$scratch/oci-image.log")"
version=$(sed -n 's/^CORVAN_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")

# What an engine reads: the configuration, through skopeo as a registry client would.
config=$(skopeo inspect --config "oci-archive:$image:$version") || fail "skopeo cannot read $image"
want_config=$(jq -n --arg v "$version" '{architecture: "amd64", os: "linux",
  user: "65532:65532", entrypoint: ["/usr/bin/corvan-send"], home: "HOME=/home/nonroot",
  version: $v, source: true}')
got_config=$(jq '{architecture, os, user: .config.User, entrypoint: .config.Entrypoint,
  home: (.config.Env[] | select(startswith("HOME="))),
  version: .config.Labels["org.opencontainers.image.version"],
  source: (.config.Labels["org.opencontainers.image.source"] | startswith("https://"))}' <<<"$config")
[ "$(jq -S . <<<"$got_config")" = "$(jq -S . <<<"$want_config")" ] ||
  fail "the image's configuration: $got_config, want $want_config"

mkdir "$scratch/layout"
tar -C "$scratch/layout" -xf "$image"
umoci unpack --image "$scratch/layout:$version" "$scratch/bundle" >"$scratch/unpack.log" 2>&1 ||
  fail "umoci unpack failed: $(cat "$scratch/unpack.log")"
rootfs=$scratch/bundle/rootfs
runtime=$scratch/bundle/config.json

# The image holds the program, stripped, and what it needs: nothing else.
files=$(cd "$rootfs" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "etc/group etc/passwd etc/ssl/certs/ca-certificates.crt usr/bin/corvan-send \
usr/share/doc/ca-certificates/copyright usr/share/doc/corvan-send/copyright " ] ||
  fail "the image holds: $files"
file "$rootfs/usr/bin/corvan-send" | grep -q 'statically linked.*, stripped' ||
  fail "the image's program: $(file "$rootfs/usr/bin/corvan-send")"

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
