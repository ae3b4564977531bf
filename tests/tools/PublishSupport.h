#pragma once

#include <QString>
#include <QStringList>

namespace testing_support {

struct PublishRun {
    int code;
    QString out;
    QString err;
};

// Runs the real publish executable in `workDir` (so relative arguments mean what they say).
PublishRun RunPublish(const QString& workDir, const QStringList& args);

// Checks that the release served at `webRoot` is whole: its files.xml parses and every entry's
// .bz2 beside it has the entry's size and decodes to the entry's MD5, SHA-256 and raw size.
// Returns an empty string when it is, else what is wrong.
QString ServedReleaseProblem(const QString& webRoot);

// The decoded content of one served .bz2 ("/" separators, without ".bz2").
QByteArray ServedFile(const QString& webRoot, const QString& relative);

} // namespace testing_support
