#include "net/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "tests/fixtures/answer_forms.h"

namespace corvan::net {
namespace {

using testing::AnswerForm;
using testing::Outcome;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kRequest =
    "POST /api/v1/events HTTP/1.1\r\nHost: corvan.test\r\nContent-Length: 2\r\n\r\n{}";

// One exchange on an in-memory stream whose peer has sent answer and then, when closes says so,
// closed its side; the stream hands over at most read_size bytes a read.
struct Memory {
  Memory(std::string_view answer, bool closes, std::size_t read_size = 16 * 1024)
      : client(io), server(io) {
    client.connect(server);
    client.append({answer.data(), answer.size()});
    client.read_size(read_size);
    if (closes) client.close_remote();
  }

  base::Result<Response> Run(bool head = false, std::size_t max_body = testing::kFormsMaxBody,
                             milliseconds within = milliseconds(2000)) {
    return Exchange(io, client, kRequest, head, nullptr, {Clock::now() + within, max_body},
                    nullptr);
  }

  boost::asio::io_context io;
  boost::beast::test::stream client;
  boost::beast::test::stream server;
};

// Every form of the shared table, delivered whole and a byte at a time (a head split at any point,
// a chunk line cut anywhere).
TEST(ExchangeTest, AnswerFormsAreReadOrRefusedOnAnyStream) {
  for (const AnswerForm& c : testing::AnswerForms()) {
    for (const std::size_t read_size : {std::size_t{16 * 1024}, std::size_t{1}}) {
      Memory memory(c.raw, true, read_size);
      auto answer = memory.Run();
      const std::string where = std::string(c.name) + " by " + std::to_string(read_size);
      if (c.outcome == Outcome::kRefused) {
        ASSERT_FALSE(answer.Ok()) << where;
        EXPECT_EQ(answer.Failure().Text(), c.want) << where;
        continue;
      }
      ASSERT_TRUE(answer.Ok()) << where << ": " << answer.Failure().Text();
      if (c.outcome == Outcome::kBodyError) {
        ASSERT_TRUE(answer.Value().body_error) << where;
        EXPECT_EQ(answer.Value().body_error->Text(), c.want) << where;
      } else {
        EXPECT_EQ(answer.Value().status_text, c.want) << where;
        EXPECT_EQ(answer.Value().body, "ok") << where;
        EXPECT_FALSE(answer.Value().body_error)
            << where << ": " << answer.Value().body_error->Text();
      }
    }
  }
}

TEST(ExchangeTest, WritesTheRequestAsGiven) {
  Memory memory("HTTP/1.1 204 No Content\r\n\r\n", true);
  ASSERT_TRUE(memory.Run().Ok());
  EXPECT_EQ(std::string(memory.server.str()), kRequest);
}

// The answer to HEAD describes a body that does not follow: the exchange ends with the head, while
// the connection stays open.
TEST(ExchangeTest, AnswerToHeadHasNoBody) {
  Memory memory("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false);
  const auto start = Clock::now();
  auto answer = memory.Run(true);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  ASSERT_TRUE(answer.Ok()) << answer.Failure().Text();
  EXPECT_EQ(answer.Value().body, "");
  EXPECT_FALSE(answer.Value().body_error);
}

// The deadline comes from the caller: a peer that falls silent, before the head or in the body,
// ends the exchange at the call's end.
TEST(ExchangeTest, SilentPeerEndsAtTheDeadline) {
  struct Case {
    const char* answer;
    const char* error;  // of the call, else of the body
    const char* body_error;
  };
  for (const Case& c :
       {Case{"", "timeout awaiting response headers", ""},
        Case{"HTTP/1.1 200 OK\r\nContent-", "timeout awaiting response headers", ""},
        Case{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", "",
             "timeout reading response body"}}) {
    Memory memory(c.answer, false);
    const auto start = Clock::now();
    auto answer = memory.Run(false, 1024, milliseconds(200));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, milliseconds(200)) << c.answer;
    EXPECT_LT(took, milliseconds(1500)) << c.answer;
    if (*c.error != '\0') {
      ASSERT_FALSE(answer.Ok()) << c.answer;
      EXPECT_EQ(answer.Failure().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(answer.Ok()) << c.answer;
    EXPECT_EQ(answer.Value().body, "ab");
    ASSERT_TRUE(answer.Value().body_error);
    EXPECT_EQ(answer.Value().body_error->Text(), c.body_error);
  }
}

}  // namespace
}  // namespace corvan::net
