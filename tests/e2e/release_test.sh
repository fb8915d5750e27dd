#!/usr/bin/env bash
# The release in dist/ (scripts/release, both architectures): each image archive loads into podman
# by its name, corvan-send:VERSION, with its labels; every directory in every package and image is
# 0755; and the release is reproducible: the same source, copied to another directory and released
# again there later under umask 077 (amd64 alone), gives the same bytes in every file.
#
# usage: release_test.sh (as root, after scripts/release; the images go to podman stores of its
# own, never the machine's)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
dist=$source_dir/dist
# shellcheck source=tests/e2e/lib.sh
source "$source_dir/tests/e2e/lib.sh"

for tool in podman dpkg-deb rpm jq git; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian packages podman, dpkg, rpm, jq, git)"
done
version=$(sed -n 's/^set(CORVAN_VERSION "\([^"]*\)".*/\1/p' "$source_dir/CMakeLists.txt")
licenses=$(sed -n 's/^CORVAN_LICENSES:[A-Z]*=//p' "$source_dir/build-release-amd64/CMakeCache.txt")
if [ -z "$version" ] || [ -z "$licenses" ]; then fail "no version or licences for the release"; fi

# check_directories WHAT LISTING: every directory LISTING shows (ls -l's form, a path last) is
# rwxr-xr-x, but the image user's home.
check_directories() {
  local closed
  closed=$(grep '^d' <<<"$2" | grep -v '^drwxr-xr-x ' | grep -v ' \(\./\)\?home/nonroot/\?$' || true)
  [ -z "$closed" ] || fail "$1 has directories not 0755:"$'\n'"$closed"
}

# check_release DIR: the modes of every package and image in DIR.
check_release() {
  local file blob
  for file in "$1"/*.deb; do
    check_directories "$file" "$(dpkg-deb -c "$file")"
  done
  for file in "$1"/*.rpm; do
    check_directories "$file" "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$file" 2>/dev/null)"
  done
  for file in "$1"/*-oci.tar; do
    rm -rf "$scratch/layout" && mkdir "$scratch/layout" && tar -C "$scratch/layout" -xf "$file"
    for blob in "$scratch"/layout/blobs/sha256/*; do
      if gzip -t "$blob" 2>/dev/null; then
        check_directories "$file" "$(tar -tvzf "$blob")"
      fi
    done
  done
}

# 1. Each architecture's image, loaded into a store of its own, is corvan-send:VERSION.
for arch in amd64 arm64; do
  store=$scratch/podman-$arch
  # podman keeps a cache of blobs in /var/lib/containers whatever its store: here a scratch
  # /var/lib, in a mount namespace of its own, takes it; its other state goes to the store.
  podman=(unshare --mount --propagation private sh -c 'mount -t tmpfs podman /var/lib && exec "$@"'
    sh podman --root "$store/root" --runroot "$store/run" --tmpdir "$store/tmp" --events-backend none
    --storage-driver vfs)
  "${podman[@]}" load -i "$dist/corvan-send-$version-linux-$arch-oci.tar" >"$scratch/load.log" 2>&1 ||
    fail "podman load of the $arch image: $(cat "$scratch/load.log")"
  names=$("${podman[@]}" images --format '{{.Repository}}:{{.Tag}}')
  [ "$names" = "localhost/corvan-send:$version" ] || fail "the $arch image loads as: $names"
  got=$("${podman[@]}" image inspect "corvan-send:$version" | jq -S '.[0] | {Architecture, Os,
    version: .Labels["org.opencontainers.image.version"],
    licenses: .Labels["org.opencontainers.image.licenses"]}')
  want=$(jq -nS --arg a "$arch" --arg v "$version" --arg l "$licenses" \
    '{Architecture: $a, Os: "linux", version: $v, licenses: $l}')
  [ "$got" = "$want" ] || fail "podman sees the $arch image as $got, want $want"
done

# 2. Every directory of every package and image is 0755.
check_release "$dist"

# 3. The same source in another directory (the working tree's files as they are, with the
# repository for the build identity, and the files' times the copy's), released again later under
# umask 077: the same bytes.
copy=$scratch/source
git clone -q --no-checkout "$source_dir" "$copy"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard --deduplicate |
  tar --null --ignore-failed-read -T - -cf -) | tar -C "$copy" --touch -xf -
started=$(date +%s)
(umask 077 && "$copy/scripts/release" amd64) >"$scratch/release.log" 2>&1 ||
  fail "the second release failed: $(cat "$scratch/release.log")"
check_release "$copy/dist"
for file in "$copy"/dist/*; do
  name=${file##*/}
  if [ "$name" = SHA256SUMS ]; then
    grep -vxFf "$dist/SHA256SUMS" "$file" >"$scratch/sums" &&
      fail "SHA256SUMS differs:"$'\n'"$(cat "$scratch/sums")"
  else
    cmp -s "$file" "$dist/$name" || fail "$name differs between the two releases"
  fi
done
made=$(cd "$copy/dist" && printf '%s ' * | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$made" = "SHA256SUMS corvan-send-$version-1.x86_64.rpm corvan-send-$version-linux-amd64 \
corvan-send-$version-linux-amd64-oci.tar corvan-send_${version}_amd64.deb " ] ||
  fail "the second release made: $made"

echo "release test passed: both images load as corvan-send:$version; every directory 0755;" \
  "the amd64 release again in $copy under umask 077 ($(($(date +%s) - started)) s) is identical"
