#pragma once

#include <QString>
#include <QStringList>

// The image-pack builder's commands; each returns the exit code and writes nothing on
// failure (the message goes to `error`). Pictures with an id the launcher asks for must have
// the size its window takes (the default skin's sizes).
namespace packtool {

// pack OUT ID=PNG...: a loose pack file. With `launcher` set, the pictures go into that
// launcher's pack instead: ids given replace the launcher's, the others are kept unless
// `replace` (then the pack holds only the pictures given).
int Pack(const QString& out, const QStringList& items, const QString& launcher, bool replace,
         QString* error);

// list FILE: "id<TAB>bytes<TAB>WIDTHxHEIGHT" per id in table order, for a loose pack or a
// launcher's pack.
int List(const QString& file, QString* output, QString* error);

// extract FILE DIR: writes DIR/ID.png for each id of a pack or a launcher's pack; `output`
// lists the files written.
int Extract(const QString& file, const QString& directory, QString* output, QString* error);

// strip OUT FRAME...: the animation strip of the frames.
int Strip(const QString& out, const QStringList& frames, QString* error);

// split STRIP N PREFIX: writes PREFIX000.png ... with the strip's N frames.
int Split(const QString& strip, int frames, const QString& prefix, QString* error);

} // namespace packtool
