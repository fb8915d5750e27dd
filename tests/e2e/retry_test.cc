// Tries the user turns on with CORVAN_SEND_RETRIES, end to end: the real binary with the shipped
// schedule and at most three tries, against the stand-in stopped and restarted, answering "not
// now", or closing after it has read the request, and a bad value of the variable.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"
#include "tests/standin/dns.h"
#include "tests/standin/nginx.h"
#include "tests/standin/silent.h"

namespace corvan::e2e {
namespace {

using namespace std::chrono_literals;
using standin::Answer;
using standin::Fault;

const std::vector<std::string> kHeartbeat = {"heartbeat", "--name", "nightly"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The environment for fx's stand-in, with tries after the first and, when traced, the trace.
Env RetryEnv(const Fixture& fx, const std::string& retries, bool traced = false) {
  Env env = fx.ConnEnv();
  env["CORVAN_SEND_RETRIES"] = retries;
  if (traced) env["CORVAN_SEND_TRACE"] = "1";
  return env;
}

// A port nothing listens on, for a server that comes up later.
uint16_t PortOfAServerGone() {
  const standin::Server gone;
  return gone.Port();
}

// What run gives when, 200 ms after it starts (while its first try's wait lasts), come_up runs.
Ran WhileComingUp(const std::function<Ran()>& run, const std::function<void()>& come_up) {
  auto ran = std::async(std::launch::async, run);
  std::this_thread::sleep_for(200ms);
  come_up();
  return ran.get();
}

// The stand-in, up on port.
std::unique_ptr<standin::Server> ServerOn(uint16_t port) {
  standin::Options options;
  options.port = port;
  return std::make_unique<standin::Server>(options);
}

class Retries : public ::testing::Test {
 protected:
  Fixture fx_;
};

TEST_F(Retries, ABadValueStopsTheRunBeforeAnyContact) {
  for (const std::string value : {"11", "-1", "+1", " 1", "1 ", "1x", "011", "0x2", "ten", "1.0"}) {
    SCOPED_TRACE(value);
    for (const auto& args : {kEvent, kHeartbeat}) {
      Ran r = fx_.Run(args, RetryEnv(fx_, value));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "CORVAN_SEND_RETRIES: want a whole number from 0 to 10, got \"" + value + "\"\n");
    }
  }
  EXPECT_EQ(fx_.Server().Connections(), 0u);
  // The local checks come first, and help, version and completion never look at it.
  Ran r = fx_.Run({"--source", "s", "--severity", "info", "--title", "t"}, RetryEnv(fx_, "x"));
  EXPECT_EQ(r.err, "--to is required\n");
  r = fx_.Run({"heartbeat"}, RetryEnv(fx_, "x"));
  EXPECT_EQ(r.err, "--name is required; it must match a watchdog.expect entry on the server\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--help"}, {"completion", "bash"}}) {
    EXPECT_EQ(fx_.Run(args, RetryEnv(fx_, "x")).status, 0) << args[0];
  }
  // Unset, empty and 0 are one try, as 10 is a valid value.
  for (const std::string value : {"", "0", "00", "10"}) {
    EXPECT_EQ(fx_.Run(kEvent, RetryEnv(fx_, value)).status, 0) << value;
  }
}

