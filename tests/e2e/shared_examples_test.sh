#!/usr/bin/env bash
# The examples the README and the docs pages share with the manual page are the same text: every
# line of such a block is a line of one of the manual page's examples (its .EX blocks as they
# print, a line continued with a backslash joined to the next).
#
# usage: shared_examples_test.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$source_dir/tests/e2e/lib.sh"

awk '/^\.EX/ { inside = 1; next } /^\.EE/ { inside = 0; next } inside' \
  "$source_dir/docs/corvan-send.1" | sed "s/\\\\-/-/g; s/\\\\(aq/'/g; s/\\\\e/\\\\/g" |
  awk '{ line = line $0 } / \\$/ { sub(/ \\$/, " ", line); next }
    { gsub(/  +/, " ", line); print line; line = "" }' >"$scratch/manual"
[ -s "$scratch/manual" ] || fail "no examples in the manual page"

# Each shared example: the file, and the first line of its block there.
shared=(
  "README.md" 'corvan-send --source backup --severity error --title "nightly backup failed" --to ops'
  "docs/operating.md" "# ~/.config/corvan/client.env"
)
for ((i = 0; i < ${#shared[@]}; i += 2)); do
  file=${shared[i]} first=${shared[i + 1]}
  block=$(readme_block "$first" "$source_dir/$file")
  [ -n "$block" ] || fail "$file shows no example beginning with: $first"
  while IFS= read -r line; do
    grep -qxF -- "$line" "$scratch/manual" ||
      fail "$file shows a line no example of the manual page has: $line"
  done <<<"$block"
done

echo "shared examples test passed: $((${#shared[@]} / 2)) examples are the manual page's text"
