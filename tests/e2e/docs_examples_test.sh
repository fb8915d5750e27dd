#!/usr/bin/env bash
# The examples the README and the docs pages share with the manual page are its text, so that what
# users copy from either place cannot drift apart: every line of their ```crontab and ```ini
# blocks, and of the other shared blocks listed below, is a line of one of the manual page's
# examples as the page reads once formatted (a line continued with a backslash joined to the next).
#
# usage: docs_examples_test.sh [SOURCE_DIR]
set -euo pipefail

source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# The page's example lines (.EX to .EE), with groff's escapes for "-", "\" and quotes undone.
awk '/^\.EX/ { inside = 1; next } /^\.EE/ { inside = 0; next } inside && !/^\.[A-Za-z]/' \
  "$source_dir/docs/corvan-send.1" |
  sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\&//g' -e 's/\\e/\\/g' |
  awk '{ line = line $0 } / \\$/ { sub(/ \\$/, " ", line); next }
    { gsub(/  +/, " ", line); print line; line = "" }' >"$scratch/manual"
[ -s "$scratch/manual" ] || fail "no examples in the manual page"

checked=0
missing=()
# check DOCUMENT: reads the lines of one of DOCUMENT's blocks on standard input.
check() {
  local line
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    checked=$((checked + 1))
    grep -qxF -- "$line" "$scratch/manual" || missing+=("$1: $line")
  done
}

for document in "$source_dir/README.md" "$source_dir"/docs/*.md; do
  check "${document#"$source_dir"/}" < <(awk '/^```(crontab|ini)$/ { inside = 1; next }
    /^```/ { inside = 0 } inside' "$document")
done

# The other shared examples: the file, and the first line of its block there.
shared=(
  "README.md" 'corvan-send --source backup --severity error --title "nightly backup failed" --to ops'
  "docs/operating.md" "# ~/.config/corvan/client.env"
)
for ((i = 0; i < ${#shared[@]}; i += 2)); do
  file=${shared[i]} first=${shared[i + 1]}
  block=$(readme_block "$first" "$source_dir/$file")
  [ -n "$block" ] || fail "$file shows no example beginning with: $first"
  check "$file" <<<"$block"
done

((checked > 0)) || fail "no shared example in the documents"
((${#missing[@]} == 0)) ||
  fail "lines the manual page's examples lack:"$'\n'"$(printf '%s\n' "${missing[@]}")"
echo "docs examples test passed: $checked lines are the manual page's"
