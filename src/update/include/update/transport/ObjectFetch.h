#pragma once

#include "update/transport/MultiGet.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace update {

class RunContext;

// What became of one object a fetch asked for.
enum class ObjectOutcome {
    Accepted, // its bytes arrived and were taken
    NotFound, // the server answered 404 or 410: it has no such object
    Refused,  // it arrived twice, and both times its bytes were not what they had to be
    Failed,   // no usable answer, twice (or once when the server is out of reach)
};

// Small immutable objects below the base address (depot chunks and chunk lists), each by a GET
// of its own and kept in memory, several at once on one curl multi handle: multiplexed over one
// HTTP/2 connection where the server offers it, otherwise over a few persistent HTTP/1.1
// connections; the run's proxies, redirects and limits apply as to every request.
class ObjectFetch {
public:
    // Says whether an object's bytes are what they have to be, and takes them when they are.
    // Called on the fetching thread, outside curl's callbacks.
    using Accept = std::function<bool(std::size_t index, const QByteArray& body)>;
    // An object's outcome is settled; false ends the fetch (what is in flight is dropped).
    using Settled = std::function<bool(std::size_t index, ObjectOutcome outcome)>;

    // At most `connections` HTTP/1.1 connections to the server (MultiGet.h).
    ObjectFetch(const RunContext& run, QByteArray base,
                std::size_t connections = MultiGet::kConnections);

    // Fetches `paths` (relative to the base address), each answer at most `limit` bytes (a
    // longer one counts as a failed answer). An answer whose bytes are refused, cut short or
    // answered with another error status is asked for once more. False when stopped by the
    // run, by `settled` or by curl itself (failure() says why then).
    bool Run(const std::vector<QByteArray>& paths, std::size_t limit, const Accept& accept,
             const Settled& settled);
    // The same for `count` objects whose paths `pathOf` makes when each is asked for (a large
    // file's tens of thousands of chunk paths need not all be held at once).
    using PathOf = std::function<QByteArray(std::size_t index)>;
    bool Run(std::size_t count, const PathOf& pathOf, std::size_t limit, const Accept& accept,
             const Settled& settled);

    // The run log's words for the last object that failed.
    const QString& failure() const { return failure_; }

private:
    const RunContext& run_;
    const QByteArray base_;
    const std::size_t connections_;
    QString failure_;
};

} // namespace update
