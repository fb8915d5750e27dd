/*
 * Runs a small HTTP/1.1 server, plain or over TLS, on a background thread, and answers from a
 * script, a handler or built-in rules, or breaks the connection in a chosen way. The accept loop
 * in Server::Impl hands each socket to a Connection, which lives as long as a pending callback
 * holds its shared pointer and cycles through reading, deciding and writing. Connections on that
 * thread and callers on others meet in State, under its mutex. Ledger stands apart with a lock and
 * memory of its own, and its Decide has the shape of a handler.
 */
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>  // before Boost: its coroutine header uses std::exchange unincluded

#include <openssl/ssl.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "tests/standin/judge.h"
#include "tests/standin/standin.h"

namespace corvan::standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// 4 MiB. A larger declared length gets a 413 without its body being read; a chunked body gets it
// once the parser has counted past the limit.
constexpr std::size_t kMaxBody = 4 << 20;
// 64 KiB. Headers beyond it fail in the parser and are answered with 400.
constexpr std::size_t kMaxHeader = 64 << 10;
// An endless body stops here, far beyond any client's cap, so a faulty client cannot fill memory.
constexpr std::size_t kEndlessLimit = 64 << 20;
constexpr std::size_t kEndlessChunk = 16 << 10;
// A TLS peer that never answers our close_notify is cut off after this.
constexpr auto kShutdownGrace = std::chrono::seconds(1);
// How long a reset waits after what it sends, so that the client has read it first.
constexpr auto kBeforeReset = std::chrono::milliseconds(100);

// Ignoring case matters to Head: a scripted "content-length" must hold back the automatic one.
bool Has(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return base::text::EqualIgnoringCase(h.first, name); });
}

// The body goes out as it is, so a caller must quote and escape what it puts in.
Answer JsonAnswer(int status, std::string body) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  return a;
}

// RFC 3339 in UTC with the fraction trimmed of trailing zeros, as the real server writes times.
std::string NowRfc3339() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  std::time_t t = secs.count();
  std::tm tm{};
  // gmtime_r fills our own tm, where gmtime would share one buffer between threads.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // A whole second gets no fraction; trimming ".000000000" would leave a bare dot.
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    // For 120 ms, ".120000000" has its last other character at index 2, so erasing from 3 leaves
    // ".12".
    f.erase(f.find_last_not_of('0') + 1);
    out += f;
  }
  return out + "Z";
}

std::string StandardReason(int status) {
  auto code = http::int_to_status(static_cast<unsigned>(status));
  // A status without a standard phrase, such as 299, gets an empty one; the space before it stays
  // in the status line.
  if (code == http::status::unknown) return "";
  return std::string(http::obsolete_reason(code));
}

// The status line and headers; Content-Length when a length is given and the answer sets none.
std::string Head(const Answer& a, std::optional<std::size_t> length, bool closing) {
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " +
                    (a.reason.empty() ? StandardReason(a.status) : a.reason) + "\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  // Content-Length must not stand beside Transfer-Encoding, and a length set by the answer wins
  // even if it disagrees with the body.
  if (length && !Has(a.headers, "Content-Length") && !Has(a.headers, "Transfer-Encoding")) {
    out += "Content-Length: " + std::to_string(*length) + "\r\n";
  }
  if (closing && !Has(a.headers, "Connection")) out += "Connection: close\r\n";
  return out + "\r\n";
}

// Staples the response arg points at (a std::string of DER) to the handshake of ssl.
int StapleResponse(SSL* ssl, void* arg) {
  const auto* staple = static_cast<const std::string*>(arg);
  // OpenSSL frees the staple with its own allocator when the handshake is done with it, so it gets
  // a copy and the caller's string stays whole.
  void* copy = OPENSSL_memdup(staple->data(), staple->size());
  // Out of memory: the handshake goes on without a staple.
  if (copy == nullptr) return SSL_TLSEXT_ERR_NOACK;
  // SSL_set_tlsext_status_ocsp_resp, which takes copy over, without its macro's old-style cast.
  SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_STATUS_REQ_OCSP_RESP, static_cast<long>(staple->size()), copy);
  return SSL_TLSEXT_ERR_OK;
}

