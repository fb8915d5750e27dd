// Tries after the first, as the user asks for them with CORVAN_SEND_RETRIES, and the real world the
// tries wait in: the clocks, a random draw, and waits that SIGTERM and SIGINT end.
#pragma once

#include "api/retry.h"
#include "base/environment.h"
#include "base/error.h"

namespace corvan::program {

// The number of tries after the first that CORVAN_SEND_RETRIES asks for: 0 when unset or empty,
// an error for anything but one or two digits from 0 to 10.
base::Result<int> RetriesFrom(const base::Environment& env);

// The process's clocks and randomness; its waits end early, and say so, on SIGTERM or SIGINT.
api::retry::Seams RealSeams();

}  // namespace corvan::program
