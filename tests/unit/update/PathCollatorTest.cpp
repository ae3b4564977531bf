#include "update/core/PathCollator.h"

#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

using update::PathCollator;

namespace {

int Sign(int v) {
    return (v > 0) - (v < 0);
}

const char* const kLocales[] = {"C", "en_US", "pt_BR", "cs_CZ", "da_DK", "hu_HU", "de_DE", "tr_TR"};

// Paths whose order differs between locales or that a shortcut could get wrong.
QStringList TrickyPaths() {
    return {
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
        "",
        "\u00AD", // ignored by collation, but not empty
    };
}

// The shortcut over common prefixes must never change QCollator's verdict.
TEST(PathCollator, AgreesWithQCollatorInSeveralLocales) {
    const QStringList paths = TrickyPaths();
    const QLocale saved;
    for (const char* name : kLocales) {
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

// Sorting computes a key per path and compares keys: their order must be compare()'s for
// every non-empty path.
TEST(PathCollator, SortKeysOrderAsCompareDoes) {
    const QStringList paths = TrickyPaths();
    const QLocale saved;
    for (const char* name : kLocales) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        const PathCollator collator;
        if (collator.foldsCodeUnits())
            continue; // the C locale sorts on its own byte keys
        std::vector<QCollatorSortKey> keys;
        for (const QString& p : paths)
            keys.push_back(collator.sortKey(p));
        // Qt puts an empty text first without collating it, while its key equals that of a
        // text of ignorable characters: the sort tests for empty paths itself.
        for (qsizetype a = 0; a < paths.size(); ++a) {
            for (qsizetype b = 0; b < paths.size(); ++b) {
                if (paths[a].isEmpty() || paths[b].isEmpty())
                    continue;
                ASSERT_EQ(Sign(keys[a].compare(keys[b])),
                          Sign(collator.compare(paths[a], paths[b])))
                    << name << ": " << paths[a].toStdString() << " <> " << paths[b].toStdString();
            }
        }
    }
    QLocale::setDefault(saved);
}

} // namespace
