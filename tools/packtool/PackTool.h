#pragma once

#include <QString>
#include <QStringList>

// The image-pack builder's commands; each returns the exit code and writes nothing on
// failure (the message goes to `error`).
namespace packtool {

// pack OUT ID=PNG...: a loose pack file. With `launcher` set, the pack is stored in that
// launcher as its image pack instead.
int Pack(const QString& out, const QStringList& items, const QString& launcher, QString* error);

// list FILE: "id<TAB>size" per entry in table order, for a loose pack or a launcher's pack.
int List(const QString& file, QString* output, QString* error);

// strip OUT FRAME...: the animation strip of the frames.
int Strip(const QString& out, const QStringList& frames, QString* error);

// split STRIP N PREFIX: writes PREFIX000.png ... with the strip's N frames.
int Split(const QString& strip, int frames, const QString& prefix, QString* error);

} // namespace packtool
