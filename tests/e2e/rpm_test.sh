#!/usr/bin/env bash
# Builds the RPM of a build, checks its fields and files (the RPM family's paths for the
# completions), runs rpmlint on it, then installs it with rpm into an empty root, runs the program
# there against the stand-in, and removes it again, leaving nothing behind but rpm's database.
#
# usage: rpm_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
standin=$build/corvan-standin
# shellcheck source=tests/e2e/lib.sh disable=SC2034
source "$(dirname "$0")/lib.sh"

for tool in cpack rpm rpmbuild rpmlint; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian packages cmake, rpm, rpmlint)"
done

version=$(sed -n 's/^CORVAN_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
# Under umask 077, as a careful packager may work: the package's directories are still 0755.
(umask 077 && cpack -G RPM --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
rpm=$scratch/pkg/corvan-send-$version-1.x86_64.rpm
[ -f "$rpm" ] || fail "no $rpm; cpack made: $(ls "$scratch/pkg")"

query() { rpm -qp --qf "$1" "$rpm"; }
[ "$(query '%{NAME} %{VERSION} %{RELEASE} %{ARCH}')" = "corvan-send $version 1 x86_64" ] ||
  fail "name, version, release, architecture: $(query '%{NAME} %{VERSION} %{RELEASE} %{ARCH}')"
# License names, as SPDX terms joined by AND, every licence packaging/copyright gives (its
# License: lines, in Debian's names), once each and in its order.
spdx_of() {
  case $1 in
    proprietary) echo LicenseRef-Corvan-Proprietary ;;
    Apache-2.0 | Zlib | BSL-1.0) echo "$1" ;;
    Expat) echo MIT ;;
    "LGPL-3+ or GPL-2+") echo "(LGPL-3.0-or-later OR GPL-2.0-or-later)" ;;
    LGPL-2.1+) echo LGPL-2.1-or-later ;;
    "GPL-3+ with GCC-Runtime-Library exception") echo "GPL-3.0-or-later WITH GCC-exception-3.1" ;;
    *) fail "packaging/copyright's licence '$1' has no SPDX name here" ;;
  esac
}
want_license=
while read -r name; do
  term=$(spdx_of "$name")
  [[ " AND $want_license AND " == *" AND $term AND "* ]] || want_license+=${want_license:+ AND }$term
done < <(sed -n 's/^License: //p' "$(dirname "$0")/../../packaging/copyright")
[ "$(query '%{LICENSE}')" = "$want_license" ] ||
  fail "License: $(query '%{LICENSE}'), want $want_license"
rpm -qp --changelog "$rpm" | grep -q " - $version-1\$" ||
  fail "the changelog has no entry for $version: $(rpm -qp --changelog "$rpm")"
requires=$(rpm -qp --requires "$rpm" | grep -v '^rpmlib(' || true)
[ -z "$requires" ] || fail "Requires beyond rpm's own: $requires"

files=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILENAMES}\n]' "$rpm" |
  grep -v '^d')
want="-rwxr-xr-x root:root /usr/bin/corvan-send
-rw-r--r-- root:root /usr/lib/systemd/system/corvan-send-failure@.service
-rw-r--r-- root:root /usr/share/bash-completion/completions/corvan-send
-rw-r--r-- root:root /usr/share/doc/corvan-send/changelog.gz
-rw-r--r-- root:root /usr/share/doc/corvan-send/copyright
-rw-r--r-- root:root /usr/share/doc/corvan-send/corvan-send-$version-linux-amd64.spdx.json
-rw-r--r-- root:root /usr/share/fish/vendor_completions.d/corvan-send.fish
-rw-r--r-- root:root /usr/share/man/man1/corvan-send.1.gz
-rw-r--r-- root:root /usr/share/zsh/site-functions/_corvan-send"
[ "$files" = "$want" ] || fail "the RPM's files:"$'\n'"$(diff <(echo "$want") <(echo "$files"))"
closed=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | grep '^d' | grep -v '^drwxr-xr-x ' || true)
[ -z "$closed" ] || fail "the RPM's directories not 0755: $closed"

