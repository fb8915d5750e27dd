// The help screens of corvan-send exactly as users see them, shared by the command-line layer's
// tests and the end-to-end tests of the program.
#pragma once

namespace corvan::screens {

// The text begins right after the opening parenthesis, so no blank line comes first, and the line
// break before the closing one belongs to it. Flag descriptions start three blanks after the
// longest flag: "--ack-escalate-to stringArray" takes 29 characters, so "--ack-escalate-after
// int", with 24, is followed by eight blanks. A longer flag would move that column on all the flag
// lines. Flags without a short letter are indented six blanks to line up with --help.
inline constexpr char kRootHelp[] =
    R"(Send an event to a Corvan server

Usage:
  corvan-send [flags]
  corvan-send [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  heartbeat   Report that a recurring job completed a run
  help        Help about any command

Flags:
      --ack-escalate-after int        reminder round at which --ack-escalate-to takes over (default 1)
      --ack-escalate-to stringArray   send later reminders here instead (repeatable)
      --ack-every string              require a person to acknowledge this event, re-sending it every interval (e.g. 30m) until they do
      --ack-max int                   stop after this many reminders (default: keep reminding until acknowledged)
      --body string                   event body
      --dedup-key string              deduplication key
  -h, --help                          help for corvan-send
      --level string                  notification level: L0 (ring), L1 (notify), L2 (silent) or L3 (record only); default: the server's rules, then severity
      --server string                 Corvan server base URL (or CORVAN_SERVER)
      --severity string               severity: debug, info, warning, error, or critical (required)
      --source string                 event source (required)
      --speak                         have the phone read this event aloud instead of only showing it
      --tag stringArray               tag as key=value (repeatable)
      --title string                  event title (required)
      --to stringArray                channel or group name to deliver to (repeatable, required)
      --token string                  ingest API token (or CORVAN_TOKEN)
      --url string                    http(s) link that tapping the notification opens
  -v, --version                       version for corvan-send

Use "corvan-send [command] --help" for more information about a command.
)";

inline constexpr char kHeartbeatHelp[] =
    "Report that a recurring job completed a run.\n"
    "\n"
    "Send one per successful run. Chain it with && so a failed run sends\n"
    "nothing \u2014 the server alarms on the beat that does not arrive.\n"
    "\n"
    "Usage:\n"
    "  corvan-send heartbeat [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help            help for heartbeat\n"
    "      --name string     the reporter's name, matching a watchdog.expect entry (required)\n"
    "      --server string   Corvan server base URL (or CORVAN_SERVER)\n"
    "      --token string    ingest API token (or CORVAN_TOKEN)\n";

// Shell names are padded to "powershell", the longest, plus two blanks. The end-to-end completion
// tests expect the same four descriptions beside the shells' choices, so new wording has to change
// there as well.
inline constexpr char kCompletionHelp[] =
    R"(Generate the autocompletion script for corvan-send for the specified shell.
See each sub-command's help for details on how to use the generated script.

Usage:
  corvan-send completion [command]

Available Commands:
  bash        Generate the autocompletion script for bash
  fish        Generate the autocompletion script for fish
  powershell  Generate the autocompletion script for powershell
  zsh         Generate the autocompletion script for zsh

Flags:
  -h, --help   help for completion

Use "corvan-send completion [command] --help" for more information about a command.
)";

}  // namespace corvan::screens
