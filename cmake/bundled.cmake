# What the fully static executable holds, read from the package database at configure time: for
# each library linked in (and the header libraries compiled in), the Debian source package and
# version it was built from. The ELF note below carries them inside the executable, and the SBOM
# (cmake/sbom.cmake) beside it.
#
# Included by the top-level CMakeLists.txt once the corvan-send target and the libraries are known.

find_program(CORVAN_DPKG_QUERY dpkg-query REQUIRED)

# The Debian architecture the executable is for: a cross build's, or the build machine's.
if(CORVAN_DEB_ARCHITECTURE)
  set(corvan_arch "${CORVAN_DEB_ARCHITECTURE}")
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE corvan_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

# corvan_runtime_file(OUT NAME): where the compiler takes the runtime library NAME from.
function(corvan_runtime_file out name)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${name} OUTPUT_VARIABLE file
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${file}" PARENT_SCOPE)
endfunction()
corvan_runtime_file(corvan_libc libc.a)
corvan_runtime_file(corvan_libstdcxx libstdc++.a)
find_file(CORVAN_BOOST_VERSION_HPP boost/version.hpp PATHS ${Boost_INCLUDE_DIRS} NO_DEFAULT_PATH
          REQUIRED)
find_file(CORVAN_JSON_HPP nlohmann/json.hpp REQUIRED)

# One row a component: its name, how it is in the executable (linked, or headers compiled in), a
# file of it the build used, the name its Debian source package has (a regular expression: a cross
# toolchain's package is built from another, which its Built-Using field names), its licence as an
# SPDX expression, and the vendor:product of its CPE, for those the vulnerability databases name
# by one that is certain.
set(corvan_components
    "openssl|linked|${OPENSSL_SSL_LIBRARY}|openssl|Apache-2.0|openssl:openssl"
    "zlib|linked|${ZLIB_LIBRARY}|zlib|Zlib|zlib:zlib"
    "c-ares|linked|${CARES_LIBRARY}|c-ares|MIT|"
    "libidn2|linked|${IDN2_LIBRARY}|libidn2|(LGPL-3.0-or-later OR GPL-2.0-or-later)|"
    "libunistring|linked|${UNISTRING_LIBRARY}|libunistring|(LGPL-3.0-or-later OR GPL-2.0-or-later)|"
    "glibc|linked|${corvan_libc}|glibc|LGPL-2.1-or-later|gnu:glibc"
    "gcc|linked|${corvan_libstdcxx}|gcc-[0-9]+|GPL-3.0-or-later WITH GCC-exception-3.1|"
    "boost|headers|${CORVAN_BOOST_VERSION_HPP}|boost[0-9.]*|BSL-1.0|"
    "nlohmann-json|headers|${CORVAN_JSON_HPP}|nlohmann-json[0-9]*|MIT|")

