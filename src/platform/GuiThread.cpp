/*
 * Runs a call on the thread an object lives in: directly when already there, otherwise through
 * that thread's event loop.
 */
#include "platform/GuiThread.h"

#include <QThread>

namespace platform {

void RunOnThreadOf(QObject* context, const std::function<void()>& call, bool wait) {
    // Must come first: a blocking queued call to the current thread would wait for itself forever.
    if (QThread::currentThread() == context->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(context, call,
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

} // namespace platform
