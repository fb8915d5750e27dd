/*
 * Answers DNS queries over UDP from a fixed table, on a thread of its own. The constructor binds
 * the socket and starts the thread only if that worked. Serve then parses each query, notes its
 * question, and queues the reply until it is due, so a slow name does not hold up the others.
 * Questions may be called meanwhile, as mutex_ guards the list; the destructor sets stop_ and
 * joins.
 */
#include "tests/standin/dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/ascii.h"

namespace corvan::standin {
namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAAAA = 28;
constexpr uint8_t kNxDomain = 3;

struct Question {
  std::string name;
  uint16_t type = 0;
  std::size_t end = 0;  // where the question section ends in the message
};

// The caller makes sure that at + 1 is inside m. The casts keep bytes above 0x7f from being
// sign-extended.
uint16_t Read16(const std::string& m, std::size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(m[at]) << 8) |
                               static_cast<uint8_t>(m[at + 1]));
}

void Put16(std::string& m, uint16_t v) {
  m.push_back(static_cast<char>(v >> 8));
  m.push_back(static_cast<char>(v & 0xff));
}

// The one question of a query, its name lower-cased.
std::optional<Question> Parse(const std::string& m) {
  // The header takes 12 bytes, with the question count at offset 4. Answer relies on this length
  // check when it reads the query's first bytes.
  if (m.size() < 12 || Read16(m, 4) != 1) return std::nullopt;
  Question q;
  std::size_t at = 12;
  while (at < m.size() && m[at] != 0) {
    const auto length = static_cast<uint8_t>(m[at]);
    // A label has at most 63 bytes; larger values mark compression or are reserved. The second
    // test leaves room for the length byte that follows the label.
    if (length > 63 || at + 1 + length >= m.size()) return std::nullopt;
    if (!q.name.empty()) q.name += '.';
    for (std::size_t i = 0; i < length; ++i) {
      q.name += base::text::ToLower(m[at + 1 + i]);
    }
    at += 1 + length;
  }
  if (at + 5 > m.size()) return std::nullopt;
  q.type = Read16(m, at + 1);
  q.end = at + 5;
  return q;
}

std::string Answer(const std::string& query, const Question& q, const DnsRecords* records) {
  std::vector<std::string> rdata;
  if (records != nullptr) {
    const int family = q.type == kTypeA ? AF_INET : AF_INET6;
    for (const auto& text : q.type == kTypeA ? records->a : records->aaaa) {
      std::string bytes(family == AF_INET ? 4 : 16, '\0');
      inet_pton(family, text.c_str(), bytes.data());
      rdata.push_back(bytes);
    }
    // Other types went through the IPv6 list above; they get a success without answers, not
    // addresses under the wrong type.
    if (q.type != kTypeA && q.type != kTypeAAAA) rdata.clear();
  }
  // The client matches the reply to its query by this id.
  std::string m = query.substr(0, 2);
  // An authoritative answer; recursion desired as asked, and available.
  m.push_back(static_cast<char>(0x84 | (query[2] & 0x01)));
  m.push_back(static_cast<char>(0x80 | (records == nullptr ? kNxDomain : 0)));
  Put16(m, 1);
  Put16(m, static_cast<uint16_t>(rdata.size()));
  Put16(m, 0);
  Put16(m, 0);
  // Copying stops at the question's end, so additional records in the query are not echoed, in
  // line with the zero counts above.
  m += query.substr(12, q.end - 12);
  for (const auto& bytes : rdata) {
    // The two top bits mark a pointer, and the rest is offset 12, where the question starts.
    Put16(m, 0xc00c);  // the question's name
    Put16(m, q.type);
    Put16(m, 1);  // IN
    // The upper half of the 32-bit TTL.
    Put16(m, 0);
    Put16(m, 60);  // TTL
    Put16(m, static_cast<uint16_t>(bytes.size()));
    m += bytes;
  }
  return m;
}

}  // namespace

DnsServer::DnsServer(std::map<std::string, DnsRecords> names, const std::string& address,
                     uint16_t port)
    : names_(std::move(names)), address_(address) {
  fd_ = base::Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (!fd_.Valid() || bind(fd_.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    error_ =
        "cannot serve on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return;
  }
  // With port 0 the kernel chose the number, so it is read back before the thread starts.
  socklen_t size = sizeof at;
  getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&at), &size);
  port_ = ntohs(at.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

DnsServer::~DnsServer() {
  // Serve sees this after at most one poll timeout; replies not yet due are dropped.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> DnsServer::Questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

void DnsServer::Serve() {
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Clock::time_point due;
    std::string message;
    sockaddr_storage peer;
    socklen_t peer_size;
  };
  std::vector<Pending> pending;
  while (!stop_) {
    pollfd p{fd_.Get(), POLLIN, 0};
    // The timeout lets the loop look at stop_ and at due replies when no query comes, so a reply
    // may leave some 10 ms late.
    if (poll(&p, 1, 10) > 0) {
      char buffer[512];
      Pending reply{};
      reply.peer_size = sizeof reply.peer;
      const ssize_t n = recvfrom(fd_.Get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&reply.peer), &reply.peer_size);
      const std::string query(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (const auto q = Parse(query)) {
        {
          std::lock_guard lock(mutex_);
          // Noted before the silent check, so questions that get no answer are listed as well.
          questions_.push_back((q->type == kTypeAAAA ? "AAAA "
                                : q->type == kTypeA  ? "A "
                                                     : "? ") +
                               q->name);
        }
        // Parse lower-cases the name, so a key with capitals would never match.
        const auto found = names_.find(q->name);
        const DnsRecords* records = found == names_.end() ? nullptr : &found->second;
        if (records == nullptr || !records->silent) {
          reply.due = Clock::now() + (records != nullptr ? records->delay : Clock::duration{});
          reply.message = Answer(query, *q, records);
          pending.push_back(reply);
        }
      }
    }
    // One reading serves both the sending and the erasing; with two, a reply falling due in
    // between would be erased unsent.
    const auto now = Clock::now();
    for (const auto& reply : pending) {
      if (reply.due > now) continue;
      sendto(fd_.Get(), reply.message.data(), reply.message.size(), 0,
             reinterpret_cast<const sockaddr*>(&reply.peer), reply.peer_size);
    }
    std::erase_if(pending, [&](const Pending& reply) { return reply.due <= now; });
  }
}

std::unique_ptr<DnsServer> NameServerOnLoopback(const std::map<std::string, DnsRecords>& names) {
  for (int i = 0; i < 50; ++i) {
    // The process id sets where the search begins, so processes running side by side tend to try
    // different addresses. The last byte stays within 1 to 250: process 499 tries 250 first, then
    // 1.
    const std::string address = "127.0.53." + std::to_string(1 + (getpid() + i) % 250);
    auto server = std::make_unique<DnsServer>(names, address);
    if (server->Failure().empty()) return server;
  }
  return nullptr;
}

}  // namespace corvan::standin
