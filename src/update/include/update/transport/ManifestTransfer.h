#pragma once

#include "update/transport/BoundedGet.h"

#include <QByteArray>
#include <QString>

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

// Fetches files.xml.minisig from beside the manifest on the run's handle into `body`. The
// cause when it could not be had, else empty.
QString FetchDetachedSignature(RunContext& run, QByteArray& body);

} // namespace update
