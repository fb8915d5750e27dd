// The build identity: version, commit and build time are fixed by the build.
#pragma once

#include <string>
#include <string_view>

namespace corvan::program::version {

// Five lines without a final line break: "<program> <version>", "commit: …", "built: …", the
// toolchain that built the program, and "platform: linux/amd64".
std::string String(std::string_view program);

// The version alone, e.g. "1.20.0".
std::string_view Number();

}  // namespace corvan::program::version
