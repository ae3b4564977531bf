// ParseManifest against pugixml alone on the same 100,000-entry document.
#include "ManifestGenerator.h"
#include "update/ManifestParser.h"

#include <QBuffer>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

namespace {

const QByteArray& Body(bool sorted = true) {
    static const QByteArray body = GenerateManifest(100'000, true);
    static const QByteArray shuffled = GenerateManifest(100'000, false);
    return sorted ? body : shuffled;
}

void PugixmlAlone(benchmark::State& state) {
    const QByteArray text = Body().mid(3); // without the byte-order mark
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_string(text.constData()));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(PugixmlAlone)->Unit(benchmark::kMillisecond);

// Argument 1: entries in the publisher's order; 0: shuffled.
void ParseManifest100k(benchmark::State& state) {
    const QByteArray& body = Body(state.range(0) != 0);
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(body);
        buffer.open(QIODevice::ReadOnly);
        update::FileSet set;
        update::File self;
        if (!update::ParseManifest(buffer, set, self) || set.size() != 100'000)
            state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(ParseManifest100k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
