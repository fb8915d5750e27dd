// The messages of a SOCKS5 exchange (RFC 1928, with RFC 1929 username and password), built, read
// and sent in their order here; the dialer carries their bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvan::net::socks {

struct Credentials {
  std::string username;
  std::string password;
};

// Every reply the proxy sends opens with this many bytes, whatever follows.
inline constexpr std::size_t kMethodReplySize = 2;
inline constexpr std::size_t kAuthReplySize = 2;
inline constexpr std::size_t kConnectReplyHead = 5;  // up to the address's first byte

// The greeting: no authentication, and username/password too when the client has credentials.
std::string Greeting(bool with_credentials);

// Reads the proxy's choice of method: true when it asks for username/password.
base::Result<bool> ChosenMethod(std::string_view reply, bool with_credentials);

// The username/password request; each may be at most 255 bytes.
base::Result<std::string> AuthRequest(const Credentials& credentials);
base::Status AuthReply(std::string_view reply);

// The CONNECT request for host (an IP address, or a name the proxy resolves) and port (digits).
base::Result<std::string> ConnectRequest(const std::string& host, const std::string& port);

// Reads the first kConnectReplyHead bytes of the answer to CONNECT: how many bytes of the bound
// address and port are still to come, or the proxy's refusal in plain words.
base::Result<std::size_t> ConnectReply(std::string_view head);

// Sends request (when not empty) to the proxy and reads exactly size bytes of its answer.
using Round = std::function<base::Result<std::string>(std::string_view request, std::size_t size)>;

// The whole exchange, each message through round: the greeting, the login when the proxy asks for
// credentials, and the CONNECT to host and port, its bound address read off and dropped.
base::Status Connect(const std::string& host, const std::string& port,
                     const std::optional<Credentials>& credentials, const Round& round);

}  // namespace corvan::net::socks
