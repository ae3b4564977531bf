/*
 * Builds the launcher's window from two forms of one class: MainForm is the shadow and MainFormFG
 * the foreground. The shadow is created first and loads the settings in its constructor, so they
 * are read before the foreground exists.
 */
#include "shell/MainForm.h"

#include "platform/Exception.h"
#include "shell/Settings.h"

namespace shell {

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;

TMainForm::TMainForm(Role role) : role_(role) {
    setWindowTitle(QStringLiteral("Moravel Gaming"));
    setFixedSize(800, 600);
    // An exception from FormCreate() is caught here, so a failed settings load does not by itself
    // stop the form from being constructed.
    try {
        FormCreate();
    } catch (const std::exception& e) {
        platform::ShowException(e);
    } catch (...) {
        platform::ShowUnknownException();
    }
}

void TMainForm::FormCreate() {
    if (role_ == Role::Shadow)
        CreateShadow();
    else
        CreateForeground();
}

void TMainForm::CreateShadow() {
    LoadSettings();
}

void TMainForm::CreateForeground() {}

void CreateMainForms() {
    MainForm = new TMainForm(TMainForm::Role::Shadow);
    MainForm->show();
    MainFormFG = new TMainForm(TMainForm::Role::Foreground);
    MainFormFG->show();
}

} // namespace shell
