# Cross build for arm64 with Debian's cross compiler and the :arm64 libraries of multiarch
# (scripts/setup installs both). Header-only Boost and nlohmann-json serve both architectures.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DCMAKE_BUILD_TYPE=Release -DCORVAN_TESTS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Libraries and headers of the target only; programs (git, gzip) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The executable is run under qemu-aarch64-static where the build needs it (the completion
# scripts are its own output).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
set(CORVAN_DEB_ARCHITECTURE arm64 CACHE STRING "Debian architecture of the package")
# pkg-config (through which FindOpenSSL looks) reads the arm64 libraries' files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CORVAN_RPM_ARCHITECTURE aarch64 CACHE STRING "RPM architecture of the package")
