# What `cmake --install` puts on a system besides the executable: the manual page and the shell
# completion scripts, both made at build time, and a Debian package and an RPM of these files,
# each with its family's paths.
#
# Included by the top-level CMakeLists.txt. Run with `cmake -P` it is also the build step that
# makes one of those files (CORVAN_MAKE=manpage, gzip, completion or rpm-changelog), so no shell
# redirection is needed.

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
  elseif(CORVAN_MAKE STREQUAL "rpm-changelog")
    # The Debian changelog's entries in RPM's form, for the package's %changelog:
    #   corvan-send (1.20.0) unstable; urgency=medium      * Tue Dec 15 2026 NAME <MAIL> - 1.20.0-1
    #     * Text, continued                           =>    - Text, continued
    #    -- NAME <MAIL>  Tue, 15 Dec 2026 12:00:00 +0000
    file(STRINGS "${CORVAN_IN}" lines)
    set(out "")
    set(items "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^corvan-send \\(([^)]*)\\)")
        set(version "${CMAKE_MATCH_1}")
        set(items "")
      elseif(line MATCHES "^  \\* (.*)")
        string(APPEND items "\n- ${CMAKE_MATCH_1}")
      elseif(line MATCHES "^    (.*)")
        string(APPEND items " ${CMAKE_MATCH_1}")
      elseif(line MATCHES "^ -- (.*>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
        set(who "${CMAKE_MATCH_1}")
        string(APPEND out "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}"
                          " ${who} - ${version}-1${items}\n\n")
      endif()
    endforeach()
    if(out STREQUAL "")
      message(FATAL_ERROR "no changelog entry in ${CORVAN_IN}")
    endif()
    file(WRITE "${CORVAN_OUT}" "${out}")
    set(rc 0)
  else()
    message(FATAL_ERROR
            "CORVAN_MAKE must be manpage, gzip, completion or rpm-changelog, not '${CORVAN_MAKE}'")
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
  set(corvan_rpm_changelog "${corvan_share}/doc/rpm-changelog")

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

  add_custom_command(
    OUTPUT "${corvan_rpm_changelog}"
    COMMAND "${CMAKE_COMMAND}" -DCORVAN_MAKE=rpm-changelog
            "-DCORVAN_IN=${PROJECT_SOURCE_DIR}/packaging/changelog"
            "-DCORVAN_OUT=${corvan_rpm_changelog}" -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog" "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Writing the changelog for the RPM"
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
                    DEPENDS "${corvan_manpage}" "${corvan_changelog}" "${corvan_rpm_changelog}"
                            ${corvan_completions})
  # The static executable's SBOM is installed beside them.
  if(TARGET corvan_sbom)
    add_dependencies(corvan_install_files corvan_sbom)
  endif()

  # Installed by `cmake --install` and both packages (the executable's rule, in
  # src/program/CMakeLists.txt, is of this component too).
  install(FILES "${corvan_manpage}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${corvan_bash}" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
  install(FILES "${corvan_fish}" DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${corvan_changelog}"
          DESTINATION "${CMAKE_INSTALL_DOCDIR}")
  # The unit template that alerts on a unit's failure, in the system unit directory systemd
  # searches under the prefix: /usr/lib/systemd/system for the packages, and
  # /usr/local/lib/systemd/system for `cmake --install` (never lib64: systemd looks in lib).
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/corvan-send-failure@.service"
          DESTINATION lib/systemd/system)
  # zsh's own directory for functions, on the function path of zsh as built upstream, of the RPM
  # family's zsh, and of Debian's under /usr/local: `cmake --install` and the RPM use it.
  install(FILES "${corvan_zsh}" DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/site-functions"
          COMPONENT zsh_site)
  # The Debian package's own: Debian's directory for packaged zsh functions, and the lintian tags
  # the package carries by design, with the reasons.
  install(FILES "${corvan_zsh}" DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME corvan-send
          COMPONENT debian EXCLUDE_FROM_ALL)

  # Last of all: the directories on the installed files' paths, from the prefix down, are open to
  # all, as the packages' are. The install makes new ones with the mode the umask leaves (0700
  # under umask 077), where no other user would find the manual page or the completions.
  install(CODE [[
    set(corvan_top "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(corvan_dirs "${corvan_top}")
    foreach(corvan_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      get_filename_component(corvan_dir "$ENV{DESTDIR}${corvan_file}" DIRECTORY)
      file(RELATIVE_PATH corvan_dir "${corvan_top}" "${corvan_dir}")
      while(NOT corvan_dir STREQUAL "" AND NOT corvan_dir MATCHES "^\\.\\.")
        list(APPEND corvan_dirs "${corvan_top}/${corvan_dir}")
        get_filename_component(corvan_dir "${corvan_dir}" DIRECTORY)
      endwhile()
    endforeach()
    list(REMOVE_DUPLICATES corvan_dirs)
    execute_process(COMMAND chmod go+rx ${corvan_dirs} COMMAND_ERROR_IS_FATAL ANY)
  ]] ALL_COMPONENTS)

  # The packages: `cpack -G DEB` and `cpack -G RPM` in the build tree. Each is one package of the
  # components its family gets (cmake/package_components.cmake).
  set(CPACK_GENERATOR DEB RPM)
  set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/package_components.cmake")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_RPM_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_PACKAGE_NAME corvan-send)
  set(CPACK_PACKAGE_VERSION "${CORVAN_VERSION}")
  set(CPACK_PACKAGE_VENDOR "${CORVAN_VENDOR}")
  set(CPACK_PACKAGE_CONTACT "${CORVAN_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVAN_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send events and heartbeats to a Corvan notification server")
  set(CPACK_PACKAGE_DESCRIPTION
      "corvan-send posts one event, or one heartbeat, to a Corvan notification server
over HTTP(S) with a bearer token, prints the server's answer and exits 0, or
prints one error line and exits 1. It is meant for scripts and scheduled jobs:
every wait is bounded, and a passing fault is tried again only when the user
asks for it, never in a way that could alert twice.")
  set(CPACK_PACKAGE_HOMEPAGE_URL "${CORVAN_HOMEPAGE}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  # The install makes directories with the mode the umask leaves (CMake 3.25 applies
  # CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS through mkdir, which the umask narrows), so under
  # umask 077 both packages would hold 0700 directories: cpack sets them to 0755 before packing,
  # and every file's time to SOURCE_DATE_EPOCH when it is set.
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package_staging.cmake")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The static executable needs nothing of the machine, so the package depends on nothing; a
  # dynamic build's dependencies are the ones dpkg-shlibdeps reads from it.
  if(CORVAN_STATIC AND NOT CORVAN_SANITIZE AND NOT CORVAN_FUZZ)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # The RPM: corvan-send-VERSION-1.ARCH.rpm. Its licence field names the program's terms and
  # those of every library linked in (packaging/copyright).
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE "${CORVAN_LICENSES}")
  set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
  set(CPACK_RPM_PACKAGE_SUMMARY "Send events and heartbeats to a Corvan notification server")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_CHANGELOG_FILE "${corvan_rpm_changelog}")
  # Installed where the paths say, as the family's packages are: no Prefix: to relocate it by.
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  # No /usr/lib/.build-id links: they serve debuginfo packages, and there is none.
  # The same source gives the same package wherever and whenever it is built: no build host, and
  # SOURCE_DATE_EPOCH (scripts/release sets it) as the build time and every file's time: the
  # staging step sets them (cmake/package_staging.cmake), and the clamp catches the executable,
  # which cpack strips after that step.
  # The executable is the one the release ships in dist/ and every other package and image, byte
  # for byte (its SBOM gives its SHA-256): rpm's own step that strips .comment does not run.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define __brp_strip_comment_note /bin/true
%define packager ${CPACK_PACKAGE_CONTACT}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
  # The directories the package shares with others are not its own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
      /usr/share/man /usr/share/man/man1 /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/zsh
      /usr/share/zsh/site-functions /usr/share/fish /usr/share/fish/vendor_completions.d
      /usr/lib/systemd /usr/lib/systemd/system)
  # What the static executable needs is rpm's own rpmlib() features and nothing more.
  if(CORVAN_STATIC AND NOT CORVAN_SANITIZE AND NOT CORVAN_FUZZ)
    set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
  endif()
  # A cross build is packaged for the architecture it was built for (cmake/aarch64-linux-gnu.cmake).
  if(CORVAN_DEB_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${CORVAN_DEB_ARCHITECTURE}")
  endif()
  if(CORVAN_RPM_ARCHITECTURE)
    set(CPACK_RPM_PACKAGE_ARCHITECTURE "${CORVAN_RPM_ARCHITECTURE}")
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
    set_tests_properties(package PROPERTIES TIMEOUT 180 LABELS plain)
    add_dependencies(corvan_plain_tests corvan-send corvan-standin corvan_install_files)
    # The RPM and the container image are installed and run in roots of their own, where only a
    # static executable runs.
    if(CORVAN_STATIC)
      add_test(NAME rpm COMMAND bash "${PROJECT_SOURCE_DIR}/tests/e2e/rpm_test.sh"
                                "${PROJECT_BINARY_DIR}")
      add_test(NAME oci_image COMMAND bash "${PROJECT_SOURCE_DIR}/tests/e2e/oci_test.sh"
                                      "${PROJECT_BINARY_DIR}")
      # The README's install step, on this machine, with its shells and man.
      add_test(NAME quickstart COMMAND bash "${PROJECT_SOURCE_DIR}/tests/e2e/quickstart_test.sh"
                                       "${PROJECT_BINARY_DIR}")
      # The scheduled-job examples in a Debian root: with the .deb, then with the Quick start.
      add_test(NAME scheduled_debian COMMAND bash "${PROJECT_SOURCE_DIR}/tests/e2e/scheduled_test.sh"
                                             "${PROJECT_BINARY_DIR}" debian)
      set_tests_properties(rpm oci_image quickstart scheduled_debian PROPERTIES TIMEOUT 180
                                                                          LABELS plain)
    endif()
  endif()
endif()
