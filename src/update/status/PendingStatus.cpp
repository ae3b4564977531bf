#include "update/status/PendingStatus.h"

#include "platform/GuiThread.h"
#include "platform/ThreadSync.h"

#include <QPointer>
#include <QTimer>

#include <optional>
#include <utility>

namespace update {

using Bar = StatusView::Bar;
using Label = StatusView::Label;

// Everything the run's threads and the GUI thread share, behind one mutex (so that the hand-off
// is visible to ThreadSanitizer too). Queued applications hold it by shared pointer: they may
// run after the run has ended, and then find no view.
struct PendingStatus::Shared {
    platform::Mutex lock;
    StatusView* view = nullptr;
    std::int64_t filePosition = 0;
    std::int64_t fileMax = 0;
    std::int64_t totalPosition = 0;
    std::int64_t totalMax = 0;
    QString statusText;
    QString downloadText;
    QString speedText;
    bool filePositionSet = false;
    bool totalPositionSet = false;
    bool fileMaxSet = false;
    bool totalMaxSet = false;
    bool statusTextSet = false;
    bool downloadTextSet = false;
    bool speedTextSet = false;
    // Tag and visibility requests, applied first and in the order made.
    std::vector<std::function<void(StatusView&)>> requests;
    // Progress is shown by a clock on the GUI thread that ticks while progress keeps coming and
    // stops at the first quiet interval: one wake-up per frame, not a hand-off per report.
    bool clockRunning = false; // or its start is on the way
    QPointer<QTimer> clock;    // GUI thread only
    std::chrono::steady_clock::time_point lastApply{};

