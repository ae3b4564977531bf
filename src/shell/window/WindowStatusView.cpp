/*
 * Carries out the update code's status calls on the form's labels, bars, buttons and taskbar
 * entry. It keeps no copy of what is shown: bar values are read back from the widgets themselves.
 * The form's widgets must exist before a call that uses them; the taskbar object alone may be
 * null.
 */
#include "shell/window/WindowStatusView.h"

#include "shell/window/MainForm.h"

namespace shell {

namespace {
// Every value other than File selects the total bar.
skin::TALProgressBar* BarOf(const TMainForm& form, update::StatusView::Bar bar) {
    return bar == update::StatusView::Bar::File ? form.file_progress : form.total_progress;
}
} // namespace

QObject* WindowStatusView::context() {
    return &form_;
}

// A label that is neither Status nor Download falls through to the speed label.
void WindowStatusView::SetLabelText(Label label, const QString& text) {
    QLabel* target = label == Label::Status     ? form_.lblStatus
                     : label == Label::Download ? form_.downloadStatus
                                                : form_.speedStatus;
    target->setText(text);
}

// The main status label is left as it is.
void WindowStatusView::SetLabelsVisible(bool visible) {
    form_.downloadStatus->setVisible(visible);
    form_.speedStatus->setVisible(visible);
}

void WindowStatusView::SetStatusTag(int tag) {
    SetTag(form_.lblStatus, tag);
}

void WindowStatusView::SetBarPosition(Bar bar, std::int64_t position) {
    BarOf(form_, bar)->SetPosition(position);
}

void WindowStatusView::SetBarMax(Bar bar, std::int64_t max) {
    BarOf(form_, bar)->SetMax(max);
}

std::int64_t WindowStatusView::BarPosition(Bar bar) const {
    return BarOf(form_, bar)->Position();
}

std::int64_t WindowStatusView::BarMax(Bar bar) const {
    return BarOf(form_, bar)->Max();
}

// This sets both buttons, so it overrides an earlier SetFullCheckEnabled; to give them different
// states, call that one afterwards.
void WindowStatusView::SetButtonsEnabled(bool enabled) {
    form_.StartBtn->SetEnabled(enabled);
    form_.FullCheckBtn->SetEnabled(enabled);
}

void WindowStatusView::SetFullCheckEnabled(bool enabled) {
    form_.FullCheckBtn->SetEnabled(enabled);
}

void WindowStatusView::SetTaskbarState(TaskbarState state) {
    if (!form_.taskbarList)
        return;
    using State = platform::TaskbarProgress::State;
    // States other than Normal and Error clear the progress display.
    form_.taskbarList->SetProgressState(state == TaskbarState::Normal  ? State::Normal
                                        : state == TaskbarState::Error ? State::Error
                                                                       : State::NoProgress);
}

void WindowStatusView::SetTaskbarValue(std::int64_t completed, std::int64_t total) {
    if (form_.taskbarList)
        form_.taskbarList->SetProgressValue(
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, completed)),
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, total)));
}

} // namespace shell
