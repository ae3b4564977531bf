/*
 * Builds a synthetic manifest in memory for timing a parser. The header and the self line go
 * straight into the output, while each entry line waits in a vector beside its path, so that the
 * lines can be sorted by path without parsing them again. Every random value comes from one
 * generator seeded by the caller, so an added or removed draw changes the values after it.
 */
#include "ManifestGenerator.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <vector>

#include <random>

QByteArray GenerateManifest(int entries, bool sorted, unsigned seed) {
    static const char* const kDirs[] = {"data",   "maps",    "textures",  "sound",
                                        "models", "scripts", "interface", "system"};
    static const char* const kExts[] = {"pak", "dds", "ogg", "mdl", "lua", "dat", "xml", "dll"};
    std::mt19937_64 rng(seed);
    // Sixteen draws of one byte each become 32 hex digits.
    auto hash = [&] {
        QByteArray bytes(16, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng() & 0xFF);
        return bytes.toHex();
    };
    QByteArray xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<files>\r\n";
    xml += "  <self path=\"launcher\" hash=\"" + hash() + "\" size=\"4194304\"/>\r\n";
    struct Line {
        QString path;
        QByteArray xml;
    };
    std::vector<Line> lines;
    for (int i = 0; i < entries; ++i) {
        // Index 0 is both critical and once. With 20,000 entries the two rules give 21 critical
        // and 14 once lines.
        const bool critical = i % 997 == 0;
        const bool once = i % 1499 == 0;
        // The index in the file name keeps paths distinct even when directories and extension
        // repeat, so a parser can be checked by its entry count.
        const QString path = QStringLiteral("%1\\%2\\sub_%3\\file_%4.%5")
                                 .arg(kDirs[rng() % 8], kDirs[rng() % 8])
                                 .arg(rng() % 64)
                                 .arg(i)
                                 .arg(kExts[rng() % 8]);
        // Only the low 40 bits vary, so the value always has 16 hex digits and starts with 41D800.
        const auto timestamp = 0x41D8000000000000ULL + (rng() & 0xFFFFFFFFFFULL);
        QByteArray line = critical ? "  <critical" : "  <normal";
        line += " path=\"" + path.toUtf8() + "\" hash=\"" + hash() + "\" size=\"" +
                QByteArray::number(static_cast<qulonglong>(rng() % 50'000'000)) +
                "\" timestamp=\"" +
                QByteArray::number(static_cast<qulonglong>(timestamp), 16).toUpper() + "\"";
        if (once)
            line += " once=\"once\"";
        line += "/>\r\n";
        lines.push_back({path, line});
    }
    // Unsorted lines stay in index order, which is mixed by path because the directories are drawn
    // at random.
    if (sorted) {
        // The order the publisher writes: the launcher's own path order.
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::sort(lines.begin(), lines.end(), [&](const Line& a, const Line& b) {
            return collator.compare(a.path, b.path) < 0;
        });
    }
    for (const auto& line : lines)
        xml += line.xml;
    xml += "</files>\r\n";
    return xml;
}
