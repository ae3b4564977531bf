#pragma once

#include "update/status/StatusView.h"

namespace shell {

class TMainForm;

// The update run's view of the window: its three labels, two bars, two buttons and the
// taskbar progress.
class WindowStatusView : public update::StatusView {
public:
    explicit WindowStatusView(TMainForm& form) : form_(form) {}

    QObject* context() override;
    void SetLabelText(Label label, const QString& text) override;
    void SetLabelsVisible(bool visible) override;
    void SetStatusTag(int tag) override;
    void SetBarPosition(Bar bar, std::int64_t position) override;
    void SetBarMax(Bar bar, std::int64_t max) override;
    std::int64_t BarPosition(Bar bar) const override;
    std::int64_t BarMax(Bar bar) const override;
    void SetButtonsEnabled(bool enabled) override;
    void SetFullCheckEnabled(bool enabled) override;
    void SetTaskbarState(TaskbarState state) override;
    void SetTaskbarValue(std::int64_t completed, std::int64_t total) override;

private:
    TMainForm& form_;
};

} // namespace shell
