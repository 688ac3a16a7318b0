/*
 * Decides which connections on the configuration port belong to the monitoring paths and answers
 * them. The gate calls ClaimMonitoringRequest as bytes arrive; it says whether the request is not
 * theirs, may yet be, or is complete. AnswerMonitoringRequest then builds the whole response: it
 * checks the head's size, the method, a query string and a body in that order, then routes to the
 * metrics page or to AnswerApi. Parsing is plain scanning of the request line and the header
 * lines. Every response carries Connection: close and Cache-Control: no-store.
 */
#include "MonitoringRequests.h"

#include <cctype>
#include <cstdlib>

#include "ApiPages.h"
#include "Exposition.h"
#include "HttpStatusText.h"
#include "MetricsPage.h"

namespace api {

namespace {

constexpr std::string_view kMetricsPath = "/metrics";
constexpr std::string_view kApiPath = "/api";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// targetEnded separates a complete target from a partial one still arriving.
struct RequestLine {
    std::string_view method;
    std::string_view target;
    bool targetEnded = false;  // a blank or line end follows the target
};

// Method and target as far as they have arrived.
RequestLine ReadRequestLine(std::string_view text) {
    RequestLine line;
    size_t methodEnd = text.find(' ');
    line.method = text.substr(0, methodEnd);
    if (methodEnd == std::string_view::npos) {
        return line;
    }
    std::string_view rest = text.substr(methodEnd + 1);
    size_t targetEnd = rest.find_first_of(" \r\n");
    line.target = rest.substr(0, targetEnd);
    line.targetEnded = targetEnd != std::string_view::npos;
    return line;
}

// Only capital ASCII letters, so lowercase methods and binary data such as a TLS handshake are
// left to the site at the first byte; an empty method passes trivially.
bool IsMethodCharacter(char c) {
    return c >= 'A' && c <= 'Z';
}

// The path part of a target is one of the monitoring paths or below one.
bool IsMonitoringPath(std::string_view target) {
    // The query is cut off before matching: "/metrics?x", "/api" and "/api/v1" match, while
    // "/metricsx" and "/apiv" do not.
    std::string_view path = target.substr(0, target.find('?'));
    auto under = [&](std::string_view root) {
        return path == root ||
               (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/');
    };
    return under(kMetricsPath) || under(kApiPath);
}

// A target still arriving that could yet become a monitoring one.
bool MayBecomeMonitoringPath(std::string_view partial) {
    // True while the partial target is a prefix of a root ("/", "/me"), or is a root followed by
    // its end, "/" or "?"; "/metricsx" is false. An empty partial is a prefix of both roots, so it
    // waits.
    for (std::string_view root : {kMetricsPath, kApiPath}) {
        if (root.substr(0, partial.size()) == partial ||
            (partial.substr(0, root.size()) == root &&
             (partial.size() == root.size() || partial[root.size()] == '/' || partial[root.size()] == '?'))) {
            return true;
        }
    }
    return false;
}

// Gives the offset just past the blank line. The CRLF form is searched first, and the bare LF form
// serves clients that send plain newlines.
size_t HeadEnd(std::string_view text) {
    size_t end = text.find("\r\n\r\n");
    if (end != std::string_view::npos) {
        return end + 4;
    }
    end = text.find("\n\n");
    return end == std::string_view::npos ? std::string_view::npos : end + 2;
}

// A header's value in the head (name matched without regard to case); empty when absent.
std::optional<std::string_view> Header(std::string_view head, std::string_view name) {
    size_t at = head.find('\n');
    while (at != std::string_view::npos && at + 1 < head.size()) {
        size_t lineStart = at + 1;
        size_t lineEnd = head.find('\n', lineStart);
        std::string_view line = head.substr(
            lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        size_t colon = line.find(':');
        if (colon == name.size()) {
            bool same = true;
            for (size_t i = 0; i < name.size(); ++i) {
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            }
            if (same) {
                std::string_view value = line.substr(colon + 1);
                size_t first = value.find_first_not_of(" \t");
                size_t last = value.find_last_not_of(" \t\r");
                return first == std::string_view::npos ? std::string_view()
                                                       : value.substr(first, last - first + 1);
            }
        }
        at = lineEnd;
    }
    return std::nullopt;
}

// The declared body length: 0 when none, nothing when the header is not a plain number.
std::optional<size_t> DeclaredBodyLength(std::string_view head) {
    std::optional<std::string_view> value = Header(head, "Content-Length");
    if (!value) {
        return Header(head, "Transfer-Encoding") ? std::nullopt : std::optional<size_t>(0);
    }
    if (value->empty() || value->size() > 12 ||
        value->find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return static_cast<size_t>(std::strtoull(std::string(*value).c_str(), nullptr, 10));
}

// Content-Length always states the body's size even when the body is left out, so a HEAD answer
// has the same head as the GET one.
std::string Response(int status, std::string_view contentType, const std::string& body, bool withBody,
                     std::string_view extraHeader = {}) {
    std::string head = "HTTP/1.1 ";
    head.append(std::to_string(status)).append(" ").append(HttpReasonPhrase(status)).append("\r\n");
    head.append("Content-Type: ").append(contentType).append("\r\n");
    head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    head.append("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n");
    if (!extraHeader.empty()) {
        head.append(extraHeader).append("\r\n");
    }
    head.append("\r\n");
    if (withBody) {
        head.append(body);
    }
    return head;
}

}  // namespace

// Examples: "GET /" waits, since "/" may still become a root; "GET /index.html " is not claimed;
// "GET /metrics HTTP/1.1\r\n\r\n" is complete; a head declaring Content-Length: 5 followed by two
// bytes waits until all five are there.
RequestClaim ClaimMonitoringRequest(const char* data, size_t length) {
    std::string_view text(data, length);
    RequestLine line = ReadRequestLine(text);
    for (char c : line.method) {
        if (!IsMethodCharacter(c)) {
            return RequestClaim::kNotClaimed;
        }
    }
    if (!line.targetEnded) {
        return MayBecomeMonitoringPath(line.target) ? RequestClaim::kWaitMore : RequestClaim::kNotClaimed;
    }
    if (!IsMonitoringPath(line.target)) {
        return RequestClaim::kNotClaimed;
    }
    // A request line without a version (HTTP/0.9) has no head to wait for.
    size_t lineEnd = text.find('\n');
    // If the line has not ended yet, the version check is skipped and the head search below
    // decides.
    if (lineEnd != std::string_view::npos &&
        text.substr(0, lineEnd).find(" HTTP/") == std::string_view::npos) {
        return RequestClaim::kComplete;
    }
    size_t headEnd = HeadEnd(text);
    if (headEnd == std::string_view::npos) {
        return RequestClaim::kWaitMore;
    }
    std::optional<size_t> body = DeclaredBodyLength(text.substr(0, headEnd));
    // A body is refused once it is all there, so the client reads the refusal rather than
    // a reset; one of no stated length is refused at once.
    return !body || text.size() - headEnd >= *body ? RequestClaim::kComplete : RequestClaim::kWaitMore;
}

// Whatever the claim took is answered here; the checks run in order 431, 405, query 400 and body
// 400, so a large POST with a query gets 431 first.
std::optional<std::string> AnswerMonitoringRequest(CBaseHttpProxyServer& server, std::string_view request) {
    RequestLine line = ReadRequestLine(request);
    if (!line.targetEnded || !IsMonitoringPath(line.target)) {
        // A target that filled the whole request is a monitoring one only while it might be.
        if (!line.targetEnded &&
            ClaimMonitoringRequest(request.data(), request.size()) != RequestClaim::kNotClaimed) {
            // A target that never ended but could still be a monitoring one means the gate handed
            // over at its size limit, so it is refused with 414 instead of being left to the site.
            return Response(414, kText, "The request target is too long.\n", true);
        }
        return std::nullopt;
    }
    // IsMonitoringPath has already passed, so a "/api" prefix here means the path is "/api" itself
    // or below it.
    const bool api = line.target.substr(0, kApiPath.size()) == kApiPath;
    const std::string_view type = api ? kJson : kText;
    const bool head = line.method == "HEAD";
    auto refuse = [&](int status, const std::string& message, std::string_view extraHeader = {}) {
        std::string body = api ? ErrorBody(status, message) + "\n" : message + "\n";
        return Response(status, type, body, !head, extraHeader);
    };
    // The gate hands a request of these paths over at its size limit, head ended or not.
    size_t headEnd = HeadEnd(request);
    size_t lineEnd = request.find('\n');
    // A request line not yet ended counts as versioned, so a request with neither a line end nor a
    // head end gets 431; an HTTP/0.9 line has no head and skips that refusal.
    bool versioned = lineEnd == std::string_view::npos ||
                     request.substr(0, lineEnd).find(" HTTP/") != std::string_view::npos;
    if (headEnd == std::string_view::npos && versioned) {
        return refuse(431, "The request head is too large.");
    }
    if (line.method != "GET" && !head) {
        return refuse(405, "Only GET and HEAD are allowed here.", "Allow: GET, HEAD");
    }
    if (line.target.find('?') != std::string_view::npos) {
        return refuse(400, "This path takes no query string.");
    }
    // A request with no head (HTTP/0.9) has no headers and so no body.
    std::optional<size_t> body = headEnd == std::string_view::npos
                                     ? std::optional<size_t>(0)
                                     : DeclaredBodyLength(request.substr(0, headEnd));
    if (!body || *body > 0) {
        return refuse(400, "A GET or HEAD request here carries no body.");
    }
    if (!api) {
        // "/metrics/x" passed IsMonitoringPath but is not the page itself, so it gets 404 here.
        if (line.target != kMetricsPath) {
            return refuse(404, "Not found; the metrics are at /metrics.");
        }
        return Response(200, metrics::kExpositionContentType, metrics::BuildMetricsPage(server), !head);
    }
    ApiAnswer answer = AnswerApi(server, line.target);
    // The newline is added after AnswerApi, and Content-Length counts it.
    return Response(answer.status, kJson, answer.body + "\n", !head);
}

}  // namespace api
