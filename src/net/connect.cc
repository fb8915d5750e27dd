/*
 * Connects to whichever of several endpoints answers first, starting the attempts one by one and
 * leaving earlier ones running while later ones begin. ConnectFirst orders the endpoints and hands
 * them to a Race, whose handlers run inside Run on the given io_context. The race ends in Finish,
 * on a connection, on the deadline, or when the last attempt has failed. Finish cancels the timers
 * and closes the losing sockets, which leaves the io_context without work from the race and lets
 * Run return.
 */
#include "net/connect.h"

#include <memory>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "base/ascii.h"

namespace corvan::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The attempts of one connection step, all on io's one thread.
class Race {
 public:
  Race(asio::io_context& io, std::vector<tcp::endpoint> order, Clock::time_point end,
       std::chrono::milliseconds delay, const base::Trace* trace)
      : io_(io),
        order_(std::move(order)),
        delay_(delay),
        trace_(trace),
        next_timer_(io),
        end_timer_(io) {
    end_timer_.expires_at(end);
  }

  Connected Run() {
    end_timer_.async_wait([this](error_code ec) {
      // A cancelled wait arrives with an error and is ignored; done_ covers a timer that had
      // already expired when the race was decided.
      if (!ec && !done_) Finish(boost::beast::error::timeout);
    });
    StartNext();
    // An io_context that has run out of work before stays stopped, and run() would return at once
    // without this.
    io_.restart();
    io_.run();
    Connected result{tcp::socket(io_), at_, error_};
    if (winner_) {
      result.socket = std::move(*winner_);
      error_code ignored;
      // The request goes out in one write; no reason to hold back its last segment.
      result.socket.set_option(tcp::no_delay(true), ignored);
    }
    return result;
  }

 private:
  struct Attempt {
    tcp::endpoint at;
    // On the heap, so the socket stays in place during its connect while attempts_ grows. It is
    // null once the winner has been moved out.
    std::unique_ptr<tcp::socket> socket;
    Clock::time_point started{};  // when traced
  };

  void TraceOutcome(const Attempt& attempt, std::string_view outcome) const {
    trace_->Line("connect " + Describe(attempt.at) + ": " + std::string(outcome) +
                 base::Trace::Took(attempt.started));
  }

  // Starts attempts until one is under way, then gives it delay_ before the next.
  void StartNext() {
    // Only a socket that fails to open leads to another round; once a connect is under way the
    // function returns, and the timer or a failure calls it again.
    while (!done_ && started_ < order_.size()) {
      const std::size_t i = started_++;
      auto& attempt =
          attempts_.emplace_back(Attempt{order_[i], std::make_unique<tcp::socket>(io_)});
      if (trace_) {
        attempt.started = Clock::now();
        trace_->Line("connect " + Describe(attempt.at) +
                     (pending_ > 0 ? ": trying, an earlier attempt still waiting" : ": trying"));
      }
      error_code ec;
      attempt.socket->open(attempt.at.protocol(), ec);
      if (ec) {
        Failed(attempt, ec);
        continue;
      }
      ++pending_;
      // Captures the index, not the reference, because a later emplace_back may move the attempts.
      attempt.socket->async_connect(attempt.at, [this, i](error_code e) { OnConnect(i, e); });
      if (started_ < order_.size()) {
        next_timer_.expires_after(delay_);
        next_timer_.async_wait([this](error_code e) {
          if (!e) StartNext();
        });
      }
      return;
    }
    // Reached when no endpoint is left to start. Attempts still pending may yet win, so the race
    // is given up only without them, with the last failure as its error.
    if (!done_ && pending_ == 0) Finish(error_);
  }

  void OnConnect(std::size_t i, error_code ec) {
    // Counted before the done_ check, since connects aborted by Finish report here too.
    --pending_;
    if (done_) return;
    Attempt& attempt = attempts_[i];
    if (!ec) {
      if (trace_) TraceOutcome(attempt, "connected");
      // Moving the socket out leaves null in the attempt, which is how Finish knows not to close
      // the winner.
      winner_ = std::move(attempt.socket);
      at_ = attempt.at;
      return Finish({});
    }
    Failed(attempt, ec);
    // A failure brings the next attempt forward: with a delay of 250 ms and a refusal after 10 ms,
    // it starts at 10 ms.
    next_timer_.cancel();
    StartNext();
  }

  // Each failure overwrites at_ and error_, so the two describe the same, latest failed attempt.
  void Failed(Attempt& attempt, error_code ec) {
    if (trace_) TraceOutcome(attempt, base::text::LowerFirst(ec.message()));
    error_code ignored;
    attempt.socket->close(ignored);
    at_ = attempt.at;
    error_ = ec;
  }

  void Finish(error_code ec) {
    done_ = true;
    error_ = ec;
    next_timer_.cancel();
    end_timer_.cancel();
    for (Attempt& attempt : attempts_) {
      if (!attempt.socket || !attempt.socket->is_open()) continue;
      // A step that ran out of time names the oldest attempt still waiting.
      if (ec == boost::beast::error::timeout && pending_ > 0 && !timed_out_at_) {
        // The attempts stand in starting order, so the first open one is the oldest, and the flag
        // keeps later ones from replacing it.
        timed_out_at_ = true;
        at_ = attempt.at;
      }
      if (trace_) {
        TraceOutcome(attempt, ec ? "no answer in the time allowed" : "given up, another answered");
      }
      error_code ignored;
      attempt.socket->close(ignored);
    }
  }

  asio::io_context& io_;
  std::vector<tcp::endpoint> order_;
  std::chrono::milliseconds delay_;
  const base::Trace* trace_;
  asio::steady_timer next_timer_;
  asio::steady_timer end_timer_;
  std::vector<Attempt> attempts_;
  // Also the index of the next endpoint to try.
  std::size_t started_ = 0;
  std::size_t pending_ = 0;
  bool done_ = false;
  bool timed_out_at_ = false;
  std::unique_ptr<tcp::socket> winner_;
  tcp::endpoint at_;
  error_code error_;
};

}  // namespace

// An IPv6 address is bracketed to set its colons apart from the port's, as in [::1]:443.
std::string Describe(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

// Alternates between the first endpoint's protocol and the other, keeping the order within each:
// A1 A2 A3 B1 becomes A1 B1 A2 A3. One protocol that does not answer thus delays the other by a
// single attempt.
std::vector<tcp::endpoint> AttemptOrder(const std::vector<tcp::endpoint>& endpoints) {
  std::vector<tcp::endpoint> first;
  std::vector<tcp::endpoint> other;
  for (const auto& endpoint : endpoints) {
    (endpoint.protocol() == endpoints.front().protocol() ? first : other).push_back(endpoint);
  }
  std::vector<tcp::endpoint> order;
  for (std::size_t i = 0; i < first.size() || i < other.size(); ++i) {
    if (i < first.size()) order.push_back(first[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

Connected ConnectFirst(asio::io_context& io, const std::vector<tcp::endpoint>& endpoints,
                       Clock::time_point end, std::chrono::milliseconds attempt_delay,
                       const base::Trace* trace) {
  Race race(io, AttemptOrder(endpoints), end, attempt_delay, trace);
  return race.Run();
}

}  // namespace corvan::net
