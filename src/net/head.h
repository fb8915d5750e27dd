// An answer's status line and header lines as they arrive, rewritten into the strict form that the
// HTTP parser reads. Standard clients accept a line that ends in a bare LF and a status line
// without a reason phrase; everything else (a stray CR, a bad name, conflicting lengths) is left
// for the parser to refuse.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvan::net {

class HeadReader {
 public:
  // Takes the complete lines at the front of in, up to and including the empty line that ends the
  // head, and appends them to out with CRLF endings. Gives the number of bytes of in taken; a line
  // not yet complete is left for the next call.
  std::size_t Take(std::string_view in, std::string& out);
  // The empty line that ends the head has been taken.
  bool Done() const { return done_; }

 private:
  bool status_line_ = true;
  bool done_ = false;
};

}  // namespace corvan::net
