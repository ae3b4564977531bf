#pragma once

#include <QByteArray>

// A files.xml of `entries` game files as the publisher writes it: UTF-8 with a byte-order
// mark, "\" separators, a self entry, a few critical and once entries; sorted as the publisher
// writes it, or in random order.
QByteArray GenerateManifest(int entries, bool sorted, unsigned seed = 42);
