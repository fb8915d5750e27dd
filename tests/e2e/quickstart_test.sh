#!/usr/bin/env bash
# The README's Quick start, on this machine as it is: its install step, `cmake --install --strip`
# into /usr/local (a scratch one, in a private mount namespace), after which the program is the
# stripped one, `man corvan-send` finds its page, and bash, zsh and fish complete it with nothing
# more than docs/operating.md says (zsh: compinit; fish: the link in /etc/fish/completions); its
# first success against the stand-in, as written; and its lines for the user's own server, with a
# stand-in's URL and token in place of the example's. Then the install lines of docs/packaging.md
# for a release's executables, run where both architectures' are, install this machine's. (The
# Quick start's configure and build lines are this build's own; only the directory differs.)
#
# usage: quickstart_test.sh BUILD_DIR (as root)
set -euo pipefail

if [ "${CORVAN_IN_NAMESPACE:-}" != 1 ]; then
  exec env CORVAN_IN_NAMESPACE=1 unshare --mount --propagation private -- bash "$0" "$@"
fi

build=$(cd "$1" && pwd)
standin=$build/corvan-standin
docs=$(cd "$(dirname "$0")/../../docs" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

steps=$(readme_block "scripts/setup")
[[ $steps == *"--target corvan-send corvan-standin corvan_install_files"* ]] ||
  fail "the Quick start does not build what it runs:"$'\n'"$steps"
install_line=$(grep '^cmake --install build-release ' <<<"$steps") ||
  fail "the Quick start has no install line:"$'\n'"$steps"

for dir in /usr/local /etc/fish; do
  [ -d "$dir" ] || fail "no $dir on this machine"
  mount -t tmpfs scratch "$dir"
done
bash -euo pipefail -c "${install_line//build-release/$build}" >"$scratch/install.log" 2>&1 ||
  fail "$install_line failed: $(cat "$scratch/install.log")"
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

# The first success: the stand-in of the build directory, and the installed program.
lines=$(readme_block "build-release/corvan-standin >standin.log &")
[ -n "$lines" ] || fail "the Quick start shows no first success against the stand-in"
mkdir "$scratch/first"
out=$(cd "$scratch/first" &&
  timeout 30 "${user_env[@]}" bash -euo pipefail -c "${lines//build-release\//$build/}" 2>&1) ||
  fail "the first success failed: $out"
[ "$out" = evt-1 ] || fail "the first success printed: $out"

# The user's own server: a stand-in requiring a token, in place of the example's URL and token.
lines=$(readme_block "mkdir -p ~/.config/corvan && chmod 700 ~/.config/corvan")
[[ $lines == *https://corvan.example.com*your-token* ]] ||
  fail "the Quick start's own server lines name no example URL and token:"$'\n'"$lines"
start_standin "$scratch/own.log" --token quickstart-token
lines=${lines//https:\/\/corvan.example.com/$standin_url}
out=$("${user_env[@]}" bash -euo pipefail -c "${lines//your-token/quickstart-token}" 2>&1) ||
  fail "the own server's lines failed: $out"
[ "$out" = evt-1 ] || fail "the own server's lines printed: $out"
[ "$(stat -c %a "$home/.config/corvan/client.env")" = 600 ] || fail "client.env is not mode 600"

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
lines=$(readme_block "sha256sum -c --ignore-missing SHA256SUMS" "$docs/packaging.md")
[[ $lines == *"corvan-send-$version-linux-"* ]] ||
  fail "the install lines of docs/packaging.md do not name version $version:"$'\n'"$lines"
out=$(cd "$release" && bash -euo pipefail -c "$lines" 2>&1) || fail "the install lines failed: $out"
cmp -s /usr/local/bin/corvan-send "$release/corvan-send-$version-linux-$here" ||
  fail "the install lines installed another file than the $here executable: $out"
out=$("${user_env[@]}" corvan-send --version 2>&1) || fail "the installed executable: $out"

echo "quick start test passed: stripped, man, bash, zsh and fish under /usr/local; the first" \
  "success and the own server's lines sent; the release's install lines picked the $here" \
  "executable"
