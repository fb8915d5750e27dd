// The server that demands a client certificate drives OpenSSL through memory buffers, so that it
// alone decides when the alert OpenSSL makes leaves, and when the connection ends.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <openssl/ssl.h>

#include "base/file.h"
#include "net/openssl.h"
#include "tests/standin/fatal.h"
#include "tests/standin/standin.h"

namespace corvan::standin {
namespace {

// What a client sends after the server's first flight, in TLS 1.3: its (empty) certificate, its
// Finished and its request, each a record of application data, perhaps after the one-byte
// compatibility record that TLS 1.3 clients send for the sake of middleboxes.
constexpr int kRecordsWithTheRequest = 3;
constexpr unsigned char kApplicationData = 23;
// A client that never sends its request, or never leaves, is given up after this.
constexpr timeval kPatience{5, 0};

// The complete records of application data in bytes.
int ApplicationRecords(const std::string& bytes) {
  int records = 0;
  std::size_t at = 0;
  while (at + 5 <= bytes.size()) {
    const std::size_t size = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 3]))
                                 << 8 |
                             static_cast<unsigned char>(bytes[at + 4]);
    if (at + 5 + size > bytes.size()) break;
    if (static_cast<unsigned char>(bytes[at]) == kApplicationData) ++records;
    at += 5 + size;
  }
  return records;
}

std::string Drain(BIO* out) {
  std::string bytes;
  char chunk[4096];
  for (int n; (n = BIO_read(out, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
  return bytes;
}

void Reset(int fd) {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

}  // namespace

struct CertificateDemand::Impl {
  Refusal refusal;
  net::Owned<SSL_CTX, SSL_CTX_free> context;
  base::Fd listener;
  uint16_t port = 0;
  std::atomic<int> refused{0};
  std::thread thread;

  void Run() {
    for (;;) {
      const base::Fd fd(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd.Valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &kPatience, sizeof kPatience);
      Serve(fd.Get());
    }
  }

  void Serve(int fd) {
    const net::Owned<SSL, SSL_free> owned(SSL_new(context.get()));
    SSL* ssl = owned.get();
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);  // the SSL owns both from here
    SSL_set_accept_state(ssl);
    std::string after_flight;  // what the client sent once our first flight was out
    bool flight_sent = false;
    char chunk[16384];
    for (;;) {
      const int shaken = SSL_do_handshake(ssl);
      const std::string outgoing = Drain(out);
      if (shaken != 1 && SSL_get_error(ssl, shaken) != SSL_ERROR_WANT_READ) {
        Refuse(fd, outgoing, after_flight);
        break;
      }
      // A client that sent a certificate is no case here: it is let go.
      if (shaken == 1) break;
      if (!outgoing.empty()) {
        base::SendAll(fd, outgoing);
        flight_sent = true;
      }
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      if (flight_sent) after_flight.append(chunk, static_cast<std::size_t>(n));
      BIO_write(in, chunk, static_cast<int>(n));
    }
  }

  // OpenSSL has refused the handshake, alert holding its alert.
  void Refuse(int fd, const std::string& alert, std::string& after_flight) {
    ++refused;
    if (refusal == Refusal::kAlertThenReset) {
      base::SendAll(fd, alert);
      return Reset(fd);
    }
    char chunk[16384];
    while (ApplicationRecords(after_flight) < kRecordsWithTheRequest) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      after_flight.append(chunk, static_cast<std::size_t>(n));
    }
    switch (refusal) {
      case Refusal::kAlertAfterRequest:
        base::SendAll(fd, alert);
        // Nothing is left unread to turn the close into a reset: the client leaves first.
        while (recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
        return;
      case Refusal::kResetAfterRequest:
        return Reset(fd);
      case Refusal::kCloseAfterRequest:
      case Refusal::kAlertThenReset:
        return;
    }
  }
};

CertificateDemand::CertificateDemand(const TlsFiles& files, Refusal refusal)
    : impl_(std::make_unique<Impl>()) {
  impl_->refusal = refusal;
  impl_->context.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* context = impl_->context.get();
  const int version = refusal == Refusal::kAlertThenReset ? TLS1_2_VERSION : TLS1_3_VERSION;
  if (context == nullptr ||
      SSL_CTX_use_certificate_chain_file(context, files.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_set_min_proto_version(context, version) != 1 ||
      SSL_CTX_set_max_proto_version(context, version) != 1) {
    Fatal("a TLS context demanding client certificates");
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  impl_->listener = base::Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int listener = impl_->listener.Get();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fatal(std::string("listening for TLS clients: ") + std::strerror(errno));
  }
  impl_->port = ntohs(address.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

CertificateDemand::~CertificateDemand() {
  // Wakes the blocked accept; a connection being served ends within the patience given.
  shutdown(impl_->listener.Get(), SHUT_RDWR);
  impl_->thread.join();
}

uint16_t CertificateDemand::Port() const { return impl_->port; }

std::string CertificateDemand::BaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

int CertificateDemand::Refused() const { return impl_->refused; }

}  // namespace corvan::standin
