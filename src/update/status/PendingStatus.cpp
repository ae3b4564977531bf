#include "update/status/PendingStatus.h"

#include "platform/GuiThread.h"

#include <QPointer>
#include <QTimer>

namespace update {

using Bar = StatusView::Bar;
using Label = StatusView::Label;

// Everything the run's threads and the GUI thread share, behind one mutex (so that the hand-off
// is visible to ThreadSanitizer too). Queued applications hold it by shared pointer: they may
// run after the run has ended, and then find no view.
struct PendingStatus::Shared {
    std::mutex lock;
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

void PendingStatus::Apply(Shared& s) {
    std::lock_guard guard(s.lock);
    ApplyLocked(s);
}

void PendingStatus::ApplyLocked(Shared& s) {
    s.lastApply = std::chrono::steady_clock::now();
    StatusView* view = s.view;
    if (!view)
        return;
    for (const auto& request : s.requests)
        request(*view);
    s.requests.clear();
    if (s.filePositionSet) {
        view->SetBarPosition(Bar::File, s.filePosition);
        s.filePositionSet = false;
    }
    if (s.fileMaxSet) {
        view->SetBarMax(Bar::File, s.fileMax);
        s.fileMaxSet = false;
    }
    if (s.totalPositionSet) {
        view->SetBarPosition(Bar::Total, s.totalPosition);
        // The taskbar gets the bar's values as they stand now: a new maximum comes after.
        view->SetTaskbarValue(view->BarPosition(Bar::Total), view->BarMax(Bar::Total));
        s.totalPositionSet = false;
    }
    if (s.totalMaxSet) {
        view->SetBarMax(Bar::Total, s.totalMax);
        s.totalMaxSet = false;
    }
    if (s.statusTextSet) {
        view->SetLabelText(Label::Status, s.statusText);
        s.statusTextSet = false;
    }
    if (s.downloadTextSet) {
        view->SetLabelText(Label::Download, s.downloadText);
        s.downloadTextSet = false;
    }
    if (s.speedTextSet) {
        view->SetLabelText(Label::Speed, s.speedText);
        s.speedTextSet = false;
    }
}

void PendingStatus::ApplyPending() {
    Apply(*shared_);
}

void PendingStatus::Publish() {
    Publish(true);
}

void PendingStatus::Post() {
    Publish(false);
}

void PendingStatus::Publish(bool waitForOrdered) {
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
    if (ordered) {
        platform::RunOnThreadOf(
            context, [shared] { Apply(*shared); }, waitForOrdered);
        return;
    }
    platform::RunOnThreadOf(
        context, [shared, context] { StartClock(shared, context); }, false);
}

void PendingStatus::StartClock(const std::shared_ptr<Shared>& shared, QObject* context) {
    Shared& s = *shared;
    std::lock_guard guard(s.lock);
    if (std::chrono::steady_clock::now() - s.lastApply >= kProgressInterval)
        ApplyLocked(s);
    if (s.clock)
        return;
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
        std::lock_guard guard(shared->lock);
        if (shared->view && shared->ProgressSet()) {
            ApplyLocked(*shared);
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
    std::int64_t max = 0;
    Call([&max](StatusView& view) { max = view.BarMax(Bar::Total); });
    return max;
}

} // namespace update
