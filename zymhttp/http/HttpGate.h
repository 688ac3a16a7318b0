// Accepting HTTP(S) connections and reading their requests without a thread each.
//
// One thread (the caller of Run) watches the listening socket and every connection
// that is still sending its request; a waiting connection costs its socket and the
// bytes it has sent, nothing more. A complete request goes to a worker thread; at most
// maxBusy requests are served at once and complete requests beyond that wait their
// turn. The request head has a deadline counted from accept, not renewed by each byte,
// and a request that can never pass the request-complete test is closed as soon as
// that is certain. When the waiting connections reach their limit (in total or from
// one client address), the oldest waiting one gives way to the newcomer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ByteStream.h"
#include "Sockets.h"

class CTlsContext;

// A connection whose request is complete, handed to a worker. Owns the stream; destroying
// the record closes it (TLS ends, then the socket is shut down and closed).
struct CAcceptedRequest {
    CAcceptedRequest(std::unique_ptr<platform::ByteStream> stream, uint32_t peerAddress, uint16_t peerPort);
    CAcceptedRequest(const CAcceptedRequest&) = delete;
    CAcceptedRequest& operator=(const CAcceptedRequest&) = delete;

    std::unique_ptr<platform::ByteStream> stream;  // plain or TLS; the answer goes out here
    platform::SocketHandle socket;                 // the stream's socket, for the gate's poller
    uint32_t peerAddress;                          // network byte order
    uint16_t peerPort;
    std::vector<char> request;  // every byte received
};

struct HttpGateLimits {
    size_t requestLimit = 51200;  // a request that reaches this size without completing is closed
    size_t maxBusy = 32;          // requests served at once, one worker thread each
    size_t maxQueued = 1024;      // complete requests waiting for a worker
    size_t maxWaiting = 4096;     // connections still sending their request
    size_t maxWaitingPerClient = 1024;
    // Request bytes held by waiting connections and queued requests together; a connection
    // whose bytes would exceed it is closed, so clients cannot make the gate hold memory
    // without bound.
    size_t maxBufferedBytes = 64u << 20;
    int headDeadlineMs = 60000;  // accept to the end of the request head, in total
    int idleMs = 60000;          // silence allowed while a body arrives, and while answering
};

// How a server takes a request the gate's own complete test would not pass (see claim).
enum class RequestClaim {
    kNotClaimed,  // the gate's own tests decide
    kWaitMore,    // the server's request, not complete yet; at the request limit it is handed over as it is
    kComplete,    // the server's request, complete
};

// What the gate reports and serves through; every member may be empty but serve.
struct HttpGateHooks {
    // The TLS context for a connection accepted now; null serves plain HTTP.
    std::function<std::shared_ptr<CTlsContext>()> tlsContext;
    // Runs on a worker thread with the socket blocking and its timeouts set to idleMs.
    std::function<void(CAcceptedRequest&)> serve;
    // Whether a client may connect at all; one refused is closed at once, unread and
    // unanswered. Empty: everyone may.
    std::function<bool(uint32_t peerAddress)> admit;
    // A connection was accepted.
    std::function<void(uint32_t peerAddress)> accepted;
    // Looks at the bytes received so far, before the gate's own tests: requests a server
    // answers whatever their method or size (a clear refusal instead of a silent close).
    // Empty: every request goes through the gate's own tests.
    std::function<RequestClaim(const char* data, size_t length)> claim;
    // A line for the error log (level, text ending in a line end).
    std::function<void(int level, const std::string& line)> log;
};

class CHttpGateWorkers;

// Checks a partly received request: true when no further bytes can make it pass the
// request-complete test the way a client sends them: a method other than GET and POST, an
// HTTP/0.9 request line (no version, so no header block follows), or a head ended by bare
// line feeds.
bool RequestCanNeverComplete(const char* data, size_t length);

class CHttpGate {
public:
    CHttpGate(const HttpGateLimits& limits, HttpGateHooks hooks);
    ~CHttpGate();
    CHttpGate(const CHttpGate&) = delete;
    CHttpGate& operator=(const CHttpGate&) = delete;

    // Serves the listening socket until it is shut down (or fails for good). Then closes
    // every waiting connection, drops queued requests and shuts down the sockets of the
    // requests being served, so their workers end soon; it does not wait for them.
    void Run(platform::SocketHandle listener);

    // Waits up to timeout for every worker to finish; true when none is left. Safe to call
    // after Run returned and from any thread but a worker.
    bool WaitForWorkers(std::chrono::milliseconds timeout);
    // Waits until every worker has finished, without a time limit. After Run returned,
    // every served socket is shut down, so a worker ends as soon as its own bounded calls
    // (a controller transaction, say) return.
    void WaitForWorkers();

    // True once Run has returned and its last worker has finished: nothing of this gate
    // runs any more, or ever will.
    bool Finished() const;

    // Requests being served right now.
    size_t BusyCount() const;

private:
    HttpGateLimits m_limits;
    HttpGateHooks m_hooks;
    std::shared_ptr<CHttpGateWorkers> m_workers;  // shared with the worker threads
};
