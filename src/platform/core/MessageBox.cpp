/*
 * Sends a message to the sink if one is set, else to the presenter, else to ShowSystemMessage.
 * Both handlers sit behind one mutex, which is released before either is called.
 * RecordingMessageSink fills the sink slot from construction to destruction and gathers records
 * under a mutex of its own.
 */
#include "platform/MessageBox.h"

#include "SystemMessage.h"
#include "platform/ThreadSync.h"

namespace platform {

namespace {
platform::Mutex gHandlersMutex;
MessageHandler gPresenter;
MessageHandler gSink;

} // namespace

void ShowMessage(const QString& text, const QString& caption, MessageIcon icon) {
    const MessageRecord record{text, caption, icon};
    MessageHandler handler;
    {
        std::lock_guard lock(gHandlersMutex);
        // Copied so that the handler may itself show a message or replace a handler without
        // deadlock.
        handler = gSink ? gSink : gPresenter;
    }
    if (handler) {
        handler(record);
        return;
    }
    ShowSystemMessage(record);
}

void SetMessagePresenter(MessageHandler presenter) {
    std::lock_guard lock(gHandlersMutex);
    gPresenter = std::move(presenter);
}

void SetMessageSink(MessageHandler sink) {
    std::lock_guard lock(gHandlersMutex);
    gSink = std::move(sink);
}

RecordingMessageSink::RecordingMessageSink() {
    // The lambda holds this, so the object must stay at its address while it is the sink.
    SetMessageSink([this](const MessageRecord& record) {
        std::lock_guard lock(mutex_);
        messages_.push_back(record);
    });
}

RecordingMessageSink::~RecordingMessageSink() {
    SetMessageSink({});
}

std::vector<MessageRecord> RecordingMessageSink::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void RecordingMessageSink::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

} // namespace platform
