#pragma once

#include "update/StatusView.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace update {

// The status an update run has set but not yet shown. The run's thread sets values; Publish
// applies the flagged ones on the GUI thread and waits until that is done.
class PendingStatus {
public:
    explicit PendingStatus(StatusView* view) : view_(view) {}

    PendingStatus& SetFilePosition(std::int64_t v);
    PendingStatus& SetFileMax(std::int64_t v);
    PendingStatus& SetTotalPosition(std::int64_t v);
    PendingStatus& SetTotalMax(std::int64_t v);
    PendingStatus& SetStatusText(const QString& t);
    PendingStatus& SetDownloadText(const QString& t);
    PendingStatus& SetSpeedText(const QString& t);
    PendingStatus& SetStatusId(int id);
    PendingStatus& SetLabelsVisible(bool visible);

    void Publish();
    // Enables (finished) or disables both buttons, waiting until done.
    void PublishButtons(bool finished);
    // Runs `call` with the view on the GUI thread; waits for it unless `wait` is false. Safe
    // from any thread.
    void Call(const std::function<void(StatusView&)>& call, bool wait = true);

    // The total bar's maximum as the window shows it now.
    std::int64_t TotalMax();

    // Applies the requests and the flagged values in the window's order; GUI thread only.
    void ApplyPending();

private:
    StatusView* view_;
    std::int64_t filePosition_ = 0;
    std::int64_t fileMax_ = 0;
    std::int64_t totalPosition_ = 0;
    std::int64_t totalMax_ = 0;
    QString statusText_;
    QString downloadText_;
    QString speedText_;
    bool filePositionSet_ = false;
    bool totalPositionSet_ = false;
    bool fileMaxSet_ = false;
    bool totalMaxSet_ = false;
    bool statusTextSet_ = false;
    bool downloadTextSet_ = false;
    bool speedTextSet_ = false;
    // Tag and visibility requests, applied first and in the order made.
    std::vector<std::function<void(StatusView&)>> requests_;
};

} // namespace update
