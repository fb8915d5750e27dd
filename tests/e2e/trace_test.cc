// The trace a person turns on to find out where an event went: the real binary, with
// CORVAN_SEND_TRACE set, against the stand-in and the proxies from the distribution, in private
// mount namespaces with their own /etc/hosts. Each run shows the lines of its step, in order, and
// none of its secrets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "tests/e2e/harness.h"
#include "tests/standin/daemon.h"
#include "tests/standin/dns.h"
#include "tests/standin/nginx.h"
#include "tests/standin/silent.h"

namespace corvan::e2e {
namespace {

// The certificate names and hosts text are built from this constant, but many expected trace
// strings below spell corvan.test out by hand, so a new value has to be changed there as well.
constexpr const char* kName = "corvan.test";
// Held in the settings file beside the token: no trace shows it.
constexpr const char* kOtherSetting = "OTHER_SECRET=kept-in-the-file";

// std::getline strips each newline, and a last line without one is still returned. Text ending in
// a newline yields no extra empty line, and empty text yields an empty vector, which ExpectTrace
// reports as a failure.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Traced : public ::testing::Test {
 protected:
  // The servers were started by the member initialisers, so this can just ask whether they failed.
  // The settings file gets two entries, the token and one foreign key, which is why the first
  // trace case expects "2 entries".
  void SetUp() override {
    ASSERT_EQ(fx_.Server().Failure(), "");
    ASSERT_EQ(secure_.Failure(), "");
    settings_ = fx_.WriteSettings(std::string("CORVAN_TOKEN=") + Fixture::kToken + "\n" +
                                  kOtherSetting + "\n");
  }

  std::string Port() { return std::to_string(fx_.Server().Port()); }
  std::string SecurePort() const { return std::to_string(secure_.Port()); }
  std::string PlainUrl() { return std::string("http://") + kName + ":" + Port(); }
  std::string SecureUrl() const { return std::string("https://") + kName + ":" + SecurePort(); }

  // The token comes from the settings file; the server, the proxies and the rest from env.
  Env EnvFor(const std::string& server, const Env& more = {}) const {
    // The order of assignment matters: the fixture's base comes first, then the defaults for a
    // traced run, and more last. A caller can therefore replace a default, as the cases that pass
    // their own SSL_CERT_FILE do, but cannot remove one; tests that want tracing off erase the
    // variable from the result.
    Env env = fx_.BaseEnv();
    env["CORVAN_SERVER"] = server;
    env["CORVAN_SEND_TRACE"] = "1";
    env["SSL_CERT_FILE"] = pki_.CaFile();
    for (const auto& [name, value] : more) env[name] = value;
    return env;
  }

  // The binary, resolving only what hosts lists; the name server it names never answers.
  Ran Run(const Env& env, const std::string& hosts) {
    return fx_.RunWithNames(kEvent, env, hosts, "127.0.0.1");
  }

  Fixture fx_;
  standin::TempDir dir_;
  // Members are initialised in declaration order, and each of these uses an earlier one: the
  // directory, then the authority in it, then the certificates it issues, then the server that
  // loads them. Moving secure_ or the files above what they use would read an unbuilt member.
  // Destruction runs in reverse, so the server goes before its files.
  standin::TestPki pki_{dir_.Path()};
  standin::TempDir other_dir_;
  standin::TestPki other_pki_{other_dir_.Path()};  // an authority that signed nothing here
  // The common name and both lists show up word for word in the expected certificate lines:
  // subject CN = server, DNS:corvan.test, IP Address:127.0.0.1. Changing a name here breaks those
  // expectations.
  standin::TlsFiles server_files_ = pki_.Issue("server", {{kName}, {"127.0.0.1"}});
  // Issued for localhost because the HTTPS proxy case reaches its proxy by that name, so the
  // handshake with the proxy has to match it.
  standin::TlsFiles proxy_files_ = pki_.Issue("proxy", {{"localhost"}, {"127.0.0.1"}});
  // Port 0 lets the system pick a free port, so a URL has to be built from Port() once the server
  // is running.
  standin::Server secure_{{"127.0.0.1", 0, server_files_.cert_file, server_files_.key_file}};
  std::string settings_;
};

// Each want is found in a line of the trace, in this order; every line but a failed run's last
// (its error line) is a trace line, and no secret is anywhere.
void ExpectTrace(const Ran& r, int status, const std::vector<std::string>& want,
                 const std::vector<std::string>& secrets) {
  // A wrong status does not stop the checks below, so a failing run still reports which trace
  // lines were wrong.
  EXPECT_EQ(r.status, status) << r.err;
  const std::vector<std::string> lines = Lines(r.err);
  // An ASSERT in a helper returns from the helper alone, not from the calling test. A loop over
  // cases therefore goes on with the next case after a failure here.
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // With status 1 and three lines, the first two must start with "* " and the third must not.
    // This also catches a failed run that ends without an error line, or one that prints two. With
    // status 0 the last line must be a trace line too.
    if (status != 0 && i + 1 == lines.size()) {
      EXPECT_FALSE(lines[i].starts_with("* ")) << r.err;
    } else {
      EXPECT_TRUE(lines[i].starts_with("* ")) << lines[i];
    }
  }
  // The index moves forward and is not reset between wants. Lines that match nothing are skipped,
  // so a want list may leave out steps, but it cannot list them out of order.
  std::size_t at = 0;
  for (const std::string& w : want) {
    while (at < lines.size() && lines[at].find(w) == std::string::npos) ++at;
    // Running off the end means the text is absent or came earlier than it should. The check has
    // to precede the increment, which would otherwise step past the end and hide the failure.
    ASSERT_LT(at, lines.size()) << "no line with \"" << w << "\" in its place:\n" << r.err;
    // A matched line is used up, so two wants need two lines even when one line holds both texts.
    // That lets a list ask for the same header once per request across a redirect.
    ++at;
  }
  // Searches the whole of standard error, not just the trace lines, so a secret in the closing
  // error line fails the test as well.
  for (const std::string& secret : secrets) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in\n" << r.err;
  }
}

