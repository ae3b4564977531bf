#pragma once

#include "platform/ThreadSync.h"

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace platform {

enum class MessageIcon { None, Error, Warning, Information };

struct MessageRecord {
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::None;
    bool operator==(const MessageRecord&) const = default;
};

using MessageHandler = std::function<void(const MessageRecord&)>;

// Shows a modal box with no owner window. Callable from any thread; the caller waits until the
// box is dismissed.
void ShowMessage(const QString& text, const QString& caption, MessageIcon icon);

// The user interface installs the real presenter; without one, messages go where the system
// puts them: stderr on Linux, a message box with no owner on Windows.
void SetMessagePresenter(MessageHandler presenter);

// Tests replace the presenter with a sink; an empty handler removes it.
void SetMessageSink(MessageHandler sink);

// A sink that records every message, installed for its lifetime.
class RecordingMessageSink {
public:
    RecordingMessageSink();
    ~RecordingMessageSink();
    RecordingMessageSink(const RecordingMessageSink&) = delete;
    RecordingMessageSink& operator=(const RecordingMessageSink&) = delete;

    std::vector<MessageRecord> messages() const;
    void clear();

private:
    mutable platform::Mutex mutex_;
    std::vector<MessageRecord> messages_;
};

} // namespace platform
