#include "platform/TaskbarProgress.h"

#include <algorithm>

namespace platform {

// Create, the system's part and Send are each system's own (LauncherEntryProgress.cpp on Linux,
// win/TaskbarListProgress.cpp on Windows).

void TaskbarProgress::SetProgressState(State state) {
    state_ = state;
    Send();
}

void TaskbarProgress::SetProgressValue(std::uint64_t completed, std::uint64_t total) {
    progress_ = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(completed) / total);
    if (state_ == State::NoProgress)
        state_ = State::Normal; // as on Windows, a value makes the progress visible
    Send();
}

} // namespace platform
