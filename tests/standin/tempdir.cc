/*
 * Makes a uniquely named directory and deletes it, contents included, on destruction.
 */
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/standin/fatal.h"
#include "tests/standin/standin.h"

namespace corvan::standin {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvan-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) Fatal("cannot make a directory like " + pattern);
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing here.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace corvan::standin
