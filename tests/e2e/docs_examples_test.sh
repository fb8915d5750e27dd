#!/usr/bin/env bash
# Every line of the README's and the documents' ```crontab and ```ini blocks is a line of one of
# the manual page's examples, as the page reads once formatted, so that what users copy from
# either place cannot drift apart. The README's are checked once it tags its blocks so.
#
# usage: docs_examples_test.sh [SOURCE_DIR]
set -euo pipefail

source_dir=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# The page's example lines (.EX to .EE), with groff's escapes for "-", "\" and quotes undone.
page_lines=$(awk '/^\.EX/ { inside = 1; next } /^\.EE/ { inside = 0 } inside && !/^\./' \
  "$source_dir/docs/corvan-send.1" | sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' \
  -e 's/\\&//g' -e 's/\\e/\\/g')

documents=("$source_dir"/docs/*.md)
if grep -q '^```crontab$' "$source_dir/README.md"; then documents+=("$source_dir/README.md"); fi

checked=0
missing=()
for document in "${documents[@]}"; do
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    checked=$((checked + 1))
    grep -qxF -- "$line" <<<"$page_lines" || missing+=("${document#"$source_dir"/}: $line")
  done < <(awk '/^```(crontab|ini)$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$document")
done
((checked > 0)) || fail "no \`\`\`crontab or \`\`\`ini block in: ${documents[*]}"
((${#missing[@]} == 0)) ||
  fail "lines the manual page's examples lack:"$'\n'"$(printf '%s\n' "${missing[@]}")"

echo "docs examples test passed: $checked lines of ${#documents[@]} documents are the manual page's"
