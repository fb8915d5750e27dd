# The executable's code in the order a run uses it: the symbols of cmake/link_order.txt (written by
# scripts/link-order) placed first and in that order, so a run maps fewer pages. lld's
# --symbol-ordering-file moves each listed symbol's section; a name the program lacks is passed
# over, so a stale list only orders less well. Code not in a section of its own (most of Debian's
# static libraries) moves with its object file's. Only the release build is ordered; the tests'
# builds keep the GNU linker's layout, in which lintian's scan of the executable's strings (it
# reads words across neighbouring constants) finds no false misspelling.
if(CORVAN_STATIC AND NOT CORVAN_SANITIZE AND NOT CORVAN_FUZZ AND CMAKE_BUILD_TYPE STREQUAL "Release")
  find_program(CORVAN_LLD ld.lld REQUIRED)
  # gcc looks for ld.lld among its own programs, and a cross compiler on the PATH only under its
  # target's prefix: a directory of the build tree names it, searched first (-B).
  set(corvan_lld_dir "${PROJECT_BINARY_DIR}/lld")
  file(MAKE_DIRECTORY "${corvan_lld_dir}")
  file(CREATE_LINK "${CORVAN_LLD}" "${corvan_lld_dir}/ld.lld" SYMBOLIC)
  set(corvan_link_order "${CMAKE_CURRENT_LIST_DIR}/link_order.txt")
  # The build ID note as the GNU linker makes it (lld's own is shorter).
  target_link_options(corvan-send PRIVATE "-B${corvan_lld_dir}/" -fuse-ld=lld
                      "LINKER:--symbol-ordering-file=${corvan_link_order}"
                      "LINKER:--no-warn-symbol-ordering" "LINKER:--build-id=sha1")
  set_property(TARGET corvan-send APPEND PROPERTY LINK_DEPENDS "${corvan_link_order}")
endif()
