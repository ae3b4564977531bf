#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

// Progress on the launcher's dock or taskbar entry, through the desktop's launcher-entry
// protocol on the session D-Bus (com.canonical.Unity.LauncherEntry, understood by KDE Plasma
// and the GNOME docks).
class TaskbarProgress {
public:
    enum class State { NoProgress, Normal, Error };

    // Nothing when there is no session bus: every caller then skips its progress calls.
    static std::unique_ptr<TaskbarProgress> Create(const QString& desktopId);

    void SetProgressState(State state);
    void SetProgressValue(std::uint64_t completed, std::uint64_t total);

private:
    explicit TaskbarProgress(const QString& desktopId) : appUri_(desktopId) {}
    void Send();

    QString appUri_;
    State state_ = State::NoProgress;
    double progress_ = 0.0;
};

} // namespace platform
