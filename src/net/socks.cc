/*
 * Builds the client's SOCKS5 messages as byte strings and decodes the proxy's replies, touching no
 * socket itself. Connect drives the exchange through round: greeting, choice of method, login if
 * asked for, CONNECT, then the rest of the bound address, stopping at the first failure. The
 * functions that read replies index fixed positions, so their callers must pass the full size that
 * Connect requests from round. Nothing is kept between calls; the one value carried from a reply
 * to the next read is the byte count from ConnectReply.
 */
#include "net/socks.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>

#include "net/host.h"

namespace corvan::net::socks {
namespace {

constexpr char kVersion = 5;
constexpr char kAuthVersion = 1;
constexpr char kNoAuthentication = 0;
constexpr char kUsernamePassword = 2;
// Unsigned, unlike its neighbours: where char is signed, 0xff would become -1. It is compared with
// ByteAt, not with a plain char.
constexpr unsigned char kNoAcceptableMethod = 0xff;
constexpr char kConnect = 1;
constexpr char kIPv4 = 1;
constexpr char kDomainName = 3;
constexpr char kIPv6 = 4;
constexpr std::size_t kMaxField = 255;

// The reply codes of RFC 1928, section 6, from 1 on.
constexpr std::array<const char*, 8> kReplies = {
    "general SOCKS server failure", "connection not allowed by ruleset",
    "network unreachable",          "host unreachable",
    "connection refused",           "TTL expired",
    "command not supported",        "address type not supported",
};

// Goes through unsigned char so that a byte such as 0xff prints as 255 and not as -1 where char is
// signed. The index must lie within data.
unsigned char ByteAt(std::string_view data, std::size_t i) {
  return static_cast<unsigned char>(data[i]);
}

// The reply must hold at least one byte. An HTTP answer, starting with "H", is reported as byte
// 72.
base::Status CheckVersion(std::string_view reply, char want) {
  if (reply[0] == want) return {};
  return base::Error("proxy does not speak SOCKS5 (its answer began with byte " +
                     std::to_string(ByteAt(reply, 0)) + ")");
}

}  // namespace

std::string Greeting(bool with_credentials) {
  // The bytes are version, number of methods, methods: 5 1 0 without credentials. With them the
  // count is raised and a method added, giving 5 2 0 2.
  std::string greeting{kVersion, 1, kNoAuthentication};
  if (with_credentials) {
    greeting[1] = 2;
    greeting += kUsernamePassword;
  }
  return greeting;
}

base::Result<bool> ChosenMethod(std::string_view reply, bool with_credentials) {
  if (auto checked = CheckVersion(reply, kVersion); !checked.Ok()) return checked.Failure();
  if (reply[1] == kNoAuthentication) return false;
  if (reply[1] == kUsernamePassword && with_credentials) return true;
  // A proxy that picks username/password although it was not offered is treated like one that
  // accepts nothing offered: without credentials, both mean that the user must supply some.
  if (ByteAt(reply, 1) == kNoAcceptableMethod || reply[1] == kUsernamePassword) {
    return base::Error(
        with_credentials ? "SOCKS5 proxy accepts neither username/password nor no authentication"
                         : "SOCKS5 proxy requires authentication: give a username and password in "
                           "the proxy URL");
  }
  return base::Error("SOCKS5 proxy chose an authentication method not offered (" +
                     std::to_string(ByteAt(reply, 1)) + ")");
}

base::Result<std::string> AuthRequest(const Credentials& credentials) {
  // Each length travels in a single byte, so a longer field would be cut to a wrong length and
  // shift what follows. An empty password is allowed and sent as length 0.
  if (credentials.username.empty() || credentials.username.size() > kMaxField ||
      credentials.password.size() > kMaxField) {
    return base::Error("SOCKS5 username must have 1 to 255 bytes, and the password at most 255");
  }
  std::string request{kAuthVersion, static_cast<char>(credentials.username.size())};
  request += credentials.username;
  request += static_cast<char>(credentials.password.size());
  request += credentials.password;
  return request;
}

// The version here is that of the login exchange, 1, not the 5 of the other replies.
base::Status AuthReply(std::string_view reply) {
  if (reply[0] != kAuthVersion) {
    return base::Error("SOCKS5 proxy answered authentication with version " +
                       std::to_string(ByteAt(reply, 0)));
  }
  if (reply[1] != 0) return base::Error("SOCKS5 proxy refused the username and password");
  return {};
}

base::Result<std::string> ConnectRequest(const std::string& host, const std::string& port_text) {
  const std::optional<std::uint16_t> port = PortNumber(port_text);
  if (!port) return base::Error("invalid port " + port_text);
  std::string request{kVersion, kConnect, 0};
  std::array<unsigned char, 16> address{};
  // Literal addresses are tried first, so that only real names are left to the proxy to resolve.
  // An IPv6 address must come without brackets, or inet_pton rejects it and it is sent as a name.
  if (inet_pton(AF_INET, host.c_str(), address.data()) == 1) {
    request += kIPv4;
    request.append(reinterpret_cast<const char*>(address.data()), 4);
  } else if (inet_pton(AF_INET6, host.c_str(), address.data()) == 1) {
    request += kIPv6;
    request.append(reinterpret_cast<const char*>(address.data()), 16);
  } else {
    if (host.empty() || host.size() > kMaxField) {
      return base::Error("host name too long for SOCKS5: " + std::to_string(host.size()) +
                         " bytes");
    }
    request += kDomainName;
    request += static_cast<char>(host.size());
    request += host;
  }
  // High byte first, as network order demands: port 8080 is 0x1f90 and goes out as 1f 90.
  request += static_cast<char>(*port >> 8);
  request += static_cast<char>(*port & 0xff);
  return request;
}

base::Result<std::size_t> ConnectReply(std::string_view head) {
  if (auto checked = CheckVersion(head, kVersion); !checked.Ok()) return checked.Failure();
  const unsigned char code = ByteAt(head, 1);
  if (code != 0) {
    // Code 0 has been ruled out, so code - 1 is a valid index up to 8: code 5 reads kReplies[4],
    // "connection refused".
    const std::string reason =
        code <= kReplies.size() ? kReplies[code - 1] : "unknown reply code " + std::to_string(code);
    return base::Error("SOCKS5 proxy refused the connection: " + reason);
  }
  // The bound address and port follow; its first byte is already in head.
  switch (head[3]) {
    case kIPv4:
      // Four address bytes, less the one in head, plus two for the port: 5.
      return std::size_t{4 - 1 + 2};
    case kIPv6:
      return std::size_t{16 - 1 + 2};
    case kDomainName:
      // For a name, the fifth byte of head is its length and not part of it, so nothing is
      // subtracted: length 11 leaves 11 + 2 = 13.
      return std::size_t{ByteAt(head, 4)} + 2;
    default:
      return base::Error("SOCKS5 proxy answered with an unknown address type " +
                         std::to_string(ByteAt(head, 3)));
  }
}

base::Status Connect(const std::string& host, const std::string& port,
                     const std::optional<Credentials>& credentials, const Round& round) {
  // Built before anything is sent, so a bad port or an overlong host fails without troubling the
  // proxy.
  auto request = ConnectRequest(host, port);
  if (!request.Ok()) return request.Failure();
  const bool with_credentials = credentials.has_value();
  auto method = round(Greeting(with_credentials), kMethodReplySize);
  if (!method.Ok()) return method.Failure();
  auto authenticate = ChosenMethod(method.Value(), with_credentials);
  if (!authenticate.Ok()) return authenticate.Failure();
  if (authenticate.Value()) {
    auto login = AuthRequest(*credentials);
    if (!login.Ok()) return login.Failure();
    auto reply = round(login.Value(), kAuthReplySize);
    if (!reply.Ok()) return reply.Failure();
    if (auto accepted = AuthReply(reply.Value()); !accepted.Ok()) return accepted.Failure();
  }
  auto head = round(request.Value(), kConnectReplyHead);
  if (!head.Ok()) return head.Failure();
  auto rest = ConnectReply(head.Value());
  if (!rest.Ok()) return rest.Failure();
  // The address the proxy bound is of no use to the client, but must be read off the stream.
  if (auto address = round("", rest.Value()); !address.Ok()) return address.Failure();
  return {};
}

}  // namespace corvan::net::socks