// What the connections share with the Server's owner; guarded by mu.
struct State {
  // Start sets record and lenient before the thread exists and nothing changes them later, so
  // Respond may read lenient outside the lock.
  bool record = true;
  bool lenient = false;
  mutable std::mutex mu;
  std::deque<Answer> script;
  std::function<Answer(const Recorded&)> handler;
  std::vector<Recorded> requests;
  int received = 0;
  std::size_t connections = 0;

  // Records the request, then picks its answer: the script, else the handler, else the default.
  Answer Respond(Recorded request) {
    // The handler is copied under the lock but called outside it. It may thus call Script or
    // Requests on this server without deadlock, and a slow one blocks no other caller.
    std::function<Answer(const Recorded&)> decide;
    std::optional<Answer> scripted;
    int sequence = 0;
    {
      std::lock_guard lock(mu);
      // Counts scripted and unrecorded requests too: after one scripted answer, an event answered
      // by default gets evt-2.
      sequence = ++received;
      // Stored before the answer is sent, so a client that has its answer can count on finding its
      // request in the record.
      if (record) requests.push_back(request);
      if (!script.empty()) {
        scripted = std::move(script.front());
        script.pop_front();
      } else {
        decide = handler;
      }
    }
    if (scripted) return std::move(*scripted);
    if (!decide) return DefaultAnswer(request, sequence, lenient);
    // An exception let through here would unwind out of io.run and leave the client without an
    // answer.
    try {
      return decide(request);
    } catch (...) {
      return JsonAnswer(500, R"({"error":"stand-in handler failed"})");
    }
  }
};