# CORVAN_BUNDLED: one entry a component, "NAME|KIND|SOURCE|VERSION|BINARY_PACKAGE|LICENCE|CPE"
# (SOURCE and VERSION: the Debian source package and its version; BINARY_PACKAGE: the package
# that holds the file, with its version).
set(CORVAN_BUNDLED "")
foreach(row IN LISTS corvan_components)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 kind)
  list(GET row 2 file)
  list(GET row 3 source_pattern)
  list(GET row 4 licence)
  list(GET row 5 cpe)
  file(REAL_PATH "${file}" file)
  execute_process(COMMAND "${CORVAN_DPKG_QUERY}" -S "${file}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT owner MATCHES "^([^ ,]+): ")
    message(FATAL_ERROR "no installed package holds ${file}, which ${name} comes from")
  endif()
  set(package "${CMAKE_MATCH_1}")
  execute_process(
    COMMAND "${CORVAN_DPKG_QUERY}" -W
            "-f=\${binary:Package} \${Version}\n\${source:Package}\n\${source:Version}\n\${Built-Using}"
            "${package}"
    OUTPUT_VARIABLE facts COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" facts "${facts}")
  list(GET facts 0 binary)
  list(GET facts 1 source)
  list(GET facts 2 version)
  list(GET facts 3 built_using)
  if(NOT source MATCHES "^(${source_pattern})$")
    # A cross toolchain's package (libc6-dev-arm64-cross, from cross-toolchain-base) repacks the
    # libraries of the source its Built-Using field names, at that version.
    string(REGEX MATCH "(^|, )(${source_pattern}) \\(= ([^)]+)\\)" used "${built_using}")
    if(used STREQUAL "")
      message(FATAL_ERROR "${binary}, which ${file} comes from, is built from ${source}, not "
                          "${source_pattern}, and its Built-Using field does not name it")
    endif()
    set(source "${CMAKE_MATCH_2}")
    set(version "${CMAKE_MATCH_3}")
  endif()
  list(APPEND CORVAN_BUNDLED "${name}|${kind}|${source}|${version}|${binary}|${licence}|${cpe}")
endforeach()

# The note of the "ELF package metadata" convention: owner FDO, type 0xcafe1a7e, a JSON object
# (NUL-terminated) naming the program and the linked libraries' source versions, readable with
# `readelf --notes` however the file was installed. A section of an object of the target's own, so
# that it holds whatever the link's flags.
set(corvan_note_libraries "")
foreach(entry IN LISTS CORVAN_BUNDLED)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 1 kind)
  list(GET entry 2 source)
  list(GET entry 3 version)
  if(kind STREQUAL "linked")
    string(APPEND corvan_note_libraries ",\"${source}\":\"${version}\"")
  endif()
endforeach()
string(SUBSTRING "${corvan_note_libraries}" 1 -1 corvan_note_libraries)
set(corvan_note_json
    "{\"type\":\"static\",\"name\":\"corvan-send\",\"version\":\"${CORVAN_VERSION}\",\
\"architecture\":\"${corvan_arch}\",\"libraries\":{${corvan_note_libraries}}}")
string(LENGTH "${corvan_note_json}" corvan_note_size)
math(EXPR corvan_note_size "${corvan_note_size} + 1")
math(EXPR corvan_note_padded "(${corvan_note_size} + 3) / 4 * 4")
string(REPLACE "\"" "\\\"" corvan_note_text "${corvan_note_json}")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/package_note.cc" CONTENT
     "// Made by cmake/bundled.cmake: the executable's package note.
namespace {
struct PackageNote {
  unsigned name_size, description_size, type;
  char name[4];
  char description[${corvan_note_padded}];
};
__attribute__((section(\".note.package\"), aligned(4), used)) const PackageNote kPackageNote = {
    4, ${corvan_note_size}, 0xcafe1a7e, \"FDO\", \"${corvan_note_text}\"};
}  // namespace
" @ONLY)
target_sources(corvan-send PRIVATE "${PROJECT_BINARY_DIR}/package_note.cc")

# The SBOM, made once the executable is linked: share/doc/corvan-send-VERSION-linux-ARCH.spdx.json
# in the build tree, installed into the documentation directory of every package and image.
include(GNUInstallDirs)
list(JOIN CORVAN_BUNDLED "\n" corvan_bundled_lines)
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/bundled.txt" CONTENT "${corvan_bundled_lines}\n" @ONLY)
set(CORVAN_SBOM "${PROJECT_BINARY_DIR}/share/doc/corvan-send-${CORVAN_VERSION}-linux-${corvan_arch}.spdx.json")
add_custom_command(
  OUTPUT "${CORVAN_SBOM}"
  COMMAND "${CMAKE_COMMAND}" "-DCORVAN_PROGRAM=$<TARGET_FILE:corvan-send>" "-DCORVAN_STRIP=${CMAKE_STRIP}"
          "-DCORVAN_BUNDLED_FILE=${PROJECT_BINARY_DIR}/bundled.txt" "-DCORVAN_BUILD_ID=${CORVAN_BUILD_ID}"
          "-DCORVAN_COPYRIGHT=${PROJECT_SOURCE_DIR}/packaging/copyright"
          "-DCORVAN_VERSION=${CORVAN_VERSION}" "-DCORVAN_ARCH=${corvan_arch}"
          "-DCORVAN_HOMEPAGE=${CORVAN_HOMEPAGE}" "-DCORVAN_VENDOR=${CORVAN_VENDOR}"
          "-DCORVAN_OUT=${CORVAN_SBOM}" -P "${PROJECT_SOURCE_DIR}/cmake/sbom.cmake"
  DEPENDS corvan-send "${PROJECT_BINARY_DIR}/bundled.txt" "${PROJECT_SOURCE_DIR}/cmake/sbom.cmake"
          "${PROJECT_SOURCE_DIR}/packaging/copyright" "${CORVAN_BUILD_ID}"
  COMMENT "Writing the SBOM"
  VERBATIM)
add_custom_target(corvan_sbom ALL DEPENDS "${CORVAN_SBOM}")
install(FILES "${CORVAN_SBOM}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
