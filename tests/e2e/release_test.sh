#!/usr/bin/env bash
# The release in dist/ (scripts/release, both architectures): each image archive loads into podman
# by its name, corvan-send:VERSION, with its labels; every directory in every package and image is
# 0755; each executable's SBOM and package note say what it holds, and every package and image
# carries that SBOM and those bytes; signed, it verifies and installs from its APT and RPM
# repositories (repo_test.sh); and the release is reproducible: the same source, copied to
# another directory and released again there later under umask 077 (amd64 alone), gives the same
# bytes in every file.
#
# usage: release_test.sh (as root, after scripts/release; the images go to podman stores of its
# own, never the machine's)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
dist=$source_dir/dist
# shellcheck source=tests/e2e/lib.sh
source "$source_dir/tests/e2e/lib.sh"

for tool in podman dpkg-deb rpm rpm2cpio cpio umoci readelf jq git; do
  command -v "$tool" >/dev/null ||
    fail "$tool is needed (Debian packages podman, dpkg, rpm, rpm2cpio, cpio, umoci, binutils, jq, git)"
done
version=$(sed -n 's/^set(CORVAN_VERSION "\([^"]*\)".*/\1/p' "$source_dir/CMakeLists.txt")
cache() { sed -n "s/^$1:[A-Z]*=//p" "$source_dir/build-release-amd64/CMakeCache.txt"; }
licenses=$(cache CORVAN_LICENSES)
if [ -z "$version" ] || [ -z "$licenses" ]; then fail "no version or licences for the release"; fi
# Who publishes the release, and where, as the build was told (CORVAN_HOMEPAGE... in its
# environment): every package and image says the same.
homepage=$(cache CORVAN_HOMEPAGE)
maintainer=$(cache CORVAN_MAINTAINER)
vendor=$(cache CORVAN_VENDOR)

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

# The release signed with a throwaway key, verified, and installed from its repositories by apt
# and dnf (repo_test.sh), beside the checks below.
"$source_dir/tests/e2e/repo_test.sh" >"$scratch/repo.log" 2>&1 &
repo_check=$!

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
    licenses: .Labels["org.opencontainers.image.licenses"],
    url: .Labels["org.opencontainers.image.url"], vendor: .Labels["org.opencontainers.image.vendor"]}')
  want=$(jq -nS --arg a "$arch" --arg v "$version" --arg l "$licenses" --arg h "$homepage" \
    --arg vendor "$vendor" '{Architecture: $a, Os: "linux", version: $v, licenses: $l,
    url: (if $h == "" then null else $h end), vendor: $vendor}')
  [ "$got" = "$want" ] || fail "podman sees the $arch image as $got, want $want"
done

# 2. Every directory of every package and image is 0755.
check_release "$dist"

