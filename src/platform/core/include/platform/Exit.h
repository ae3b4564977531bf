#pragma once

#include <functional>

namespace platform {

// Ends the process at once with `code`, without unwinding or running destructors.
[[noreturn]] void ExitProcess(int code);

// Thrown by the handler that tests install, so that they can observe an exit.
struct ExitRequested {
    int code;
};

// Tests install a handler that is called before the process would end (it should throw
// ExitRequested); an empty handler restores the real exit.
void SetExitHandler(std::function<void(int)> handler);

// Installs a handler that throws ExitRequested for its lifetime.
class ExitObserver {
public:
    ExitObserver();
    ~ExitObserver();
    ExitObserver(const ExitObserver&) = delete;
    ExitObserver& operator=(const ExitObserver&) = delete;
};

} // namespace platform
