# What `cmake --install` puts on a system besides the executable: the manual page and the shell
# completion scripts, both made at build time, and a Debian package of exactly these files.
#
# Included by the top-level CMakeLists.txt. Run with `cmake -P` it is also the build step that
# makes one of those files (CORVAN_MAKE=manpage, gzip or completion), so no shell redirection is
# needed.

if(CMAKE_SCRIPT_MODE_FILE)
  if(CORVAN_MAKE STREQUAL "manpage")
    # Stamp the page's title line with this build's version and date, then compress it the way
    # Debian wants (-n: no name or time stamp, so the same page gives the same bytes).
    file(READ "${CORVAN_IN}" page)
    # The page is dated like the program: the build time's day.
    file(STRINGS "${CORVAN_BUILD_ID}" built REGEX "CORVAN_BUILD_TIME")
    string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" built "${built}")
    string(SUBSTRING "${built}" 0 10 day)
    string(REGEX REPLACE "\n\\.TH ([^\n]*) [0-9]+ \"[^\"]*\" \"corvan-send [^\"]*\""
                         "\n.TH \\1 1 \"${day}\" \"corvan-send ${CORVAN_VERSION}\"" page "${page}")
    get_filename_component(plain "${CORVAN_OUT}" NAME_WLE)
    get_filename_component(dir "${CORVAN_OUT}" DIRECTORY)
    file(WRITE "${dir}/${plain}" "${page}")
    execute_process(COMMAND "${CORVAN_GZIP}" -9 -n -c "${dir}/${plain}" OUTPUT_FILE "${CORVAN_OUT}"
                    RESULT_VARIABLE rc)
  elseif(CORVAN_MAKE STREQUAL "gzip")
    execute_process(COMMAND "${CORVAN_GZIP}" -9 -n -c "${CORVAN_IN}" OUTPUT_FILE "${CORVAN_OUT}"
                    RESULT_VARIABLE rc)
  elseif(CORVAN_MAKE STREQUAL "completion")
    execute_process(COMMAND ${CORVAN_EMULATOR} "${CORVAN_PROGRAM}" completion "${CORVAN_SHELL}"
                    OUTPUT_FILE "${CORVAN_OUT}" RESULT_VARIABLE rc)
  else()
    message(FATAL_ERROR "CORVAN_MAKE must be manpage, gzip or completion, not '${CORVAN_MAKE}'")
  endif()
  if(NOT rc EQUAL 0)
    file(REMOVE "${CORVAN_OUT}")
    message(FATAL_ERROR "making ${CORVAN_OUT} failed: ${rc}")
  endif()
else()
  include(GNUInstallDirs)
  find_program(CORVAN_GZIP gzip REQUIRED)

  set(corvan_share "${PROJECT_BINARY_DIR}/share")
  set(corvan_manpage "${corvan_share}/man/corvan-send.1.gz")
  set(corvan_bash "${corvan_share}/bash/corvan-send")
  set(corvan_zsh "${corvan_share}/zsh/_corvan-send")
  set(corvan_fish "${corvan_share}/fish/corvan-send.fish")
  set(corvan_changelog "${corvan_share}/doc/changelog.gz")

  add_custom_command(
    OUTPUT "${corvan_manpage}"
    COMMAND "${CMAKE_COMMAND}" -DCORVAN_MAKE=manpage "-DCORVAN_GZIP=${CORVAN_GZIP}"
            "-DCORVAN_IN=${PROJECT_SOURCE_DIR}/docs/corvan-send.1" "-DCORVAN_OUT=${corvan_manpage}"
            "-DCORVAN_VERSION=${CORVAN_VERSION}" "-DCORVAN_BUILD_ID=${CORVAN_BUILD_ID}"
            -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS "${PROJECT_SOURCE_DIR}/docs/corvan-send.1" "${CMAKE_CURRENT_LIST_FILE}"
            "${CORVAN_BUILD_ID}"
    COMMENT "Compressing the manual page"
    VERBATIM)

  add_custom_command(
    OUTPUT "${corvan_changelog}"
    COMMAND "${CMAKE_COMMAND}" -DCORVAN_MAKE=gzip "-DCORVAN_GZIP=${CORVAN_GZIP}"
            "-DCORVAN_IN=${PROJECT_SOURCE_DIR}/packaging/changelog" "-DCORVAN_OUT=${corvan_changelog}"
            -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog" "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Compressing the changelog"
    VERBATIM)

  set(corvan_completions)
  foreach(shell IN ITEMS bash zsh fish)
    add_custom_command(
      OUTPUT "${corvan_${shell}}"
      COMMAND "${CMAKE_COMMAND}" -DCORVAN_MAKE=completion "-DCORVAN_PROGRAM=$<TARGET_FILE:corvan-send>"
              "-DCORVAN_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
              "-DCORVAN_SHELL=${shell}" "-DCORVAN_OUT=${corvan_${shell}}"
              -P "${CMAKE_CURRENT_LIST_FILE}"
      DEPENDS corvan-send "${CMAKE_CURRENT_LIST_FILE}"
      COMMENT "Generating the ${shell} completion script"
      VERBATIM)
    list(APPEND corvan_completions "${corvan_${shell}}")
  endforeach()
  add_custom_target(corvan_install_files ALL
                    DEPENDS "${corvan_manpage}" "${corvan_changelog}" ${corvan_completions})

  install(FILES "${corvan_manpage}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${corvan_bash}" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
  install(FILES "${corvan_zsh}" DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
  install(FILES "${corvan_fish}" DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${corvan_changelog}"
          DESTINATION "${CMAKE_INSTALL_DOCDIR}")

  # The Debian package: `cpack -G DEB` in the build tree.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME corvan-send)
  set(CPACK_PACKAGE_VERSION "${CORVAN_VERSION}")
  set(CPACK_PACKAGE_VENDOR "Corvan")
  set(CPACK_PACKAGE_CONTACT "Corvan developers <dev@corvan.invalid>")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvan developers <dev@corvan.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send events and heartbeats to a Corvan notification server")
  set(CPACK_PACKAGE_DESCRIPTION
      "corvan-send posts one event, or one heartbeat, to a Corvan notification server
over HTTP(S) with a bearer token, prints the server's answer and exits 0, or
prints one error line and exits 1. It is meant for scripts and scheduled jobs:
every wait is bounded and nothing is retried.")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The static executable needs nothing of the machine, so the package depends on nothing; a
  # dynamic build's dependencies are the ones dpkg-shlibdeps reads from it.
  if(CORVAN_STATIC AND NOT CORVAN_SANITIZE AND NOT CORVAN_FUZZ)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # A cross build is packaged for the architecture it was built for (cmake/aarch64-linux-gnu.cmake).
  if(CORVAN_DEB_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${CORVAN_DEB_ARCHITECTURE}")
  endif()
  include(CPack)

  # An instrumented build gets no package test: lintian would judge the sanitizers' code, not ours.
  if(CORVAN_TESTS AND NOT CORVAN_SANITIZE AND NOT CORVAN_FUZZ)
    set(corvan_link_kind dynamic)
    if(CORVAN_STATIC)
      set(corvan_link_kind static)
    endif()
    add_test(NAME package COMMAND bash "${PROJECT_SOURCE_DIR}/tests/e2e/package_test.sh"
                                  "${PROJECT_BINARY_DIR}" ${corvan_link_kind})
    set_tests_properties(package PROPERTIES TIMEOUT 180)
  endif()
endif()
