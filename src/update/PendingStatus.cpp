/*
 * Gathers changes to the status view and applies them together on the thread of the view's
 * context. The setters for texts, positions and maxima store a value and raise a flag, so a later
 * value replaces one not yet published; tag and label visibility changes queue up as closures
 * instead. Publish runs ApplyPending over there to hand everything on. Call takes one action to
 * that thread directly and leaves the pending values alone.
 */
#include "update/PendingStatus.h"

#include "platform/GuiThread.h"

namespace update {

using Bar = StatusView::Bar;
using Label = StatusView::Label;

PendingStatus& PendingStatus::SetFilePosition(std::int64_t v) {
    filePosition_ = v;
    filePositionSet_ = true;
    return *this;
}

PendingStatus& PendingStatus::SetFileMax(std::int64_t v) {
    fileMax_ = v;
    fileMaxSet_ = true;
    return *this;
}

PendingStatus& PendingStatus::SetTotalPosition(std::int64_t v) {
    totalPosition_ = v;
    totalPositionSet_ = true;
    return *this;
}

PendingStatus& PendingStatus::SetTotalMax(std::int64_t v) {
    totalMax_ = v;
    totalMaxSet_ = true;
    return *this;
}

PendingStatus& PendingStatus::SetStatusText(const QString& t) {
    statusText_ = t;
    statusTextSet_ = true;
    return *this;
}

PendingStatus& PendingStatus::SetDownloadText(const QString& t) {
    downloadText_ = t;
    downloadTextSet_ = true;
    return *this;
}

PendingStatus& PendingStatus::SetSpeedText(const QString& t) {
    speedText_ = t;
    speedTextSet_ = true;
    return *this;
}

// Queued, not stored: two ids set before one Publish both reach the view, in the order they were
// set.
PendingStatus& PendingStatus::SetStatusId(int id) {
    requests_.push_back([id](StatusView& view) { view.SetStatusTag(id); });
    return *this;
}

PendingStatus& PendingStatus::SetLabelsVisible(bool visible) {
    requests_.push_back([visible](StatusView& view) { view.SetLabelsVisible(visible); });
    return *this;
}

// Queued requests run ahead of the stored values. Each flag is cleared after use, so another
// Publish with nothing newly set leaves the view as it is.
void PendingStatus::ApplyPending() {
    for (const auto& request : requests_)
        request(*view_);
    requests_.clear();
    if (filePositionSet_) {
        view_->SetBarPosition(Bar::File, filePosition_);
        filePositionSet_ = false;
    }
    if (fileMaxSet_) {
        view_->SetBarMax(Bar::File, fileMax_);
        fileMaxSet_ = false;
    }
    if (totalPositionSet_) {
        view_->SetBarPosition(Bar::Total, totalPosition_);
        // The taskbar gets the bar's values as they stand now: a new maximum comes after.
        view_->SetTaskbarValue(view_->BarPosition(Bar::Total), view_->BarMax(Bar::Total));
        totalPositionSet_ = false;
    }
    if (totalMaxSet_) {
        view_->SetBarMax(Bar::Total, totalMax_);
        totalMaxSet_ = false;
    }
    if (statusTextSet_) {
        view_->SetLabelText(Label::Status, statusText_);
        statusTextSet_ = false;
    }
    if (downloadTextSet_) {
        view_->SetLabelText(Label::Download, downloadText_);
        downloadTextSet_ = false;
    }
    if (speedTextSet_) {
        view_->SetLabelText(Label::Speed, speedText_);
        speedTextSet_ = false;
    }
}

void PendingStatus::Publish() {
    // The closure works on this object's fields without a lock, so the publishing thread has to
    // stand still until it is done.
    platform::RunOnThreadOf(
        view_->context(), [this] { ApplyPending(); }, true);
}

void PendingStatus::PublishButtons(bool finished) {
    Call([finished](StatusView& view) { view.SetButtonsEnabled(finished); });
}

// With wait, the closure may refer to the caller's `call`, which outlives the run. Without it,
// this function can return first, so the closure holds a copy.
void PendingStatus::Call(const std::function<void(StatusView&)>& call, bool wait) {
    StatusView* view = view_;
    if (wait)
        platform::RunOnThreadOf(
            view->context(), [view, &call] { call(*view); }, true);
    else
        platform::RunOnThreadOf(
            view->context(), [view, call] { call(*view); }, false);
}

std::int64_t PendingStatus::TotalMax() {
    std::int64_t max = 0;
    // The closure writes to a local of this frame and has to finish before the return. A maximum
    // still pending is not in the result.
    Call([&max](StatusView& view) { max = view.BarMax(Bar::Total); });
    return max;
}

} // namespace update
