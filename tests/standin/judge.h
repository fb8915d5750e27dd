// The server's refusals as its records define an event and a heartbeat. corvan-send sends what it
// is given and leaves the judging to the server, so a rehearsal against the stand-in meets the
// refusals the server would answer with: stricter than the program, on purpose.
#pragma once

#include <optional>
#include <string>

#include "tests/standin/standin.h"

namespace corvan::standin {

// For an event (heartbeat) body the server refuses: 400 when it is no JSON object, else 422 with
// an ErrorResponse whose message names the field ("invalid severity \"warn\": want debug, info,
// warning, error or critical", "to must not hold an empty name"). Nothing for one it takes.
std::optional<Answer> EventRefusal(const std::string& body);
std::optional<Answer> HeartbeatRefusal(const std::string& body);

}  // namespace corvan::standin
