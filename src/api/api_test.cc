/*
 * Pins the exact bytes the encoders write and what the decoders accept, refuse and report.
 * Encoding tests build a request, usually by changing one minimal event, and compare the whole
 * output or a distinctive fragment of it. Decoding tests feed in bodies and compare the fields
 * read on success, or the full error text on failure. The tests share no state, so they can run in
 * any order.
 */
#include "api/api.h"

#include <gtest/gtest.h>

namespace corvan::api {
namespace {

// Leaves Body unset, yet its encoding still carries "body":"". To must hold a list here, because
// the "no recipients" case below clears it through the optional.
EventRequest Minimal() {
  EventRequest e;
  e.Source = "backup";
  e.Title = "done";
  e.Severity = "info";
  e.To = std::vector<std::string>{"ops"};
  return e;
}

TEST(EncodeEvent, MinimalHasFiveMembersInOrder) {
  EXPECT_EQ(Encode(Minimal()),
            R"({"source":"backup","title":"done","body":"","severity":"info","to":["ops"]})");
}

TEST(EncodeEvent, EveryMember) {
  EventRequest e = Minimal();
  e.Body = "b";
  e.To = std::vector<std::string>{"ops", "oncall"};
  // Tags and metadata are given out of order on purpose: the expected text has app before zone and
  // list before n, so both are written sorted by key.
  e.Tags = {{"zone", "eu"}, {"app", "web"}};
  e.DedupKey = "k1";
  e.Metadata = {{"n", 1}, {"list", {true, nullptr}}};
  e.Speak = true;
  e.Level = "L1";
  e.URL = "https://example.com/?a=1&b=2";
  // The values are positional: interval, reminder limit, escalation targets, then the count
  // written as "escalate_after".
  e.Ack = AckPolicy{"30m", 3, {"boss", "team"}, 2};
  Time expires;
  expires.year = 2026;
  expires.month = 3;
  expires.day = 4;
  expires.hour = 5;
  // Half a second, expected as ".5" with the trailing zeros dropped. The minute and second left
  // unset print as 00, and the unset offset prints as "Z".
  expires.nanosecond = 500000000;
  e.Decision = DecisionRequest{std::vector<std::string>{"yes", "no"}, "https://cb/", expires, true};
  EXPECT_EQ(Encode(e), R"({"source":"backup","title":"done","body":"b","severity":"info",)"
                       R"("to":["ops","oncall"],"tags":{"app":"web","zone":"eu"},"dedup_key":"k1",)"
                       R"("metadata":{"list":[true,null],"n":1},"speak":true,"level":"L1",)"
                       R"("url":"https://example.com/?a=1\u0026b=2",)"
                       R"("ack":{"interval":"30m","max_reminders":3,"escalate_to":["boss","team"],)"
                       R"("escalate_after":2},)"
                       R"("decision":{"actions":["yes","no"],"callback":"https://cb/",)"
                       R"("expires_at":"2026-03-04T05:00:00.5Z","notify_only":true}})");
}

// Absent and empty differ for some members: unset recipients give null but an empty list gives [],
// and an assigned empty dedup key is still written. Empty tags and a false speak leave no member
// at all.
TEST(EncodeEvent, OmissionRules) {
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; one with a capture
    // would not convert.
    void (*change)(EventRequest&);
    std::string tail;  // the bytes after "severity":"info",
  } cases[] = {
      {"absent recipients", [](EventRequest& e) { e.To.reset(); }, R"("to":null})"},
      {"no recipients", [](EventRequest& e) { e.To->clear(); }, R"("to":[]})"},
      {"empty tags", [](EventRequest& e) { e.Tags.clear(); }, R"("to":["ops"]})"},
      {"empty dedup key", [](EventRequest& e) { e.DedupKey = ""; },
       R"("to":["ops"],"dedup_key":""})"},
      {"speak false", [](EventRequest& e) { e.Speak = false; }, R"("to":["ops"]})"},
      {"ack with only an interval",
       [](EventRequest& e) {
         // The two zeros and the empty target list leave no trace in the output, while the
         // interval is written even when empty, as the next case shows.
         e.Ack = AckPolicy{"1h", 0, {}, 0};
       },
       R"("to":["ops"],"ack":{"interval":"1h"}})"},
      {"ack with an empty interval", [](EventRequest& e) { e.Ack = AckPolicy{}; },
       R"("to":["ops"],"ack":{"interval":""}})"},
      {"bare decision", [](EventRequest& e) { e.Decision = DecisionRequest{}; },
       R"("to":["ops"],"decision":{"actions":null,"callback":""}})"},
      {"decision with no actions",
       [](EventRequest& e) {
         // An action list that is present but empty gives [], where the default decision above
         // gives null. The unset expiry and the false last value are omitted.
         e.Decision = DecisionRequest{std::vector<std::string>{}, "c", {}, false};
       },
       R"("to":["ops"],"decision":{"actions":[],"callback":"c"}})"},
  };
  // Shared by all cases, so a change may only touch members written after the severity.
  const std::string head = R"({"source":"backup","title":"done","body":"","severity":"info",)";
  for (const auto& c : cases) {
    // Each case starts from a fresh event, so changes don't add up.
    EventRequest e = Minimal();
    c.change(e);
    EXPECT_EQ(Encode(e), head + c.tail) << c.name;
  }
}

TEST(EncodeEvent, TextsAreEscaped) {
  const struct {
    std::string title;
    std::string want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"l1\nl2\tx\r\x01", R"("l1\nl2\tx\r\u0001")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xff", R"("\ufffd")"},
      {"caf\xc3\xa9\x7f", "\"caf\xc3\xa9\x7f\""},
  };
  for (const auto& c : cases) {
    EventRequest e = Minimal();
    e.Title = c.title;
    std::string got = Encode(e);
    // The member name in front and the comma behind make this match the whole value, not just part
    // of a longer one.
    EXPECT_NE(got.find(R"("title":)" + c.want + ","), std::string::npos) << got;
  }
  EventRequest e = Minimal();
  // Keys need the same escaping as values, so the key holds a quote and "<" and the value an
  // invalid byte.
  e.Tags = {{"k\"<", "v\xff"}};
  EXPECT_NE(Encode(e).find(R"("tags":{"k\"\u003c":"v\ufffd"})"), std::string::npos);
}

