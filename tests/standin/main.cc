// corvan-standin: the stand-in server as a process, to try corvan-send against and to benchmark it.
// It prints where it listens, then one line per request, and runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/quote.h"
#include "tests/standin/nginx.h"
#include "tests/standin/standin.h"

namespace {

using corvan::base::text::EscapeRemote;

constexpr std::string_view kUsage =
    R"(usage: corvan-standin [--port N] [--https DIR] [--no-tickets] [--nginx] [--token TOKEN]
                      [--show-requests] [--dedup-window SECONDS]
                      [--heartbeat-interval SECONDS] [--lenient]

A stand-in Corvan server on loopback, to try corvan-send against. It answers events with an id and
heartbeats with the name and time, prints where it listens, then one line per request, and runs
until interrupted.

It is stricter than corvan-send on purpose: the program sends what it is given and the server
judges, so the stand-in refuses what the server would, with 422 and a message naming the field:
a severity other than debug, info, warning, error or critical; no recipient, or an empty one; an
empty source or title; a level other than L0 to L3; a link that is not http(s); a negative
max_reminders or escalate_after; a heartbeat with an empty name.

  --port N                       listen on this port (default: any free one)
  --https DIR                    serve HTTPS with a certificate made in DIR; clients trust it with
                                 SSL_CERT_FILE=DIR/ca.pem. DIR is made (mode 0700) when missing
                                 and must be yours and writable by you alone
  --no-tickets                   send no TLS 1.3 session tickets after the handshake, as several
                                 server stacks do
  --nginx                        with --https: also start nginx from the distribution, on a port
                                 of its own with the same certificate, in front of the stand-in:
                                 it passes every request on, so each is answered as here
  --token TOKEN                  refuse any other bearer token with 401 (default: accept any)
  --show-requests                print each request in full: method, path, headers (the
                                 Authorization value masked) and body, escaped as corvan-send
                                 escapes a server's text
  --dedup-window SECONDS         an event repeating the dedup key of one accepted this recently is
                                 answered as a suppressed duplicate (default 600)
  --heartbeat-interval SECONDS   a heartbeat coming longer than this after the previous one of its
                                 name is answered as a recovery (default: none is)
  --lenient                      refuse nothing the server would refuse: answer every event and
                                 heartbeat as accepted, to see what the program sends
  -h, --help                     show this help
)";

// What the command line asked for. The defaults carry meaning: port 0 lets the system pick a free
// port, an empty https_dir means plain HTTP, and an empty token means that any token is accepted.
struct Flags {
  bool help = false;
  uint16_t port = 0;
  std::string https_dir;
  std::string token;
  bool show_requests = false;
  bool no_tickets = false;
  bool nginx = false;
  corvan::standin::Ledger::Rules rules;
};

