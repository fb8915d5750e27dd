#!/usr/bin/env bash
# The arm64 build's Debian package, RPM and container image, made as scripts/release makes them:
# each is for arm64 and holds the aarch64 executable, which runs (under qemu-aarch64-static).
# The x86-64 ones are installed and run in empty roots by the suite (package, rpm, oci_image).
#
# usage: arm64_packages_test.sh ARM64_BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$source_dir/tests/e2e/lib.sh"

version=$(sed -n 's/^CORVAN_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
cpack -G "DEB;RPM" --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
"$source_dir/packaging/oci-image" "$build" "$scratch/image.tar" >"$scratch/oci.log" 2>&1 ||
  fail "packaging/oci-image failed: $(cat "$scratch/oci.log")"

# check_program FILE WHAT: FILE is the stripped aarch64 executable of this version.
check_program() {
  file "$1" | grep -q 'ARM aarch64, .*statically linked.*, stripped' || fail "$2 holds: $(file "$1")"
  local out
  out=$(qemu-aarch64-static "$1" --version | head -n1) || fail "$2: its program does not run"
  [ "$out" = "corvan-send version corvan-send $version" ] || fail "$2: its program says: $out"
}

deb=$scratch/pkg/corvan-send_${version}_arm64.deb
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not for arm64"
dpkg-deb -x "$deb" "$scratch/deb"
check_program "$scratch/deb/usr/bin/corvan-send" "the Debian package"

rpm=$scratch/pkg/corvan-send-$version-1.aarch64.rpm
[ "$(rpm -qp --qf '%{ARCH}' "$rpm")" = aarch64 ] || fail "$rpm is not for aarch64"
mkdir "$scratch/rpm"
rpm2cpio "$rpm" | (cd "$scratch/rpm" && cpio -id --quiet)
check_program "$scratch/rpm/usr/bin/corvan-send" "the RPM"

[ "$(skopeo inspect --config "oci-archive:$scratch/image.tar:corvan-send:$version" | jq -r .architecture)" = arm64 ] ||
  fail "the image is not for arm64"
mkdir "$scratch/layout"
tar -C "$scratch/layout" -xf "$scratch/image.tar"
umoci unpack --image "$scratch/layout:corvan-send:$version" "$scratch/bundle" >/dev/null
check_program "$scratch/bundle/rootfs/usr/bin/corvan-send" "the image"

echo "arm64 packages test passed: $(basename "$deb"), $(basename "$rpm") and the image"