    bool ProgressSet() const {
        return filePositionSet || totalPositionSet || fileMaxSet || totalMaxSet || statusTextSet ||
               downloadTextSet || speedTextSet;
    }
};

PendingStatus::PendingStatus(StatusView* view) : view_(view), shared_(std::make_shared<Shared>()) {
    shared_->view = view;
}

PendingStatus::~PendingStatus() {
    std::lock_guard guard(shared_->lock);
    shared_->view = nullptr;
}

PendingStatus& PendingStatus::SetFilePosition(std::int64_t v) {
    std::lock_guard guard(shared_->lock);
    shared_->filePosition = v;
    shared_->filePositionSet = true;
    return *this;
}

PendingStatus& PendingStatus::SetFileMax(std::int64_t v) {
    std::lock_guard guard(shared_->lock);
    shared_->fileMax = v;
    shared_->fileMaxSet = true;
    return *this;
}

PendingStatus& PendingStatus::SetTotalPosition(std::int64_t v) {
    std::lock_guard guard(shared_->lock);
    shared_->totalPosition = v;
    shared_->totalPositionSet = true;
    return *this;
}

PendingStatus& PendingStatus::SetTotalMax(std::int64_t v) {
    std::lock_guard guard(shared_->lock);
    shared_->totalMax = v;
    shared_->totalMaxSet = true;
    return *this;
}

PendingStatus& PendingStatus::SetStatusText(const QString& t) {
    std::lock_guard guard(shared_->lock);
    shared_->statusText = t;
    shared_->statusTextSet = true;
    return *this;
}

void PendingStatus::RewriteStatusText(const std::function<QString(const QString&)>& rewrite) {
    std::lock_guard guard(shared_->lock);
    if (shared_->statusTextSet)
        shared_->statusText = rewrite(shared_->statusText);
}

PendingStatus& PendingStatus::SetDownloadText(const QString& t) {
    std::lock_guard guard(shared_->lock);
    shared_->downloadText = t;
    shared_->downloadTextSet = true;
    return *this;
}

PendingStatus& PendingStatus::SetSpeedText(const QString& t) {
    std::lock_guard guard(shared_->lock);
    shared_->speedText = t;
    shared_->speedTextSet = true;
    return *this;
}

PendingStatus& PendingStatus::SetStatusId(int id) {
    std::lock_guard guard(shared_->lock);
    shared_->requests.push_back([id](StatusView& view) { view.SetStatusTag(id); });
    return *this;
}

PendingStatus& PendingStatus::SetLabelsVisible(bool visible) {
    std::lock_guard guard(shared_->lock);
    shared_->requests.push_back([visible](StatusView& view) { view.SetLabelsVisible(visible); });
    return *this;
}

// What one application shows: taken from the shared state under its lock and shown without it,
// so that a view call that takes long (a repaint) never holds up the threads that set values.
struct PendingStatus::Shown {
    StatusView* view = nullptr;
    std::vector<std::function<void(StatusView&)>> requests;
    std::optional<std::int64_t> filePosition, fileMax, totalPosition, totalMax;
    std::optional<QString> statusText, downloadText, speedText;
};

namespace {
template <typename T> std::optional<T> Take(bool& set, const T& value) {
    if (!set)
        return std::nullopt;
    set = false;
    return value;
}
} // namespace

PendingStatus::Shown PendingStatus::TakeLocked(Shared& s) {
    s.lastApply = std::chrono::steady_clock::now();
    Shown shown;
    shown.view = s.view;
    if (!s.view)
        return shown;
    shown.requests = std::exchange(s.requests, {});
    shown.filePosition = Take(s.filePositionSet, s.filePosition);
    shown.fileMax = Take(s.fileMaxSet, s.fileMax);
    shown.totalPosition = Take(s.totalPositionSet, s.totalPosition);
    shown.totalMax = Take(s.totalMaxSet, s.totalMax);
    shown.statusText = Take(s.statusTextSet, s.statusText);
    shown.downloadText = Take(s.downloadTextSet, s.downloadText);
    shown.speedText = Take(s.speedTextSet, s.speedText);
    return shown;
}

void PendingStatus::Show(const Shown& shown) {
    StatusView* view = shown.view;
    if (!view)
        return;
    for (const auto& request : shown.requests)
        request(*view);
    if (shown.filePosition)
        view->SetBarPosition(Bar::File, *shown.filePosition);
    if (shown.fileMax)
        view->SetBarMax(Bar::File, *shown.fileMax);
    if (shown.totalPosition) {
        view->SetBarPosition(Bar::Total, *shown.totalPosition);
        // The taskbar gets the bar's values as they stand now: a new maximum comes after.
        view->SetTaskbarValue(view->BarPosition(Bar::Total), view->BarMax(Bar::Total));
    }
    if (shown.totalMax)
        view->SetBarMax(Bar::Total, *shown.totalMax);
    if (shown.statusText)
        view->SetLabelText(Label::Status, *shown.statusText);
    if (shown.downloadText)
        view->SetLabelText(Label::Download, *shown.downloadText);
    if (shown.speedText)
        view->SetLabelText(Label::Speed, *shown.speedText);
}

void PendingStatus::Apply(Shared& s) {
    Shown shown;
    {
        std::lock_guard guard(s.lock);
        shown = TakeLocked(s);
    }
    Show(shown);
}

void PendingStatus::ApplyPending() {
    Apply(*shared_);
}

void PendingStatus::Publish() {
    QObject* context = view_->context();
    const std::shared_ptr<Shared> shared = shared_;
    bool ordered;
    {
        std::lock_guard guard(shared->lock);
        // A status line on its own (the next file of a transfer) is progress too: a run of
        // small files would otherwise cost the window a frame and the transfer a wait per file.
        ordered = !shared->requests.empty();
        if (!ordered) {
            if (shared->clockRunning)
                return; // its next tick shows the latest values
            shared->clockRunning = true;
        }
    }
    // Never waited for: the GUI thread takes calls in the order they were made, and a window
    // still in the making (under Wine a third of a second) must not hold the run up.
    if (ordered) {
        platform::RunOnThreadOf(
            context, [shared] { Apply(*shared); }, false);
        return;
    }
    platform::RunOnThreadOf(
        context, [shared, context] { StartClock(shared, context); }, false);
}

void PendingStatus::StartClock(const std::shared_ptr<Shared>& shared, QObject* context) {
    Shared& s = *shared;
    Shown shown;
    std::unique_lock guard(s.lock);
    if (std::chrono::steady_clock::now() - s.lastApply >= kProgressInterval)
        shown = TakeLocked(s);
    const bool ticking = !s.clock.isNull();
    guard.unlock();
    Show(shown);
    if (ticking)
        return;
    guard.lock();
    auto* clock = new QTimer(context);
    clock->setInterval(kProgressInterval);
    const std::weak_ptr<Shared> weak = shared;
    QObject::connect(clock, &QTimer::timeout, clock, [weak, clock] { Tick(weak, *clock); });
    s.clock = clock;
    clock->start();
}

void PendingStatus::Tick(const std::weak_ptr<Shared>& weak, QTimer& clock) {
    const std::shared_ptr<Shared> shared = weak.lock();
    if (shared) {
        std::unique_lock guard(shared->lock);
        if (shared->view && shared->ProgressSet()) {
            const Shown shown = TakeLocked(*shared);
            guard.unlock();
            Show(shown);
            return;
        }
        shared->clockRunning = false;
        shared->clock = nullptr;
    }
    clock.stop();
    clock.deleteLater();
}

void PendingStatus::PublishButtons(bool finished, bool wait) {
    Call([finished](StatusView& view) { view.SetButtonsEnabled(finished); }, wait);
}

void PendingStatus::Call(const std::function<void(StatusView&)>& call, bool wait) {
    StatusView* view = view_;
    if (wait) {
        // The caller waits, so the call is used where it stands.
        platform::RunOnThreadOf(
            view->context(), [view, &call] { call(*view); }, true);
    } else {
        platform::RunOnThreadOf(
            view->context(), [view, call] { call(*view); }, false);
    }
}

std::int64_t PendingStatus::TotalMax() {
    {
        // Set and not shown yet: that is what the bar will hold, no need to wait for it.
        std::lock_guard guard(shared_->lock);
        if (shared_->totalMaxSet)
            return shared_->totalMax;
    }
    std::int64_t max = 0;
    Call([&max](StatusView& view) { max = view.BarMax(Bar::Total); });
    return max;
}

} // namespace update
