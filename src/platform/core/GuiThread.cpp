#include "platform/GuiThread.h"
#include "platform/ThreadSync.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// A caller that waits for its call.
struct Completion {
    platform::Mutex lock;
    platform::ConditionVariable changed;
    bool done = false;

    void Finish() {
        std::lock_guard guard(lock);
        done = true;
        changed.notify_all();
    }
};

struct Call {
    QPointer<QObject> context;
    std::function<void()> call;
    std::shared_ptr<Completion> completion;
};

const QEvent::Type kDrain = static_cast<QEvent::Type>(QEvent::registerEventType());

// Guards the mailboxes by thread.
platform::Mutex registryLock;

// The calls waiting for one thread. The calls travel through our own mutex and Qt's event only
// says "look": the hand-off is then one ThreadSanitizer sees (Debian's Qt is not built with it,
// so a capture handed through Qt's queue looks unsynchronised), and a call's captures are never
// copied inside Qt.
class Mailbox : public QObject {
public:
    void Post(Call call) {
        // The event is made before the lock is left, so that its reader (after taking the lock)
        // is ordered after it too.
        auto* look = new QEvent(kDrain);
        {
            std::lock_guard guard(lock_);
            calls_.push_back(std::move(call));
        }
        QCoreApplication::postEvent(this, look);
    }

    bool event(QEvent* event) override {
        // A mailbox is made by the first thread that posts to it and reaches its own thread
        // through Qt's queue; taking the lock it was registered under orders this thread after
        // its construction where ThreadSanitizer sees it.
        { std::lock_guard registered(registryLock); }
        std::deque<Call> calls;
        bool drain;
        {
            std::lock_guard guard(lock_);
            drain = event->type() == kDrain;
            if (drain)
                calls.swap(calls_);
        }
        if (!drain)
            return QObject::event(event);
        for (Call& c : calls) {
            // A waiting caller is released even when the call throws or its context is gone.
            struct Release {
                Completion* completion;
                ~Release() {
                    if (completion)
                        completion->Finish();
                }
            } release{c.completion.get()};
            if (c.context)
                c.call();
        }
        return true;
    }

private:
    platform::Mutex lock_;
    std::deque<Call> calls_;
};

Mailbox* MailboxOf(QThread* thread) {
    static std::map<QThread*, Mailbox*> boxes;
    {
        std::lock_guard guard(registryLock);
        if (const auto found = boxes.find(thread); found != boxes.end())
            return found->second;
    }
    // Made and pushed to the thread it serves outside the lock (moving it sends it an event,
    // and its event handler takes the lock); it lives as long as the process.
    auto* made = new Mailbox;
    made->moveToThread(thread);
    std::lock_guard guard(registryLock);
    const auto [box, inserted] = boxes.emplace(thread, made);
    if (!inserted)
        delete made; // another caller registered one first; nothing was posted to this one
    return box->second;
}

} // namespace

void RunOnThreadOf(QObject* context, const std::function<void()>& call, bool wait) {
    QThread* thread = context->thread();
    if (QThread::currentThread() == thread) {
        call();
        return;
    }
    auto completion = wait ? std::make_shared<Completion>() : nullptr;
    MailboxOf(thread)->Post(Call{context, call, completion});
    if (!completion)
        return;
    std::unique_lock guard(completion->lock);
    completion->changed.wait(guard, [&] { return completion->done; });
}

} // namespace platform
