#!/usr/bin/env bash
# The README's transcript of scripts/demo is what the demo prints, line for line (the port
# aside), from the line that says what it does, when run with a build's corvan-send and
# corvan-standin.
#
# usage: demo_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/e2e/lib.sh
source "$source_dir/tests/e2e/lib.sh"

ports() { sed -E 's/127\.0\.0\.1:[0-9]+/127.0.0.1:PORT/g'; }
first=$(grep -m1 '^scripts/demo: ' "$source_dir/README.md") || fail "the README shows no demo"
readme_block "$first" | ports >"$scratch/readme"
CORVAN_DEMO_BUILD=$build "$source_dir/scripts/demo" </dev/null 2>&1 | ports >"$scratch/demo" ||
  fail "scripts/demo failed: $(cat "$scratch/demo")"
diff -u "$scratch/readme" "$scratch/demo" >"$scratch/diff" ||
  fail "the README's transcript (-) is not what scripts/demo prints (+):"$'\n'"$(cat "$scratch/diff")"

echo "demo test passed: the README's transcript is what scripts/demo prints"
