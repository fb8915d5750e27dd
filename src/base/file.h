// Files the program reads that someone else may control: opened so that nothing can make the
// opening wait or take a terminal, and judged by what was opened rather than by the path.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace corvan::base {

// Owns an open file descriptor; a failure to close is of no interest to a reader.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int Release();

 private:
  int fd_ = -1;
};

// A file opened for reading, with what fstat says of it.
struct OpenedFile {
  Fd fd;
  int error = 0;  // errno of the failed open or fstat; fd is then not valid
  struct stat info {};
};

// Opens path for reading, links followed, without blocking (a FIFO does not wait for a writer)
// and without taking it as a controlling terminal, then looks at what it opened: a path swapped
// between a check and the opening cannot slip past the caller's check of info.
OpenedFile OpenToRead(const std::string& path);

// read(2), tried again when a signal interrupts it.
ssize_t ReadSome(int fd, void* buffer, std::size_t size);

// Writes all of bytes to fd with write(2), each write tried again when a signal interrupts it: 0
// once all is written, else the errno of the write that failed (EIO where one wrote nothing).
int WriteAll(int fd, std::string_view bytes);
// The same over a socket with send(2) and MSG_NOSIGNAL: a peer gone away is EPIPE, not a signal.
int SendAll(int fd, std::string_view bytes);

}  // namespace corvan::base
