#pragma once

// Helpers for tests that run the real update engine (they link `update`).
#include "update/run/DownloaderThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>

#include <memory>

namespace testing_support {

// The English status texts, at the index of their message id.
inline const QStringList kStatusTexts = {"LinBiolinum|Linux Biolinum O",
                                         "Checking files, please wait...",
                                         "Checking ",
                                         "Could not update files",
                                         "Downloading ",
                                         "Extracting ",
                                         "Download complete, You may start the game",
                                         "All files are up to date, You may start the game",
                                         "Downloading updates list",
                                         "Update Failed",
                                         "Loading...",
                                         "FILE IN USE!",
                                         "Path is case-sensitive - try to correct it."};

// Runs one update to its end, serving the run's calls onto this thread meanwhile.
inline std::unique_ptr<update::TDownloaderThread> RunToEnd(const update::DownloadSettings& settings,
                                                           double* lastTimestamp) {
    auto thread = std::make_unique<update::TDownloaderThread>(settings, lastTimestamp);
    // A real event loop, as the window has: each publication is served at once.
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    thread->Join();
    QCoreApplication::processEvents();
    return thread;
}

} // namespace testing_support
