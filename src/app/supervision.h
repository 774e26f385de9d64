#pragma once

namespace orvanta {

// The environment variable the supervisor sets for the program it runs.
inline constexpr auto kSupervisedVariable = "ORVANTA_SUPERVISED";

// Replaces this process with the supervisor installed beside the program, which runs the program
// again with the same arguments and starts it anew after a crash. Returns only when the program
// already runs supervised or the supervisor cannot be started (the program then runs on its own,
// with one line on standard error).
void runUnderSupervisor(int argc, char *argv[]);

// ORVANTA_TEST_FAIL_AT_START=1: the program ends at once with a failure, as a build that crashes
// at start would (for the supervisor's restart-limit test).
bool failAtStartForTests();

} // namespace orvanta