# rpmlint, information included, with man pages compressed by gzip as the RPM family's
# distributions configure it (rpmlint's own default is bzip2). What it may still report, and why:
#   statically-linked-binary     the executable is fully static on purpose, the C library included:
#                                one file that runs on any Linux of its architecture, so the
#                                package requires nothing
#   position-independent-executable-suggested
#                                not position-independent on purpose: a PIE would make the loader
#                                patch every pointer in OpenSSL's tables at every start
#   no-signature                 the build's package is unsigned: the release signs it with its
#                                key (packaging/publish, rpmsign)
#   invalid-license              GPL-3.0-or-later (the GCC runtime's terms, linked in) is a valid
#   invalid-license-exception    SPDX name that this rpmlint's list lacks, and so is
#                                GCC-exception-3.1, the exception that comes with it
#   no-manual-page-for-binary    this rpmlint (2.4) records a page's section rather than its name,
#                                so it reports every executable; the page is there (checked above)
#   only-non-binary-in-usr-lib   the unit template belongs in /usr/lib/systemd/system, where systemd
#                                and the family's packaging rules put units; this rpmlint's list of
#                                exceptions to the rule lacks that directory
printf 'CompressExtension = "gz"\n' >"$scratch/rpmlint.toml"
accepted=" statically-linked-binary position-independent-executable-suggested no-signature "
accepted+="invalid-license invalid-license-exception no-manual-page-for-binary "
# A build told no home page (CORVAN_HOMEPAGE in its environment) has no URL to give.
if [ -z "$(sed -n 's/^CORVAN_HOMEPAGE:[A-Z]*=//p' "$build/CMakeCache.txt")" ]; then accepted+="no-url-tag "; fi
accepted+="only-non-binary-in-usr-lib "
lint=$(rpmlint -c "$scratch/rpmlint.toml" --info "$rpm" 2>&1) || true
grep -q '^ *1 packages and 0 specfiles checked' <<<"$lint" || fail "rpmlint did not run: $lint"
tags=$(sed -n 's/^corvan-send[^:]*: [EWI]: \([^ ]*\).*/\1/p' <<<"$lint" | sort -u)
for tag in $tags; do
  [[ $accepted == *" $tag "* ]] || fail "rpmlint reports $tag:"$'\n'"$lint"
done
for tag in invalid-license invalid-license-exception; do
  ! grep -q "$tag" <<<"$lint" || grep -q -e "$tag GPL-3.0-or-later\$" -e "$tag GCC-exception-3.1\$" <<<"$lint" ||
    fail "rpmlint: $(grep "$tag" <<<"$lint")"
done

# Into an empty root and out again.
root=$scratch/root
mkdir "$root"
# The database where the RPM family keeps it (Debian's rpm would keep it under $HOME); Debian's
# rpm warns, on standard error, that it is not Debian's package manager.
in_root() { rpm --root "$root" --dbpath /var/lib/rpm "$@" 2>>"$scratch/rpm.log"; }
in_root --initdb
in_root -i "$rpm" || fail "rpm -i into an empty root failed: $(cat "$scratch/rpm.log")"
[ "$(in_root -q corvan-send)" = "corvan-send-$version-1.x86_64" ] ||
  fail "rpm -q: $(in_root -q corvan-send)"
file "$root/usr/bin/corvan-send" | grep -q 'statically linked.*, stripped' ||
  fail "the installed program: $(file "$root/usr/bin/corvan-send")"
start_standin "$scratch/standin.log"
out=$(cd / && env -i HOME=/root "$(command -v chroot)" "$root" /usr/bin/corvan-send heartbeat --name rpm \
  --server "$standin_url" --token t 2>&1) || fail "the installed program failed: $out"
[ "$out" = "rpm ok" ] || fail "the installed program printed: $out"
in_root -e corvan-send || fail "rpm -e failed: $(cat "$scratch/rpm.log")"
left=$(cd "$root" && { find . ! -type d | grep -v '^\./var/lib/rpm/' || true; })
[ -z "$left" ] || fail "rpm -e left: $left"

echo "RPM test passed: $(basename "$rpm"), rpmlint, installed, run and removed in an empty root"
