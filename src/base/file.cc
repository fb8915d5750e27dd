/*
 * Wraps the POSIX descriptor calls so that callers see neither EINTR nor short writes. Both
 * writers pass their system call to one shared loop and return an errno value, while the reader
 * leaves its error in errno. Moving a descriptor empties the source, so one owner closes it.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvan::base {
namespace {

// Writes bytes with write_some (write(2) or send(2) by another name) until all are out.
template <class WriteSome>
int WriteEach(std::string_view bytes, WriteSome write_some) {
  while (!bytes.empty()) {
    const ssize_t n = write_some(bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A zero count makes no progress and sets no errno, so trying again could loop forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::Release() { return std::exchange(fd_, -1); }

OpenedFile OpenToRead(const std::string& path) {
  OpenedFile file;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  file.fd = Fd(fd);
  if (::fstat(fd, &file.info) != 0) {
    // errno is saved before the assignment below, because that closes the descriptor and close may
    // overwrite errno.
    file.error = errno;
    file.fd = Fd();
  }
  return file;
}

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

int WriteAll(int fd, std::string_view bytes) {
  return WriteEach(bytes,
                   [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

int SendAll(int fd, std::string_view bytes) {
  return WriteEach(bytes, [fd](std::string_view rest) {
    return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  });
}

}  // namespace corvan::base
