// The connection the targets that read a peer's answer read it off: an in-memory stream whose far
// end sent the bytes and closed.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

namespace corvan::fuzz {

// A stream on io holding bytes then the end of the stream, handed over at most read_size bytes a
// read.
class SentAndClosed {
 public:
  SentAndClosed(boost::asio::io_context& io, std::string_view bytes, std::size_t read_size)
      : client_(io), server_(io) {
    client_.connect(server_);
    client_.append({bytes.data(), bytes.size()});
    client_.read_size(read_size);
    client_.close_remote();
  }

  boost::beast::test::stream& Stream() { return client_; }

 private:
  boost::beast::test::stream client_;
  boost::beast::test::stream server_;
};

}  // namespace corvan::fuzz
