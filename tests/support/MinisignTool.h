#pragma once

// Debian's minisign, run by tests to make real keys and signatures and to check ours.

#include "TestFiles.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace testing_support {

inline ToolRun Minisign(const QStringList& args) {
    return RunTool(QStringLiteral("minisign"), args);
}

struct MinisignKeyPair {
    QString publicKey; // file paths
    QString secretKey;
};

// An unencrypted key pair made by `minisign -G -W` in dir (created when missing).
inline MinisignKeyPair MakeMinisignKeys(const QString& dir) {
    QDir().mkpath(dir);
    MinisignKeyPair pair{dir + "/minisign.pub", dir + "/minisign.key"};
    const ToolRun run = Minisign({"-G", "-W", "-p", pair.publicKey, "-s", pair.secretKey});
    EXPECT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
    return pair;
}

} // namespace testing_support