TEST(EncodeEvent, TagKeysSortBytewise) {
  EventRequest e = Minimal();
  // By first byte, B is 0x42, a is 0x61, b is 0x62 and the accented letter 0xC3. Comparing bytes
  // as signed would wrongly put the last one first.
  e.Tags = {{"b", "1"}, {"\xc3\xa9", "2"}, {"B", "3"}, {"a", "4"}};
  EXPECT_NE(Encode(e).find("\"tags\":{\"B\":\"3\",\"a\":\"4\",\"b\":\"1\",\"\xc3\xa9\":\"2\"}"),
            std::string::npos);
}

// An unset time is not omitted: it is written as the first instant of year 1 in UTC.
TEST(EncodeHeartbeat, NameThenTheZeroTime) {
  EXPECT_EQ(Encode(HeartbeatRequest{"nightly-backup", {}}),
            R"({"name":"nightly-backup","at":"0001-01-01T00:00:00Z"})");
}

TEST(EncodeErrorResponse, CodeOnlyWhenSet) {
  EXPECT_EQ(Encode(ErrorResponse{"no such channel", "not_found"}),
            R"({"error":"no such channel","code":"not_found"})");
  EXPECT_EQ(Encode(ErrorResponse{}), R"({"error":""})");
}

// Reading is lenient: text after the first value is ignored, null for the object or a member
// leaves the defaults, and names match ignoring case. An exact name still wins over an earlier
// inexact one, so "Id" followed by "id" gives "exact".
TEST(DecodeIngestResponse, Reads) {
  const struct {
    std::string body;
    IngestResponse want;
  } cases[] = {
      {R"({"id":"ev-1","suppressed":true,"level":"L2"})", {"ev-1", true, "L2"}},
      {R"({"id":"ev-1","extra":{"deep":[1,2]},"n":5} and then some text)", {"ev-1", false, ""}},
      {"  \n{\"id\":\"ev-1\"}\n{\"id\":\"second\"}", {"ev-1", false, ""}},
      {"null", {"", false, ""}},
      {"null trailing", {"", false, ""}},
      {R"({"id":null,"suppressed":null,"level":null})", {"", false, ""}},
      {R"({"ID":"upper","SUPPRESSED":true,"Level":"L0"})", {"upper", true, "L0"}},
      {R"({"Id":"folded","id":"exact"})", {"exact", false, ""}},
      {"{}", {"", false, ""}},
  };
  for (const auto& c : cases) {
    auto r = DecodeIngestResponse(c.body);
    // Stops the test before Value() is called on a failed result.
    ASSERT_TRUE(r.Ok()) << c.body << ": " << r.Failure().Text();
    EXPECT_EQ(r.Value().ID, c.want.ID) << c.body;
    EXPECT_EQ(r.Value().Suppressed, c.want.Suppressed) << c.body;
    EXPECT_EQ(r.Value().Level, c.want.Level) << c.body;
  }
}