// One accepted connection, plain (tcp::socket) or TLS (ssl::stream). It serves requests one after
// the other until the peer closes, a fault ends it, or the server stops.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  // Chosen at compile time, because a plain socket has no handshake or shutdown operation to call.
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;

 public:
  // The timer takes its executor from stream_, so stream_ must stay declared before timer_.
  Connection(State& state, Stream stream)
      : state_(state), stream_(std::move(stream)), timer_(Socket().get_executor()) {}

  // Call it on an object already owned by a shared_ptr; shared_from_this throws otherwise.
  void Start() {
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (ec) return self->Close();
                                self->ReadHeader();
                              });
    } else {
      ReadHeader();
    }
  }

 private:
  // What follows once the bytes in out_ are written.
  enum class Then { kReadBody, kNextRequest, kFinish, kCut, kReset, kIdle, kEndless };

  // The TCP socket beneath any TLS layer, for ending or watching the connection without TLS taking
  // part.
  tcp::socket& Socket() { return beast::get_lowest_layer(stream_); }

  void ReadHeader() {
    // A parser serves one message, so each request gets a new one. buffer_ is kept, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kMaxHeader);
    parser_->body_limit(kMaxBody);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(error_code ec) {
    if (ec) return OnReadError(ec);
    auto length = parser_->content_length();
    // Tested before the 100 Continue below, so that a client waiting for it need not send a body
    // we would refuse.
    if (length && *length > kMaxBody) return Refuse();
    if (parser_->is_done()) return OnRequest();
    auto expect = parser_->get()[http::field::expect];
    // Such a client holds its body back until told to go on, so the interim reply must be written
    // before the body is read.
    if (base::text::EqualIgnoringCase(std::string_view(expect.data(), expect.size()),
                                      "100-continue")) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      return Write(Then::kReadBody);
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) {
                       if (ec) return self->OnReadError(ec);
                       self->OnRequest();
                     });
  }

  void OnReadError(error_code ec) {
    // This error belongs to the parser's category too, so it must be picked out before the test
    // for malformed input.
    if (ec == http::error::body_limit) return Refuse();
    // Tells the parser's own complaints from socket errors. A peer that closes between requests
    // (end_of_stream) or in the middle of one (partial_message) sent nothing that calls for a 400.
    bool malformed = ec.category() == http::make_error_code(http::error::bad_method).category() &&
                     ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (!malformed) return Close();
    auto a = JsonAnswer(400, R"({"error":"malformed request"})");
    // After a parse error the start of a next request can't be found, so the connection has to
    // end.
    out_ = Head(a, a.body.size(), true) + a.body;
    Write(Then::kFinish);
  }

  void Refuse() {
    auto a = JsonAnswer(413, R"({"error":"request body too large"})");
    // The rest of the body is still unread and would be taken for the next request if the
    // connection were kept.
    out_ = Head(a, a.body.size(), true) + a.body;
    Write(Then::kFinish);
  }

  void OnRequest() {
    auto& req = parser_->get();
    Recorded r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& field : req) {
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    r.body = std::move(req.body());
    // By the HTTP rules: 1.1 stays open unless the client says close, 1.0 closes unless it says
    // keep-alive.
    keep_alive_ = req.keep_alive();
    reply_ = state_.Respond(std::move(r));
    // A trickled answer spends its delay between bytes instead, in TrickleNext.
    if (reply_.delay.count() > 0 && reply_.fault != Fault::kTrickle) {
      timer_.expires_after(reply_.delay);
      timer_.async_wait([self = this->shared_from_this()](error_code ec) {
        // A cancelled wait brings an error, which keeps Act from running on a closed connection.
        if (!ec) self->Act();
      });
      return;
    }
    Act();
  }

  void Act() {
    const Answer& a = reply_;
    switch (a.fault) {
      case Fault::kNone:
        out_ = Head(a, a.body.size(), !keep_alive_) + a.body;
        return Write(keep_alive_ ? Then::kNextRequest : Then::kFinish);
      case Fault::kNeverAnswer:
        return Idle();
      case Fault::kCloseBeforeAnswer:
        return Close();
      case Fault::kStallAfterHeaders:
        // Announces the body but sends none of it, so the client is left waiting for the rest.
        out_ = Head(a, a.body.size(), false);
        return Write(Then::kIdle);
      case Fault::kTrickle:
        out_ = Head(a, a.body.size(), !keep_alive_) + a.body;
        sent_ = 0;
        return TrickleNext();
      case Fault::kCloseMidBody:
      case Fault::kResetMidBody: {
        // Half of nothing would be a complete answer: make sure there is a body to cut.
        std::string body = a.body.size() >= 2 ? a.body : std::string(64, 'x');
        // The head announces the whole length: a 5-byte body is sent as 2 bytes of 5, an empty one
        // as 32 of 64.
        out_ = Head(a, body.size(), true) + body.substr(0, body.size() / 2);
        return Write(a.fault == Fault::kCloseMidBody ? Then::kCut : Then::kReset);
      }
      case Fault::kEndlessBody:
        // With no length given, the body ends where the connection does, so the client sees no end
        // to it.
        out_ = Head(a, std::nullopt, true);
        return Write(Then::kEndless);
      case Fault::kRaw:
        out_ = a.raw;
        return Write(Then::kFinish);
    }
  }

  // The write refers to out_ without copying it, so out_ must not change until the callback has
  // run.
  void Write(Then then) {
    asio::async_write(stream_, asio::buffer(out_),
                      [self = this->shared_from_this(), then](error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        self->After(then);
                      });
  }

  void After(Then then) {
    switch (then) {
      case Then::kReadBody:
        return ReadBody();
      case Then::kNextRequest:
        return ReadHeader();
      case Then::kFinish:
        return Finish();
      case Then::kCut:
        return Close();
      case Then::kReset:
        timer_.expires_after(kBeforeReset);
        return timer_.async_wait([self = this->shared_from_this()](error_code) {
          error_code ec;
          // Lingering for zero seconds makes close send a reset. Close() is no use here, since its
          // shutdown would send an orderly end first.
          self->Socket().set_option(asio::socket_base::linger(true, 0), ec);
          self->Socket().close(ec);
        });
      case Then::kIdle:
        return Idle();
      case Then::kEndless:
        sent_ = 0;
        chunk_.clear();
        while (chunk_.size() < kEndlessChunk) chunk_ += reply_.body.empty() ? "x" : reply_.body;
        return EndlessNext();
    }
  }

  void TrickleNext() {
    // sent_ is the index of the next byte. The delay also follows the last byte, so 200 bytes at
    // 10 ms take about 2 seconds before the next request is read.
    if (sent_ == out_.size()) return After(keep_alive_ ? Then::kNextRequest : Then::kFinish);
    asio::async_write(stream_, asio::buffer(out_.data() + sent_, 1),
                      [self = this->shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        ++self->sent_;
                        if (self->reply_.delay.count() == 0) return self->TrickleNext();
                        self->timer_.expires_after(self->reply_.delay);
                        self->timer_.async_wait([self](error_code tec) {
                          if (!tec) self->TrickleNext();
                        });
                      });
  }

  void EndlessNext() {
    // Checked between chunks: with the 16 KiB chunk made for an empty body, that is 4096 writes.
    if (sent_ >= kEndlessLimit) return Close();
    asio::async_write(stream_, asio::buffer(chunk_),
                      [self = this->shared_from_this()](error_code ec, std::size_t n) {
                        if (ec) return self->Close();
                        self->sent_ += n;
                        self->EndlessNext();
                      });
  }

  // Silent, but notices when the peer leaves so the connection does not linger.
  void Idle() {
    // What arrives is read below TLS and dropped, so further requests on this connection get no
    // reply either.
    Socket().async_read_some(asio::buffer(scratch_),
                             [self = this->shared_from_this()](error_code ec, std::size_t) {
                               if (ec) return self->Close();
                               self->Idle();
                             });
  }

  // The orderly end: over TLS a close_notify first, so that an answer ending with the connection
  // is not taken for a truncated one.
  void Finish() {
    if constexpr (kTls) {
      // Shutdown waits for the peer's close_notify in turn. Whichever finishes first, shutdown or
      // timer, closes the socket, and that ends the other.
      timer_.expires_after(kShutdownGrace);
      timer_.async_wait([self = this->shared_from_this()](error_code ec) {
        if (!ec) self->Close();
      });
      stream_.async_shutdown([self = this->shared_from_this()](error_code) { self->Close(); });
    } else {
      Close();
    }
  }

  // May run more than once, so errors are dropped. Closing makes pending operations finish with an
  // error, which releases their hold on this object.
  void Close() {
    error_code ec;
    timer_.cancel();
    Socket().shutdown(tcp::socket::shutdown_both, ec);
    Socket().close(ec);
  }

  State& state_;
  Stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true;
  Answer reply_;
  std::string out_;
  std::string chunk_;
  std::size_t sent_ = 0;
  char scratch_[4096];
};

}  // namespace

