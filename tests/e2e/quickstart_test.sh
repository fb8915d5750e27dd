#!/usr/bin/env bash
# The README's Quick start install step, on this machine as it is: `cmake --install --strip` into
# /usr/local (a scratch one, in a private mount namespace), after which the program is the
# stripped one, `man corvan-send` finds its page, and bash, zsh and fish complete it with nothing
# more than the README says (zsh: compinit; fish: the link in /etc/fish/completions). Then the
# install lines for a release's executables, run where both architectures' are, install this
# machine's.
#
# usage: quickstart_test.sh BUILD_DIR (as root)
set -euo pipefail

if [ "${CORVAN_IN_NAMESPACE:-}" != 1 ]; then
  exec env CORVAN_IN_NAMESPACE=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

for dir in /usr/local /etc/fish; do
  [ -d "$dir" ] || fail "no $dir on this machine"
  mount -t tmpfs scratch "$dir"
done
cmake --install "$build" --strip >"$scratch/install.log" 2>&1 ||
  fail "cmake --install --strip failed: $(cat "$scratch/install.log")"
mkdir -p /etc/fish/completions && ln -s /usr/local/share/fish/vendor_completions.d/corvan-send.fish /etc/fish/completions/

file /usr/local/bin/corvan-send | grep -q 'statically linked.*, stripped' ||
  fail "the installed program: $(file /usr/local/bin/corvan-send)"

# A user's shell: PATH with /usr/local/bin, a home of its own, nothing else of this process's.
home=$scratch/home
mkdir "$home"
user_env=(env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb)

page=$("${user_env[@]}" man -w corvan-send 2>&1) || fail "man -w corvan-send: $page"
[ "$page" = /usr/local/share/man/man1/corvan-send.1.gz ] || fail "man finds $page"

bash_completes "the quick start" "${user_env[@]}"

# shellcheck disable=SC2016 # for zsh to expand
out=$("${user_env[@]}" zsh -c 'autoload -Uz compinit && compinit -u && print -r -- ${_comps[corvan-send]}' 2>&1)
[ "$out" = _corvan-send ] || fail "zsh did not pick up _corvan-send: $out"

out=$("${user_env[@]}" fish -c 'complete -C "corvan-send --sever"' 2>&1)
grep -q -- '^--severity' <<<"$out" || fail "fish completion offered: $out"

# The release's install lines, in a directory of both executables (the other architecture's a
# stand-in that cannot run here) with their SHA256SUMS.
version=$(sed -n 's/^CORVAN_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
case $(uname -m) in
  x86_64) here=amd64 other=arm64 ;;
  aarch64) here=arm64 other=amd64 ;;
  *) fail "no release for $(uname -m)" ;;
esac
release=$scratch/release
mkdir "$release"
cp "$build/corvan-send" "$release/corvan-send-$version-linux-$here"
printf '#!/bin/sh\necho "the %s executable"\nexit 1\n' "$other" >"$release/corvan-send-$version-linux-$other"
(cd "$release" && sha256sum -- * >SHA256SUMS)
lines=$(readme_block "sha256sum -c --ignore-missing SHA256SUMS")
[[ $lines == *"corvan-send-$version-linux-"* ]] ||
  fail "the README's install lines do not name version $version:"$'\n'"$lines"
out=$(cd "$release" && bash -euo pipefail -c "$lines" 2>&1) || fail "the install lines failed: $out"
cmp -s /usr/local/bin/corvan-send "$release/corvan-send-$version-linux-$here" ||
  fail "the install lines installed another file than the $here executable: $out"
out=$("${user_env[@]}" corvan-send --version 2>&1) || fail "the installed executable: $out"

echo "quick start test passed: stripped, man, bash, zsh and fish under /usr/local;" \
  "the release's install lines picked the $here executable"
