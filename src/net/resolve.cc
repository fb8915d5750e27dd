#include "net/resolve.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/ascii.h"
#include "base/file.h"
#include "net/host.h"

namespace corvan::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The most of a hosts file that is read: a file that names a few hosts is far smaller.
constexpr std::size_t kMaxHostsFile = 1 << 20;

std::string Describe(int status) {
  if (status == ARES_ENOTFOUND || status == ARES_ENODATA) return "no such host";
  return base::text::LowerFirst(ares_strerror(status));
}

// The first kMaxHostsFile bytes of path, or "" when it is missing or not a regular file: opened
// so that a FIFO or a device in its place never makes the lookup wait.
std::string ReadHostsFile(const std::string& path) {
  const base::OpenedFile opened = base::OpenToRead(path);
  if (opened.error != 0 || !S_ISREG(opened.info.st_mode)) return "";
  std::string text;
  std::array<char, 4096> buffer{};
  while (text.size() < kMaxHostsFile) {
    const ssize_t n = base::ReadSome(opened.fd.Get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  text.resize(std::min(text.size(), kMaxHostsFile));
  return text;
}

// The addresses the hosts file text gives name, in its order: each line an address and its names,
// "#" to the line's end a comment, names matched without regard to case.
std::vector<asio::ip::address> HostsEntries(std::string_view text, std::string_view name) {
  std::vector<asio::ip::address> found;
  const std::string wanted = base::text::ToLower(name);
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address;
    if (!(words >> address)) continue;
    error_code ec;
    const asio::ip::address parsed = asio::ip::make_address(address, ec);
    if (ec) continue;
    for (std::string alias; words >> alias;) {
      if (base::text::ToLower(alias) != wanted) continue;
      if (std::find(found.begin(), found.end(), parsed) == found.end()) found.push_back(parsed);
      break;
    }
  }
  return found;
}

// Where the name servers of a lookup came from, as c-ares chose them.
std::string ServersOrigin(const NameSources& sources) {
  const std::string& path = sources.resolv_conf;
  if (!sources.servers.empty()) return "given in place of " + path + "'s";
  std::ifstream conf(path);
  if (!conf) return "the resolver's default, as " + path + " is missing";
  for (std::string line; std::getline(conf, line);) {
    std::istringstream words(line);
    std::string first;
    if (words >> first && first == "nameserver") return "from " + path;
  }
  return "the resolver's default, as " + path + " names none";
}

// The name servers channel asks, "127.0.0.1, [::1]:5353", and where they came from.
std::string ServersAsked(ares_channel channel, const NameSources& sources) {
  ares_addr_port_node* servers = nullptr;
  if (ares_get_servers_ports(channel, &servers) != ARES_SUCCESS) return "";
  std::string asked;
  for (const ares_addr_port_node* s = servers; s != nullptr; s = s->next) {
    char text[INET6_ADDRSTRLEN] = {};
    ares_inet_ntop(s->family, &s->addr, text, sizeof text);
    constexpr int kDnsPort = 53;
    const bool port = s->udp_port != 0 && s->udp_port != kDnsPort;
    std::string server = port && s->family == AF_INET6 ? "[" + std::string(text) + "]" : text;
    if (port) server += ":" + std::to_string(s->udp_port);
    asked += (asked.empty() ? "" : ", ") + server;
  }
  ares_free_data(servers);
  if (asked.empty()) return "";
  return " (asked " + asked + ", " + ServersOrigin(sources) + ")";
}

// One lookup: c-ares says which of its sockets it waits on, and the event loop tells it when they
// are ready or when its next retry is due.
class Lookup {
 public:
  Lookup(asio::io_context& io, Clock::time_point end, const NameSources& sources)
      : io_(io), retry_(io), end_(io), sources_(sources) {
    end_.expires_at(end);
  }

  // Looks host up in DNS, the hosts file being the caller's.
  Resolved Run(std::string_view host) {
    static const int kInitialised = ares_library_init(ARES_LIB_INIT_ALL);
    if (kInitialised != ARES_SUCCESS) return {.failure = Describe(kInitialised)};
    ares_options options{};
    options.sock_state_cb = &Lookup::OnSocketState;
    options.sock_state_cb_data = this;
    std::string dns_only = "b";
    options.lookups = dns_only.data();
    std::string resolv_conf = sources_.resolv_conf;
    options.resolvconf_path = resolv_conf.data();
    int optmask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_LOOKUPS | ARES_OPT_RESOLVCONF;
    // A fully qualified name ("example.com.") is looked up with no search domain appended.
    if (host.ends_with('.')) {
      host.remove_suffix(1);
      optmask |= ARES_OPT_DOMAINS;  // an empty list, in place of resolv.conf's search
    }
    const int status = ares_init_options(&channel_, &options, optmask);
    if (status != ARES_SUCCESS) return {.failure = Describe(status)};
    if (!sources_.servers.empty()) {
      const int set = ares_set_servers_ports_csv(channel_, sources_.servers.c_str());
      if (set != ARES_SUCCESS) {
        ares_destroy(channel_);
        return {.failure = "name servers " + sources_.servers + ": " + Describe(set)};
      }
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string name(host);
    ares_getaddrinfo(channel_, name.c_str(), nullptr, &hints, &Lookup::OnDone, this);
    if (!done_) {
      end_.async_wait([this](error_code ec) {
        if (ec || done_) return;
        result_.timed_out = true;
        ares_cancel(channel_);
      });
      ArmRetry();
      io_.restart();
      io_.run();
    }
    retry_.cancel();
    end_.cancel();
    ares_destroy(channel_);
    // The handlers of the waits just cancelled run now, while this object is still here.
    io_.restart();
    io_.run();
    return std::move(result_);
  }

 private:
  struct Socket {
    Socket(asio::io_context& io, ares_socket_t socket_fd)
        : fd(socket_fd), descriptor(io, socket_fd) {}
    ares_socket_t fd;
    asio::posix::stream_descriptor descriptor;
    bool read = false;
    bool write = false;
    bool reading = false;
    bool writing = false;
    bool closed = false;
  };

  static void OnSocketState(void* data, ares_socket_t fd, int readable, int writable) {
    auto* self = static_cast<Lookup*>(data);
    auto found = self->sockets_.find(fd);
    if (readable == 0 && writable == 0) {
      if (found == self->sockets_.end()) return;
      // c-ares closes the socket itself; the loop lets go of it first.
      found->second->closed = true;
      found->second->descriptor.release();
      self->sockets_.erase(found);
      return;
    }
    if (found == self->sockets_.end()) {
      found = self->sockets_.emplace(fd, std::make_shared<Socket>(self->io_, fd)).first;
    }
    found->second->read = readable != 0;
    found->second->write = writable != 0;
    self->Arm(found->second);
  }

  static void OnDone(void* data, int status, int, ares_addrinfo* list) {
    auto* self = static_cast<Lookup*>(data);
    self->done_ = true;
    for (const ares_addrinfo_node* node = list != nullptr ? list->nodes : nullptr; node != nullptr;
         node = node->ai_next) {
      if (node->ai_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, node->ai_addr, sizeof in);
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
        self->result_.addresses.emplace_back(asio::ip::address_v4(bytes));
      } else if (node->ai_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, node->ai_addr, sizeof in6);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
        self->result_.addresses.emplace_back(asio::ip::address_v6(bytes, in6.sin6_scope_id));
      }
    }
    if (list != nullptr) ares_freeaddrinfo(list);
    if (status != ARES_SUCCESS && !self->result_.timed_out) {
      self->result_.failure = Describe(status);
      // No name server answered: which were asked, and why those, is the user's first question.
      if (status == ARES_ECONNREFUSED || status == ARES_ETIMEOUT) {
        self->result_.failure += ServersAsked(self->channel_, self->sources_);
      }
      self->result_.unanswered =
          status == ARES_ECONNREFUSED || status == ARES_ETIMEOUT || status == ARES_ESERVFAIL;
    } else if (status == ARES_SUCCESS && self->result_.addresses.empty()) {
      self->result_.failure = Describe(ARES_ENOTFOUND);
    }
    // The sockets c-ares keeps open would hold the loop; the lookup is over.
    self->io_.stop();
  }

  // Waits for what c-ares wants of the socket, one wait per direction at a time.
  void Arm(const std::shared_ptr<Socket>& socket) {
    if (socket->read && !socket->reading) {
      socket->reading = true;
      socket->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                    [this, socket](error_code ec) {
                                      socket->reading = false;
                                      if (ec || socket->closed) return;
                                      Ready(socket, socket->fd, ARES_SOCKET_BAD);
                                    });
    }
    if (socket->write && !socket->writing) {
      socket->writing = true;
      socket->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                    [this, socket](error_code ec) {
                                      socket->writing = false;
                                      if (ec || socket->closed) return;
                                      Ready(socket, ARES_SOCKET_BAD, socket->fd);
                                    });
    }
  }

  void Ready(const std::shared_ptr<Socket>& socket, ares_socket_t readable,
             ares_socket_t writable) {
    ares_process_fd(channel_, readable, writable);
    if (done_) return;
    if (!socket->closed) Arm(socket);
    ArmRetry();
  }

  // c-ares retries and gives up on a server by its own clock (resolv.conf's timeout, attempts).
  void ArmRetry() {
    timeval wait{};
    if (ares_timeout(channel_, nullptr, &wait) == nullptr) return;
    retry_.expires_after(std::chrono::seconds(wait.tv_sec) +
                         std::chrono::microseconds(wait.tv_usec));
    retry_.async_wait([this](error_code ec) {
      if (ec || done_) return;
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      if (!done_) ArmRetry();
    });
  }

  asio::io_context& io_;
  asio::steady_timer retry_;
  asio::steady_timer end_;
  const NameSources& sources_;
  ares_channel channel_ = nullptr;
  std::map<ares_socket_t, std::shared_ptr<Socket>> sockets_;
  bool done_ = false;
  Resolved result_;
};

}  // namespace

Resolved Resolve(asio::io_context& io, const std::string& host, Clock::time_point end,
                 const NameSources& sources, bool say_where) {
  if (IsLocalhost(host)) {
    return {.addresses = {asio::ip::address_v6::loopback(), asio::ip::address_v4::loopback()}};
  }
  // The hosts file knows a fully qualified name without its final dot.
  std::string_view bare = host;
  if (bare.ends_with('.')) bare.remove_suffix(1);
  Resolved resolved{.addresses = HostsEntries(ReadHostsFile(sources.hosts), bare)};
  if (!resolved.addresses.empty()) {
    if (say_where) resolved.from = sources.hosts;
    return resolved;
  }
  resolved = Lookup(io, end, sources).Run(host);
  if (say_where && resolved.failure.empty() && !resolved.timed_out) resolved.from = "DNS";
  return resolved;
}

}  // namespace corvan::net
