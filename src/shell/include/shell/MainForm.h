#pragma once

#include <QWidget>

namespace shell {

// The launcher's form class. Two instances make the window: MainForm, the shadow picture
// underneath, and MainFormFG, which carries the controls.
class TMainForm : public QWidget {
    Q_OBJECT
public:
    enum class Role { Shadow, Foreground };

    explicit TMainForm(Role role);

    Role role() const { return role_; }

private:
    // The creation handler; an exception leaving it is shown and the form stays as it is.
    void FormCreate();
    void CreateShadow();
    void CreateForeground();

    Role role_;
};

extern TMainForm* MainForm;
extern TMainForm* MainFormFG;

// Creates MainForm, then MainFormFG, as the start-up does.
void CreateMainForms();

} // namespace shell
