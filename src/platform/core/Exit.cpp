/*
 * Ends the process through a replaceable handler: a set handler runs first, and if it returns or
 * none is set, stdio is flushed and _exit leaves without running static destructors or atexit
 * functions.
 */
#include "platform/Exit.h"
#include "platform/ThreadSync.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {
platform::Mutex gExitMutex;
std::function<void(int)> gExitHandler;
} // namespace

void ExitProcess(int code) {
    std::function<void(int)> handler;
    {
        std::lock_guard lock(gExitMutex);
        // Copied so that the handler runs unlocked; it may throw, as ExitObserver's does, or call
        // SetExitHandler.
        handler = gExitHandler;
    }
    if (handler)
        handler(code);
    std::fflush(nullptr);
    ::_exit(code);
}

void SetExitHandler(std::function<void(int)> handler) {
    std::lock_guard lock(gExitMutex);
    gExitHandler = std::move(handler);
}

ExitObserver::ExitObserver() {
    SetExitHandler([](int code) { throw ExitRequested{code}; });
}

ExitObserver::~ExitObserver() {
    SetExitHandler({});
}

} // namespace platform
