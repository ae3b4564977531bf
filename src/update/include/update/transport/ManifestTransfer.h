#pragma once

#include "update/transport/BoundedGet.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace update {

class RunContext;

// The manifest's transfer on the bars, the size line and the speed line as it arrives.
class ManifestProgress final : public BoundedGetProgress {
public:
    explicit ManifestProgress(RunContext& run) : run_(run) {}
    void Announced(qint64 length) override;
    void Received(const QByteArray& body, bool encoded) override;

private:
    RunContext& run_;
};

// What asking for files.xml as a patch from the kept one brought.
struct PatchedManifest {
    std::optional<QByteArray> body; // files.xml rebuilt; none: fetch the whole of it
    QString transferError;          // the request itself failed (the whole one would too)
};

// Asks the web root for the patch from `kept` to its files.xml (manifest/ManifestDelta.h) on the
// run's handle and applies it. A patch it does not offer (an HTTP error status) or one that does
// not apply leaves `body` empty, with the reason in the run log.
PatchedManifest FetchPatchedManifest(RunContext& run, const QByteArray& kept);

// Fetches files.xml.minisig from beside the manifest on the run's handle into `body`. The
// cause when it could not be had, else empty.
QString FetchDetachedSignature(RunContext& run, QByteArray& body);

} // namespace update
