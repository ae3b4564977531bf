#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace platform {

// Progress on the launcher's taskbar button (Windows: ITaskbarList3) or dock entry (Linux: the
// desktop's launcher-entry protocol on the session D-Bus, com.canonical.Unity.LauncherEntry,
// understood by KDE Plasma and the GNOME docks).
class TaskbarProgress {
public:
    enum class State { NoProgress, Normal, Error };

    // Nothing when the system offers no such progress (no session bus, no taskbar list):
    // every caller then skips its progress calls.
    static std::unique_ptr<TaskbarProgress> Create(const QString& desktopId);
    ~TaskbarProgress();

    void SetProgressState(State state);
    void SetProgressValue(std::uint64_t completed, std::uint64_t total);

private:
    // What each system needs to show it: its own part.
    struct Native;
    explicit TaskbarProgress(std::unique_ptr<Native> native);
    void Send();

    std::unique_ptr<Native> native_;
    State state_ = State::NoProgress;
    double progress_ = 0.0; // 0 to 1
};

} // namespace platform
