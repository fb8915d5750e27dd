# Writes the bytes of IN as a C++ header OUT declaring `inline constexpr char NAME[]`, the file's
# bytes followed by a NUL, so that a text the program prints can be kept as a file of its own and
# still be part of the executable. Run as: cmake -DIN=... -DOUT=... -DNAME=... -P embed.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Sixteen bytes a line keeps the header readable in a diff. (CMake's regular expressions have
# no repeat count, so the pattern is spelled out.)
string(REPEAT "'[^']*'," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}"
  "// Generated from ${source} by cmake/embed.cmake; edit that file instead.\n"
  "#pragma once\n\n"
  "inline constexpr char ${NAME}[] = {\n    ${bytes}'\\0'};\n")
