#include "platform/TaskbarProgress.h"

#include <QGuiApplication>
#include <QWindow>

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

namespace platform {

namespace {

// The launcher's taskbar button belongs to its one visible top-level window.
HWND LauncherWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && !window->transientParent() && window->handle())
            return reinterpret_cast<HWND>(window->winId());
    return nullptr;
}

} // namespace

struct TaskbarProgress::Native {
    ITaskbarList3* list = nullptr;
    ~Native() {
        if (list)
            list->Release();
    }
};

TaskbarProgress::TaskbarProgress(std::unique_ptr<Native> native) : native_(std::move(native)) {}
TaskbarProgress::~TaskbarProgress() = default;

// The desktop id names a Linux desktop entry; Windows matches a button to its window.
std::unique_ptr<TaskbarProgress> TaskbarProgress::Create(const QString&) {
    auto native = std::make_unique<Native>();
    // Qt has COM on the GUI thread already (its window system initialises OLE there).
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ITaskbarList3, reinterpret_cast<void**>(&native->list))) ||
        FAILED(native->list->HrInit()))
        return nullptr; // no taskbar that shows progress
    return std::unique_ptr<TaskbarProgress>(new TaskbarProgress(std::move(native)));
}

void TaskbarProgress::Send() {
    // Before the window has its button the calls fail and change nothing; the next one shows.
    const HWND window = LauncherWindow();
    if (!window)
        return;
    constexpr ULONGLONG kScale = 10000;
    switch (state_) {
    case State::NoProgress:
        native_->list->SetProgressState(window, TBPF_NOPROGRESS);
        return;
    case State::Normal:
        native_->list->SetProgressState(window, TBPF_NORMAL);
        break;
    case State::Error:
        native_->list->SetProgressState(window, TBPF_ERROR);
        break;
    }
    native_->list->SetProgressValue(window, static_cast<ULONGLONG>(progress_ * kScale), kScale);
}

} // namespace platform
