// The stand-in Corvan server: plain HTTP or HTTPS on loopback, scripted answers and faults, and a
// record of every request it receives. Used in-process by the tests and wrapped by the
// corvan-standin executable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvan::standin {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived: method, target, headers in their order, and the exact body bytes.
struct Recorded {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

enum class Fault {
  kNone,
  kNeverAnswer,        // read the request, then keep the connection open and silent
  kCloseBeforeAnswer,  // read the request, then close
  kStallAfterHeaders,  // send the status line and headers (Content-Length set), then go silent
  kTrickle,            // send the whole answer one byte at a time, `delay` between bytes
  kCloseMidBody,       // send headers announcing the body, half the body, then close
  kResetMidBody,       // the same, but a moment later reset the connection instead (SO_LINGER 0)
  kEndlessBody,        // send headers without a length and body bytes until the peer leaves
  kRaw,                // send `raw` as the whole answer, then close
};

struct Answer {
  int status = 200;
  std::string reason;  // empty: the standard phrase for the status
  Headers headers;     // Content-Length is added unless a fault says otherwise
  std::string body;
  std::chrono::milliseconds delay{0};  // before answering (between bytes for kTrickle)
  Fault fault = Fault::kNone;
  std::string raw;
};

// What the stand-in answers when nothing is scripted: POST /api/v1/events gets 202 and
// {"id":"evt-N"}; POST /api/v1/heartbeat gets 200 and {"name":…,"at":…,"recovered":false}
// with the name it was sent; anything else 404 and {"error":"not found"}. An event or heartbeat
// the server would refuse gets its refusal (judge.h) unless lenient.
Answer DefaultAnswer(const Recorded& request, int sequence, bool lenient = false);

// The stand-in as a small server remembers what it was sent, so that the answers a client can
// meet besides the plain ones can be tried: an event repeating the dedup key of one accepted within
// the window is answered as a suppressed duplicate (202, the first event's id,
// "suppressed":true), and a heartbeat that comes more than the interval after the previous one of
// its name, so that a beat was missed, as a recovery ("recovered":true). What the server would
// refuse gets its refusal first, unless lenient; anything else the DefaultAnswer. Safe to call
// from any thread.
class Ledger {
 public:
  struct Rules {
    std::chrono::milliseconds dedup_window{std::chrono::minutes(10)};
    std::chrono::milliseconds heartbeat_interval{0};  // 0: no beat counts as missed
    bool lenient = false;  // on: no refusal of what the server would refuse (judge.h)
  };
  explicit Ledger(Rules rules);
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  Answer Decide(const Recorded& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  // Both set: serve HTTPS with this certificate chain and key (PEM files).
  std::string cert_file;
  std::string key_file;
  // Off: no TLS 1.3 session tickets after the handshake, as several server stacks do; the client's
  // last handshake message then waits for a delayed ACK unless its request leaves at once.
  bool session_tickets = true;
  // Off: requests are answered but not kept (a long-running stand-in would grow without end).
  bool record = true;
  // Not empty: an OCSP response (DER) stapled to every handshake whose client asks for one.
  std::string ocsp_staple;
  // On: the handshake asks the client for a certificate, and goes on without one.
  bool ask_client_certificate = false;
  // On: events and heartbeats the server would refuse are answered as accepted, for the tests of
  // what the program sends as it is given (an empty source, say).
  bool lenient = false;
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();  // stops serving and closes every connection
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Why the server could not start (bad address, port taken, unreadable certificate), or "" when
  // it serves. A server that could not start has port 0.
  const std::string& Failure() const;
  uint16_t Port() const;
  // "http://127.0.0.1:PORT" or "https://…" (with the host as given in the options).
  std::string BaseUrl() const;

  // The answers for the next requests, in order (appended to any still waiting); after them
  // DefaultAnswer again.
  void Script(std::vector<Answer> answers);
  // Decides every answer from now on (a script still goes first).
  void SetHandler(std::function<Answer(const Recorded&)> handler);

  std::vector<Recorded> Requests() const;
  // Connections accepted so far (a request may never have arrived on some).
  std::size_t Connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

// Certificates made at run time for the tests: an authority, and leaf certificates it signs. No key
// is kept in the repository.
class TestPki {
 public:
  // Writes dir/ca.pem: an authority called name, signed by issuer's (an intermediate) or by itself.
  explicit TestPki(std::string dir, const std::string& name = "corvan test authority",
                   const TestPki* issuer = nullptr);
  const std::string& CaFile() const;

  struct Leaf {
    std::vector<std::string> dns_names;      // e.g. {"localhost"}
    std::vector<std::string> ips;            // e.g. {"127.0.0.1", "::1"}
    std::chrono::seconds not_before{-3600};  // relative to now
    std::chrono::seconds not_after{24 * 3600};
    bool self_signed = false;  // not signed by the authority
    bool must_staple = false;  // the TLS Feature status_request (RFC 7633)
  };
  // Writes dir/<name>.crt and dir/<name>.key.
  TlsFiles Issue(const std::string& name, const Leaf& leaf);

  enum class CertStatus { kGood, kRevoked, kUnknown };
  struct Ocsp {
    CertStatus status = CertStatus::kGood;
    std::chrono::seconds this_update{-3600};                // relative to now
    std::optional<std::chrono::seconds> next_update{3600};  // none: the response names none
    // Not null: that authority signs the response in this one's place (with its certificate in
    // the response), which only its own issuer may do.
    const TestPki* signer = nullptr;
    // On: a responder this authority delegated to (a certificate it issued for OCSP signing)
    // signs, with its certificate in the response.
    bool delegated = false;
  };
  // An OCSP response (DER) about the certificate in cert_file, which this authority issued.
  std::string OcspResponse(const std::string& cert_file, const Ocsp& ocsp) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A TLS server on 127.0.0.1 that demands a client certificate, and so refuses every client that
// sends none, at a moment of its own choosing rather than as timing has it.
class CertificateDemand {
 public:
  enum class Refusal {
    // TLS 1.3: holds its alert (certificate required) until the client's request is in, then
    // sends it, and closes once the client has.
    kAlertAfterRequest,
    // TLS 1.3: reads the request, then resets the connection (SO_LINGER 0), sending no alert.
    kResetAfterRequest,
    // TLS 1.3: reads the request, then closes, sending no alert.
    kCloseAfterRequest,
    // TLS 1.2: sends its alert (handshake failure) within the handshake, as soon as the empty
    // certificate comes, and resets the connection (SO_LINGER 0).
    kAlertThenReset,
  };
  CertificateDemand(const TlsFiles& files, Refusal refusal);
  ~CertificateDemand();
  CertificateDemand(const CertificateDemand&) = delete;
  CertificateDemand& operator=(const CertificateDemand&) = delete;

  uint16_t Port() const;
  // "https://127.0.0.1:PORT"
  std::string BaseUrl() const;
  // Connections refused so far.
  int Refused() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace corvan::standin
