// ParseManifest against pugixml's load alone on the same document, in the publisher's order
// and shuffled, interleaved: manifest_bench [--entries N] [--rounds N] [--quick] [--only
// ordered|shuffled]
// (--only runs ParseManifest alone on one of the documents, for a profiler)
#include "ManifestGenerator.h"
#include "Rounds.h"
#include "update/manifest/ManifestParser.h"

#include <QBuffer>
#include <QCoreApplication>

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>

namespace {

// The result is pugixml's own parse status. Both the copy made by mid(3) and the freeing of the
// document happen inside the call, so they count towards the measured time. The body must start
// with the three-byte mark, as GenerateManifest writes it.
bool LoadAlone(const QByteArray& body) {
    const QByteArray text = body.mid(3); // without the byte-order mark
    pugi::xml_document doc;
    return static_cast<bool>(doc.load_string(text.constData()));
}

// Each call fills a new set, so entries of an earlier round cannot make up the count. Success
// needs the exact number as well as a true result: with 20,000 entries the body holds 20,001 file
// lines including the self line, and the set must end with 20,000.
bool Parse(const QByteArray& body, int entries) {
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    update::FileSet set;
    update::File self;
    return update::ParseManifest(buffer, set, self) && static_cast<int>(set.size()) == entries;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int entries = 100'000;
    int rounds = 7;
    const char* only = nullptr;
    // Options apply from left to right, so a later one wins: "--quick --entries 500" runs 500
    // entries in 5 rounds, while the reverse order runs 20,000. An option that lacks its value
    // falls through to the usage text.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            entries = 20'000;
            rounds = 5;
        } else if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) {
            entries = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fputs("usage: manifest_bench [--entries N] [--rounds N] [--quick] "
                       "[--only ordered|shuffled]\n",
                       stderr);
            return 2;
        }
    }
    if (only && std::strcmp(only, "ordered") != 0 && std::strcmp(only, "shuffled") != 0) {
        std::fputs("--only takes ordered or shuffled\n", stderr);
        return 2;
    }
    // Both calls use the default seed and the sort comes after the last random draw, so the two
    // documents hold the same lines and differ only in their order. The size printed for one
    // therefore holds for both.
    const QByteArray ordered = GenerateManifest(entries, true);
    const QByteArray shuffled = GenerateManifest(entries, false);
    if (only) {
        const QByteArray& body = std::strcmp(only, "ordered") == 0 ? ordered : shuffled;
        for (int i = 0; i < rounds; ++i)
            if (!Parse(body, entries)) {
                std::fputs("ParseManifest failed\n", stderr);
                return 1;
            }
        return 0;
    }
    // The lambdas hold references to the two documents and to `entries`, which must stay alive and
    // unchanged until Run returns. The names are also the keys Ratio looks up, so both spellings
    // must match exactly.
    Rounds r;
    r.Add("pugixml load, in order", [&] { return LoadAlone(ordered); });
    r.Add("ParseManifest, in order", [&] { return Parse(ordered, entries); });
    r.Add("pugixml load, shuffled", [&] { return LoadAlone(shuffled); });
    r.Add("ParseManifest, shuffled", [&] { return Parse(shuffled, entries); });
    r.Run(rounds);
    std::printf("ParseManifest of %d entries (%.1f MB), %d interleaved rounds:\n", entries,
                ordered.size() / 1e6, rounds);
    // The units are thousands of entries: 100,000 entries at a median of 0.05 s print as 2000.0 k
    // entries/s. The goals below are only printed beside the ratios.
    r.Print(entries / 1e3, "k entries");
    r.Ratio("ParseManifest, in order", "pugixml load, in order", "<= 2");
    r.Ratio("ParseManifest, shuffled", "pugixml load, shuffled", "<= 3");
    return 0;
}
