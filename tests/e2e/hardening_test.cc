// The binary against servers, networks and output streams that misbehave: every run ends within
// its bound, with one error line and status 1 (or success where the event went through), never
// with a signal, and never with the token in what it prints.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/standin/nginx.h"
#include "tests/standin/silent.h"

namespace corvan::e2e {
namespace {

using standin::Answer;
using standin::Fault;
using namespace std::chrono_literals;

// The whole exchange is bounded at 30 s; allow for a loaded machine.
constexpr auto kBound = 40s;

// The first line break must also be the last character: "a\n" gives 1 and 1, while "a\nb\n" gives
// 1 and 3 and fails. The emptiness check has to come before it, because for an empty text find
// returns npos and size() - 1 wraps round to the same value, which would pass. A failed ASSERT
// leaves only this function, so the caller carries on with its own checks.
void ExpectOneErrorLine(const Ran& r, const std::string& name) {
  EXPECT_FALSE(r.timed_out) << name;
  EXPECT_FALSE(r.signalled) << name;
  EXPECT_EQ(r.status, 1) << name;
  EXPECT_EQ(r.out, "") << name;
  ASSERT_FALSE(r.err.empty()) << name;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << name << ": " << r.err;
  EXPECT_EQ(r.err.find(Fixture::kToken), std::string::npos) << name << ": " << r.err;
}

// Both texts are checked: the line starts with err_prefix and ends with err_end just before its
// line break. Left empty, err_end asks for no more than the line break.
struct FaultCase {
  std::string name;
  Answer answer;
  std::string err_prefix;
  std::string err_end = "";  // what the line ends with, when the prefix alone does not say
};

TEST(FaultyServer, EveryFaultEndsWithOneErrorLineWithinTheBound) {
  // Blanks are legal between a JSON value and the closing brace, so the trickled answer is not
  // complete until its very last byte.
  const std::string long_body(2000, ' ');
  // The message allows five interim answers, so six is the smallest number that must be refused,
  // even though a good final answer follows.
  std::string interim6;
  for (int i = 0; i < 6; ++i) interim6 += "HTTP/1.1 100 Continue\r\n\r\n";
  // Once the status has arrived, a refusal is reported by it whatever becomes of the body. The 16
  // bytes of {"error":"boom"} sent under a Content-Length of 100 still yield "boom", and a body
  // that stalls, or a page of over 2097152 bytes against the limit of 1048576, falls back to the
  // status text. With a 202 the body is needed, so the same faults give "decoding response". In
  // the kRaw cases the raw text is the whole answer, and the other fields stay empty.
  const FaultCase cases[] = {
      {"never answers", {202, "", {}, "", 0ms, Fault::kNeverAnswer}, "sending event: "},
      {"stalls after headers",
       {202, "", {}, R"({"id":"x"})", 0ms, Fault::kStallAfterHeaders},
       "decoding response: timeout reading response body"},
      {"refusal that stalls after its headers",
       {500, "", {}, R"({"error":"x"})", 0ms, Fault::kStallAfterHeaders},
       "server returned 500: 500 Internal Server Error"},
      {"error page over the cap",
       {404, "", {{"Content-Type", "text/html"}}, "<html>" + std::string(2 << 20, ' ')},
       "server returned 404: 404 Not Found"},
      {"trickles forever",
       {202, "", {}, R"({"id":"x")" + long_body + "}", 100ms, Fault::kTrickle},
       "decoding response: timeout reading response body"},
      {"closes before answering",
       {202, "", {}, "", 0ms, Fault::kCloseBeforeAnswer},
       "sending event: "},
      {"closes in the body",
       {202, "", {}, R"({"id":"evt-123456789"})", 0ms, Fault::kCloseMidBody},
       "decoding response: answer cut short: the server closed the connection"},
      {"resets in the body",
       {202, "", {}, R"({"id":"evt-123456789"})", 0ms, Fault::kResetMidBody},
       "decoding response: reading response body: connection reset by peer"},
      {"endless body",
       {202, "", {}, "", 0ms, Fault::kEndlessBody},
       "decoding response: answer body exceeds the 1048576-byte limit"},
      {"huge declared body",
       {0,
        "",
        {},
        "",
        0ms,
        Fault::kRaw,
        "HTTP/1.1 202 Accepted\r\nContent-Length: 99999999999\r\n\r\n{"},
       "decoding response: answer body exceeds the 1048576-byte limit"},
      {"malformed status line",
       {0, "", {}, "", 0ms, Fault::kRaw, "HTTP/1.1 two hundred OK\r\n\r\n"},
       "sending event: "},
      {"not http at all",
       {0, "", {}, "", 0ms, Fault::kRaw, "SSH-2.0-OpenSSH_9.2\r\n"},
       "sending event: "},
      {"malformed header",
       {0, "", {}, "", 0ms, Fault::kRaw, "HTTP/1.1 202 Accepted\r\nContent-Length: x\r\n\r\n{}"},
       "sending event: "},
      {"six interim answers",
       {0, "", {}, "", 0ms, Fault::kRaw, interim6 + "HTTP/1.1 202 Accepted\r\n\r\n{}"},
       "sending event: ",
       "\": more than 5 interim (1xx) answers before the final one"},
      {"truncated json", {202, "", {}, R"({"id":"ab)"}, "decoding response: "},
      {"refusal whose body is cut short",
       {0,
        "",
        {},
        "",
        0ms,
        Fault::kRaw,
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n{\"error\":\"boom\"}"},
       "server returned 500: boom"},
      {"json of the wrong shape", {202, "", {}, R"({"id":42})"}, "decoding response: "},
      {"html instead of json", {202, "", {}, "<html></html>"}, "decoding response: "},
  };
  // The slow cases wait for the overall bound: run every case at once.
  std::vector<std::unique_ptr<Fixture>> fixtures;
  // Declared after fixtures and therefore destroyed first. The destructor of a future from
  // std::async waits for its thread, so no run can outlive the fixture it uses, even if the test
  // leaves early.
  std::vector<std::future<Ran>> runs;
  for (const auto& c : cases) {
    fixtures.push_back(std::make_unique<Fixture>());
    fixtures.back()->Server().Script({c.answer});
    // The vector may move its unique_ptrs as it grows, but not the fixtures they point to, so the
    // thread gets a copy of the plain pointer and not a reference into the vector.
    Fixture* fx = fixtures.back().get();
    // The run is given 50 s, ten more than kBound, so one that is slightly late can still end by
    // itself and be reported with the time it took.
    runs.push_back(std::async(std::launch::async,
                              [fx] { return fx->Run(kEvent, fx->ConnEnv(), kBound + 10s); }));
  }
  // Collected in the order they were started, so runs[i] belongs to cases[i]. As all of them run
  // side by side, the loop lasts about as long as the slowest.
  for (size_t i = 0; i < runs.size(); ++i) {
    Ran r = runs[i].get();
    ExpectOneErrorLine(r, cases[i].name);
    // rfind with position 0 looks only at the very start, so 0 means that the line begins with the
    // prefix and anything else is npos.
    EXPECT_EQ(r.err.rfind(cases[i].err_prefix, 0), 0u) << cases[i].name << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with(cases[i].err_end + "\n")) << cases[i].name << ": " << r.err;
    EXPECT_LT(r.took, kBound) << cases[i].name;
  }
}

// Every other failure the client can meet: none of their texts holds the token.
TEST(Token, NeverAppearsInAnyErrorText) {
  Fixture fx;
  standin::TempDir dir;
  standin::TestPki pki(dir.Path());
  auto files = pki.Issue("other", {{"elsewhere.test"}, {}});
  standin::Server wrong_name({"127.0.0.1", 0, files.cert_file, files.key_file});

  struct Case {
    std::string name;
    Env env;
  };
  Env refused = fx.ConnEnv();
  // Relies on nothing listening on port 1, so the connection is refused at once.
  refused["CORVAN_SERVER"] = "http://127.0.0.1:1";
  Env tls = fx.ConnEnv();
  tls["CORVAN_SERVER"] = wrong_name.BaseUrl();
  tls["SSL_CERT_FILE"] = pki.CaFile();
  Env proxy = fx.ConnEnv();
  proxy["CORVAN_SERVER"] = "http://corvan.test:1";  // not loopback, which would go direct
  proxy["HTTP_PROXY"] = "socks4://127.0.0.1:1";
  Env control = fx.ConnEnv();
  // Written out unchecked, the line break would end the Authorization header and turn the rest
  // into a header of its own.
  control["CORVAN_TOKEN"] = std::string(Fixture::kToken) + "\r\nX-Evil: 1";
  Env nul = fx.ConnEnv();
  // Here the token is the password in the address, a likely thing to be repeated in an error that
  // quotes the URL.
  nul["CORVAN_SERVER"] = "http://user:" + std::string(Fixture::kToken) + "@127.0.0.1:1";
  const Case cases[] = {
      {"connection refused", refused},   {"certificate for another name", tls},
      {"unsupported proxy", proxy},      {"control characters in the token", control},
      {"password in the base URL", nul},
  };
  for (const auto& c : cases) ExpectOneErrorLine(fx.Run(kEvent, c.env), c.name);
  // Of the five cases only the one with control characters keeps fx's own server, so zero
  // connections means that this token was refused before anything was opened. wrong_name does get
  // a connection, as its certificate must first be seen, but no request may follow.
  EXPECT_EQ(fx.Server().Connections(), 0u);
  EXPECT_EQ(wrong_name.Requests().size(), 0u);
}

// A token a header cannot carry is refused after the local checks and before anything connects,
// naming where it came from and never its bytes; a tab is carried.
TEST(Token, HoldingAByteAHeaderCannotCarryIsRefusedByItsSource) {
  Fixture fx;
  // Written once up front for its path, which the expected error of the settings file case has to
  // name.
  const std::string settings = fx.WriteSettings("");
  const std::string secret = "s3cr3t-t0ken";
  // In each case just one of flag, variable and file is filled, so there is no doubt which source
  // the error should name.
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string flag;      // --token
    std::string variable;  // CORVAN_TOKEN
    std::string file;      // the settings file's entry
    std::string err;       // "" when sent
  } cases[] = {
      {"a line break in --token", kEvent, secret + "\r\nX-Evil: 1", "", "",
       "sending event: the token from --token holds a byte a header cannot carry"},
      {"DEL in CORVAN_TOKEN", kEvent, "", secret + "\x7f", "",
       "sending event: the token from CORVAN_TOKEN holds a byte a header cannot carry"},
      {"a letter outside ASCII in the settings file",
       {"heartbeat", "--name", "nightly"},
       "",
       "",
       secret + "\xc3\xa9",
       "sending heartbeat: the token from " + settings + " holds a byte a header cannot carry"},
      {"an escape character", kEvent, "", "\x1b[2J" + secret, "",
       "sending event: the token from CORVAN_TOKEN holds a byte a header cannot carry"},
      {"a tab", kEvent, "", secret + "\tmore", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for every case, so that an entry from the case before cannot supply the token.
    fx.WriteSettings(c.file.empty() ? "" : "CORVAN_TOKEN=" + c.file + "\n");
    Env env = fx.ConnEnv();
    // The connection settings may bring a token of their own, which must not stand in for the one
    // under test.
    env.erase("CORVAN_TOKEN");
    if (!c.variable.empty()) env["CORVAN_TOKEN"] = c.variable;
    std::vector<std::string> args = c.args;
    if (!c.flag.empty()) args.insert(args.end(), {"--token", c.flag});
    // All cases share one server and its count keeps growing, so a refused case is compared with
    // the count just before its run and not with zero.
    const std::size_t connections = fx.Server().Connections();
    const Ran r = fx.Run(args, env);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      // The tab has to arrive unchanged in the middle of the header, neither dropped nor turned
      // into a space.
      EXPECT_EQ(fx.Server().Requests().back().Header("Authorization"),
                "Bearer " + secret + "\tmore");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(fx.Server().Connections(), connections);
  }
  // The local checks come first.
  Env env = fx.ConnEnv();
  // This token could not be sent either, but the arguments also lack --to. The error must be about
  // --to, which shows the order of the two checks.
  env["CORVAN_TOKEN"] = secret + "\n";
  const Ran local = fx.Run({"--source", "s", "--severity", "info", "--title", "t"}, env);
  EXPECT_EQ(local.err, "--to is required\n");
}

// A server that puts the token into its answer gets it back as *** in the result line too; a
// result without it is printed as sent.
TEST(Token, NeverAppearsInTheResultLine) {
  Fixture fx;
  const std::string token = Fixture::kToken;
  const std::vector<std::string> beat = {"heartbeat", "--name", "nightly"};
  // The token is spliced into the JSON each answer holds, and out is the complete result line. The
  // last case uses only the first five characters, which must be printed as they are: hiding
  // applies to the whole token, not to pieces of it.
  const struct {
    std::string name;
    std::vector<std::string> args;
    Answer answer;
    std::string out;
  } cases[] = {
      {"an id that is the token", kEvent, {202, "", {}, R"({"id":")" + token + R"("})"}, "***\n"},
      {"an id holding it twice",
       kEvent,
       {202, "", {}, R"({"id":"evt-)" + token + "-" + token + R"(","suppressed":true})"},
       "evt-***-*** (suppressed as duplicate)\n"},
      {"a heartbeat name holding it",
       beat,
       {200, "", {}, R"({"name":"beat )" + token + R"(","recovered":true})"},
       "beat *** ok (recovered)\n"},
      {"an id holding a shorter part of it",
       kEvent,
       {202, "", {}, R"({"id":")" + token.substr(0, 5) + R"("})"},
       token.substr(0, 5) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.Server().Script({c.answer});
    const Ran r = fx.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }

  standin::TempDir dir;
  // nginx fills $http_authorization from the request it received. The output "seen Bearer ***"
  // therefore shows two things: the header really was sent, and its token was hidden only when the
  // answer was printed.
  standin::Nginx nginx(dir.Path(), R"(location / { default_type application/json; )"
                                   R"(return 202 '{"id":"seen $http_authorization"}'; })");
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  Env env = fx.ConnEnv();
  env["CORVAN_SERVER"] = nginx.BaseUrl();
  const Ran echoed = fx.Run(kEvent, env);
  EXPECT_EQ(echoed.status, 0) << echoed.err;
  EXPECT_EQ(echoed.out, "seen Bearer ***\n");
}

// A token holding a quote or a backslash is still hidden where a message quotes it or a server
// percent-encodes it, in either hex case.
TEST(Token, HiddenWhenQuotedOrPercentEncoded) {
  Fixture fx;
  // The quote becomes %22 and the backslash %5C or %5c when percent-encoded, so a search for the
  // token's own characters would miss each of the forms below. Both must end up as a single ***.
  const std::string token = R"(tok"en\s3cret)";
  const struct {
    std::string name;
    Answer answer;
    std::string err;
  } cases[] = {
      {"percent-encoded",
       {401, "", {}, R"({"error":"bad tok%22en%5Cs3cret or tok%22en%5cs3cret"})"},
       "server returned 401: bad *** or ***\n"},
      {"quoted in a message",
       {302, "", {{"Location", "ftp://127.0.0.1/tok%22en%5Cs3cret"}}},
       R"(sending event: Post "ftp://127.0.0.1/***": unsupported protocol scheme "ftp")"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.Server().Script({c.answer});
    Env env = fx.ConnEnv();
    env["CORVAN_TOKEN"] = token;
    const Ran r = fx.Run(kEvent, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// The token follows a redirect only to the first request's scheme, host (or a subdomain of it)
// and port; a redirect from https down to plain http is refused before anything goes there.
TEST(Redirect, TokenKeepsToTheFirstOrigin) {
  standin::TempDir dir;
  standin::TestPki pki(dir.Path());
  const auto files = pki.Issue("server", {{"localhost"}, {"127.0.0.1"}});
  // Used for either server of a case. As the port is 0, each server still gets a port of its own.
  const standin::Options tls{"127.0.0.1", 0, files.cert_file, files.key_file};
  struct Case {
    std::string name;
    bool first_tls;
    bool target_tls;
    std::string target_host;  // "": the first server itself
    bool kept;
  };
  const Case cases[] = {
      {"the same server", false, false, "", true},
      {"another host name", false, false, "localhost", false},
      {"another port of the same host", false, false, "127.0.0.1", false},
      {"another port of the same host over https", true, true, "127.0.0.1", false},
      {"up from http to https", false, true, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx(c.first_tls ? tls : standin::Options{});
    standin::Server target(c.target_tls ? tls : standin::Options{});
    const std::string scheme = c.target_tls ? "https://" : "http://";
    // Without a target host the Location is a bare path, which the client has to resolve against
    // the address it has just used.
    const std::string location =
        c.target_host.empty()
            ? "/api/v1/events"
            : scheme + c.target_host + ":" + std::to_string(target.Port()) + "/api/v1/events";
    // A 307 requires the same method and body to be sent again, which is why the followed
    // request's body is compared with the first one's.
    fx.Server().Script({Answer{307, "", {{"Location", location}}}});
    Env env = fx.ConnEnv();
    env["SSL_CERT_FILE"] = pki.CaFile();
    const Ran r = fx.Run(kEvent, env);
    EXPECT_EQ(r.status, 0) << r.err;
    // When the server redirects to itself, its list holds both requests, and the last one is the
    // request that followed the redirect.
    const auto followed = c.target_host.empty() ? fx.Server().Requests() : target.Requests();
    ASSERT_FALSE(followed.empty());
    // Even where the token is dropped the request itself must still go out, so the run succeeds in
    // every case and only the header differs.
    EXPECT_EQ(followed.back().HasHeader("Authorization"), c.kept);
    EXPECT_EQ(followed.back().body, fx.Server().Requests()[0].body);
  }
}

TEST(Redirect, FromHttpsDownToPlainHttpIsRefused) {
  standin::TempDir dir;
  standin::TestPki pki(dir.Path());
  const auto files = pki.Issue("server", {{"localhost"}, {"127.0.0.1"}});
  Fixture fx({"127.0.0.1", 0, files.cert_file, files.key_file});
  // Built with default options and so without TLS. It is a real, reachable server, so only the
  // client's refusal keeps it from being contacted.
  standin::Server plain;
  const std::string first = fx.Server().BaseUrl();
  const std::string target = "http://127.0.0.1:" + std::to_string(plain.Port());
  const struct {
    std::vector<std::string> args;
    std::string op;
    std::string path;
  } cases[] = {{kEvent, "event", "/api/v1/events"},
               {{"heartbeat", "--name", "nightly"}, "heartbeat", "/api/v1/heartbeat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // The query stands for a signed link: its value is a secret too and must appear as ?sig=*** in
    // the error, while the path stays readable.
    fx.Server().Script({Answer{308, "", {{"Location", target + c.path + "?sig=link-sig"}}}});
    Env env = fx.ConnEnv();
    env["SSL_CERT_FILE"] = pki.CaFile();
    const Ran r = fx.Run(c.args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sending " + c.op + ": Post \"" + first + c.path + "\": redirect to \"" +
                         target + c.path + "?sig=***\" refused: it leaves https for plain http\n");
  }
  // Checked once after both commands, as neither may have opened a connection.
  EXPECT_EQ(plain.Connections(), 0u);
}

TEST(Redirect, LoopEndsAtTheTenth) {
  Fixture fx;
  // A handler answers every request alike, where a script would have to list as many answers as
  // the client might ask for.
  fx.Server().SetHandler([](const standin::Recorded&) {
    return Answer{302, "", {{"Location", "/api/v1/events"}}};
  });
  Ran r = fx.Run(kEvent);
  ExpectOneErrorLine(r, "loop");
  EXPECT_EQ(r.err.rfind("sending event: ", 0), 0u) << r.err;
  // The first request and nine followed redirects make ten. The tenth answer is again a redirect,
  // and that one is no longer followed.
  EXPECT_EQ(fx.Server().Requests().size(), 10u);
}

// A listener that resets every connection at once, before reading anything.
class Resetter {
 public:
  Resetter() {
    // Started in the constructor's body, when listener_ already exists. The loop takes one
    // connection after another, so a client that tries again is reset again.
    thread_ = std::thread([this] {
      for (;;) {
        const int c = accept(listener_.Fd(), nullptr, nullptr);
        // Reached when the destructor shuts the listener down, which is the thread's normal way
        // out.
        if (c < 0) return;
        // Lingering switched on with a time of zero makes close drop the connection with a reset
        // instead of the usual orderly end.
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(c);
      }
    });
  }
  ~Resetter() {
    // Wakes the thread out of accept, which would otherwise block for good and leave join waiting.
    // The listener itself is closed only after the join, when nobody uses its descriptor any more.
    shutdown(listener_.Fd(), SHUT_RDWR);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()); }

 private:
  // Must stay above thread_: the thread uses the listener, and members are built in this order and
  // destroyed in reverse.
  standin::SilentListener listener_;
  std::thread thread_;
};

TEST(BrokenPipe, ServerClosingWhileTheRequestIsWrittenIsAnError) {
  Fixture fx;
  Resetter server;
  Env env = fx.ConnEnv();
  env["CORVAN_SERVER"] = server.Url();
  auto args = kEvent;
  // These 122880 bytes keep the client writing for longer than a small event would, and stay below
  // the 131072 bytes that Linux allows for a single argument.
  args.insert(args.end(), {"--body", std::string(120 * 1024, 'x')});
  Ran r = fx.Run(args, env);
  // Writing to a connection that was reset can raise SIGPIPE, which ends a process by default. The
  // check that no signal ended the run covers this.
  ExpectOneErrorLine(r, "reset while writing");
  EXPECT_EQ(r.err.rfind("sending event: ", 0), 0u) << r.err;
}

TEST(BrokenPipe, ResultLineThatCannotBeWrittenStillSucceeds) {
  // The server has already taken the event by the time the result is printed. A failure status
  // would tell a calling script that it was lost and lead it to send it twice.
  for (Output output : {Output::kClosed, Output::kBrokenPipe, Output::kFull}) {
    Fixture fx;
    Ran event = fx.Run(kEvent, fx.ConnEnv(), 30s, output);
    EXPECT_FALSE(event.signalled);
    EXPECT_EQ(event.status, 0) << event.err;
    EXPECT_EQ(event.err, "");
    // Counted before the heartbeat below, which goes to the same server and would be a second
    // request.
    EXPECT_EQ(fx.Server().Requests().size(), 1u);

    Ran beat = fx.Run({"heartbeat", "--name", "job"}, fx.ConnEnv(), 30s, output);
    EXPECT_FALSE(beat.signalled);
    EXPECT_EQ(beat.status, 0) << beat.err;
  }
}

TEST(BrokenPipe, HelpOrVersionThatCannotBeWrittenFailsWithOneLine) {
  // Here the text is all the command was asked for, so unlike a result line its loss has to be
  // reported, with the system's reason.
  const struct {
    Output output;
    std::string err;
  } outputs[] = {{Output::kBrokenPipe, "write /dev/stdout: broken pipe\n"},
                 {Output::kFull, "write /dev/stdout: no space left on device\n"}};
  Fixture fx;
  for (const auto& o : outputs) {
    // The first element spells out its type so that the list can be deduced; the others are
    // converted to match it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--help"}, {"heartbeat", "--help"}}) {
      Ran r = fx.Run(args, fx.BaseEnv(), 30s, o.output);
      EXPECT_FALSE(r.signalled) << args[0];
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.err, o.err) << args[0];
    }
  }
}

// What a server sends reaches the terminal escaped: no control character, no C1 control, nothing
// that reorders text, no stray byte; and a run writes exactly one line.
TEST(RemoteText, ServerTextNeverDrivesTheTerminal) {
  // out and err are the exact texts expected on the two streams, and one of them is empty in each
  // case. They are raw strings, so \x1b in them means four visible characters and not an escape
  // byte.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Answer answer;
    std::string out;
    std::string err;
  };
  const std::vector<std::string> beat = {"heartbeat", "--name", "job"};
  const Case cases[] = {
      {"error message",
       kEvent,
       {400,
        "",
        {},
        R"({"error":"\u001b]0;owned\u0007\u001b[2J\rserver accepted\nok\u0085\u202e\u2069"})"},
       "",
       R"(server returned 400: \x1b]0;owned\x07\x1b[2J\rserver accepted\nok\u0085\u202e\u2069)"
       "\n"},
      {"event id",
       kEvent,
       {202, "", {}, R"({"id":"evt-1\nevt-2\r\u001b[1A\u009b2J\u2028\u200f\t\u007f"})"},
       R"(evt-1\nevt-2\r\x1b[1A\u009b2J\u2028\u200f\t\x7f)"
       "\n",
       ""},
      {"heartbeat name",
       beat,
       {200, "", {}, R"({"name":"job\u001b[31m\u0000","at":"2026-01-01T00:00:00Z"})"},
       R"(job\x1b[31m\x00 ok)"
       "\n",
       ""},
      // A reason phrase may hold any byte from 0x80 up: a lone 0x9b, a C1 control, an override.
      {"reason phrase",
       kEvent,
       {0,
        "",
        {},
        "",
        0ms,
        Fault::kRaw,
        "HTTP/1.1 500 \x9b"
        "2J\xc2\x9b"
        "2J\xe2\x80\xae"
        "kO\r\nContent-Length: 0\r\n\r\n"},
       "",
       R"(server returned 500: 500 \x9b2J\u009b2J\u202ekO)"
       "\n"},
  };
  for (const Case& c : cases) {
    Fixture fx;
    fx.Server().Script({c.answer});
    Ran r = fx.Run(c.args);
    // The expected status follows from the table: a case with no error text must succeed, any
    // other must end with 1.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// A redirect's host is the server's text too, when an error names it. A header value holds no
// control byte below 0x80.
TEST(RemoteText, RedirectToAHostWithControlBytesIsNamedEscaped) {
  Fixture fx;
  fx.Server().Script({Answer{307,
                             "",
                             {{"Location",
                               "http://evil\x9b"
                               "2J\xc2\x9b"
                               "2J\xe2\x80\xae.test/api"}}}});
  // The host names given to the run list only localhost, so the redirect's target cannot be found
  // there and the error has to name it.
  Ran r = fx.RunWithNames(kEvent, fx.ConnEnv(), "127.0.0.1 localhost\n", "127.0.0.1");
  ExpectOneErrorLine(r, "redirect");
  EXPECT_NE(r.err.find(R"(evil\x9b2J\u009b2J\u202e.test)"), std::string::npos) << r.err;
  // Finding the escaped form is not enough, as the raw bytes could still be printed elsewhere in
  // the line.
  for (const char* raw : {"\x9b", "\xc2\x9b", "\xe2\x80\xae"}) {
    EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
  }
}

// The argument memory of this process's child running the binary under test, as every user on the
// machine can read it; "" when there is no such child.
std::string ChildCommandLine(pid_t* child) {
  // With an error code a process that ends during the scan, or whose link cannot be read, gives an
  // empty path instead of an exception. That path does not match the binary, and the entry is
  // skipped.
  std::error_code ec;
  // Links are resolved because /proc shows the real path of the running file, which a path through
  // a link would not equal.
  std::string binary = std::filesystem::canonical(SendBinary(), ec).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename().string();
    // Only names made up of digits are processes; /proc holds much else besides.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() != binary) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    // Stops with the parent's line in hand. The number is read from five characters on, behind
    // "PPid:", and atoi passes over the tab in between.
    while (std::getline(status, line) && !line.starts_with("PPid:")) {
    }
    // A process that went away meanwhile has no status left to read.
    if (!line.starts_with("PPid:") || std::atoi(line.c_str() + 5) != getpid()) continue;
    // The arguments are separated by zero bytes, so the file is read as a whole, byte by byte, and
    // the result keeps those zeros.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    *child = static_cast<pid_t>(std::stoi(pid));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // child is left untouched here, so callers set it to 0 beforehand and test it before they use
  // it.
  return "";
}

// A token on the command line is overwritten in the process's arguments while the run waits.
TEST(TokenFlag, IsGoneFromTheCommandLineDuringTheRun) {
  const std::string token = "s3cr3t-from-argv";
  // The arguments are overwritten where they lie, so the replacement is exactly as long as the
  // token: 16 characters each.
  const std::string xs(token.size(), 'x');
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  // Covers the token as a word of its own, joined to its flag by an equals sign, and on the
  // heartbeat command. In the joined form only the part behind the equals sign may change.
  const Case cases[] = {
      {{"--token", token, "--source", "s", "--severity", "info", "--title", "t", "--to", "ops"},
       {"--token", xs, "--source", "s", "--severity", "info", "--title", "t", "--to", "ops"}},
      {{"--source", "s", "--severity", "info", "--title", "t", "--to", "ops", "--token=" + token},
       {"--source", "s", "--severity", "info", "--title", "t", "--to", "ops", "--token=" + xs}},
      {{"heartbeat", "--name", "backup", "--token", token},
       {"heartbeat", "--name", "backup", "--token", xs}},
  };
  for (const Case& c : cases) {
    std::string name = ::testing::PrintToString(c.args);
    Fixture fx;
    // A server that stays silent keeps the process alive long enough for its arguments to be read.
    fx.Server().Script({{202, "", {}, "", 0ms, Fault::kNeverAnswer}});
    Env env = fx.BaseEnv();
    env["CORVAN_SERVER"] = fx.Server().BaseUrl();
    // The thread uses c, env and fx by reference, so run.get() must come before any of them goes
    // out of scope.
    auto run = std::async(std::launch::async, [&] { return fx.Run(c.args, env, kBound); });
    // Once the request has arrived, the program is long past its flags and waits for the answer.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fx.Server().Requests().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    pid_t child = 0;
    std::string cmdline = ChildCommandLine(&child);
    // The check is vital: with a pid of 0, kill would send the signal to the test's own process
    // group. Killing the child also spares the test the wait for its timeout.
    if (child > 0) kill(child, SIGKILL);
    Ran r = run.get();
    // Asserted only after the thread has finished, so leaving the test here abandons nothing.
    ASSERT_EQ(fx.Server().Requests().size(), 1u) << name << ": " << r.err;
    EXPECT_EQ(fx.Server().Requests()[0].Header("Authorization"), "Bearer " + token) << name;
    // Rebuilds what /proc shows: the program's path and then each argument, every one followed by
    // a zero byte. If no child was found, cmdline is empty and the comparison fails.
    std::string want = SendBinary() + '\0';
    for (const std::string& a : c.shown) want += a + '\0';
    EXPECT_EQ(cmdline, want) << name;
    EXPECT_EQ(cmdline.find(token), std::string::npos) << name;
  }
}

// The token is in the process's memory while it waits. Not dumpable, its /proc files belong to
// root, so other processes of its user cannot read its memory or its environment.
TEST(Dumpable, RunOfAnUnprivilegedUserKeepsItsProcFilesFromThatUser) {
  Fixture fx;
  fx.Server().Script({{202, "", {}, "", 0ms, Fault::kNeverAnswer}});
  Env env = fx.ConnEnv();
  env["HOME"] = "/nonexistent";  // nobody may not enter the test's home; no settings file then
  // setpriv switches to the other user and then replaces itself with the binary. The process keeps
  // its pid and its parent, so it can still be found as a child of this test.
  std::vector<std::string> args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                   SendBinary()};
  args.insert(args.end(), kEvent.begin(), kEvent.end());
  auto run = std::async(std::launch::async,
                        [&] { return RunProgram("/usr/bin/setpriv", args, env, kBound); });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (fx.Server().Requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  pid_t child = 0;
  // Only the pid is wanted here; the command line it returns is dropped.
  ChildCommandLine(&child);
  const std::string proc = "/proc/" + std::to_string(child);
  struct stat environ {};
  // Has to happen while the process is still running, since its /proc files go away with it.
  // Without a child nothing is looked up, and found stays false.
  const bool found = child > 0 && stat((proc + "/environ").c_str(), &environ) == 0;
  std::ifstream status(proc + "/status");
  std::string line;
  // Leaves the line with the process's user ids in line, the real one first, to be checked after
  // the process is gone.
  while (std::getline(status, line) && !line.starts_with("Uid:")) {
  }
  if (child > 0) kill(child, SIGKILL);
  run.get();
  ASSERT_TRUE(found) << "the waiting run was not found";
  // Shows that the run really was under the unprivileged user, 65534. Under root the files would
  // belong to root anyway, and the owner checked next would prove nothing.
  EXPECT_TRUE(line.starts_with("Uid:\t65534\t")) << line;
  EXPECT_EQ(environ.st_uid, 0u);
}

}  // namespace
}  // namespace corvan::e2e
