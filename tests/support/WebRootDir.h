#pragma once

// A test's web root: a folder inside a temporary one. The publisher turns the web root into a
// link to its newest release beside it, and a temporary folder that is itself that link leaves
// the link and the releases behind when it is removed; inside a holder, both go with it.
#include <QDir>
#include <QTemporaryDir>

namespace testing_support {

class WebRootDir {
public:
    WebRootDir() { QDir(holder_.path()).mkdir(QStringLiteral("web")); }
    QString path() const { return holder_.filePath(QStringLiteral("web")); }
    QString filePath(const QString& name) const { return path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir holder_;
};

} // namespace testing_support
