#pragma once

// A published game as a test's web root holds it: each file's .bz2 stream and files.xml.
#include "TestFiles.h"
#include "update/codec/CompressBz2.h"
#include "update/run/DownloadOutdated.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <vector>

namespace testing_support {

struct PublishedFile {
    QString path; // manifest path, with "\" separators
    QByteArray content;
    bool large = false; // announced above the single-request size: fetched by a GET of its own
    bool withRawSize = true;
    QByteArray stream = {}; // what the server holds (default: the content compressed)
};

inline QByteArray Md5Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Writes every file's stream under `root` and files.xml naming them (one timestamp for all);
// `self`, when given, is published as the new launcher.
inline void WritePublishedTree(const QString& root, std::vector<PublishedFile>& files,
                               const QByteArray& self = QByteArray()) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<files>\n";
    if (!self.isEmpty()) {
        const QByteArray stream = update::CompressBz2(self, 9, 0, 0);
        WriteAll(root + "/launcher.bz2", stream);
        xml += "<self path=\"launcher\" hash=\"" + Md5Hex(self) + "\" size=\"" +
               QByteArray::number(stream.size()) + "\"/>\n";
    }
    for (PublishedFile& f : files) {
        if (f.stream.isEmpty())
            f.stream = update::CompressBz2(f.content, 9, 0, 0);
        const QString posix = QString(f.path).replace('\\', '/');
        QDir(root).mkpath(QFileInfo(posix).path());
        WriteAll(root + "/" + posix + ".bz2", f.stream);
        const qint64 size = f.large ? 10'000'000 : f.stream.size();
        xml += "<normal path=\"" + f.path.toUtf8() + "\" hash=\"" + Md5Hex(f.content) +
               "\" size=\"" + QByteArray::number(size) + "\" timestamp=\"41D8A3C2B0000000\"";
        if (f.withRawSize)
            xml += " rawsize=\"" + QByteArray::number(f.content.size()) + "\"";
        xml += "/>\n";
    }
    WriteAll(root + "/files.xml", xml + "</files>\n");
}

} // namespace testing_support
