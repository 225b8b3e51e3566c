#pragma once
// Tasks of the command server. Every request and every command runs in a task of its own; starting
// a thread for each would cost more than most commands, so finished tasks' threads wait a while
// for the next one instead of ending.
#include <functional>

namespace omnel::rpc {

// Runs fn in a thread of its own (a resting one when there is one), guarded like util::SafeGo:
// an exception is logged with its stack and ends only the task.
void Go(std::function<void()> fn);

}  // namespace omnel::rpc