// The whole text must be the number. from_chars stops at the first character it cannot use, so
// "80x" yields 80 but leaves end short of the text's end and is refused. A value too large for
// Int, such as 70000 for the 16-bit port, comes back as an error in ec.
template <class Int>
bool ParseNumber(std::string_view text, Int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Parsed as an unsigned whole number, so "-5" and "1.5" are refused. The assignment converts the
// unit: "600" becomes 600000 ms. out keeps its default when the text is refused.
bool ParseSeconds(std::string_view text, std::chrono::milliseconds& out) {
  uint32_t seconds = 0;
  if (!ParseNumber(text, seconds)) return false;
  out = std::chrono::seconds(seconds);
  return true;
}

std::optional<Flags> ParseFlags(int argc, char** argv) {
  Flags flags;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      flags.help = true;
      continue;
    }
    if (name == "--show-requests") {
      flags.show_requests = true;
      continue;
    }
    if (name == "--no-tickets") {
      flags.no_tickets = true;
      continue;
    }
    if (name == "--nginx") {
      flags.nginx = true;
      continue;
    }
    if (name == "--lenient") {
      flags.rules.lenient = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    std::string_view value = argv[++i];
    bool ok = !value.empty();
    if (name == "--port") {
      ok = ParseNumber(value, flags.port);
    } else if (name == "--https") {
      flags.https_dir = value;
    } else if (name == "--token") {
      flags.token = value;
    } else if (name == "--dedup-window") {
      ok = ParseSeconds(value, flags.rules.dedup_window);
    } else if (name == "--heartbeat-interval") {
      ok = ParseSeconds(value, flags.rules.heartbeat_interval);
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  if (flags.nginx && flags.https_dir.empty()) return std::nullopt;
  return flags;
}

// The request as the client sent it, indented under its summary line; the credentials of the
// Authorization header stay on this side, only its scheme is shown.
std::string ShowRequest(const corvan::standin::Recorded& request) {
  std::string out;
  for (const auto& [name, value] : request.headers) {
    std::string shown = value;
    if (corvan::base::text::EqualIgnoringCase(name, "Authorization")) {
      auto blank = value.find(' ');
      // The scheme ends at the first space: "Bearer abc" is shown as "Bearer ***". A value without
      // a space is masked whole, since nothing tells a scheme from a credential there.
      shown = (blank == std::string::npos ? "" : value.substr(0, blank + 1)) + "***";
    }
    out += "    " + EscapeRemote(name + ": " + shown) + "\n";
  }
  if (!request.body.empty()) {
    out += "\n";
    // Each line of the body escaped on its own, so that its line feeds still end lines.
    std::string_view body = request.body;
    while (!body.empty()) {
      // Without a line feed find returns npos, which min turns into the length of what is left.
      // The same cap is needed below, as remove_prefix must not go past the end: for "a\nb" it
      // removes 2 characters, then 1.
      const size_t end = std::min(body.find('\n'), body.size());
      out += "    " + EscapeRemote(body.substr(0, end)) + "\n";
      body.remove_prefix(std::min(end + 1, body.size()));
    }
  }
  return out;
}

// Makes dir (mode 0700) when it is missing, and refuses it unless it is a directory of this user
// that no one else may write to: the key and the authority users are told to trust are made
// there, and another user's link or file in it would take them. "" when it is fit, else why not.
std::string PrivateDirectory(const std::string& dir) {
  // A directory that already exists is no error here, the checks below decide about it. mkdir
  // makes one level only, so a missing parent is reported as a failure.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "making " + dir + ": " + std::strerror(errno);
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != geteuid()) return dir + " belongs to another user";
  // 022 is the write bits of the group and of others: mode 0755 passes, 0775 is refused.
  if ((st.st_mode & 022) != 0) return dir + " may be written by other users";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvan::standin;
  auto flags = ParseFlags(argc, argv);
  if (!flags) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return 2;
  }
  if (flags->help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  // Blocked before the server's thread starts, so that only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Options options;
  options.port = flags->port;
  options.record = false;
  options.session_tickets = !flags->no_tickets;
  std::optional<TestPki> pki;
  std::optional<TlsFiles> files;
  std::string dir;
  if (!flags->https_dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::absolute(flags->https_dir, ec).lexically_normal().string();
    std::vector<std::string> own_dirs = {dir};
    if (flags->nginx) own_dirs.insert(own_dirs.end(), {dir + "/nginx", dir + "/nginx/tmp"});
    for (const std::string& own : own_dirs) {
      if (const std::string unfit = PrivateDirectory(own); !unfit.empty()) {
        std::fprintf(stderr, "corvan-standin: %s\n", unfit.c_str());
        return 1;
      }
    }
    pki.emplace(dir);
    TestPki::Leaf leaf;
    leaf.dns_names = {"localhost"};
    leaf.ips = {"127.0.0.1", "::1"};
    leaf.not_after = std::chrono::hours(24 * 30);
    files = pki->Issue("server", leaf);
    options.cert_file = files->cert_file;
    options.key_file = files->key_file;
  }
  Server server(options);
  if (!server.Failure().empty()) {
    std::fprintf(stderr, "corvan-standin: %s\n", server.Failure().c_str());
    return 1;
  }
  // nginx passes every request on to a plain listener of this stand-in, so that each endpoint
  // meets its own handler, as behind a server's front; plain, so nginx adds no handshake of its
  // own.
  std::optional<Server> behind;
  std::optional<Nginx> nginx;
  if (flags->nginx) {
    behind.emplace(Options{.record = false});
    if (behind->Failure().empty()) {
      nginx.emplace(dir + "/nginx",
                    "gzip off; location / { proxy_pass " + behind->BaseUrl() + "; }", &*files);
    }
    const std::string& failure = behind->Failure().empty() ? nginx->Failure() : behind->Failure();
    if (!failure.empty()) {
      std::fprintf(stderr, "corvan-standin: %s\n", failure.c_str());
      return 1;
    }
  }
  Ledger ledger(flags->rules);
  const std::string expected = "Bearer " + flags->token;
  auto handler = [&](const Recorded& request) {
    Answer answer;
    if (!flags->token.empty() && request.Header("Authorization") != expected) {
      answer.status = 401;
      answer.headers = {{"Content-Type", "application/json"}};
      answer.body = R"({"error":"invalid token"})";
    } else {
      answer = ledger.Decide(request);
    }
    std::string line = EscapeRemote(request.method + " " + request.target) + " " +
                       std::to_string(answer.status) + "\n";
    if (flags->show_requests) line += ShowRequest(request);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return answer;
  };
  server.SetHandler(handler);
  if (behind) behind->SetHandler(handler);
  // Before the line a waiting script looks for, so that both are there when it comes.
  if (nginx) std::printf("nginx listening on %s\n", nginx->BaseUrl().c_str());
  std::printf("listening on %s\n", server.BaseUrl().c_str());
  if (pki) std::printf("SSL_CERT_FILE=%s\n", pki->CaFile().c_str());
  if (flags->token.empty()) std::printf("accepting any token (--token TOKEN to require one)\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
