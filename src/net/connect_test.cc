/*
 * Checks the attempt order on fixed lists, then the connection step against loopback ports,
 * judging the result and often the time taken. Ports that refuse and ports that stay silent drive
 * the two ways an attempt gives way to the next. The fixture's Connect turns a relative bound into
 * the absolute end ConnectFirst takes and leaves the elapsed time in took_, so a test reads took_
 * only after that call.
 */
#include "net/connect.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/error.hpp>

#include "tests/fixtures/net_fixture.h"

namespace corvan::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using testing::Clock;
using testing::milliseconds;
using testing::Since;

tcp::endpoint At(const char* address, uint16_t port = 80) {
  return {asio::ip::make_address(address), port};
}

std::vector<tcp::endpoint> At(std::initializer_list<const char*> addresses) {
  std::vector<tcp::endpoint> out;
  for (const char* a : addresses) out.push_back(At(a));
  return out;
}

TEST(AttemptOrder, AlternatesFamiliesFromTheFirstAddresssOn) {
  struct Case {
    std::vector<tcp::endpoint> resolved;
    std::vector<tcp::endpoint> want;
  };
  // The second row runs out of IPv4 after one address, so the IPv6 ones left over keep the
  // resolver's order. The last two rows hold one family and must come back unchanged.
  const Case cases[] = {
      {At({"::1", "::2", "127.0.0.1", "127.0.0.2"}), At({"::1", "127.0.0.1", "::2", "127.0.0.2"})},
      {At({"127.0.0.1", "::1", "::2", "::3"}), At({"127.0.0.1", "::1", "::2", "::3"})},
      {At({"127.0.0.1", "127.0.0.2"}), At({"127.0.0.1", "127.0.0.2"})},
      {At({"::1"}), At({"::1"})},
  };
  for (const Case& c : cases) EXPECT_EQ(AttemptOrder(c.resolved), c.want);
}

class ConnectFirstTest : public ::testing::Test {
 protected:
  Connected Connect(const std::vector<tcp::endpoint>& endpoints, milliseconds bound,
                    milliseconds attempt_delay = kAttemptDelay) {
    const auto start = Clock::now();
    Connected c = ConnectFirst(io_, endpoints, start + bound, attempt_delay);
    took_ = Since(start);
    return c;
  }

  static tcp::endpoint Loopback(uint16_t port) { return At("127.0.0.1", port); }

  // A connected socket stays tied to this context, which as a member outlives the locals of the
  // test body.
  asio::io_context io_;
  milliseconds took_{0};
};

TEST_F(ConnectFirstTest, UnansweredAddressGivesWayToTheNextAfterTheAttemptDelay) {
  // This address has to stay silent: a refusal would move the step on at once and break the lower
  // limit on took_, 240 ms with its slack.
  const testing::SilentListener black_hole(true);
  const testing::SilentListener live;
  Connected c = Connect({Loopback(black_hole.Port()), Loopback(live.Port())}, milliseconds(10'000));
  ASSERT_FALSE(c.error) << c.error.message();
  EXPECT_EQ(c.at, Loopback(live.Port()));
  EXPECT_TRUE(c.socket.is_open());
  tcp::no_delay no_delay;
  c.socket.get_option(no_delay);
  EXPECT_TRUE(no_delay.value());
  EXPECT_GE(took_, kAttemptDelay - milliseconds(10));
  EXPECT_LT(took_, testing::kPromptly);
}

TEST_F(ConnectFirstTest, RefusedAddressMovesOnAtOnce) {
  const testing::SilentListener live;
  // An attempt delay longer than the test's bound: only a refusal can move the step on in time.
  Connected c = Connect({Loopback(testing::ClosedPort()), Loopback(live.Port())},
                        milliseconds(10'000), milliseconds(8'000));
  ASSERT_FALSE(c.error) << c.error.message();
  EXPECT_EQ(c.at, Loopback(live.Port()));
  EXPECT_LT(took_, testing::kPromptly);
}

TEST_F(ConnectFirstTest, AllRefusedNamesTheLastFailure) {
  // The ports must differ for c.at to tell the last failure from the first.
  const uint16_t first = testing::ClosedPort();
  const uint16_t last = testing::ClosedPort();
  Connected c = Connect({Loopback(first), Loopback(last)}, milliseconds(10'000));
  EXPECT_EQ(c.error, asio::error::connection_refused);
  EXPECT_EQ(c.at, Loopback(last));
  EXPECT_FALSE(c.socket.is_open());
}

TEST_F(ConnectFirstTest, BoundCoversTheWholeStep) {
  const testing::SilentListener one(true);
  const testing::SilentListener two(true);
  // The second attempt starts at 250 ms and has 150 ms left, so end finds both pending. A bound
  // restarted for each attempt would run to 650 ms.
  Connected c = Connect({Loopback(one.Port()), Loopback(two.Port())}, milliseconds(400));
  EXPECT_EQ(c.error, boost::beast::error::timeout);
  EXPECT_EQ(c.at, Loopback(one.Port()));
  EXPECT_LT(took_, testing::kPromptly);
}

}  // namespace
}  // namespace corvan::net
