/*
 * Runs CreateMainForms against a launcher with and without a settings record and checks the
 * messages, the two windows and the global settings it leaves behind.
 */
#include "SettingsFixture.h"

#include "shell/MainForm.h"

using namespace shell;
using platform::MessageIcon;
using platform::MessageRecord;

namespace {

class StartupTest : public SettingsFixture {
protected:
    void TearDown() override {
        // The windows are globals, so they are deleted and cleared here for the next test;
        // deleting a null pointer does nothing.
        delete MainFormFG;
        delete MainForm;
        MainForm = MainFormFG = nullptr;
        SettingsFixture::TearDown();
    }
};

TEST_F(StartupTest, WithoutSettingsBothMessagesAppearInOrderAndBothWindowsExist) {
    writeLauncher(std::nullopt);
    CreateMainForms();
    const auto messages = sink.messages();
    // The indexing below needs two entries; more messages are allowed.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              (MessageRecord{"No settings. Please use Setforge.exe", "Error", MessageIcon::Error}));
    EXPECT_EQ(messages[1].text, "No resource!");
    EXPECT_EQ(messages[1].icon, MessageIcon::Error);
    ASSERT_NE(MainForm, nullptr);
    ASSERT_NE(MainFormFG, nullptr);
    EXPECT_EQ(MainForm->role(), TMainForm::Role::Shadow);
    EXPECT_EQ(MainFormFG->role(), TMainForm::Role::Foreground);
    EXPECT_TRUE(settings.serverAddress.isEmpty());
}

TEST_F(StartupTest, WithSettingsTheFirstWindowFillsThem) {
    writeLauncher(Tokens());
    CreateMainForms();
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(settings.serverAddress, "http://127.0.0.1:8080/game/");
}

} // namespace
