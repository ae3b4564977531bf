#pragma once

#include "update/status/StatusView.h"

#include <QString>

class QObject;
class QTimer;

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace update {

// The status an update run has set but not yet shown. The run's threads set values; Publish
// applies the flagged ones on the GUI thread, and never makes the caller wait. What must be seen
// in order (a tag with its status line, the labels' visibility) is applied in the order made,
// with every value set before it, as soon as the GUI thread comes to it; the rest (bars,
// status, size and speed lines, the taskbar value) is applied at most about 30 times a second,
// always with its latest values.
class PendingStatus {
public:
    explicit PendingStatus(StatusView* view);
    ~PendingStatus();
    PendingStatus(const PendingStatus&) = delete;
    PendingStatus& operator=(const PendingStatus&) = delete;

    PendingStatus& SetFilePosition(std::int64_t v);
    PendingStatus& SetFileMax(std::int64_t v);
    PendingStatus& SetTotalPosition(std::int64_t v);
    PendingStatus& SetTotalMax(std::int64_t v);
    PendingStatus& SetStatusText(const QString& t);
    // Changes a status line that is set and not yet shown; any thread.
    void RewriteStatusText(const std::function<QString(const QString&)>& rewrite);
    PendingStatus& SetDownloadText(const QString& t);
    PendingStatus& SetSpeedText(const QString& t);
    PendingStatus& SetStatusId(int id);
    PendingStatus& SetLabelsVisible(bool visible);

    void Publish();
    // Enables (finished) or disables both buttons, waiting until done unless `wait` is false.
    void PublishButtons(bool finished, bool wait = true);
    // Runs `call` with the view on the GUI thread; waits for it unless `wait` is false. Safe
    // from any thread.
    void Call(const std::function<void(StatusView&)>& call, bool wait = true);

    // The total bar's maximum: the one set and not shown yet, else the window's (waiting for it).
    std::int64_t TotalMax();

    // Applies the requests and the flagged values in the window's order; GUI thread only.
    void ApplyPending();

    // The time between two progress-only applications.
    static constexpr std::chrono::milliseconds kProgressInterval{33};

private:
    struct Shared;
    struct Shown;
    static void Apply(Shared& s);
    static Shown TakeLocked(Shared& s);
    static void Show(const Shown& shown);
    static void StartClock(const std::shared_ptr<Shared>& shared, QObject* context);
    static void Tick(const std::weak_ptr<Shared>& weak, QTimer& clock);

    StatusView* view_;
    std::shared_ptr<Shared> shared_;
};

} // namespace update
