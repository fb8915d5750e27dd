# shellcheck shell=bash
# What the stages share: their build directories, configured the same way by each, and the
# sanitizers' options for every run of the instrumented tests.

plain=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVAN_WERROR=ON)

# build/: the plain build, the program fully static.
configure_plain() {
  cmake -S . -B build -G Ninja "${plain[@]}" >/dev/null
}

# build-asan/: every target instrumented with AddressSanitizer and UndefinedBehaviorSanitizer. -O1
# and line tables alone make it much faster to build; the sanitizers check the same and still
# report lines.
configure_sanitized() {
  cmake -S . -B build-asan -G Ninja "${plain[@]}" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCORVAN_SANITIZE=address,undefined >/dev/null
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