# 3. What each executable holds, said twice: by its SBOM, which every package and image carries as
# dist/ does and whose SHA-256 is of the bytes all of them ship, and by its package note.
sbom_terms=
for arch in amd64 arm64; do
  name=corvan-send-$version-linux-$arch
  sbom=$dist/$name.spdx.json
  [ -f "$sbom" ] || fail "no $name.spdx.json in dist/"
  jq -e '.spdxVersion == "SPDX-2.3" and .dataLicense == "CC0-1.0"' "$sbom" >/dev/null ||
    fail "$name.spdx.json is no SPDX 2.3 document"
  sum=$(jq -r '.packages[] | select(.SPDXID == "SPDXRef-Package-corvan-send") |
    .checksums[] | select(.algorithm == "SHA256") | .checksumValue' "$sbom")
  rm -rf "$scratch/carried" && mkdir -p "$scratch/carried/deb" "$scratch/carried/rpm"
  dpkg-deb -x "$dist/corvan-send_${version}_$arch.deb" "$scratch/carried/deb"
  rpm_arch=$([ "$arch" = amd64 ] && echo x86_64 || echo aarch64)
  rpm2cpio "$dist/corvan-send-$version-1.$rpm_arch.rpm" | (cd "$scratch/carried/rpm" && cpio -id --quiet)
  tar -C "$scratch/carried" -xf "$dist/$name-oci.tar"
  umoci unpack --image "$scratch/carried:corvan-send:$version" "$scratch/carried/image" >/dev/null
  for root in deb rpm image/rootfs; do
    cmp -s "$scratch/carried/$root/usr/share/doc/corvan-send/$name.spdx.json" "$sbom" ||
      fail "the $arch $root does not carry dist/'s $name.spdx.json"
    [ "$(sha256sum <"$scratch/carried/$root/usr/bin/corvan-send")" = "$sum  -" ] ||
      fail "the $arch $root's executable is not the one $name.spdx.json names ($sum)"
  done
  [ "$(sha256sum <"$dist/$name")" = "$sum  -" ] || fail "dist/$name is not the one its SBOM names"
  deb_fields="$(dpkg-deb -f "$dist/corvan-send_${version}_$arch.deb" Homepage)|$(dpkg-deb -f \
    "$dist/corvan-send_${version}_$arch.deb" Maintainer)"
  [ "$deb_fields" = "$homepage|$maintainer" ] ||
    fail "the $arch .deb's Homepage|Maintainer: $deb_fields, want $homepage|$maintainer"
  rpm_fields=$(rpm -qp --qf '%{URL}|%{PACKAGER}|%{VENDOR}' "$dist/corvan-send-$version-1.$rpm_arch.rpm" \
    2>/dev/null)
  [ "$rpm_fields" = "${homepage:-(none)}|$maintainer|$vendor" ] ||
    fail "the $arch RPM's URL|Packager|Vendor: $rpm_fields, want ${homepage:-(none)}|$maintainer|$vendor"
  [ "$(jq -r '.packages[0].supplier' "$sbom")" = "Organization: $vendor" ] ||
    fail "$name.spdx.json's supplier: $(jq -r '.packages[0].supplier' "$sbom")"
  # The OpenSSL it holds is the one the package database has, by its purl and CPE.
  openssl=$(dpkg-query -W -f='${source:Version}' "libssl-dev:$arch")
  upstream=${openssl%-*}
  refs=$(jq -r '.packages[] | select(.name == "openssl") | .externalRefs[].referenceLocator' "$sbom")
  want_refs="pkg:deb/debian/openssl@$openssl?arch=$arch"$'\n'
  want_refs+="cpe:2.3:a:openssl:openssl:$upstream:*:*:*:*:*:*:*"
  [ "$refs" = "$want_refs" ] ||
    fail "$name.spdx.json names OpenSSL as: $refs (libssl-dev:$arch is $openssl)"
  # Each library linked in, and each header library, a package of its own with a source version.
  want_components="boost1.74 c-ares gcc-12 glibc libidn2 libunistring nlohmann-json3 openssl zlib"
  got_components=$(jq -r '[.packages[] | select(.primaryPackagePurpose == "LIBRARY") |
    select(.versionInfo | test("^[0-9:.+~a-z-]+$")) | .name] | sort | join(" ")' "$sbom")
  [ "$got_components" = "$want_components" ] ||
    fail "$name.spdx.json lists the libraries $got_components, want $want_components"
  sbom_terms+=$(jq -r '.packages[].licenseDeclared' "$sbom")$'\n'
  # The note: the program, and the linked libraries at the versions the SBOM gives.
  note=$(readelf --notes "$dist/$name" | sed -n 's/^ *Packaging Metadata: //p')
  want_note=$(jq -c --arg v "$version" --arg a "$arch" '{type: "static", name: "corvan-send",
    version: $v, architecture: $a, libraries: ([.relationships[] | select(.relationshipType ==
    "STATIC_LINK") | .relatedSpdxElement] as $linked | [.packages[] | select(.SPDXID | IN($linked[]))
    | {key: .name, value: .versionInfo}] | from_entries)}' "$sbom")
  [ "$(jq -cS . <<<"$note")" = "$(jq -cS . <<<"$want_note")" ] ||
    fail "the $arch executable's package note is '$note', want $want_note"
done
# Together the SBOMs name the licences the packages declare, and no other.
want_terms=$(sed 's/ AND /\n/g; s/[()]//g' <<<"$licenses" | sort -u)
got_terms=$(tr -d '()' <<<"$sbom_terms" | grep . | sort -u)
[ "$got_terms" = "$want_terms" ] ||
  fail "the SBOMs' licences:"$'\n'"$(diff <(echo "$want_terms") <(echo "$got_terms"))"

# 4. The same source in another directory (the working tree's files as they are, with the
# repository for the build identity, and the files' times the copy's), released again later under
# umask 077: the same bytes.
copy=$scratch/source
git clone -q --no-checkout "$source_dir" "$copy"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard --deduplicate |
  tar --null --ignore-failed-read -T - -cf -) | tar -C "$copy" --touch -xf -
started=$(date +%s)
(umask 077 && env -u CORVAN_RELEASE_KEY "$copy/scripts/release" amd64) >"$scratch/release.log" 2>&1 ||
  fail "the second release failed: $(cat "$scratch/release.log")"
check_release "$copy/dist"
# What the first release would have published of amd64 alone, unsigned: its repositories and sums
# (the RPM as the build made it, before any signature).
mkdir "$scratch/amd64"
cp "$dist"/*amd64* "$source_dir/build-release-amd64/corvan-send-$version-1.x86_64.rpm" "$scratch/amd64/"
env -u CORVAN_RELEASE_KEY SOURCE_DATE_EPOCH="$(git -C "$source_dir" log -1 --format=%ct)" \
  "$source_dir/packaging/publish" "$scratch/amd64" >"$scratch/publish.log" 2>&1 ||
  fail "packaging/publish failed: $(cat "$scratch/publish.log")"
made=$(cd "$copy/dist" && find . -type f | LC_ALL=C sort)
want=$(cd "$scratch/amd64" && find . -type f | LC_ALL=C sort)
[ "$made" = "$want" ] || fail "the second release made:"$'\n'"$(diff <(echo "$want") <(echo "$made"))"
while read -r file; do
  cmp -s "$copy/dist/$file" "$scratch/amd64/$file" || fail "$file differs between the two releases"
done <<<"$made"
for file in ./apt/dists/stable/main/binary-amd64/Packages ./rpm/repodata/repomd.xml ./SHA256SUMS; do
  grep -qxF "$file" <<<"$made" || fail "the second release has no $file"
done

wait "$repo_check" || fail "the repository test failed: $(cat "$scratch/repo.log")"
cat "$scratch/repo.log"
echo "release test passed: both images load as corvan-send:$version; every directory 0755;" \
  "each executable's SBOM and package note say what it holds;" \
  "the amd64 release again in $copy under umask 077 ($(($(date +%s) - started)) s) is identical"
