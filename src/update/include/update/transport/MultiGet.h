#pragma once

#include <QString>

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace update {

// The machinery under every fetch of many small answers by GETs of their own: the curl multi
// handle of the calling thread (kept from one fetch to the next, so its connections are too),
// a window of requests in flight that widens once the server is seen to multiplex them over
// one HTTP/2 connection (until then, and over HTTP/1.1, a few persistent connections), and the
// easy handles, reused from one request to the next. What a request is and what its answer
// means belong to the fetch that uses it.
class MultiGet {
public:
    // Requests in flight over HTTP/1.1 unless told otherwise: one per connection.
    static constexpr std::size_t kConnections = 4;

    // `what` names the requests in the run log's line about the protocol; `connections` is how
    // many HTTP/1.1 connections to the server it keeps at most.
    explicit MultiGet(QString what, std::size_t connections = kConnections);
    // Whatever is still in flight is dropped.
    ~MultiGet();
    MultiGet(const MultiGet&) = delete;
    MultiGet& operator=(const MultiGet&) = delete;

    // False when curl gave no multi handle (failure() says so).
    bool ready() const { return multi_ != nullptr; }

    // An easy handle for a new request, reset: an idle one when there is one. Null when curl
    // gave none (failure() says so).
    CURL* Take();
    // Starts `easy`, set up by the caller; `request` comes back with its answer. False when
    // curl refused it (failure() says so); the handle is still the caller's to Add or Release.
    bool Add(CURL* easy, void* request);
    // A finished (or abandoned) request's handle is kept for the next one.
    void Release(CURL* easy);

    // Requests in flight, and how many the connection allows at once now.
    std::size_t inFlight() const { return inFlight_; }
    std::size_t window() const { return window_; }
    bool HasRoom() const { return inFlight_ < window_; }

    // Each finished request's handle is out of the multi handle and the caller's again: Add it
    // once more or Release it. False ends the step and the fetch.
    using Done = std::function<bool(void* request, CURL* easy, CURLcode result)>;
    // Lets curl move every transfer on, hands each finished one to `done`, then waits for the
    // network up to a tenth of a second (less when something arrives). False when `done` said
    // so or curl failed (failure() says why then).
    bool Step(const Done& done);

    const QString& failure() const { return failure_; }

private:
    void LearnProtocol(CURL* easy);

    const QString what_;
    CURLM* multi_ = nullptr;
    std::vector<CURL*> handles_; // every easy handle made, in flight or idle
    std::vector<CURL*> idle_;
    std::size_t inFlight_ = 0;
    const std::size_t connections_;
    std::size_t window_;
    bool protocolKnown_ = false;
    QString failure_;
};

} // namespace update
