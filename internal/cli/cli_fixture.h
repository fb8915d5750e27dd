// Test support: writers that keep what they are given, and a command tree declared the way the
// program declares its own (root command with its sixteen flags, and `heartbeat`).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/cli.h"

namespace corvan::cli::testing {

// Gives tests a command tree whose effects can be read back after a run. NewProgramTree builds a
// ProgramTree on the heap, binds each flag to one of its fields and installs a handler that
// records the call instead of sending anything. A test passes arguments to Execute, then looks at
// the flag fields, at ran and ranArgs, and at the text held by the two writers. Nothing here
// resets that state, so a second Execute on the same tree starts from what the first one left.
class StringWriter : public Writer {
 public:
  Status Write(std::string_view bytes) override {
    if (fail) return Error("write /dev/stdout: broken pipe");
    data.append(bytes);
    return {};
  }
  std::string data;
  // While set, Write returns its error before appending, so data keeps just what arrived before
  // the failure.
  bool fail = false;
};

// The variables of both commands and what the run handlers saw.
struct ProgramTree {
  std::string server, token, source, severity, title, body, dedupKey, level, url, ackEvery;
  std::vector<std::string> to, tag, ackEscalateTo;
  bool speak = false;
  int64_t ackMax = 0, ackEscalateAfter = 0;
  // Both commands declare --server and --token; separate fields let a test see which command a
  // value reached.
  std::string hbServer, hbToken, hbName;

  std::unique_ptr<Command> root;
  Command* heartbeat = nullptr;
  StringWriter out, err;
  std::string ran;  // path of the command whose run handler was called
  std::vector<std::string> ranArgs;

  Status Execute(const std::vector<std::string>& args) { return root->Execute(args); }
};

inline std::unique_ptr<ProgramTree> NewProgramTree() {
  // The flags are given addresses inside this object, so it must stay where it is; handing the
  // unique_ptr to the caller does not move it.
  auto t = std::make_unique<ProgramTree>();
  ProgramTree* p = t.get();
  // The handler captures the raw pointer because the caller ends up owning the tree. Both commands
  // get a copy of it, and CommandPath tells their calls apart.
  RunFunc record = [p](Command& c, const std::vector<std::string>& args) -> Status {
    p->ran = c.CommandPath();
    p->ranArgs = args;
    return {};
  };

  t->root = std::make_unique<Command>("corvan-send", "Send an event to a Corvan server");
  Command& r = *t->root;
  r.version =
      "corvan-send 1.20.0\ncommit: 42059ea\nbuilt: 2026-09-26T07:15:52Z\ng++: 12.2.0\n"
      "platform: linux/amd64";
  r.noArgs = true;
  r.silenceErrors = true;
  r.silenceUsage = true;
  r.StringFlag(&t->server, "server", "Corvan server base URL (or CORVAN_SERVER)");
  r.StringFlag(&t->token, "token", "ingest API token (or CORVAN_TOKEN)");
  r.StringFlag(&t->source, "source", "event source (required)");
  r.StringFlag(&t->severity, "severity",
               "severity: debug, info, warning, error, or critical (required)");
  r.StringFlag(&t->title, "title", "event title (required)");
  r.StringFlag(&t->body, "body", "event body");
  r.StringArrayFlag(&t->to, "to", "channel or group name to deliver to (repeatable, required)");
  r.StringArrayFlag(&t->tag, "tag", "tag as key=value (repeatable)");
  r.StringFlag(&t->dedupKey, "dedup-key", "deduplication key");
  r.BoolFlag(&t->speak, "speak", "have the phone read this event aloud instead of only showing it");
  r.StringFlag(&t->level, "level",
               "notification level: L0 (ring), L1 (notify), L2 (silent) or L3 (record only); "
               "default: the server's rules, then severity");
  r.StringFlag(&t->url, "url", "http(s) link that tapping the notification opens");
  r.StringFlag(&t->ackEvery, "ack-every",
               "require a person to acknowledge this event, re-sending it every interval (e.g. "
               "30m) until they do");
  r.Int64Flag(&t->ackMax, "ack-max",
              "stop after this many reminders (default: keep reminding until acknowledged)");
  r.StringArrayFlag(&t->ackEscalateTo, "ack-escalate-to",
                    "send later reminders here instead (repeatable)");
  r.Int64Flag(&t->ackEscalateAfter, "ack-escalate-after",
              "reminder round at which --ack-escalate-to takes over (default 1)");
  // Marking goes by name, so each string here must match a flag declared above.
  r.MarkRequired("source");
  r.MarkRequired("severity");
  r.MarkRequired("title");
  r.run = record;

  auto hb = std::make_unique<Command>("heartbeat", "Report that a recurring job completed a run");
  hb->longDesc =
      "Report that a recurring job completed a run.\n\n"
      "Send one per successful run. Chain it with && so a failed run sends\n"
      "nothing \u2014 the server alarms on the beat that does not arrive.";
  hb->noArgs = true;
  hb->silenceErrors = true;
  hb->silenceUsage = true;
  hb->StringFlag(&t->hbServer, "server", "Corvan server base URL (or CORVAN_SERVER)");
  hb->StringFlag(&t->hbToken, "token", "ingest API token (or CORVAN_TOKEN)");
  hb->StringFlag(&t->hbName, "name",
                 "the reporter's name, matching a watchdog.expect entry (required)");
  hb->run = record;
  // The root takes ownership and hb is null from here on. The returned reference supplies the
  // pointer kept for tests, which is good only while the root lives.
  t->heartbeat = &r.AddCommand(std::move(hb));

  r.SetOut(&t->out);
  r.SetErr(&t->err);
  return t;
}

}  // namespace corvan::cli::testing