// An absent header and an empty one both give ""; HasHeader tells them apart.
std::string Recorded::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (base::text::EqualIgnoringCase(n, name)) return v;
  }
  return "";
}

bool Recorded::HasHeader(std::string_view name) const { return Has(headers, name); }

namespace {

// The target is compared whole, so "/api/v1/events?x=1" is not an event.
bool IsEvent(const Recorded& r) { return r.method == "POST" && r.target == "/api/v1/events"; }
bool IsHeartbeat(const Recorded& r) {
  return r.method == "POST" && r.target == "/api/v1/heartbeat";
}

// The string member of a JSON object body, or nothing.
std::optional<std::string> StringMember(const std::string& body, const char* member) {
  // With exceptions off, bad JSON parses to a discarded value, which is no object and so ends as
  // nothing.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains(member) || !doc[member].is_string()) return std::nullopt;
  return doc[member].get<std::string>();
}

Answer HeartbeatAnswer(const std::string& name, bool recovered) {
  // dump adds the quotes and escapes, so a"b becomes "a\"b". With replace, invalid UTF-8 turns
  // into the replacement character instead of an exception.
  std::string quoted =
      nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return JsonAnswer(200, R"({"name":)" + quoted + R"(,"at":")" + NowRfc3339() +
                             R"(","recovered":)" + (recovered ? "true}" : "false}"));
}

Answer NeedsName() { return JsonAnswer(400, R"({"error":"heartbeat needs a name"})"); }

}  // namespace

Answer DefaultAnswer(const Recorded& request, int sequence, bool lenient) {
  if (IsEvent(request)) {
    if (auto refused = lenient ? std::nullopt : EventRefusal(request.body)) return *refused;
    return JsonAnswer(202, R"({"id":"evt-)" + std::to_string(sequence) + R"("})");
  }
  if (IsHeartbeat(request)) {
    if (auto refused = lenient ? std::nullopt : HeartbeatRefusal(request.body)) return *refused;
    // Needed even when lenient, because the answer repeats the name.
    std::optional<std::string> name = StringMember(request.body, "name");
    return name ? HeartbeatAnswer(*name, false) : NeedsName();
  }
  return JsonAnswer(404, R"({"error":"not found"})");
}

