#include "update/PathCollator.h"

#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

using update::PathCollator;

namespace {

int Sign(int v) {
    return (v > 0) - (v < 0);
}

// The shortcut over common prefixes must never change QCollator's verdict.
TEST(PathCollator, AgreesWithQCollatorInSeveralLocales) {
    const QStringList paths = {
        "data\\file.txt",
        "Data\\File.TXT",
        "data\\file.tx",
        "data\\file.txt2",
        "data\\filf",
        "data\\file_1.pak",
        "data\\file-1.pak",
        "data\\file.1.pak",
        "data\\file 1.pak",
        "data\\sub\\a",
        "data\\sub\\B",
        "data\\sub\\b",
        "data\\sub",
        "data\\Sub\\c",
        "data\\subs\\a",
        "maps\\ch\\x",
        "maps\\ci\\x",
        "maps\\cz\\x",
        "maps\\aa\\x",
        "maps\\ab\\x",
        "maps\\zz",
        "maps\\é\\x",
        "maps\\e\\x",
        "maps\\É\\y",
        "maps\\f",
        "maps\\ß",
        "maps\\ss",
        "maps\\SS",
        "maps\\\u212A",
        "maps\\k",
        "maps\\L",
        "a\\b",
        "a-b",
        "a_b",
        "ab",
        "a",
        "A",
        "Ä",
        "b",
        "x\\file10",
        "x\\file9",
        "x\\FILE9",
        "𝄞\\a",
        "𝄞\\b",
        "\\lead",
        "trail\\",
    };
    const QLocale saved;
    for (const char* name : {"C", "en_US", "pt_BR", "cs_CZ", "da_DK", "hu_HU", "de_DE", "tr_TR"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        const PathCollator fast;
        QCollator reference{QLocale()};
        reference.setCaseSensitivity(Qt::CaseInsensitive);
        for (const QString& a : paths)
            for (const QString& b : paths)
                ASSERT_EQ(Sign(fast.compare(a, b)), Sign(reference.compare(a, b)))
                    << name << ": " << a.toStdString() << " <> " << b.toStdString();
    }
    QLocale::setDefault(saved);
}

} // namespace
