#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A test that runs in an empty game directory of its own, as the launcher runs in the player's.
class InGameDirectory : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString saved = QDir::currentPath();
    void SetUp() override { QDir::setCurrent(dir.path()); }
    void TearDown() override { QDir::setCurrent(saved); }
};
