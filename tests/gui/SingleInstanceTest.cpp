#include "shell/desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using shell::SingleInstance;

namespace {

// Runs the event loop until `done` holds or five seconds pass.
template <typename Pred> bool SpinUntil(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(SingleInstance, OneHolderPerDirectoryAndTheLockGoesWithIt) {
    QTemporaryDir game, other;
    auto first = SingleInstance::Acquire(game.path());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(QFile::exists(QDir(game.path()).filePath(SingleInstance::kLockFileName)));
    // The same directory, also named another way, is taken; another directory is free.
    EXPECT_EQ(SingleInstance::Acquire(game.path()), nullptr);
    EXPECT_EQ(SingleInstance::Acquire(game.path() + "/./"), nullptr);
    EXPECT_NE(SingleInstance::Acquire(other.path()), nullptr);
    first.reset();
    EXPECT_NE(SingleInstance::Acquire(game.path()), nullptr);
}

TEST(SingleInstance, ALaterCopyAsksTheHolderToRaise) {
    QTemporaryDir game, other;
    auto first = SingleInstance::Acquire(game.path());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->Listen());
    int raised = 0;
    QObject::connect(first.get(), &SingleInstance::raiseRequested, [&] { ++raised; });

    // The asking copy blocks on its socket, as a second process would.
    auto asked =
        std::async(std::launch::async, [&] { return SingleInstance::AskToRaise(game.path()); });
    EXPECT_TRUE(SpinUntil([&] { return raised == 1; }));
    EXPECT_TRUE(SpinUntil(
        [&] { return asked.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(asked.get());

    // Nobody holds the other directory: nothing answers.
    EXPECT_FALSE(SingleInstance::AskToRaise(other.path(), {}, 300));
    EXPECT_EQ(raised, 1);
}

TEST(SingleInstance, TheActivationTokenTravelsWithTheRequest) {
    QTemporaryDir game;
    auto first = SingleInstance::Acquire(game.path());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->Listen());
    std::vector<QString> tokens;
    QObject::connect(first.get(), &SingleInstance::raiseRequested,
                     [&](const QString& token) { tokens.push_back(token); });
    struct Case {
        const char* name;
        QString sent, received;
    };
    const Case cases[] = {
        {"a compositor's token", "59945052f9e20cabd1d4f4ed4ba66254_TIME1234",
         "59945052f9e20cabd1d4f4ed4ba66254_TIME1234"},
        {"none (X11)", "", ""},
        // A token that would break the line or add a word is not sent; the raise still is.
        {"a line break", "abc\nraise evil", ""},
        {"a space", "abc def", ""},
        {"too long", QString(256, 'a'), ""},
        {"the longest", QString(255, 'a'), QString(255, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tokens.clear();
        auto asked = std::async(std::launch::async,
                                [&] { return SingleInstance::AskToRaise(game.path(), c.sent); });
        EXPECT_TRUE(SpinUntil([&] { return !tokens.empty(); }));
        EXPECT_TRUE(asked.get());
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0], c.received);
    }
}

TEST(SingleInstance, RequestLinesAreParsedStrictly) {
    struct Case {
        QByteArray line;
        std::optional<QString> token;
    };
    const Case cases[] = {
        {"raise", QString()},
        {"raise\n", QString()},
        {"raise tok_en-1.2", QString("tok_en-1.2")},
        {"raise a b", std::nullopt},
        {"rise", std::nullopt},
        {"", std::nullopt},
        {"raise \x01\x02", QString()},
        {"raise t\xc3\xa9", QString()}, // not ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(SingleInstance::ParseRaiseRequest(c.line), c.token) << c.line.toStdString();
}

TEST(SingleInstance, ALauncherThatDiedLeavesNoLockOrSocketInTheWay) {
    QTemporaryDir game;
    // A copy that takes the lock and the socket and dies without cleaning up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = SingleInstance::Acquire(game.path());
        const bool ok = held && held->Listen();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(QDir(game.path()).filePath(SingleInstance::kLockFileName)));

    auto next = SingleInstance::Acquire(game.path());
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->Listen());
    int raised = 0;
    QObject::connect(next.get(), &SingleInstance::raiseRequested, [&] { ++raised; });
    auto asked =
        std::async(std::launch::async, [&] { return SingleInstance::AskToRaise(game.path()); });
    EXPECT_TRUE(SpinUntil([&] { return raised == 1; }));
    asked.wait();
}

TEST(SingleInstance, ALockFileNamingALiveProcessDoesNotKeepTheLauncherOut) {
    // What a killed launcher leaves under Wine, where the next launcher is often given the same
    // process ID: the file names a live process of the same name (here: this very process).
    QTemporaryDir game;
    QFile left(QDir(game.path()).filePath(SingleInstance::kLockFileName));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
               QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
               QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() +
               '\n');
    left.close();

    auto held = SingleInstance::Acquire(game.path());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(SingleInstance::Acquire(game.path()), nullptr);
}

} // namespace
