#!/usr/bin/env bash
# Runs the end-to-end suites of the x86-64 test build against the arm64 executable under
# qemu-aarch64-static (no binfmt set-up: the executable is static), the real servers, proxies and
# private name spaces included, so the arm64 build's own name resolution and TLS are exercised.
# Excluded, with the reason:
#   TokenFlag.*      reads the running program's /proc/PID/cmdline, which under qemu is the
#                    emulator's, not the guest's
#   Dumpable.*       finds the running program by its /proc/PID/exe, the emulator under qemu
#   completion_test  the shells call the program by its name, not through the runner
#   static_test      runs the program in an empty root, where the emulator is not
#
# usage: qemu_test.sh TEST_BUILD_DIR ARM64_EXECUTABLE
set -euo pipefail

build=$(cd "$1" && pwd)
export CORVAN_SEND_BIN
CORVAN_SEND_BIN=$(realpath "$2")
export CORVAN_SEND_RUNNER=/usr/bin/qemu-aarch64-static
[ -x "$CORVAN_SEND_RUNNER" ] || { echo "FAIL: $CORVAN_SEND_RUNNER is needed (qemu-user-static)" >&2; exit 1; }

for suite in send_test heartbeat_test help_test hardening_test network_test proxy_test \
  standin_tool_test; do
  "$build/tests/e2e/$suite" --gtest_filter='-TokenFlag.*:Dumpable.*' --gtest_brief=1 </dev/null
done
echo "arm64 end-to-end tests passed under qemu"