// The server restarts: the first try finds nothing listening, a later one the server back.
TEST(RetriesAcrossARestart, TheStandInStoppedAndStartedBetweenTries) {
  Fixture fx;
  const uint16_t port = PortOfAServerGone();
  Env env = RetryEnv(fx, "2");
  env["CORVAN_SERVER"] = "http://127.0.0.1:" + std::to_string(port);
  for (const auto& args : {kEvent, kHeartbeat}) {
    std::unique_ptr<standin::Server> back;
    Ran r = WhileComingUp([&] { return fx.Run(args, env); }, [&] { back = ServerOn(port); });
    ASSERT_EQ(back->Failure(), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(back->Requests().size(), 1u);
  }
}

// The name server at boot: not yet up for the first lookup, answering the next.
TEST(RetriesAcrossARestart, ANameServerUpOnlyForTheSecondLookup) {
  Fixture fx;
  std::string address;
  {
    const auto gone = standin::NameServerOnLoopback({});
    ASSERT_NE(gone, nullptr) << "no loopback port 53 for the name server";
    address = gone->Address();
  }
  Env env = RetryEnv(fx, "2", true);
  env["CORVAN_SERVER"] = "http://corvan.test:" + std::to_string(fx.Server().Port());
  std::unique_ptr<standin::DnsServer> dns;
  Ran r = WhileComingUp(
      [&] { return fx.RunWithNames(kEvent, env, standin::LoopbackHosts({}), address); },
      [&] {
        dns = std::make_unique<standin::DnsServer>(
            std::map<std::string, standin::DnsRecords>{{"corvan.test", {{"127.0.0.1"}, {}}}},
            address);
      });
  ASSERT_EQ(dns->Failure(), "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "evt-1\n");
  EXPECT_NE(r.err.find("tried again in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": nothing reached the server"), std::string::npos) << r.err;
  EXPECT_FALSE(dns->Questions().empty());
}

// A proxy restarting: refused on the first try, forwarding on a later one.
TEST(RetriesAcrossARestart, AProxyRefusingThenAccepting) {
  Fixture fx;
  standin::TempDir dir;
  standin::Tinyproxy proxy(dir.Path(), "", "", standin::LoopbackHosts({"corvan.test"}));
  ASSERT_EQ(proxy.Failure(), "");
  proxy.Stop();
  Env env = RetryEnv(fx, "2", true);
  env["CORVAN_SERVER"] = "http://corvan.test:" + std::to_string(fx.Server().Port());
  env["http_proxy"] = proxy.Url();
  std::string restarted;
  Ran r = WhileComingUp([&] { return fx.Run(kEvent, env); }, [&] { restarted = proxy.Restart(); });
  ASSERT_EQ(restarted, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "evt-1\n");
  EXPECT_NE(r.err.find("tried again in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": nothing reached the server"), std::string::npos) << r.err;
  EXPECT_EQ(fx.Server().Requests().size(), 1u);
}

// nginx in front of a stand-in that is down answers 503 with a Retry-After of its own; once the
// stand-in is up, the event goes through.
TEST(RetriesAcrossARestart, NginxAskingToWaitWhileItsUpstreamIsDown) {
  Fixture fx;
  const uint16_t upstream = PortOfAServerGone();
  standin::TempDir dir;
  standin::Nginx nginx(dir.Path(),
                       "location / { proxy_pass http://127.0.0.1:" + std::to_string(upstream) +
                           "; error_page 502 =503 @down; }\n"
                           "location @down { add_header Retry-After 1 always; "
                           "default_type application/json; return 503 '{\"error\":\"down\"}'; }");
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  Env env = RetryEnv(fx, "2", true);
  env["CORVAN_SERVER"] = nginx.BaseUrl();
  std::unique_ptr<standin::Server> back;
  Ran r = WhileComingUp([&] { return fx.Run(kEvent, env); }, [&] { back = ServerOn(upstream); });
  ASSERT_EQ(back->Failure(), "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "evt-1\n");
  EXPECT_NE(r.err.find("< Retry-After: 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tried again in 1s: the server did not act (503); Retry-After 1s"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(back->Requests().size(), 1u);
}

// Takes one connection from listener, reads what came, and closes it or resets it; either way,
// the port is free for a server to listen on at once.
void GoAway(int listener, bool reset) {
  const base::Fd taken(accept(listener, nullptr, nullptr));
  // The ClientHello read, so that a close is a close and not a reset for data left unread.
  char hello[4096];
  (void)!recv(taken.Get(), hello, sizeof hello, 0);
  const int on = 1;
  setsockopt(taken.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (reset) {
    const linger abort{1, 0};
    setsockopt(taken.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
}

// A TLS server restarting: the first connection is taken and closed, or reset, in the middle of
// the handshake; a later try finds the server back.
TEST(RetriesAcrossARestart, AHandshakeEndedByTheServerGoingAway) {
  standin::TempDir dir;
  standin::TestPki pki(dir.Path());
  const standin::TlsFiles files = pki.Issue("server", {{"localhost"}, {"127.0.0.1"}});
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    Fixture fx;
    auto going = std::make_unique<standin::SilentListener>();
    ASSERT_TRUE(going->Ok());
    const uint16_t port = going->Port();
    Env env = RetryEnv(fx, "2", true);
    env["CORVAN_SERVER"] = "https://127.0.0.1:" + std::to_string(port);
    env["SSL_CERT_FILE"] = pki.CaFile();
    std::unique_ptr<standin::Server> back;
    Ran r = WhileComingUp([&] { return fx.Run(kEvent, env); },
                          [&] {
                            GoAway(going->Fd(), reset);
                            going.reset();
                            back = std::make_unique<standin::Server>(standin::Options{
                                "127.0.0.1", port, files.cert_file, files.key_file});
                          });
    ASSERT_EQ(back->Failure(), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "evt-1\n");
    EXPECT_NE(r.err.find("tried again in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": nothing reached the server"), std::string::npos) << r.err;
    EXPECT_EQ(back->Requests().size(), 1u);
  }
}

// A certificate no trusted authority signed is a verdict: one handshake, however many tries.
TEST(RetriesOverTls, AnUntrustedCertificateIsTriedOnce) {
  standin::TempDir dir;
  standin::TestPki pki(dir.Path());
  const standin::TlsFiles files = pki.Issue("server", {{"localhost"}, {"127.0.0.1"}});
  Fixture fx;
  standin::Server secure({"127.0.0.1", 0, files.cert_file, files.key_file});
  ASSERT_EQ(secure.Failure(), "");
  Env env = RetryEnv(fx, "2");
  env["CORVAN_SERVER"] = secure.BaseUrl();
  Ran r = fx.Run(kEvent, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("certificate signed by unknown authority"), std::string::npos) << r.err;
  EXPECT_EQ(secure.Connections(), 1u);
}

// A proxy's CONNECT refused for a gateway fault (502, 503, 504) never reached the server: it is
// asked again; refused for any other reason, it is not. The stand-in plays the proxy, and its
// second answer, a 404, ends the tries.
TEST(RetriesThroughAProxy, OnlyAGatewayFaultOfTheConnectIsTriedAgain) {
  struct Case {
    int status;
    std::size_t connects;
  };
  const Case cases[] = {{502, 2}, {503, 2}, {504, 2}, {407, 1}, {500, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Fixture fx;
    Answer refused;
    refused.fault = Fault::kRaw;
    refused.raw = "HTTP/1.1 " + std::to_string(c.status) + " Refused\r\n\r\n";
    fx.Server().Script({refused});
    Env env = RetryEnv(fx, "2");
    env["CORVAN_SERVER"] = "https://corvan.test:1";
    env["HTTPS_PROXY"] = fx.Server().BaseUrl();
    Ran r = fx.Run(kEvent, env);
    EXPECT_EQ(r.status, 1);
    const auto requests = fx.Server().Requests();
    ASSERT_EQ(requests.size(), c.connects) << r.err;
    EXPECT_EQ(requests[0].method, "CONNECT");
  }
}

// "Not now" from the server, with a Retry-After in seconds or as a date: the same request again,
// byte for byte, once the server's wait is over.
TEST_F(Retries, NotNowIsAskedAgainAfterTheServersWait) {
  char date[64];
  const time_t in_two = time(nullptr) + 2;
  tm parts{};
  gmtime_r(&in_two, &parts);
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  struct Case {
    int status;
    std::string retry_after;
    std::chrono::milliseconds at_least;
  };
  const Case cases[] = {{503, "1", 1s}, {429, date, 1s}, {408, "", 500ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Fixture fx;
    Answer busy{c.status, "", {}, R"({"error":"busy"})"};
    if (!c.retry_after.empty()) busy.headers = {{"Retry-After", c.retry_after}};
    fx.Server().Script({busy});
    Ran r = fx.Run(kEvent, RetryEnv(fx, "2"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "evt-2\n");
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.took, c.at_least);
    const auto requests = fx.Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[1].headers, requests[0].headers);
  }
}

TEST_F(Retries, VerdictsAndLongWaitsAreTriedOnce) {
  struct Case {
    Answer answer;
    std::string err;
    std::string trace;
  };
  const Case cases[] = {
      {{401, "", {}, R"({"error":"bad token"})"},
       "server returned 401: bad token\n",
       "not tried again: not a passing fault"},
      {{422, "", {}, R"({"error":"no such channel"})"},
       "server returned 422: no such channel\n",
       "not tried again: not a passing fault"},
      {{503, "", {{"Retry-After", "3600"}}, R"({"error":"maintenance"})"},
       "server returned 503: maintenance\n",
       "not tried again: the server asked for 3600s (Retry-After), longer than the 300s a run "
       "waits for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    for (const bool traced : {false, true}) {
      Fixture fx;
      fx.Server().Script({c.answer});
      Ran r = fx.Run(kEvent, RetryEnv(fx, "2", traced));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(fx.Server().Requests().size(), 1u);
      EXPECT_LT(r.took, 1s);
      if (!traced) {
        EXPECT_EQ(r.err, c.err);
      } else {
        EXPECT_NE(r.err.find(c.trace), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n" + c.err)) << r.err;
      }
    }
  }
}

// A server that reads the request and closes may hold the event: it is sent again only when its
// dedup key makes the repeat a duplicate, and a heartbeat always.
TEST_F(Retries, ARequestTheServerMayHoldIsRepeatedOnlyWhenTheRepeatIsTheSame) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::size_t requests;
    std::string trace;
  };
  const Case cases[] = {
      {With(kEvent, {"--dedup-key", "disk-full"}), 0, "evt-1 (suppressed as duplicate)\n", 2,
       "tried again in "},
      {kEvent, 1, "", 1,
       "not tried again: the server may have the event; --dedup-key makes repeats safe"},
      {kHeartbeat, 0, "nightly ok\n", 2, "tried again in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Fixture fx;
    auto ledger = std::make_shared<standin::Ledger>(standin::Ledger::Rules{});
    auto first = std::make_shared<bool>(true);
    fx.Server().SetHandler([ledger, first](const standin::Recorded& request) {
      Answer answer = ledger->Decide(request);
      if (*first) answer.fault = Fault::kCloseBeforeAnswer;
      *first = false;
      return answer;
    });
    Ran r = fx.Run(c.args, RetryEnv(fx, "2", true));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(fx.Server().Requests().size(), c.requests);
    EXPECT_NE(r.err.find("request written in full"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no whole answer came after the request: the server may hold the"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.trace), std::string::npos) << r.err;
  }
}

// A systemd stop (SIGTERM) or a ^C (SIGINT) during a wait ends the run at once, with the last
// failure; a SIGINT that a shell had a background job ignore stays ignored, and the run goes on.
TEST(RetriesAndSignals, AStopDuringAWaitEndsTheRunWithTheLastFailure) {
  struct Case {
    std::string signal;
    bool job_control;  // bash's, with which a background job keeps SIGINT
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"TERM", false, 1, "server returned 503: busy\n"},
      {"INT", true, 1, "server returned 503: busy\n"},
      {"INT", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal + (c.job_control ? " with job control" : ""));
    Fixture fx;
    fx.Server().Script({{503, "", {{"Retry-After", "2"}}, R"({"error":"busy"})"}});
    // The job's standard error is the test's; the shell's own news of its jobs goes nowhere.
    const std::string script = std::string(c.job_control ? "set -m; " : "") +
                               R"(exec 3>&2 2>/dev/null; "$@" 2>&3 & child=$!; sleep 0.5; kill -)" +
                               c.signal + R"( "$child"; wait "$child")";
    std::vector<std::string> args = {"-c", script, "bash"};
    const auto command = SendCommand(kEvent);
    args.insert(args.end(), command.begin(), command.end());
    Ran r = RunProgram("/bin/bash", args, RetryEnv(fx, "2"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_GE(r.took, 2s);
    } else {
      EXPECT_LT(r.took, 1500ms);
    }
    EXPECT_EQ(fx.Server().Requests().size(), c.status == 0 ? 2u : 1u);
  }
}

}  // namespace
}  // namespace corvan::e2e
