#pragma once

#include <QObject>

#include <functional>

namespace platform {

// Runs `call` on the thread of `context` (the GUI thread for a widget): at once when already
// there; otherwise queued, and when `wait` is set the caller blocks until it has run.
void RunOnThreadOf(QObject* context, const std::function<void()>& call, bool wait);

} // namespace platform
