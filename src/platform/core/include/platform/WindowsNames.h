#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// Why Windows cannot hold a file name. The publisher refuses such a name before it publishes
// (an operator publishing from Linux must not ship a game that Windows cannot install) and the
// launcher before it fetches.
struct WindowsNameProblem {
    enum class Kind {
        None,
        EmptyPart,          // "a\\\\b", a leading or trailing "\"
        Reserved,           // a device name (CON, aux.txt, COM1.log, ...)
        ForbiddenCharacter, // < > : " / | ? * or a control character
        TrailingDotOrSpace, // Windows strips them, so the file would get another name
    };
    Kind kind = Kind::None;
    QString part; // the offending part of the path

    explicit operator bool() const { return kind != Kind::None; }
    QString Describe() const;
};

// Checks every part of a manifest path ("\" separates the parts).
WindowsNameProblem CheckWindowsName(QStringView path);

} // namespace platform
