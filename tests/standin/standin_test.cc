#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>  // before Boost: its coroutine header uses std::exchange unincluded

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "tests/standin/daemon.h"
#include "tests/standin/judge.h"
#include "tests/standin/standin.h"

namespace corvan::standin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bare TCP client, so that the server's bytes are seen exactly as sent.
class RawClient {
 public:
  // Connects at once and blocks until that is settled. A failure does not throw; it only leaves
  // Connected() false, so a test that depends on the connection has to check it.
  explicit RawClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  bool Closed() const { return closed_; }

  // The result of the send is dropped on purpose: if the bytes did not get through, the test sees
  // it in what the next read returns.
  void Send(std::string_view bytes) { (void)base::SendAll(fd_.Get(), bytes); }

  // What arrives until the peer closes, `want` bytes are in, or `wait` has passed.
  std::string Read(std::chrono::milliseconds wait, std::size_t want = SIZE_MAX) {
    std::string got;
    auto deadline = Clock::now() + wait;
    char buf[65536];
    // Because closed_ outlives the call, a Read after the peer has closed returns an empty string
    // at once instead of waiting. A `want` of zero also returns without touching the socket.
    while (got.size() < want && !closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The cast drops fractions, so less than a whole millisecond left counts as time up. The
      // deadline is fixed before the loop, so a slow drip of bytes cannot extend it.
      if (left.count() <= 0) break;
      pollfd p{fd_.Get(), POLLIN, 0};
      // A timeout ends the read with whatever is in and leaves closed_ alone, which is how tests
      // tell a silent peer from one that hung up.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      // Never takes more than is still wanted. Bytes past `want` stay in the socket for the next
      // call, and ReadAnswer relies on this to leave a following answer intact.
      ssize_t n = recv(fd_.Get(), buf, std::min(sizeof buf, want - got.size()), 0);
      // Zero is an orderly end and a negative result an error such as a reset; both count as
      // closed.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // One answer with a Content-Length body.
  std::string ReadAnswer() {
    std::string got;
    // Reads the head one byte at a time, so that it stops exactly after the blank line and no body
    // byte has been taken yet. Each byte may take up to two seconds; if none comes, the partial
    // head is returned for the test to compare.
    while (got.find("\r\n\r\n") == std::string::npos) {
      std::string more = Read(2s, 1);
      if (more.empty()) return got;
      got += more;
    }
    std::size_t end = got.find("\r\n\r\n") + 4;
    std::smatch m;
    std::regex length("Content-Length: (\\d+)\r\n");
    // At this point got.size() equals `end`, so the amount asked for is the body length itself:
    // with "Content-Length: 14" it is 14, with 0 nothing is read. Without that header only the
    // head is returned, and any body stays in the socket.
    if (std::regex_search(got, m, length)) got += Read(2s, end + std::stoul(m[1]) - got.size());
    return got;
  }

 private:
  base::Fd fd_;
  bool connected_ = false;
  // Set only by Read, so a peer's close goes unnoticed until a Read has consumed the bytes that
  // came before it.
  bool closed_ = false;
};

// An event the server takes.
const std::string kEvent = R"({"source":"s","title":"t","body":"","severity":"info","to":["ops"]})";

// The length counts bytes, not characters. With `close` left false the connection can carry
// further requests; with it true the peer is asked to hang up after answering, which lets a caller
// read to the end.
std::string Post(const std::string& target, const std::string& body, bool close = false) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

TEST(Server, DefaultAnswersOnOneConnectionAndExactRecords) {
  // Lenient, because the first body below lacks the members an event must have and would otherwise
  // be refused with 422 instead of getting the default 202.
  Server server({.lenient = true});
  ASSERT_EQ(server.Failure(), "");
  RawClient client(server.Port());
  ASSERT_TRUE(client.Connected());

  struct Case {
    std::string request;
    std::string answer;  // a regular expression for the whole answer
  };
  const std::string json = "HTTP/1.1 (\\d+ [A-Za-z ]+)\r\nContent-Type: application/json\r\n";
  // The order matters: the checks after the loop pick recorded requests by their index here. The
  // first body mixes a raw 0xff byte with an escape left as text, 18 bytes in all, to show that
  // bodies are kept undecoded. In the patterns, [^]* matches anything, line breaks included.
  const Case cases[] = {
      {"POST /api/v1/events HTTP/1.1\r\nhost: x\r\nX-MiXeD: a  b\r\nContent-Length: 18\r\n\r\n"
       "{\"t\":\"<&>\xff\\u003c\"}",
       "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n"
       "\\{\"id\":\"evt-1\"\\}"},
      {Post("/api/v1/heartbeat", R"({"name":"nightly-\"backup","at":"0001-01-01T00:00:00Z"})"),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: \\d+\r\n\r\n"
       "\\{\"name\":\"nightly-\\\\\"backup\",\"at\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\."
       "\\d+)?Z\","
       "\"recovered\":false\\}"},
      {"GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n"
       "\\{\"error\":\"not found\"\\}"},
      {Post("/notify/api/v1/events", "{}"), "HTTP/1.1 404 Not Found\r\n[^]*"},
      {Post("/api/v1/heartbeat", "not json"), "HTTP/1.1 400 Bad Request\r\n[^]*"},
  };
  for (const auto& c : cases) {
    client.Send(c.request);
    std::string answer = client.ReadAnswer();
    // The whole answer has to match. Surplus bytes after one answer would be left unread by
    // ReadAnswer and spoil the match of the next case.
    EXPECT_TRUE(std::regex_match(answer, std::regex(c.answer))) << c.request << "\n---\n" << answer;
  }
  EXPECT_FALSE(client.Closed());
  // The error answers must not cost the connection either: all five requests went over this one.
  EXPECT_EQ(server.Connections(), 1u);

  auto requests = server.Requests();
  // Requests answered with 404 or 400 are recorded too, so the counts agree.
  ASSERT_EQ(requests.size(), std::size(cases));
  const Recorded& first = requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/api/v1/events");
  // Names keep their case, values their inner double space, and the list its order of arrival;
  // only the lookup by name below ignores case.
  EXPECT_EQ(first.headers, (Headers{{"host", "x"}, {"X-MiXeD", "a  b"}, {"Content-Length", "18"}}));
  EXPECT_EQ(first.body, "{\"t\":\"<&>\xff\\u003c\"}");
  EXPECT_EQ(first.Header("x-mixed"), "a  b");
  EXPECT_FALSE(first.HasHeader("Authorization"));
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");
}

// kEvent with patch merged into it (RFC 7386: a null removes the member).
std::string Event(const std::string& patch) {
  auto event = nlohmann::json::parse(kEvent);
  // Objects merge member by member but arrays are replaced whole, so {"to":[]} leaves an empty
  // list, not ["ops"].
  event.merge_patch(nlohmann::json::parse(patch));
  return event.dump();
}

// Calls the refusal functions directly, without a server. Each case changes one thing in a valid
// event, so the expected error can come only from that change. A removed member is judged like an
// empty one: a null severity yields the message for "". An empty level or url, by contrast, is
// accepted.
TEST(Refusal, EventsAndHeartbeatsAsTheServerJudgesThem) {
  struct Case {
    bool heartbeat;
    std::string body;
    int status;  // 0: taken
    std::string error;
  };
  const std::string severities = ": want debug, info, warning, error or critical";
  const Case cases[] = {
      {false, kEvent, 0, ""},
      {false,
       Event(R"({"tags":{"a":"b"},"dedup_key":"k","speak":true,"level":"L1",)"
             R"("url":"HTTPS://user@host:8443/p?q#f","ack":{"interval":"1.5h","max_reminders":3,)"
             R"("escalate_to":["leads"],"escalate_after":2}})"),
       0, ""},
      {false, Event(R"({"level":"","url":"","ack":{"interval":"30m"}})"), 0, ""},
      {false, Event(R"({"severity":"warn"})"), 422, "invalid severity \"warn\"" + severities},
      {false, Event(R"({"severity":null})"), 422, "invalid severity \"\"" + severities},
      {false, Event(R"({"to":[]})"), 422, "to must name at least one recipient"},
      {false, Event(R"({"to":null})"), 422, "to must name at least one recipient"},
      {false, Event(R"({"to":["ops",""]})"), 422, "to must not hold an empty name"},
      {false, Event(R"({"source":""})"), 422, "source must not be empty"},
      {false, Event(R"({"title":null})"), 422, "title must not be empty"},
      {false, Event(R"({"source":7})"), 422, "source must be a text"},
      {false, Event(R"({"level":"l1"})"), 422, "invalid level \"l1\": want L0, L1, L2 or L3"},
      {false, Event(R"({"level":"L4"})"), 422, "invalid level \"L4\": want L0, L1, L2 or L3"},
      {false, Event(R"({"url":"ftp://host/x"})"), 422,
       "invalid url \"ftp://host/x\": want an http:// or https:// link"},
      {false, Event(R"({"url":"https:///x"})"), 422,
       "invalid url \"https:///x\": want an http:// or https:// link"},
      {false, Event(R"({"ack":{"interval":"30m","max_reminders":-1}})"), 422,
       "ack.max_reminders must not be negative"},
      {false, Event(R"({"ack":{"interval":"30m","escalate_after":-2}})"), 422,
       "ack.escalate_after must not be negative"},
      {false, "not json", 400, "the body is not a JSON object"},
      {true, R"({"name":"backup","at":"0001-01-01T00:00:00Z"})", 0, ""},
      {true, R"({"name":"","at":"0001-01-01T00:00:00Z"})", 422, "name must not be empty"},
      {true, "{}", 422, "name must not be empty"},
      {true, R"({"name":1})", 422, "name must be a text"},
      {true, "[]", 400, "the body is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::optional<Answer> refused = c.heartbeat ? HeartbeatRefusal(c.body) : EventRefusal(c.body);
    // An assertion rather than an expectation, so the comparisons below run only where a refusal
    // was both expected and given.
    ASSERT_EQ(refused.has_value(), c.status != 0);
    if (!refused) continue;
    EXPECT_EQ(refused->status, c.status);
    EXPECT_EQ(refused->headers, (Headers{{"Content-Type", "application/json"}}));
    // Compared as parsed JSON, so spacing and escaping in the body do not matter.
    EXPECT_EQ(nlohmann::json::parse(refused->body), nlohmann::json({{"error", c.error}}));
  }
}

// The default answers and the Ledger refuse what the server would, unless told to be lenient.
TEST(Refusal, OnUnlessLenient) {
  const std::string warn = Post("/api/v1/events", Event(R"({"severity":"warn"})"));
  const std::string nameless = Post("/api/v1/heartbeat", R"({"name":""})");
  for (bool lenient : {false, true}) {
    SCOPED_TRACE(lenient ? "lenient" : "judging");
    Server server({.lenient = lenient});
    RawClient client(server.Port());
    client.Send(warn);
    // The first twelve characters of an answer, as in "HTTP/1.1 422", run exactly through the
    // status code. The next request uses the same connection, so a refusal must leave it open.
    EXPECT_EQ(client.ReadAnswer().substr(0, 12), lenient ? "HTTP/1.1 202" : "HTTP/1.1 422");
    client.Send(nameless);
    EXPECT_EQ(client.ReadAnswer().substr(0, 12), lenient ? "HTTP/1.1 200" : "HTTP/1.1 422");

    // The Ledger is asked directly, with a request put together by hand, so its verdict is checked
    // apart from the network. The explicit std::string below gives both tuples the same type,
    // which the braced list needs.
    Ledger ledger({.lenient = lenient});
    for (const auto& [target, body, taken] :
         {std::tuple{"/api/v1/events", Event(R"({"to":[""]})"), 202},
          std::tuple{"/api/v1/heartbeat", std::string(R"({"name":""})"), 200}}) {
      EXPECT_EQ(ledger.Decide({"POST", target, {}, body}).status, lenient ? taken : 422) << body;
    }
  }
}

TEST(Server, ScriptGoesFirstThenTheHandler) {
  Server server;
  // 555 is a status that no scripted answer here uses, so seeing it proves that the handler
  // replied. The script holds one answer, which the first request uses up; the second falls
  // through to the handler.
  server.SetHandler([](const Recorded&) {
    Answer a;
    a.status = 555;
    return a;
  });
  Answer scripted;
  scripted.status = 201;
  scripted.reason = "Made It";
  scripted.headers = {{"X-One", "1"}};
  scripted.body = "ok";
  server.Script({scripted});

  RawClient client(server.Port());
  client.Send(Post("/api/v1/events", "{}"));
  EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 201 Made It\r\nX-One: 1\r\nContent-Length: 2\r\n\r\nok");
  client.Send(Post("/api/v1/events", "{}", true));
  // The handler gives no reason phrase, and the space after the code stays even so.
  EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 555 \r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // ReadAnswer stopped at the end of the empty body, so one more read is needed to notice the
  // close.
  client.Read(2s);
  EXPECT_TRUE(client.Closed());
}

// The default body has ten distinct digits, so a cut or repeated body shows where it broke: the
// close in mid body leaves "01234" under a Content-Length of 10.
Answer WithFault(Fault fault, std::string body = "0123456789") {
  Answer a;
  a.fault = fault;
  a.body = std::move(body);
  return a;
}

TEST(Server, FaultsShowOnTheWire) {
  struct Case {
    const char* name;
    Answer answer;
    std::chrono::milliseconds wait;  // long enough for what must arrive, or for silence to show
    std::size_t want;                // stop reading once this many bytes are in
    std::string expected;            // what arrives (a prefix when `size` is set)
    std::size_t size;                // total bytes expected; 0: exactly `expected`
    bool closed;
  };
  Answer raw = WithFault(Fault::kRaw);
  raw.raw = "HTTP/1.1 200 OK\r\n\r\nno length";
  Answer trickle = WithFault(Fault::kTrickle, "hi");
  trickle.delay = 5ms;
  const std::string trickled = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
  const std::string head10 = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n";
  // Faults that end the connection read until the close, so their five seconds are only an upper
  // limit. The silent ones always use up their 300 ms. The trickle and the endless body stop at a
  // byte count, as the connection is still open then. The endless body's prefix runs on to "9012"
  // to show the body starting over.
  const Case cases[] = {
      {"raw", raw, 5s, SIZE_MAX, raw.raw, 0, true},
      {"close before answer", WithFault(Fault::kCloseBeforeAnswer), 5s, SIZE_MAX, "", 0, true},
      {"close mid body", WithFault(Fault::kCloseMidBody), 5s, SIZE_MAX,
       head10 + "Connection: close\r\n\r\n01234", 0, true},
      {"stall after headers", WithFault(Fault::kStallAfterHeaders), 300ms, SIZE_MAX,
       head10 + "\r\n", 0, false},
      {"never answer", WithFault(Fault::kNeverAnswer), 300ms, SIZE_MAX, "", 0, false},
      {"trickle", trickle, 5s, trickled.size(), trickled, 0, false},
      {"endless body", WithFault(Fault::kEndlessBody), 5s, 3 << 20,
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n0123456789012", 3 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    server.Script({c.answer});
    RawClient client(server.Port());
    client.Send(Post("/api/v1/events", "{}"));
    auto start = Clock::now();
    std::string got = client.Read(c.wait, c.want);
    if (c.size == 0) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(got.size(), c.size);
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
    }
    EXPECT_EQ(client.Closed(), c.closed);
    if (c.answer.fault == Fault::kTrickle) {
      // The 40 bytes of the trickled answer have 39 gaps between them, so at 5 ms each the read
      // must take at least 195 ms.
      EXPECT_GE(Clock::now() - start, (c.expected.size() - 1) * c.answer.delay);
    }
  }
}

TEST(Server, DelaysTheAnswer) {
  Server server;
  Answer slow;
  slow.delay = 300ms;
  server.Script({slow});
  RawClient client(server.Port());
  client.Send(Post("/api/v1/events", "{}"));
  // Half the delay passes in silence. A Read that times out consumes nothing, so the full answer
  // is still there for ReadAnswer.
  EXPECT_EQ(client.Read(150ms), "");
  EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST(Server, StopsPromptlyWhileConnectionsHang) {
  // Held by pointer so that the test can choose the moment of destruction and time it.
  auto server = std::make_unique<Server>();
  Answer slow_trickle = WithFault(Fault::kTrickle);
  // Far longer than the one second allowed below, so the server passes only if stopping cuts a
  // running delay short.
  slow_trickle.delay = 10s;
  server->Script({WithFault(Fault::kNeverAnswer), WithFault(Fault::kStallAfterHeaders),
                  WithFault(Fault::kEndlessBody), slow_trickle});
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>(server->Port()));
    clients.back()->Send(Post("/api/v1/events", "{}"));
    // One at a time, so that each connection takes the next scripted answer.
    while (server->Requests().size() < clients.size()) std::this_thread::sleep_for(1ms);
  }
  RawClient idle(server->Port());  // connected, never sends a byte
  auto start = Clock::now();
  server.reset();
  EXPECT_LT(Clock::now() - start, 1s);
  for (auto& c : clients) {
    // Bytes sent before the stop, above all from the endless body, may still sit in the socket
    // buffers and must be drained before the close can be seen. The 64 MiB bound keeps a stream
    // that never ends from filling memory.
    c->Read(2s, 64 << 20);
    EXPECT_TRUE(c->Closed());
  }
}

TEST(Server, RefusesBodiesOverFourMebibytes) {
  Server server({.lenient = true});
  // 4 << 20 is 4194304 bytes, exactly the largest body taken; the second request announces
  // 4194305.
  const std::string limit(4 << 20, 'a');
  {
    RawClient client(server.Port());
    client.Send(Post("/api/v1/events", limit));
    EXPECT_EQ(client.ReadAnswer().substr(0, 12), "HTTP/1.1 202");
  }
  {
    RawClient client(server.Port());
    // Only the head is sent, so the 413 has to come from the announced length, without waiting for
    // a body.
    client.Send("POST /api/v1/events HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n");
    EXPECT_EQ(client.ReadAnswer().substr(0, 12), "HTTP/1.1 413");
    client.Read(2s);
    EXPECT_TRUE(client.Closed());
  }
  auto requests = server.Requests();
  // The refused request is not recorded; only the one at the limit is.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.size(), limit.size());
}

TEST(TestPki, LeafCertificatesVerifyOnlyAsIntended) {
  namespace asio = boost::asio;
  TempDir dir;
  TestPki pki(dir.Path());
  struct Case {
    const char* name;
    TestPki::Leaf leaf;
    std::string host;  // what the client checks the certificate against
    long verify_result;
  };
  // A leaf lists its DNS names, its IP addresses, the start and end of its validity relative to
  // now, and whether it signs itself. Thus -48h and -24h give a certificate that ran out a day
  // ago.
  const Case cases[] = {
      {"ip", {{}, {"127.0.0.1"}}, "127.0.0.1", X509_V_OK},
      {"dns", {{"localhost"}, {}}, "localhost", X509_V_OK},
      {"name does not cover the ip",
       {{"localhost"}, {}},
       "127.0.0.1",
       X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"expired", {{"localhost"}, {}, -48h, -24h}, "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
      {"not yet valid", {{"localhost"}, {}, 24h, 48h}, "localhost", X509_V_ERR_CERT_NOT_YET_VALID},
      {"self-signed",
       {{"localhost"}, {}, -1h, 24h, true},
       "localhost",
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsFiles files = pki.Issue("leaf", c.leaf);
    Server server({.cert_file = files.cert_file, .key_file = files.key_file});
    ASSERT_EQ(server.Failure(), "");
    EXPECT_EQ(server.BaseUrl(), "https://127.0.0.1:" + std::to_string(server.Port()));

    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // The client is given the test authority as its trust anchor, so a leaf signed by itself fails
    // even though its name and dates are fine.
    tls.load_verify_file(pki.CaFile());
    tls.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    SSL* ssl = stream.native_handle();
    // DNS names and IP addresses are matched against different entries of the certificate and are
    // set through different calls. One of them must be made before the handshake: with neither,
    // any certificate with a valid chain would pass, whatever its name.
    if (c.host == "localhost") {
      SSL_set1_host(ssl, "localhost");
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), c.host.c_str());
    }
    boost::system::error_code ec;
    // The overload with an error code is needed because a failed handshake is the expected outcome
    // of several cases and must not throw.
    stream.handshake(asio::ssl::stream_base::client, ec);
    // The verify result names the exact reason, where the handshake error alone would only show
    // that something failed.
    EXPECT_EQ(SSL_get_verify_result(ssl), c.verify_result);
    EXPECT_EQ(!ec, c.verify_result == X509_V_OK) << ec.message();
    if (ec) continue;
    std::string request = Post("/api/v1/events", kEvent, true);
    asio::write(stream, asio::buffer(request));
    std::string answer;
    // Reads until the connection ends, which the request's "Connection: close" brings about. Asio
    // reports eof only after a close_notify; a bare TCP close would come back as a truncated
    // stream.
    asio::read(stream, asio::dynamic_buffer(answer), ec);
    EXPECT_EQ(ec, asio::error::eof) << "the server should end with close_notify";
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 202");
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(Server, SessionTicketsCanBeSwitchedOff) {
  namespace asio = boost::asio;
  TempDir dir;
  TestPki pki(dir.Path());
  TlsFiles files = pki.Issue("leaf", {{"localhost"}, {"127.0.0.1"}});
  for (bool tickets : {true, false}) {
    SCOPED_TRACE(tickets ? "tickets" : "no tickets");
    Server server(
        {.cert_file = files.cert_file, .key_file = files.key_file, .session_tickets = tickets});
    ASSERT_EQ(server.Failure(), "");

    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(pki.CaFile());
    tls.set_verify_mode(asio::ssl::verify_peer);
    // Each ticket the server sends becomes a session handed to this callback. (Boost keeps its
    // own pointers in the application data of the context and the connection, hence a static.)
    static int sessions;
    // The static outlives each pass of the loop, so the count from the run with tickets has to be
    // cleared before the run without.
    sessions = 0;
    // OpenSSL calls the new-session callback on a client only if client caching is on; without
    // this line the count would stay zero in both runs.
    SSL_CTX_set_session_cache_mode(tls.native_handle(), SSL_SESS_CACHE_CLIENT);
    SSL_CTX_sess_set_new_cb(tls.native_handle(), [](SSL*, SSL_SESSION*) {
      ++sessions;
      // Zero tells OpenSSL that the callback kept no reference, so the session remains OpenSSL's
      // to free.
      return 0;
    });
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
    stream.handshake(asio::ssl::stream_base::client);
    // In TLS 1.3 tickets arrive after the handshake and are processed while reading, so `sessions`
    // means something only once the answer has been read to its end.
    EXPECT_EQ(SSL_version(stream.native_handle()), TLS1_3_VERSION);
    asio::write(stream, asio::buffer(Post("/api/v1/events", kEvent, true)));
    std::string answer;
    boost::system::error_code ec;
    asio::read(stream, asio::dynamic_buffer(answer), ec);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 202");
    if (tickets) {
      EXPECT_GT(sessions, 0);
    } else {
      EXPECT_EQ(sessions, 0);
    }
  }
}

TEST(Tinyproxy, ForwardsTunnelsAndLogs) {
  TempDir dir;
  Tinyproxy proxy(dir.Path(), "user", "pa55");
  ASSERT_EQ(proxy.Failure(), "");
  EXPECT_EQ(proxy.Url(), "http://127.0.0.1:" + std::to_string(proxy.Port()));
  // This server is not lenient, so the event and heartbeat sent through the proxy have to be
  // valid.
  Server server;
  const std::string origin = "127.0.0.1:" + std::to_string(server.Port());
  const std::string auth = "Proxy-Authorization: Basic dXNlcjpwYTU1\r\n";  // user:pa55

  struct Case {
    const char* name;
    std::string request;
    std::string status;    // first line of the proxy's answer, up to the code
    std::string tunneled;  // sent through the tunnel once it is up
  };
  // The protocol version tells who answered: the forwarded reply carries the server's HTTP/1.1,
  // while the proxy's own 407 and 200 come as HTTP/1.0.
  const Case cases[] = {
      {"forward",
       "POST http://" + origin + "/api/v1/events HTTP/1.1\r\nHost: " + origin + "\r\n" + auth +
           "Content-Length: " + std::to_string(kEvent.size()) + "\r\nConnection: close\r\n\r\n" +
           kEvent,
       "HTTP/1.1 202", ""},
      {"no credentials", "GET http://" + origin + "/x HTTP/1.1\r\nHost: " + origin + "\r\n\r\n",
       "HTTP/1.0 407", ""},
      {"connect to an ephemeral port",
       "CONNECT " + origin + " HTTP/1.1\r\nHost: " + origin + "\r\n" + auth + "\r\n",
       "HTTP/1.0 200", Post("/api/v1/heartbeat", R"({"name":"t"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(proxy.Port());
    client.Send(c.request);
    // For a tunnel only the twelve characters up to the status code are taken here; the remaining
    // header lines are cleared away below.
    std::string answer = c.tunneled.empty() ? client.ReadAnswer() : client.Read(2s, 12);
    EXPECT_EQ(answer.substr(0, 12), c.status) << answer;
    if (c.tunneled.empty()) continue;
    // Nothing else arrives until the client speaks, so this waits out its 300 ms. Left unread,
    // these lines would be taken for the start of the server's answer.
    client.Read(300ms);  // the rest of the proxy's own answer
    client.Send(c.tunneled);
    EXPECT_EQ(client.ReadAnswer().substr(0, 12), "HTTP/1.1 200");
  }
  auto requests = server.Requests();
  // Two, not three: the request without credentials was stopped at the proxy, and the CONNECT
  // itself ended there, so only its tunneled heartbeat reached the server.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/events");
  EXPECT_EQ(requests[1].target, "/api/v1/heartbeat");
  std::string log = proxy.Log();
  EXPECT_NE(log.find("POST http://" + origin + "/api/v1/events"), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT " + origin), std::string::npos) << log;
}

}  // namespace
}  // namespace corvan::standin
