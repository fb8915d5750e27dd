# The build identity: the commit the source tree is checked out at (short hash) and the time of
# that commit, or SOURCE_DATE_EPOCH when it is set, so that the same source gives the same
# executable. A tree without git gets fixed texts.
#
# Run at every build with `cmake -P`; it rewrites CORVAN_OUT only when the identity changed, so an
# ordinary rebuild compiles nothing again.

set(commit "unknown")
set(built "unknown")
find_program(git git)
if(git)
  execute_process(COMMAND "${git}" -C "${CORVAN_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  # A source tree unpacked inside some other checkout must not take that checkout's commit.
  if(rc EQUAL 0 AND EXISTS "${top}" AND EXISTS "${CORVAN_SOURCE_DIR}")
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${CORVAN_SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND "${git}" -C "${CORVAN_SOURCE_DIR}" log -1 --format=%h:%ct HEAD
                      OUTPUT_VARIABLE head RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
      if(rc EQUAL 0 AND head MATCHES "^([0-9a-f]+):([0-9]+)$")
        set(commit "${CMAKE_MATCH_1}")
        set(epoch "${CMAKE_MATCH_2}")
      endif()
    endif()
  endif()
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(DEFINED epoch)
  # string(TIMESTAMP) formats the time SOURCE_DATE_EPOCH names.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP built "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()

set(content "// Made by cmake/buildid.cmake at build time.
#define CORVAN_COMMIT \"${commit}\"
#define CORVAN_BUILD_TIME \"${built}\"
")
set(old "")
if(EXISTS "${CORVAN_OUT}")
  file(READ "${CORVAN_OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${CORVAN_OUT}" "${content}")
endif()
