#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

namespace update {

// What an update run may change on the window. Implemented by the window over its real
// controls; every call is made on the GUI thread (the thread of context()).
class StatusView {
public:
    enum class Label { Status, Download, Speed };
    enum class Bar { File, Total };
    enum class TaskbarState { NoProgress, Normal, Error };

    virtual ~StatusView() = default;

    // The object whose thread runs the calls.
    virtual QObject* context() = 0;

    virtual void SetLabelText(Label label, const QString& text) = 0;
    // Shows or hides the size and speed lines.
    virtual void SetLabelsVisible(bool visible) = 0;
    // The status line's message id (negative when a path follows the message).
    virtual void SetStatusTag(int tag) = 0;
    virtual void SetBarPosition(Bar bar, std::int64_t position) = 0;
    virtual void SetBarMax(Bar bar, std::int64_t max) = 0;
    virtual std::int64_t BarPosition(Bar bar) const = 0;
    virtual std::int64_t BarMax(Bar bar) const = 0;
    virtual void SetButtonsEnabled(bool enabled) = 0;
    // Full check alone: after a run that ended in an error the player can try again.
    virtual void SetFullCheckEnabled(bool enabled) = 0;
    // No-ops when the desktop has no taskbar progress.
    virtual void SetTaskbarState(TaskbarState state) = 0;
    virtual void SetTaskbarValue(std::int64_t completed, std::int64_t total) = 0;
};

} // namespace update