TEST_F(Traced, EachStepShowsWhatHappenedAndNoSecret) {
  const std::string hosts = standin::LoopbackHosts({kName});
  // The proxies get the same hosts text as the binary because the name travels to them unresolved:
  // the expected lines show corvan.test in the absolute URL, in CONNECT and in the SOCKS request.
  // Each proxy case logs in as courier.
  const standin::LockedProxies proxies(dir_.Path(), proxy_files_, hosts);
  ASSERT_EQ(proxies.Failure(), "");
  const standin::SilentListener black_hole(true, "::1", fx_.Server().Port());
  ASSERT_TRUE(black_hole.Ok()) << "no black hole on [::1]:" << Port();

  const std::string http_proxy = "127.0.0.1:" + std::to_string(proxies.http.Port());
  const std::string https_proxy = "localhost:" + std::to_string(proxies.https.Port());
  const std::string socks_proxy = "127.0.0.1:" + std::to_string(proxies.socks.Port());
  const std::string events = "/api/v1/events";

  struct Case {
    const char* name;
    Env env;
    std::string hosts;
    std::function<void()> before;  // scripts the stand-in's answers
    int status;
    std::vector<std::string> want;
  };
  // Byte counts in the wants follow from the bodies: {"id":"evt-1"} is 14 bytes and
  // {"error":"invalid token"} is 25. Changing a body, or the length of the fixture's token, means
  // changing the count. The strings are computed here, before the first run, so the ports in them
  // must already be settled.
  const Case cases[] = {
      {"direct",
       EnvFor(PlainUrl()),
       hosts,
       nullptr,
       0,
       {"settings file " + settings_ + ": 2 entries", "server: from CORVAN_SERVER",
        "token: from CORVAN_TOKEN in " + settings_ + ", 12 bytes", "POST " + PlainUrl() + events,
        "proxy: none (HTTP_PROXY is not set)", "resolve corvan.test: 127.0.0.1 from /etc/hosts (",
        "connect 127.0.0.1:" + Port() + ": trying", "connect 127.0.0.1:" + Port() + ": connected (",
        "> POST " + events + " HTTP/1.1", "> Host: corvan.test:" + Port(),
        "> Authorization: Bearer ***", "> (body: ", "< HTTP/1.1 202 Accepted (",
        "< Content-Length: 14", "answer body: 14 bytes as sent, 14 decoded ("}},
      {"through an http proxy",
       EnvFor(PlainUrl(), {{"HTTP_PROXY", "http://courier:letmein@" + http_proxy}}),
       hosts,
       nullptr,
       0,
       {"POST " + PlainUrl() + events,
        "proxy: http://courier:xxxxx@" + http_proxy + " (from HTTP_PROXY)",
        "connect " + http_proxy + ": connected (", "> POST " + PlainUrl() + events + " HTTP/1.1",
        "> Authorization: Bearer ***", "> Proxy-Authorization: Basic ***", " 202 Accepted ("}},
      {"https through an https proxy",
       EnvFor(SecureUrl(), {{"https_proxy", "https://courier:letmein@" + https_proxy}}),
       hosts,
       nullptr,
       0,
       {"POST " + SecureUrl() + events,
        "proxy: https://courier:xxxxx@" + https_proxy + " (from https_proxy)",
        // localhost is ::1 too, where nothing listens: the next address is tried at once.
        "resolve localhost: ::1, 127.0.0.1 (",
        "connect [::1]:" + std::to_string(proxies.https.Port()) + ": connection refused (",
        "connect 127.0.0.1:" + std::to_string(proxies.https.Port()) + ": connected (",
        "tls with the proxy localhost: TLSv1.3, ",
        "tls proxy certificate: subject CN = proxy; names DNS:localhost, IP Address:127.0.0.1; "
        "issuer CN = ",
        "tls proxy issuer found in SSL_CERT_FILE " + pki_.CaFile(),
        "> CONNECT " + std::string(kName) + ":" + SecurePort() + " HTTP/1.1",
        "> Proxy-Authorization: Basic ***", " 200 Connection established (",
        "tls with the server corvan.test: TLSv1.3, ",
        "tls server certificate: subject CN = server; names DNS:corvan.test, IP "
        "Address:127.0.0.1; issuer CN = ",
        "tls server issuer found in SSL_CERT_FILE " + pki_.CaFile(),
        "> POST " + events + " HTTP/1.1", "> Authorization: Bearer ***",
        "< HTTP/1.1 202 Accepted ("}},
      {"through socks5h",
       EnvFor(PlainUrl(), {{"HTTP_PROXY", "socks5h://courier:s0cks-pass@" + socks_proxy}}),
       hosts,
       nullptr,
       0,
       {"proxy: socks5h://courier:xxxxx@" + socks_proxy + " (from HTTP_PROXY)",
        "connect " + socks_proxy + ": connected (",
        "socks5 CONNECT corvan.test:" + Port() + " with a username and password: granted (",
        "> POST " + events + " HTTP/1.1", "< HTTP/1.1 202 Accepted ("}},
      {"past a dead first address",
       EnvFor(PlainUrl()),
       "::1 corvan.test\n127.0.0.1 corvan.test\n",
       nullptr,
       0,
       {"resolve corvan.test: ::1, 127.0.0.1 from /etc/hosts (",
        "connect [::1]:" + Port() + ": trying",
        "connect 127.0.0.1:" + Port() + ": trying, an earlier attempt still waiting",
        "connect 127.0.0.1:" + Port() + ": connected (",
        "connect [::1]:" + Port() + ": given up, another answered (", "< HTTP/1.1 202 Accepted ("}},
      {"a name nobody knows",
       EnvFor("http://nowhere.test:" + Port()),
       hosts,
       nullptr,
       1,
       {"proxy: none (HTTP_PROXY is not set)", "resolve nowhere.test: "}},
      {"NO_PROXY",
       EnvFor(PlainUrl(), {{"HTTP_PROXY", http_proxy}, {"NO_PROXY", "example.org,.test"}}),
       hosts,
       nullptr,
       0,
       {"proxy: none (NO_PROXY entry \".test\" covers corvan.test)", "resolve corvan.test: "}},
      {"HTTP_PROXY under CGI",
       EnvFor(PlainUrl(), {{"HTTP_PROXY", http_proxy}, {"REQUEST_METHOD", "GET"}}),
       hosts,
       nullptr,
       1,
       {"proxy: from HTTP_PROXY: refusing to use HTTP_PROXY under CGI"}},
      {"a redirect to another host",
       EnvFor(PlainUrl()),
       hosts,
       [&] {
         fx_.Server().Script(
             {{307, "", {{"Location", "http://127.0.0.1:" + Port() + events}}, ""}});
       },
       0,
       {"POST " + PlainUrl() + events, "> Authorization: Bearer ***",
        "< HTTP/1.1 307 Temporary Redirect (", "< Location: http://127.0.0.1:" + Port() + events,
        "redirect 307 to http://127.0.0.1:" + Port() + events +
            ": token dropped (neither the first host nor a subdomain of it)",
        "POST http://127.0.0.1:" + Port() + events, "proxy: none (HTTP_PROXY is not set)",
        "> POST " + events + " HTTP/1.1", "> Host: 127.0.0.1:" + Port(),
        "> Content-Type: application/json", "> Content-Length: ", "< HTTP/1.1 202 Accepted ("}},
      {"a refusal",
       EnvFor(PlainUrl()),
       hosts,
       [&] {
         // The cookie's value is on the secrets list, so the trace has to show the header's name
         // with a mask in place of the value.
         fx_.Server().Script(
             {{401, "", {{"Set-Cookie", "session=cookie-value"}}, R"({"error":"invalid token"})"}});
       },
       1,
       {"< HTTP/1.1 401 Unauthorized (", "< Set-Cookie: ***",
        "answer body: 25 bytes as sent, 25 decoded ("}},
      {"an address in a short form",
       EnvFor("http://127.1:" + Port(), {{"HTTP_PROXY", http_proxy}}),
       hosts,
       nullptr,
       0,
       {"POST http://127.1:" + Port() + events + " (host sent as 127.0.0.1)",
        "proxy: none (127.0.0.1 is this machine)", "connect 127.0.0.1:" + Port() + ": connected (",
        "> Host: 127.0.0.1:" + Port(), "< HTTP/1.1 202 Accepted ("}},
      {"NO_PROXY in Unicode",
       EnvFor("http://bücher.test:" + Port(),
              {{"HTTP_PROXY", http_proxy}, {"NO_PROXY", "bücher.test"}}),
       standin::LoopbackHosts({kName, "xn--bcher-kva.test"}),
       nullptr,
       0,
       {"proxy: none (NO_PROXY entry \"bücher.test\" covers xn--bcher-kva.test)",
        "< HTTP/1.1 202 Accepted ("}},
      {"a redirect from an address to a name under it",
       EnvFor("http://127.0.0.1:" + Port()),
       standin::LoopbackHosts({"x.127.0.0.1"}),
       [&] {
         // As text, x.127.0.0.1 ends in ".127.0.0.1" and would pass a plain suffix test for a
         // subdomain. An address has no subdomains, so the token must not follow; this case guards
         // that distinction.
         fx_.Server().Script(
             {{307, "", {{"Location", "http://x.127.0.0.1:" + Port() + events}}, ""}});
       },
       0,
       {"redirect 307 to http://x.127.0.0.1:" + Port() + events +
            ": token dropped (neither the first host nor a subdomain of it)",
        "> Host: x.127.0.0.1:" + Port(), "< HTTP/1.1 202 Accepted ("}},
      {"a signed redirect and a server that echoes the token",
       EnvFor(PlainUrl()),
       hosts,
       [&] {
         // Two answers for two requests. The 302 leads to the same host, so the token is kept and
         // the POST becomes a GET, with each query value masked but its name shown. The 401 then
         // returns the token in a header and in its message, and both must come out as ***.
         fx_.Server().Script(
             {{302, "", {{"Location", "/moved?sig=sig-secret&exp=1"}}, ""},
              {401,
               "",
               {{"X-Seen-Auth", std::string("Bearer ") + Fixture::kToken}},
               std::string(R"({"error":"bad token )") + Fixture::kToken + R"("})"}});
       },
       1,
       {"< HTTP/1.1 302 Found (", "< Location: /moved?sig=***&exp=***",
        "redirect 302 to " + PlainUrl() + "/moved?sig=***&exp=***: token kept",
        "GET " + PlainUrl() + "/moved?sig=***&exp=***", "> GET /moved?sig=***&exp=*** HTTP/1.1",
        "> Authorization: Bearer ***", "< HTTP/1.1 401 Unauthorized (", "< X-Seen-Auth: Bearer ***",
        "server returned 401: bad token ***"}},
      {"a certificate no trusted authority signed",
       EnvFor(SecureUrl(), {{"SSL_CERT_FILE", other_pki_.CaFile()}}),
       hosts,
       nullptr,
       1,
       {"connect 127.0.0.1:" + SecurePort() + ": connected (",
        "tls with the server corvan.test: handshake failed (",
        "tls server certificate: subject CN = server; names DNS:corvan.test, IP "
        "Address:127.0.0.1; issuer CN = "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty std::function throws when called, so cases without a script are skipped. Scripting
    // has to come before the run, since the answers are consumed by the requests that run makes.
    if (c.before) c.before();
    // Every case is checked against the full list, including secrets it does not use itself, so a
    // new case needs no list of its own. A secret introduced by a new case has to be added here.
    ExpectTrace(Run(c.env, c.hosts), c.status, c.want,
                {Fixture::kToken, "kept-in-the-file", "letmein", "s0cks-pass",
                 "Y291cmllcjpsZXRtZWlu", "cookie-value", "sig-secret"});
  }
}

// Each handshake says where the authority that signed the server's certificate was found: here
// nginx's, in a hashed directory (SSL_CERT_DIR, as openssl rehash makes one) while the bundle holds
// an authority of another name, or in a bundle that holds others too while the directory is empty.
TEST_F(Traced, HandshakeSaysWhereTheIssuerWasFound) {
  standin::Nginx nginx(
      dir_.Path() + "/nginx",
      R"(location / { default_type application/json; return 202 '{"id":"evt-nginx"}'; })",
      &server_files_);
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  const std::string hashed = dir_.Path() + "/hashed";
  const std::string empty = dir_.Path() + "/empty";
  std::filesystem::create_directories(hashed);
  std::filesystem::create_directories(empty);
  standin::WriteFile(hashed + "/corvan.pem", standin::ReadFile(pki_.CaFile()));
  ASSERT_EQ(RunProgram("/usr/bin/openssl", {"rehash", hashed}, {}).status, 0);
  const std::string bundle = dir_.Path() + "/bundle.pem";
  standin::WriteFile(bundle,
                     standin::ReadFile(other_pki_.CaFile()) + standin::ReadFile(pki_.CaFile()));
  const standin::TestPki unrelated(dir_.Path() + "/unrelated", "unrelated authority");
  const std::string url = std::string("https://") + kName + ":" +
                          nginx.BaseUrl().substr(nginx.BaseUrl().rfind(':') + 1);

  const struct {
    const char* name;
    Env trust;
    std::string where;
  } cases[] = {
      {"hashed directory",
       {{"SSL_CERT_DIR", hashed}, {"SSL_CERT_FILE", unrelated.CaFile()}},
       "SSL_CERT_DIR " + hashed},
      {"bundle", {{"SSL_CERT_DIR", empty}, {"SSL_CERT_FILE", bundle}}, "SSL_CERT_FILE " + bundle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTrace(Run(EnvFor(url, c.trust), standin::LoopbackHosts({kName})), 0,
                {"tls with the server corvan.test: TLSv1.",
                 "tls server certificate: subject CN = server; names DNS:corvan.test",
                 "tls server issuer found in " + c.where, "< HTTP/1.1 202 Accepted ("},
                {Fixture::kToken, "kept-in-the-file"});
  }
}

// A redirect that keeps the token says so, and one it would drop says nothing after it is gone.
TEST_F(Traced, RedirectSaysWhetherTheTokenWentAlong) {
  // The host is localhost, which resolves without an entry in the hosts text. That makes it the
  // first host against which each redirect's token decision is measured.
  const std::string local = "http://localhost:" + Port();
  fx_.Server().Script({{308, "", {{"Location", "/moved"}}, ""},
                       {302, "", {{"Location", "http://127.0.0.1:" + Port() + "/again"}}, ""},
                       {307, "", {{"Location", "http://localhost:" + Port() + "/back"}}, ""}});
  // The last stop is not the events' path: the stand-in answers 404.
  ExpectTrace(
      Run(EnvFor(local), standin::LoopbackHosts({})), 1,
      {"redirect 308 to " + local + "/moved: token kept (the first host or a subdomain of it)",
       "redirect 302 to http://127.0.0.1:" + Port() +
           "/again: token dropped (neither the first host nor a subdomain of it)",
       "GET http://127.0.0.1:" + Port() + "/again",
       "redirect 307 to " + local + "/back: no token to carry"},
      {Fixture::kToken});
}

// The redirect line says which part of the first request's origin the target left.
TEST_F(Traced, RedirectSaysWhyTheTokenWasDropped) {
  standin::Server other;
  const std::string local = "http://localhost:" + Port();
  const std::string elsewhere = "http://localhost:" + std::to_string(other.Port()) + "/x";
  for (const auto& [location, why] :
       {std::pair<std::string, std::string>{
            elsewhere, "another port: " + std::to_string(other.Port()) + ", not " + Port()},
        {"https://localhost:" + SecurePort() + "/x", "another scheme: https, not http"}}) {
    SCOPED_TRACE(location);
    fx_.Server().Script({{307, "", {{"Location", location}}, ""}});
    const Ran r = Run(EnvFor(local), standin::LoopbackHosts({}));
    ExpectTrace(r, r.status, {"redirect 307 to " + location + ": token dropped (" + why + ")"},
                {Fixture::kToken});
  }
}

// URLs the server names, in any header that carries one, show no credential, query value or
// fragment value; cookies and proxy authentication data not at all.
TEST_F(Traced, UrlsInAnswerHeadersAreRedacted) {
  const std::string target = "/moved#access_token=frag-secret&state=1";
  fx_.Server().Script(
      {{307,
        "",
        {{"Location", target},
         {"Content-Location", "http://u:pass-secret@h/doc?sig=sig-secret"},
         {"Refresh", "5; url=http://h/r?sig=sig-secret#t=frag-secret"},
         {"Link", "<http://h/a?sig=sig-secret>; rel=next, </b#t=frag-secret>; rel=prev"},
         {"Set-Cookie2", "session=cookie-value"},
         {"Proxy-Authentication-Info", "nextnonce=cookie-value"}},
        ""}});
  const std::string local = "http://localhost:" + Port();
  ExpectTrace(Run(EnvFor(local), standin::LoopbackHosts({})), 1,
              {"< Location: /moved#access_token=***&state=***",
               "< Content-Location: http://u:xxxxx@h/doc?sig=***",
               "< Refresh: 5; url=http://h/r?sig=***#t=***",
               "< Link: <http://h/a?sig=***>; rel=next, </b#t=***>; rel=prev", "< Set-Cookie2: ***",
               "< Proxy-Authentication-Info: ***",
               "redirect 307 to " + local + "/moved#access_token=***&state=***: token kept",
               "POST " + local + "/moved#access_token=***&state=***"},
              {Fixture::kToken, "frag-secret", "sig-secret", "pass-secret", "cookie-value"});
}

// nginx puts the request's Authorization value into a header and its message, as a misconfigured
// server may: neither the trace nor the error line shows the token; the error line only the mask.
TEST_F(Traced, NoTokenWhenTheServerEchoesIt) {
  // The word always matters: nginx otherwise adds such headers just to a fixed set of statuses,
  // and 401 is not among them. Without it the header check would have nothing to find.
  standin::Nginx nginx(dir_.Path() + "/echo",
                       R"(location / { add_header X-Seen-Auth $http_authorization always; )"
                       R"(default_type application/json; )"
                       R"(return 401 '{"error":"token $http_authorization refused"}'; })",
                       nullptr);
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  Env env = EnvFor(nginx.BaseUrl());
  const Ran traced = fx_.Run(kEvent, env);
  ExpectTrace(traced, 1, {"< X-Seen-Auth: Bearer ***"}, {Fixture::kToken});
  // The leading newline ties the match to the start of a line, so the error line must be exactly
  // this text with no trace prefix or other words before it.
  EXPECT_TRUE(traced.err.ends_with("\nserver returned 401: token Bearer *** refused\n"))
      << traced.err;
  // Repeats the request untraced. Masking must not depend on tracing, and the exact comparison
  // also proves that standard error holds nothing but the error line.
  env.erase("CORVAN_SEND_TRACE");
  const Ran plain = fx_.Run(kEvent, env);
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "server returned 401: token Bearer *** refused\n");
}

// Unset or empty, the variable changes nothing: the answer on standard output and nothing else.
TEST_F(Traced, OffUnlessTheVariableHoldsSomething) {
  // The cast is needed for the list to compile: a bare nullptr and a string literal have different
  // types, and the loop's list needs one element type.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value == nullptr ? "unset" : "empty");
    Env env = EnvFor("http://127.0.0.1:" + Port());
    // Assigning a null pointer to a std::string is undefined, so the unset case removes the key
    // instead. The two branches differ for the program too: one leaves the variable out, the other
    // passes it with no value.
    if (value == nullptr) {
      env.erase("CORVAN_SEND_TRACE");
    } else {
      env["CORVAN_SEND_TRACE"] = value;
    }
    const Ran r = fx_.Run(kEvent, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 looks at the very start alone, so this is a prefix test. The number
    // after the prefix is left open.
    EXPECT_EQ(r.out.rfind("evt-", 0), 0u) << r.out;
  }
}

// The settings line tells a missing file from an empty one, and names the keys nothing reads that
// look meant for the program; other keys, a pasted secret's among them, are only counted. No value
// is ever shown.
TEST_F(Traced, SettingsLineNamesKeysNothingReads) {
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: no settings file at all
    std::string want;
  } cases[] = {
      {"no file", std::nullopt, "settings file " + settings_ + ": not found"},
      {"an empty file", "", "settings file " + settings_ + ": 0 entries"},
      {"only keys it reads", "CORVAN_SERVER=http://unused.test\n",
       "settings file " + settings_ + ": 1 entry"},
      {"misspelt, foreign and pasted keys",
       "CORVAN_TOKN=tokn-value\nCORVAN-SERVER=srv-value\ncorvan_level=lvl-value\n"
       "CORVAN_TOKEN=tok-value\nc2VjcmV0LXBhc3RlZA=rest-of-paste\n" +
           std::string(kOtherSetting) + "\n",
       "settings file " + settings_ +
           ": 6 entries; ignored (only CORVAN_SERVER and CORVAN_TOKEN are read): "
           "\"CORVAN_TOKN\", \"corvan_level\" and 2 other keys; 1 line that is not KEY=value"},
      {"a pasted secret after a colon, and lines without an equals sign",
       "CORVAN_TOKEN: c2VjcmV0LXBhc3RlZA==\nCORVAN_SERVER c2VjcmV0LXBhc3RlZA\n# a comment\n\n"
       "  \nCORVAN_TOKEN=tok-value\n",
       "settings file " + settings_ + ": 2 entries; 2 lines that are not KEY=value"},
      {"one foreign key", "SERVER_NAME=x\n",
       "settings file " + settings_ +
           ": 1 entry; ignored (only CORVAN_SERVER and CORVAN_TOKEN are read): 1 key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) {
      fx_.WriteSettings(*c.file);
    } else {
      std::filesystem::remove(settings_);
    }
    Env env = EnvFor("http://127.0.0.1:" + Port(), {{"CORVAN_TOKEN", Fixture::kToken}});
    ExpectTrace(fx_.Run(kEvent, env), 0, {c.want, "server: from CORVAN_SERVER"},
                {"tokn-value", "srv-value", "lvl-value", "tok-value", "c2VjcmV0LXBhc3RlZA",
                 "rest-of-paste", "kept-in-the-file", "unused.test"});
  }
}

// A settings file the group may write or others may read is read, and the trace warns of it.
TEST_F(Traced, SettingsLineWarnsOfALooseMode) {
  const struct {
    mode_t mode;
    std::string end;
  } cases[] = {
      {0600, ""},
      {0640, ""},
      {0620, "; warning: its group may write it"},
      {0644, "; warning: others may read it"},
      {0664, "; warning: its group may write it and others may read it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    ASSERT_EQ(chmod(settings_.c_str(), c.mode), 0);
    const Ran r = fx_.Run(kEvent, EnvFor("http://127.0.0.1:" + Port()));
    const std::string line = "settings file " + settings_ +
                             ": 2 entries; ignored (only CORVAN_SERVER and CORVAN_TOKEN are read): "
                             "1 key" +
                             c.end;
    ExpectTrace(r, 0, {line}, {Fixture::kToken});
    EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
  }
}

// When no trusted authority signed the server's certificate, the trace names the issuer sought and
// each place searched, in order: the bundle, then, when it holds none of the name, the hashed
// directories. A self-signed certificate is named as such in the error line too, traced or not.
// Against the stand-in and nginx.
TEST_F(Traced, UnknownAuthoritySaysWhereItLooked) {
  const standin::TlsFiles self_files = pki_.Issue(
      "self", {{kName}, {"127.0.0.1"}, std::chrono::seconds(-3600), std::chrono::hours(24), true});
  const standin::Server self_signed{{"127.0.0.1", 0, self_files.cert_file, self_files.key_file}};
  ASSERT_EQ(self_signed.Failure(), "");
  const std::string answer =
      R"(location / { default_type application/json; return 202 '{"id":"evt-nginx"}'; })";
  standin::Nginx nginx(dir_.Path() + "/nginx", answer, &server_files_);
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  standin::Nginx nginx_self(dir_.Path() + "/nginx-self", answer, &self_files);
  ASSERT_EQ(nginx_self.Failure(), "") << nginx_self.Log();

  // The other authority has the same name as the one that signed: found, but not the signer.
  const std::string hashed = dir_.Path() + "/hashed";
  const std::string empty = dir_.Path() + "/empty";
  std::filesystem::create_directories(hashed);
  std::filesystem::create_directories(empty);
  standin::WriteFile(hashed + "/other.pem", standin::ReadFile(other_pki_.CaFile()));
  ASSERT_EQ(RunProgram("/usr/bin/openssl", {"rehash", hashed}, {}).status, 0);
  const std::string missing = dir_.Path() + "/missing.pem";
  const auto url = [](int port) {
    return std::string("https://") + kName + ":" + std::to_string(port);
  };
  const std::string issuer =
      "tls server issuer CN = corvan test authority: no trusted authority "
      "of that name signed the chain";
  const std::string unknown =
      ": tls: failed to verify certificate: certificate signed by unknown authority\n";
  const std::string self =
      ": tls: failed to verify certificate: certificate is self-signed, not "
      "signed by a trusted authority\n";

  const struct {
    const char* name;
    int port;
    Env trust;
    std::vector<std::string> want;
    std::string error_end;  // of the untraced error line
  } cases[] = {
      {"stand-in, directory and bundle hold another of the name",
       secure_.Port(),
       {{"SSL_CERT_DIR", hashed}, {"SSL_CERT_FILE", other_pki_.CaFile()}},
       // The bundle holds one of the name: as OpenSSL, the directory is not asked.
       {issuer, "tls server issuer looked for in SSL_CERT_FILE " + other_pki_.CaFile() +
                    ": 1 authority of that name"},
       unknown},
      {"nginx, a bundle that does not exist",
       nginx.Port(),
       {{"SSL_CERT_DIR", empty}, {"SSL_CERT_FILE", missing}},
       {issuer, "tls server issuer looked for in SSL_CERT_FILE " + missing + ": does not exist",
        "tls server issuer looked for in SSL_CERT_DIR " + empty + ": no "},
       ": tls: failed to verify certificate: certificate signed by unknown authority "
       "(no trusted authorities: SSL_CERT_DIR " +
           empty + " has no hash links such as 1a2b3c4d.0 to certificates; openssl rehash " +
           empty + " makes them; SSL_CERT_FILE " + missing + " does not exist)\n"},
      {"stand-in, self-signed",
       self_signed.Port(),
       {},
       {"tls server certificate: subject CN = self;",
        "tls server issuer CN = self: no trusted authority of that name signed the chain",
        "tls server issuer looked for in SSL_CERT_FILE " + pki_.CaFile() + ": none of that name",
        "tls server issuer looked for in hashed directory /etc/ssl/certs: no "},
       self},
      {"nginx, self-signed",
       nginx_self.Port(),
       {{"SSL_CERT_DIR", hashed}},
       {"tls server issuer CN = self: no trusted authority of that name signed the chain",
        "tls server issuer looked for in SSL_CERT_FILE " + pki_.CaFile() + ": none of that name",
        "tls server issuer looked for in SSL_CERT_DIR " + hashed + ": no "},
       self},
  };
  const std::string hosts = standin::LoopbackHosts({kName});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = EnvFor(url(c.port), c.trust);
    ExpectTrace(Run(env, hosts), 1, c.want, {Fixture::kToken, "kept-in-the-file"});
    env.erase("CORVAN_SEND_TRACE");
    const Ran plain = Run(env, hosts);
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, "sending event: Post \"" + url(c.port) + "/api/v1/events\"" + c.error_end);
  }
}

// The binary with an empty /etc, so no /etc/resolv.conf, in a network namespace of its own: the
// resolver's default server, 127.0.0.1, is all it can ask, and nothing there answers.
Ran RunWithoutResolvConf(const Env& env) {
  // The mount namespace with private propagation keeps the tmpfs over /etc away from the machine's
  // own /etc. After -c, the extra "sh" fills $0, so "$@" starts at the real command; without it
  // the shell would swallow the command's first word. The exec makes the program's exit status the
  // one returned.
  std::vector<std::string> command = {"/usr/bin/unshare",
                                      "-m",
                                      "-n",
                                      "--propagation",
                                      "private",
                                      "/bin/sh",
                                      "-c",
                                      R"(mount -t tmpfs none /etc && exec "$@")",
                                      "sh"};
  const std::vector<std::string> send = SendCommand(kEvent);
  command.insert(command.end(), send.begin(), send.end());
  // The first element is the program to start and the rest are its arguments, so front() must not
  // be passed twice.
  return RunProgram(command.front(), {command.begin() + 1, command.end()}, env);
}

// A lookup that no name server answered names the servers asked and where they came from; "no such
// host" stays as it was. Traced, a lookup says whether the address came from /etc/hosts or DNS.
TEST_F(Traced, LookupSaysWhereTheAnswerCameFrom) {
  // This server knows a single name that the hosts text lacks, so an address for it can come from
  // DNS alone, while corvan.test is found in /etc/hosts.
  const auto dns = standin::NameServerOnLoopback({{"dns.corvan.test", {.a = {"127.0.0.1"}}}});
  ASSERT_NE(dns, nullptr);
  const std::string hosts = standin::LoopbackHosts({kName});
  const auto from = [&](const std::string& host) {
    const std::string url = "http://" + host + ":" + Port();
    return fx_.RunWithNames(kEvent, EnvFor(url), hosts, dns->Address());
  };
  ExpectTrace(from(kName), 0, {"resolve corvan.test: 127.0.0.1 from /etc/hosts ("}, {});
  ExpectTrace(from("dns.corvan.test"), 0, {"resolve dns.corvan.test: 127.0.0.1 from DNS ("}, {});

  // Builds the part of the error line that the three failures share, up to the colon after the
  // host. Each case then adds just its own reason.
  const auto lookup = [&](const std::string& host) {
    return "sending event: Post \"http://" + host + ":" + Port() +
           "/api/v1/events\": dial tcp: lookup " + host + ": ";
  };
  Env untraced = EnvFor("http://nowhere.test:" + Port());
  untraced.erase("CORVAN_SEND_TRACE");
  const struct {
    const char* name;
    std::function<Ran()> run;
    std::string want;
  } cases[] = {
      {"a name nobody knows",
       [&] { return fx_.RunWithNames(kEvent, untraced, hosts, dns->Address()); },
       lookup("nowhere.test") + "no such host\n"},
      {"no name server answers",
       [&] { return fx_.RunWithNames(kEvent, untraced, hosts, "127.0.0.1"); },
       lookup("nowhere.test") +
           "could not contact DNS servers (asked 127.0.0.1, from /etc/resolv.conf)\n"},
      {"no /etc/resolv.conf", [&] { return RunWithoutResolvConf(untraced); },
       lookup("nowhere.test") + "could not contact DNS servers (asked 127.0.0.1, the resolver's "
                                "default, as /etc/resolv.conf is missing)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = c.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.want);
  }
}

// A 301 turns the POST into a bodiless GET, and the trace says so before the 404 that follows;
// the answer's line says which status was expected, and a body that is no JSON object shows its
// start. Against the stand-in and nginx.
TEST_F(Traced, RedirectToGetAndTheStatusExpected) {
  const std::string events = "/api/v1/events";
  // The first answer turns the POST into a GET for /elsewhere, and the second answers that GET.
  // Its body is plain text, so the trace quotes it instead of reading an error message from it.
  fx_.Server().Script({{301, "", {{"Location", "/elsewhere"}}, ""},
                       {404, "", {{"Content-Type", "text/plain"}}, "404 page not found\n"}});
  ExpectTrace(Run(EnvFor(PlainUrl()), standin::LoopbackHosts({kName})), 1,
              {"> POST " + events + " HTTP/1.1", "< HTTP/1.1 301 Moved Permanently (",
               "redirect 301 to " + PlainUrl() +
                   "/elsewhere: token kept (the first host or a subdomain of it); POST became "
                   "GET; the body was dropped",
               "GET " + PlainUrl() + "/elsewhere", "> GET /elsewhere HTTP/1.1",
               "< HTTP/1.1 404 Not Found (", "answer status 404; expected 202 for the event",
               "answer body is not a JSON object; it reads: 404 page not found"},
              {Fixture::kToken});

  // An exact location wins over the prefix one, so the event path alone is redirected and
  // /elsewhere gets nginx's own 404 page. That page is HTML with line breaks, which the trace must
  // show as the characters \r\n to stay on one line.
  standin::Nginx nginx(dir_.Path() + "/moved",
                       "location = /api/v1/events { return 301 /elsewhere; } "
                       "location / { return 404; }");
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port());
  ExpectTrace(
      fx_.Run(kEvent, EnvFor(base)), 1,
      {"< HTTP/1.1 301 Moved Permanently (",
       "redirect 301 to " + base +
           "/elsewhere: token kept (the first host or a subdomain of it); POST became "
           "GET; the body was dropped",
       "> GET /elsewhere HTTP/1.1", "< HTTP/1.1 404 Not Found (",
       "answer status 404; expected 202 for the event",
       R"(answer body is not a JSON object; it reads: <html>\r\n<head><title>404 Not Found</title>)"},
      {Fixture::kToken});
}

// What the trace says of an answer with an unexpected status; the error line stays as it was.
TEST_F(Traced, UnexpectedStatusSaysWhatWasExpected) {
  // The page is 3 + 250 + 4 = 257 bytes, above the 200 the trace shows. The cut leaves "<p>" and
  // 197 x's, so finding 197 and not 198 in a row pins the limit exactly.
  const std::string long_page = "<p>" + std::string(250, 'x') + "</p>";
  // The first two cases have an object body and an empty body, and neither may bring up the line
  // about a body that is no JSON object. In the proxy case the raw string wants the four
  // characters \x1b, while absent holds the single escape byte, which must not reach a terminal.
  const struct {
    const char* name;
    std::vector<std::string> args;
    standin::Answer answer;
    std::vector<std::string> want;
    std::string absent;  // in no line
  } cases[] = {
      {"an event answered 200",
       kEvent,
       {200, "", {}, R"({"id":"evt-1"})"},
       {"answer status 200; expected 202 for the event"},
       "JSON object"},
      {"a heartbeat answered 202",
       {"heartbeat", "--name", "nightly"},
       {202, "", {}, ""},
       {"answer status 202; expected 200 for the heartbeat"},
       "JSON object"},
      {"a proxy's text, echoing the token, with a control character",
       kEvent,
       {502,
        "",
        {{"Content-Type", "text/plain"}},
        std::string("bad gateway\x1b[2J for ") + Fixture::kToken + "\nsecond line\n"},
       {"answer status 502; expected 202 for the event",
        R"(answer body is not a JSON object; it reads: bad gateway\x1b[2J for ***\nsecond line)"},
       "\x1b"},
      {"a long page",
       kEvent,
       {500, "", {{"Content-Type", "text/html"}}, long_page},
       {"answer body is not a JSON object; its first 200 bytes: <p>" + std::string(197, 'x')},
       std::string(198, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx_.Server().Script({c.answer});
    const Ran r = fx_.Run(c.args, EnvFor("http://127.0.0.1:" + Port()));
    // Status 1 is expected even for the answers 200 and 202: each is a success code, but not the
    // one its command waits for.
    ExpectTrace(r, 1, c.want, {Fixture::kToken});
    EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
  }
}

// nginx answers plain HTTP on its HTTPS port with a page, not JSON: the trace shows its start.
TEST_F(Traced, PlainHttpToAnHttpsPort) {
  // The request is refused before any location is chosen, so the 404 configured here is not what
  // comes back. The certificate is what makes this an HTTPS port.
  standin::Nginx nginx(dir_.Path() + "/tls", "location / { return 404; }", &server_files_);
  ASSERT_EQ(nginx.Failure(), "") << nginx.Log();
  // This page is longer than 200 bytes, so the line says "its first 200 bytes", where nginx's
  // shorter 404 page in the redirect test is shown whole after "it reads".
  ExpectTrace(
      fx_.Run(kEvent, EnvFor("http://127.0.0.1:" + std::to_string(nginx.Port()))), 1,
      {"< HTTP/1.1 400 Bad Request (", "answer status 400; expected 202 for the event",
       R"(answer body is not a JSON object; its first 200 bytes: <html>\r\n<head><title>400 The )"
       "plain HTTP request was sent to HTTPS port</title>"},
      {Fixture::kToken});
}

}  // namespace
}  // namespace corvan::e2e
