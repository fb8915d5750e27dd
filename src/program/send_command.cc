/*
 * Builds the corvan-send root command and carries out one send. newCommand binds the flags to a
 * shared SendFlags; when the command line parses, the run handler hands them to Run, which checks
 * them, fills an EventRequest, sends it through the retry loop and prints the id that comes back.
 * parseTags and ackPolicy turn raw flag values into optional parts of the event, where an empty
 * optional means the flags were not given. The first check that fails ends the run, and all of
 * them come before the client is made.
 */
#include <utility>

#include "api/client.h"
#include "base/quote.h"
#include "program/commands.h"
#include "program/duration.h"
#include "program/level.h"
#include "program/link.h"
#include "program/retries.h"
#include "program/version.h"

namespace corvan::program {
namespace {

// The severities the server knows; offered by completion, not checked here (the server decides).
constexpr std::string_view kSeverities[] = {"debug", "info", "warning", "error", "critical"};

// The variables the root command's flags are bound to; they live as long as the command.
struct SendFlags {
  Connection connection;
  std::string source, severity, title, body;
  std::vector<std::string> to, tag;
  std::string dedup_key;
  bool speak = false;
  std::string level, url, ack_every;
  // Zero stands for "not given" here and in ack_escalate_after, so an explicit --ack-max 0 is the
  // same as leaving the flag out.
  int64_t ack_max = 0;
  std::vector<std::string> ack_escalate_to;
  int64_t ack_escalate_after = 0;
};

base::Status Run(cli::Command& cmd, const SendFlags& f, base::Trace* trace) {
  // Resolved before any flag is looked at: the screen tests run without --to and expect the
  // missing server to be the error reported.
  auto conn = ResolveConnection(cmd.Env(), f.connection, trace);
  if (!conn.Ok()) return conn.Failure();
  if (f.to.empty()) return base::Error("--to is required");
  auto tags = parseTags(f.tag);
  if (!tags.Ok()) return tags.Failure();
  // Only the verdict of the parse is used; the event carries the level as it was typed. An empty
  // level skips the check and is passed on empty. The link below is handled the same way.
  if (!f.level.empty()) {
    if (auto l = level::Parse(f.level); !l.Ok()) return base::Error::Wrap("--level", l.Failure());
  }
  if (!f.url.empty()) {
    if (auto l = link::Check(f.url); !l.Ok()) return base::Error::Wrap("--url", l.Failure());
  }
  auto ack = ackPolicy(f.ack_every, f.ack_max, f.ack_escalate_to, f.ack_escalate_after);
  if (!ack.Ok()) return ack.Failure();

  api::EventRequest event;
  event.Source = f.source;
  event.Title = f.title;
  event.Body = f.body;
  event.Severity = f.severity;
  event.To = f.to;
  // Without --tag the optional is empty and event.Tags keeps its initial state.
  if (tags.Value()) event.Tags = std::move(*tags.Value());
  // Left unset for an empty key, because has_value() below tells the retry loop whether the event
  // carries one.
  if (!f.dedup_key.empty()) event.DedupKey = f.dedup_key;
  event.Speak = f.speak;
  event.Level = f.level;
  event.URL = f.url;
  event.Ack = std::move(ack.Value());

  // With CORVAN_SEND_RETRIES at 3 the event may be tried four times in all; 11 or "x" ends the run
  // here, before anything is sent.
  auto retries = RetriesFrom(cmd.Env());
  if (!retries.Ok()) return retries.Failure();
  if (auto token = CheckToken(conn.Value(), "event"); !token.Ok()) return token.Failure();
  const api::apiclient::Client client = NewClient(cmd.Env(), conn.Value(), trace);
  // The server answers a repeat of a dedup key as a duplicate, so a repeat cannot alert twice.
  auto answer = api::retry::Run<api::IngestResponse>(
      {retries.Value(), event.DedupKey.has_value(), "event"}, RealSeams(), trace,
      [&] { return client.SendEvent(event); });
  if (!answer.Ok()) return answer.Failure();
  // The id is the server's text: escaped, so it cannot drive the terminal or add a line, and never
  // the token echoed.
  std::string line =
      base::text::HideSecret(base::text::EscapeRemote(answer.Value().ID), conn.Value().token);
  // Added after the escaping, so the suffix is the program's own text: an id of abc prints as "abc
  // (suppressed as duplicate)".
  if (answer.Value().Suppressed) line += " (suppressed as duplicate)";
  line += '\n';
  // The event is accepted: a result line that cannot be written does not make the run fail.
  (void)cmd.Out().Write(line);
  return {};
}

}  // namespace

// Checks the four --ack flags as a group. Without an interval the result is an empty optional,
// provided the other three are unset too; with one, the values are passed on unchanged, zeros
// included.
base::Result<std::optional<api::AckPolicy>> ackPolicy(std::string_view every, int64_t max,
                                                      const std::vector<std::string>& escalate_to,
                                                      int64_t escalate_after) {
  if (every.empty()) {
    // Compared with zero, not tested for sign, so -1 without an interval is reported as lacking
    // --ack-every rather than as negative.
    if (max != 0) return base::Error("--ack-max needs --ack-every");
    if (!escalate_to.empty()) return base::Error("--ack-escalate-to needs --ack-every");
    if (escalate_after != 0) return base::Error("--ack-escalate-after needs --ack-every");
    return std::optional<api::AckPolicy>();
  }
  if (!duration::Valid(every)) {
    return base::Error("invalid --ack-every " + base::text::Quote(every) +
                       ", want a duration such as 30m");
  }
  if (max < 0) return base::Error("--ack-max cannot be negative");
  if (escalate_after < 0) return base::Error("--ack-escalate-after cannot be negative");
  // The reverse is allowed: targets without a round leave escalate_after at 0 in the policy.
  if (escalate_after > 0 && escalate_to.empty()) {
    return base::Error("--ack-escalate-after needs --ack-escalate-to");
  }
  return std::optional<api::AckPolicy>(
      api::AckPolicy{std::string(every), max, escalate_to, escalate_after});
}

// Splits each entry at its first '=', so "a=b=c" gives key "a" and value "b=c", and "k=" gives an
// empty value. One entry without '=' fails the whole list.
base::Result<std::optional<std::map<std::string, std::string>>> parseTags(
    const std::vector<std::string>& tags) {
  using Tags = std::map<std::string, std::string>;
  if (tags.empty()) return std::optional<Tags>();
  Tags m;
  for (const std::string& entry : tags) {
    auto eq = entry.find('=');
    if (eq == std::string::npos) {
      return base::Error("invalid --tag " + base::text::Quote(entry) + ", want key=value");
    }
    // Assignment through the index lets a repeated key take its last value: "env=a" then "env=b"
    // leaves "b".
    m[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return std::optional<Tags>(std::move(m));
}

std::unique_ptr<cli::Command> newCommand(base::Trace* trace) {
  auto cmd = std::make_unique<cli::Command>("corvan-send", "Send an event to a Corvan server");
  cmd->version = version::String("corvan-send");
  cmd->no_args = true;
  // Errors reach the caller in the status that Execute returns; the tests expect nothing on either
  // output when parsing fails.
  cmd->silence_errors = true;
  cmd->silence_usage = true;

  // The flags are registered as raw pointers into this object, so it must stay at one address
  // while the command can parse. The run handler's copy of the shared pointer keeps it alive after
  // this function returns.
  auto f = std::make_shared<SendFlags>();
  AddConnectionFlags(*cmd, f->connection);
  cmd->StringFlag(&f->source, "source", "event source (required)");
  cmd->StringFlag(&f->severity, "severity",
                  "severity: debug, info, warning, error, or critical (required)");
  cmd->StringFlag(&f->title, "title", "event title (required)");
  cmd->StringFlag(&f->body, "body", "event body");
  cmd->StringArrayFlag(&f->to, "to", "channel or group name to deliver to (repeatable, required)");
  cmd->StringArrayFlag(&f->tag, "tag", "tag as key=value (repeatable)");
  cmd->StringFlag(&f->dedup_key, "dedup-key", "deduplication key");
  cmd->BoolFlag(&f->speak, "speak",
                "have the phone read this event aloud instead of only showing it");
  cmd->StringFlag(&f->level, "level",
                  "notification level: L0 (ring), L1 (notify), L2 (silent) or L3 (record only); "
                  "default: the server's rules, then severity");
  cmd->StringFlag(&f->url, "url", "http(s) link that tapping the notification opens");
  cmd->StringFlag(&f->ack_every, "ack-every",
                  "require a person to acknowledge this event, re-sending it every interval "
                  "(e.g. 30m) until they do");
  cmd->Int64Flag(&f->ack_max, "ack-max",
                 "stop after this many reminders (default: keep reminding until acknowledged)");
  cmd->StringArrayFlag(&f->ack_escalate_to, "ack-escalate-to",
                       "send later reminders here instead (repeatable)");
  cmd->Int64Flag(&f->ack_escalate_after, "ack-escalate-after",
                 "reminder round at which --ack-escalate-to takes over (default 1)");
  // Completion offers these lists. Severities have no description, while levels take theirs from
  // level::kLevels, so L0 is offered with "ring".
  std::vector<cli::ValueChoice> severities, levels;
  for (std::string_view s : kSeverities) severities.push_back({std::string(s), ""});
  for (const level::Meaning& m : level::kLevels) {
    levels.push_back({std::string(m.level), std::string(m.meaning)});
  }
  cmd->SetFlagChoices("severity", std::move(severities));
  cmd->SetFlagChoices("level", std::move(levels));
  // A missing one of these is refused by the parser, before Run is reached; --to is left to Run.
  cmd->MarkRequired("source");
  cmd->MarkRequired("severity");
  cmd->MarkRequired("title");

  // trace is captured as a bare pointer, so what it points to must outlive the command's runs.
  cmd->run = [f, trace](cli::Command& c, const std::vector<std::string>&) {
    return Run(c, *f, trace);
  };
  cmd->AddCommand(newHeartbeatCommand(trace));
  return cmd;
}

}  // namespace corvan::program