// Covers three kinds of failure: text that doesn't parse, a first value that isn't an object, and
// a member of the wrong type, whose message names the member.
TEST(DecodeIngestResponse, Fails) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"id":"ev)", "unexpected end of JSON input"},
      {"<html>502</html>", "invalid character '<' at byte 1 of JSON input"},
      {R"({"id":42})", R"(cannot read number into "id" of type string)"},
      {R"({"suppressed":"yes"})", R"(cannot read string into "suppressed" of type bool)"},
      {R"(["ev-1"])", "cannot read array into an object"},
      {R"("ev-1")", "cannot read string into an object"},
  };
  for (const auto& c : cases) {
    auto r = DecodeIngestResponse(c.body);
    ASSERT_FALSE(r.Ok()) << c.body;
    EXPECT_EQ(r.Failure().Text(), c.want) << c.body;
  }
}

TEST(DecodeHeartbeatResponse, Reads) {
  auto r = DecodeHeartbeatResponse(
      R"({"name":"nightly-backup","at":"2026-09-26T07:15:52.25+02:00","recovered":true})");
  ASSERT_TRUE(r.Ok()) << r.Failure().Text();
  EXPECT_EQ(r.Value().Name, "nightly-backup");
  // The fraction .25 is 250000000 nanoseconds and +02:00 is 2 * 3600 = 7200 seconds. The hour
  // stays 7, so the local time is kept with its offset instead of being converted to UTC. The
  // outer parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(r.Value().At, (Time{2026, 9, 26, 7, 15, 52, 250000000, 7200}));
  EXPECT_TRUE(r.Value().Recovered);

  auto bare = DecodeHeartbeatResponse(R"({"NAME":"x","at":null})");
  ASSERT_TRUE(bare.Ok()) << bare.Failure().Text();
  EXPECT_EQ(bare.Value().Name, "x");
  EXPECT_EQ(bare.Value().At, Time{});
  EXPECT_FALSE(bare.Value().Recovered);
}

// A number fails the JSON type check, which names the member. A string gets as far as the time
// parser, whose message quotes the text and also rejects impossible dates such as 30 February.
TEST(DecodeHeartbeatResponse, TimeMustBeAnRFC3339String) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"at":1234})", R"(cannot read number into "at" of type string)"},
      {R"({"at":"yesterday"})",
       R"(parsing time "yesterday" as RFC 3339: want YYYY-MM-DDTHH:MM:SS)"},
      {R"({"at":"2026-02-30T00:00:00Z"})",
       R"(parsing time "2026-02-30T00:00:00Z" as RFC 3339: day out of range)"},
      {R"({"recovered":1})", R"(cannot read number into "recovered" of type bool)"},
  };
  for (const auto& c : cases) {
    auto r = DecodeHeartbeatResponse(c.body);
    ASSERT_FALSE(r.Ok()) << c.body;
    EXPECT_EQ(r.Failure().Text(), c.want) << c.body;
  }
}

TEST(DecodeErrorResponse, ReadsErrorAndCode) {
  auto r = DecodeErrorResponse(R"({"error":"no such channel","code":"E404"})");
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Value().Error, "no such channel");
  EXPECT_EQ(r.Value().Code, "E404");

  // An object is refused, not flattened to text; the client's decodeError then falls back to the
  // status text.
  auto wrong = DecodeErrorResponse(R"({"error":{"message":"x"}})");
  ASSERT_FALSE(wrong.Ok());
  EXPECT_EQ(wrong.Failure().Text(), R"(cannot read object into "error" of type string)");
}

}  // namespace
}  // namespace corvan::api
