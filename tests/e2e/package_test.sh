#!/usr/bin/env bash
# Installs the build into a scratch root, and builds the Debian package and unpacks it into
# another, and checks that both hold exactly the program, its manual page, its completion scripts,
# the failure unit template, the copyright file, the changelog and (static) the SBOM, in the places
# where man, the shells, systemd and Debian look, that the installed program runs, and that lintian
# passes the package.
#
# usage: package_test.sh BUILD_DIR static|dynamic
set -euo pipefail

build=$(cd "$1" && pwd)
link=$2
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

for tool in cpack dpkg-deb groff readelf lintian; do
  command -v "$tool" >/dev/null ||
    fail "$tool is needed (Debian packages cmake, dpkg, groff-base, binutils, lintian)"
done

version=$(sed -n 's/^CORVAN_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no CORVAN_VERSION in $build/CMakeCache.txt"

# What both install, and what each adds: zsh's own directory for `cmake --install` (on zsh's
# function path for /usr/local too), Debian's for the package, and the package's lintian overrides.
common_files="usr/bin/corvan-send
usr/lib/systemd/system/corvan-send-failure@.service
usr/share/bash-completion/completions/corvan-send
usr/share/doc/corvan-send/changelog.gz
usr/share/doc/corvan-send/copyright
usr/share/fish/vendor_completions.d/corvan-send.fish
usr/share/man/man1/corvan-send.1.gz"
# The static executable's SBOM (cmake/sbom.cmake) says what is linked into it.
if [ "$link" = static ]; then
  common_files+=$'\n'"usr/share/doc/corvan-send/corvan-send-$version-linux-$(dpkg --print-architecture).spdx.json"
fi
install_zsh=usr/share/zsh/site-functions/_corvan-send
deb_zsh=usr/share/zsh/vendor-completions/_corvan-send

# check_tree ROOT WHAT ZSH_FILE [MORE_FILES...]: the installed files under ROOT, and that they
# work.
check_tree() {
  local root=$1 what=$2 zsh_file=$3
  shift 3
  local bin=$root/usr/bin/corvan-send share=$root/usr/share

  local files expected_files
  expected_files=$(printf '%s\n' "$common_files" "$zsh_file" "$@" | LC_ALL=C sort)
  files=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
  [ "$files" = "$expected_files" ] ||
    fail "$what installs other files than expected:"$'\n'"$(diff <(echo "$expected_files") <(echo "$files"))"

  local out
  out=$("$bin" --version) || fail "$what: corvan-send --version failed"
  [ "$(head -n1 <<<"$out")" = "corvan-send version corvan-send $version" ] ||
    fail "$what: unexpected version output: $out"
  out=$("$bin" heartbeat --help) || fail "$what: corvan-send heartbeat --help failed"
  [ "$(head -n1 <<<"$out")" = "Report that a recurring job completed a run." ] ||
    fail "$what: unexpected heartbeat help: $out"

  # The manual page is compressed, carries this version, and formats without a warning.
  local page warnings
  page=$(gzip -dc "$share/man/man1/corvan-send.1.gz") || fail "$what: the manual page is no gzip file"
  grep -q "^\.TH CORVAN-SEND 1 \"[0-9-]*\" \"corvan-send $version\"" <<<"$page" ||
    fail "$what: the manual page's title line does not name version $version"
  warnings=$(groff -man -Tutf8 -ww -z <<<"$page" 2>&1) || fail "$what: groff failed: $warnings"
  [ -z "$warnings" ] || fail "$what: the manual page formats with warnings:"$'\n'"$warnings"

  # The changelog's latest entry is this version's.
  local top
  top=$(gzip -dc "$share/doc/corvan-send/changelog.gz" | head -n1) ||
    fail "$what: the changelog is no gzip file"
  [[ $top == "corvan-send ($version) "* ]] ||
    fail "$what: the changelog begins with '$top', not with version $version"

  # The scripts are the program's own, and each shell can parse its own.
  local shell file
  for shell in bash zsh fish; do
    case $shell in
      bash) file=$share/bash-completion/completions/corvan-send ;;
      zsh) file=$root/$zsh_file ;;
      fish) file=$share/fish/vendor_completions.d/corvan-send.fish ;;
    esac
    cmp -s "$file" <("$bin" completion "$shell") ||
      fail "$what: $file is not what 'corvan-send completion $shell' prints"
    if command -v "$shell" >/dev/null; then
      "$shell" -n "$file" || fail "$what: $shell cannot parse $file"
    fi
  done

  # Each shell finds its script under the data directory (bash-completion through XDG_DATA_DIRS,
  # zsh through its function path, fish through its completion path) and completes a flag with it.
  if [ -r /usr/share/bash-completion/bash_completion ]; then
    bash_completes "$what" env PATH="$root/usr/bin:$PATH" HOME="$scratch" XDG_DATA_DIRS="$share"
  fi
  if command -v zsh >/dev/null; then
    out=$(PATH="$root/usr/bin:$PATH" zsh -f -c "
      fpath=('$(dirname "$root/$zsh_file")' \$fpath)
      autoload -Uz compinit && compinit -u -d '$scratch/zcompdump'
      print -r -- \${_comps[corvan-send]}" 2>&1)
    [ "$out" = "_corvan-send" ] || fail "$what: zsh did not pick up _corvan-send: $out"
  fi
  if command -v fish >/dev/null; then
    out=$(PATH="$root/usr/bin:$PATH" HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" \
      fish --no-config -c "
      set -p fish_complete_path '$share/fish/vendor_completions.d'
      complete -C 'corvan-send --sever'" 2>&1)
    grep -q -- '^--severity' <<<"$out" || fail "$what: fish completion offered: $out"
  fi
}

# 1. cmake --install into a scratch DESTDIR, under umask 077 as a careful root may work: the
# directories it makes are still open to all, as the packages' are.
(umask 077 && DESTDIR="$scratch/install" cmake --install "$build" --prefix /usr) \
  >"$scratch/install.log" || fail "cmake --install failed: $(cat "$scratch/install.log")"
closed=$(find "$scratch/install/usr" -type d ! -perm 755)
[ -z "$closed" ] || fail "cmake --install under umask 077 makes directories others cannot open: $closed"
check_tree "$scratch/install" "cmake --install" "$install_zsh"

# 2. The Debian package.
# Under umask 077, as a careful packager may work: the package's directories are still 0755.
(umask 077 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
arch=$(dpkg --print-architecture)
deb=$scratch/pkg/corvan-send_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/pkg")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvan-send ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
maintainer=$(sed -n 's/^CORVAN_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer), want $maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# Every file belongs to root; directories and the program are open to all, the rest is not
# executable.
while read -r mode owner _ _ _ path; do
  path=${path#./}
  [ "$owner" = root/root ] || fail "$path in the package belongs to $owner"
  case $mode:$path in
    d*) want=drwxr-xr-x ;;
    *:usr/bin/corvan-send) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path in the package has mode $mode, want $want"
done < <(dpkg-deb -c "$deb")

dpkg -x "$deb" "$scratch/deb"
check_tree "$scratch/deb" "the Debian package" "$deb_zsh" usr/share/lintian/overrides/corvan-send

bin=$scratch/deb/usr/bin/corvan-send
depends=$(field Depends)
if [ "$link" = static ]; then
  # Fully static: no program interpreter, no shared library, so the package depends on nothing.
  ! readelf -lW "$bin" | grep -q INTERP || fail "the program has a program interpreter"
  readelf -d "$bin" | grep -q 'There is no dynamic section' ||
    fail "the program loads shared libraries:"$'\n'"$(readelf -d "$bin")"
  [ -z "$depends" ] || fail "Depends: $depends, want none"
else
  grep -q 'libc6' <<<"$depends" || fail "Depends: '$depends' does not name libc6"
fi

# 3. lintian, as a packager runs it, information tags included. The package declares the tags it
# carries by design in its own overrides (packaging/lintian-overrides), so the static build's
# package gets none. A dynamic build's (-DCORVAN_STATIC=OFF) may get, and why:
#   hardening-no-pie             not position-independent on purpose: a PIE would make the loader
#                                patch every pointer in OpenSSL's tables at every start
#                                (docs/architecture.md)
#   hardening-no-bindnow         its library symbols are bound lazily, as they are first called:
#                                binding them all at start costs start-up time, the figure the
#                                program is judged by; information only
#   unused-override              the overrides are the static build's; information only
accepted=" "
if [ "$link" = dynamic ]; then accepted+="hardening-no-pie hardening-no-bindnow unused-override "; fi
lint=$(lintian --display-info --fail-on none --tag-display-limit 0 "$deb" 2>&1) ||
  fail "lintian failed: $lint"
tags=$(sed -n 's/^[EWIPX]: corvan-send[^:]*: \([^ ]*\).*/\1/p' <<<"$lint" | sort -u)
for tag in $tags; do
  [[ $accepted == *" $tag "* ]] || fail "lintian reports $tag:"$'\n'"$lint"
done

echo "package test passed: cmake --install, $(basename "$deb") and lintian"