// Times come from the steady clock, so setting the system clock neither stretches nor shortens a
// window.
struct Ledger::Impl {
  using Clock = std::chrono::steady_clock;
  struct Accepted {
    std::string id;
    Clock::time_point at;
  };
  Rules rules;
  std::mutex mu;
  // Numbers the accepted events; suppressed repeats don't count, so an event, its repeat and a new
  // one get evt-1, evt-1 and evt-2.
  int events = 0;
  std::map<std::string, Accepted> by_dedup_key;
  std::map<std::string, Clock::time_point> last_beat;
};

Ledger::Ledger(Rules rules) : impl_(std::make_unique<Impl>()) { impl_->rules = rules; }
Ledger::~Ledger() = default;

Answer Ledger::Decide(const Recorded& request) {
  Impl& im = *impl_;
  auto now = Impl::Clock::now();
  // Held through the whole decision, so two simultaneous events with one key can't both pass as
  // the first.
  std::lock_guard lock(im.mu);
  if (IsEvent(request)) {
    if (auto refused = im.rules.lenient ? std::nullopt : EventRefusal(request.body)) {
      return *refused;
    }
    std::optional<std::string> key = StringMember(request.body, "dedup_key");
    // An empty key counts as none, or unrelated events would suppress each other.
    if (key && !key->empty()) {
      auto seen = im.by_dedup_key.find(*key);
      // A repeat doesn't renew the time. With a 10-minute window and an event accepted at minute
      // 0, one at minute 6 is suppressed, while one at minute 11 is accepted and opens a new
      // window.
      if (seen != im.by_dedup_key.end() && now - seen->second.at < im.rules.dedup_window) {
        nlohmann::json doc = {{"id", seen->second.id}, {"suppressed", true}};
        return JsonAnswer(202, doc.dump());
      }
    }
    ++im.events;
    // Must spell the id just as DefaultAnswer does, since a later repeat is answered with this
    // copy.
    if (key && !key->empty()) im.by_dedup_key[*key] = {"evt-" + std::to_string(im.events), now};
    // Passed as lenient because the body has already been judged above, or was not to be.
    return DefaultAnswer(request, im.events, true);
  }
  if (IsHeartbeat(request)) {
    if (auto refused = im.rules.lenient ? std::nullopt : HeartbeatRefusal(request.body)) {
      return *refused;
    }
    std::optional<std::string> name = StringMember(request.body, "name");
    if (!name) return NeedsName();
    auto last = im.last_beat.find(*name);
    // A first beat has nothing to be late against. With an interval of 1 s, a beat exactly 1 s
    // after the last is on time and one after 1.2 s is a recovery.
    bool missed = last != im.last_beat.end() && im.rules.heartbeat_interval.count() > 0 &&
                  now - last->second > im.rules.heartbeat_interval;
    im.last_beat[*name] = now;
    return HeartbeatAnswer(*name, missed);
  }
  return DefaultAnswer(request, 0, true);
}

// The order of members matters: io is destroyed before tls, state and options, which its
// connections still refer to.
struct Server::Impl {
  Options options;
  State state;
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer backoff{io};
  std::thread thread;
  uint16_t port = 0;
  std::string error;

  ~Impl() {
    // The thread must be gone before any member is. It isn't joinable when Start failed, as it is
    // started last.
    io.stop();
    if (thread.joinable()) thread.join();
    // Destroying io next drops every pending operation and with it every connection.
  }

