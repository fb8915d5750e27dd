// Feeds bytes to the bundle reader as a trust file on disk would hold them (NUL bytes included),
// and holds it to OpenSSL's own loading of the same file both ways: on a file X509_STORE_load_file
// accepts, the reader gives exactly the certificates that loading gives; on one it refuses whole,
// exactly those of the resumed reading (OpenSSL's PEM reader called again where it stopped, blocks
// with headers or of other kinds passed over). Asked for a name, it gives that name's certificates
// only, and all of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/bundle_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  corvan::fuzz::bundle::CheckBundle({reinterpret_cast<const char*>(data), size});
  return 0;
}
