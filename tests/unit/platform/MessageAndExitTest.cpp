/*
 * Tests message boxes, process exit and path splitting without showing a window or ending the test
 * run. While a RecordingMessageSink lives, shown messages are read back from it; while an
 * ExitObserver lives, ExitProcess throws ExitRequested. Each must therefore be created before the
 * calls it watches.
 */
#include "platform/Exception.h"
#include "platform/Exit.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(MessageBox, SinkRecordsMessagesFromAnyThreadInOrder) {
    RecordingMessageSink sink;
    ShowMessage("first", "Error", MessageIcon::Error);
    // The thread is joined before the messages are read, which fixes the order: "second" cannot be
    // recorded ahead of "first".
    std::thread([] { ShowMessage("second", "Warning", MessageIcon::Warning); }).join();
    const std::vector<MessageRecord> expected = {{"first", "Error", MessageIcon::Error},
                                                 {"second", "Warning", MessageIcon::Warning}};
    EXPECT_EQ(sink.messages(), expected);
}

TEST(MessageBox, ShowExceptionShowsTheMessageAsAnError) {
    RecordingMessageSink sink;
    ShowException(Exception("No resource!"));
    ShowException(std::runtime_error("plain"));
    ShowUnknownException();
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text, "No resource!");
    EXPECT_EQ(messages[1].text, "plain");
    EXPECT_EQ(messages[2].text, "");
    for (const auto& m : messages) {
        EXPECT_EQ(m.icon, MessageIcon::Error);
        EXPECT_EQ(m.caption, QCoreApplication::applicationName());
    }
}

TEST(Exit, ObserverSeesTheCode) {
    ExitObserver observer;
    for (int code : {0, 1}) {
        try {
            ExitProcess(code);
        } catch (const ExitRequested& e) {
            EXPECT_EQ(e.code, code);
            continue;
        }
        // Reached only when ExitProcess returns, as the catch goes on to the next code.
        ADD_FAILURE() << "no exit observed";
    }
}

TEST(Exit, RealExitEndsTheProcessAtOnce) {
    // No ExitObserver is alive here, so the exit is real; EXPECT_EXIT runs it in a child process
    // and the test run goes on.
    EXPECT_EXIT(ExitProcess(7), ::testing::ExitedWithCode(7), "");
}

TEST(Paths, DirectoryPartEndsAtTheLastBackslashOrColon) {
    // The separator stays in the result, so a file name can be appended directly; a path without
    // one gives an empty directory.
    const std::pair<const char*, const char*> cases[] = {
        {"game.exe", ""},
        {"system\\game.exe", "system\\"},
        {"bin\\x64\\game.exe", "bin\\x64\\"},
        {"C:game.exe", "C:"},
        {"bin/game", ""}, // "/" is not a separator in configured paths
        {"", ""},
    };
    for (const auto& [path, dir] : cases)
        EXPECT_EQ(DirectoryPart(path), dir) << path;
}