  std::string Start() {
    state.record = options.record;
    state.lenient = options.lenient;
    error_code ec;
    // Either file alone counts as wanting HTTPS, so half a setup is reported instead of quietly
    // serving plain HTTP.
    bool want_tls = !options.cert_file.empty() || !options.key_file.empty();
    if (want_tls) {
      if (options.cert_file.empty() || options.key_file.empty()) {
        return "HTTPS needs both a certificate and a key file";
      }
      tls.emplace(asio::ssl::context::tls_server);
      SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
      if (!options.session_tickets) SSL_CTX_set_num_tickets(tls->native_handle(), 0);
      tls->use_certificate_chain_file(options.cert_file, ec);
      if (ec) return "reading " + options.cert_file + ": " + ec.message();
      tls->use_private_key_file(options.key_file, asio::ssl::context::pem, ec);
      if (ec) return "reading " + options.key_file + ": " + ec.message();
      SSL_CTX* context = tls->native_handle();
      if (!options.ocsp_staple.empty()) {
        SSL_CTX_callback_ctrl(context, SSL_CTRL_SET_TLSEXT_STATUS_REQ_CB,
                              reinterpret_cast<void (*)()>(StapleResponse));
        // OpenSSL keeps this pointer, so the staple must stay in place in options while the server
        // runs.
        SSL_CTX_ctrl(context, SSL_CTRL_SET_TLSEXT_STATUS_REQ_CB_ARG, 0, &options.ocsp_staple);
      }
      // Any certificate, or none, will do: the request is what matters.
      if (options.ask_client_certificate) {
        // SSL_VERIFY_PEER alone asks for a certificate without insisting on one, and returning 1
        // overrules a failed check.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
      }
    }
    // make_address reads literals and looks up no names, so localhost is translated here; BaseUrl
    // still shows it as given.
    std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
    auto address = asio::ip::make_address(host, ec);
    if (ec) return "invalid listening address " + options.host;
    tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT. Each
    // step runs only if the one before succeeded, so ec keeps the first error.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      return "listening on " + options.host + ":" + std::to_string(options.port) + ": " +
             ec.message();
    }
    // Asked of the socket, since port 0 lets the system choose.
    port = acceptor.local_endpoint(ec).port();
    // Must come before the thread starts: run returns at once when it has no work.
    Accept();
    thread = std::thread([this] {
      // After an exception, run can be called again and takes up the remaining work, so one failed
      // callback doesn't end the service.
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "corvan-standin: %s\n", e.what());
        }
      }
    });
    return "";
  }

  void Accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, say: try again shortly rather than spin.
        backoff.expires_after(std::chrono::milliseconds(10));
        backoff.async_wait([this](error_code) { Accept(); });
        return;
      }
      error_code ignored;
      // Otherwise small writes, such as the single bytes of a trickle, could be held back and
      // merged.
      socket.set_option(tcp::no_delay(true), ignored);
      {
        // Counted before any TLS handshake, so a failed one is included.
        std::lock_guard lock(state.mu);
        ++state.connections;
      }
      if (tls) {
        using TlsStream = asio::ssl::stream<tcp::socket>;
        // Nothing here keeps the pointer; the callbacks begun by Start do.
        std::make_shared<Connection<TlsStream>>(state, TlsStream(std::move(socket), *tls))->Start();
      } else {
        std::make_shared<Connection<tcp::socket>>(state, std::move(socket))->Start();
      }
      Accept();
    });
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  // Options must be in place before Start, which reads them and gives OpenSSL a pointer into them.
  impl_->options = std::move(options);
  impl_->error = impl_->Start();
  if (!impl_->error.empty()) impl_->port = 0;
}

Server::~Server() = default;

const std::string& Server::Failure() const { return impl_->error; }

uint16_t Server::Port() const { return impl_->port; }

std::string Server::BaseUrl() const {
  const auto& host = impl_->options.host;
  bool v6 = host.find(':') != std::string::npos;
  return (impl_->tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(impl_->port);
}

void Server::Script(std::vector<Answer> answers) {
  std::lock_guard lock(impl_->state.mu);
  for (auto& a : answers) impl_->state.script.push_back(std::move(a));
}

// An empty function brings the default answers back. A request already being decided keeps the
// handler it copied.
void Server::SetHandler(std::function<Answer(const Recorded&)> handler) {
  std::lock_guard lock(impl_->state.mu);
  impl_->state.handler = std::move(handler);
}

// Returns a copy, so the caller can walk it while more requests come in; it is empty when
// recording is off.
std::vector<Recorded> Server::Requests() const {
  std::lock_guard lock(impl_->state.mu);
  return impl_->state.requests;
}

std::size_t Server::Connections() const {
  std::lock_guard lock(impl_->state.mu);
  return impl_->state.connections;
}

}  // namespace corvan::standin
