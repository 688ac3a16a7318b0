/*
 * Collects the pieces of a browser request that arrive through command 0x16 and answers the whole
 * request with a framed HTTP response. Piece appends each piece to the current connection's buffer
 * and calls CheckRequest to see whether the head and the declared body are all there. Once they
 * are, Respond parses the request line and routes it to Get or Post. Post decodes the form, stores
 * the sys texts as zero-padded settings items, and reports on the body. Settings are read back
 * through Setting on every page, so pages show the area as it stands. FrameHttpReply then picks
 * the normal or extended frame length by size.
 */
#include "WebManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "ByteOrder.h"
#include "HttpStatusText.h"
#include "SettingsItemMap.h"
#include "WebPages.h"
#include "ZymFrame.h"

namespace zymsim {

namespace {

// The blank line that ends the head; everything after it is body.
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr size_t kNormalReplyMax = 65534;  // 0xFFFF marks the extended length
// Stored texts keep at most 31 bytes; for example, a 40-byte name becomes its first 31 bytes
// followed by a zero.
constexpr size_t kTextItemRoom = 31;       // 32-byte items keep a terminating zero

constexpr const char* kHtml = "text/html; charset=utf-8";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The Content-Length of a request head (status line and headers, no blank line); 0 when
// absent, -1 when it is not a number.
long long ContentLength(std::string_view head) {
    // The search starts after the first CRLF, so the status line itself is never taken for a
    // header.
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos) {
        size_t start = at + 2;
        size_t end = head.find("\r\n", start);
        // The last header has no trailing CRLF, because the head is cut before the blank line, so
        // an npos end takes the rest of the head.
        std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsIgnoringCase(line.substr(0, colon), "Content-Length")) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            // At most 12 digits keeps the accumulated value far inside long long, so the loop
            // below cannot overflow. An empty value or one with a sign or any other non-digit is
            // malformed.
            if (value.empty() || value.size() > 12) {
                return -1;
            }
            long long length = 0;
            for (char c : value) {
                if (c < '0' || c > '9') {
                    return -1;
                }
                length = length * 10 + (c - '0');
            }
            // Only the first Content-Length header is used; any later one is ignored.
            return length;
        }
        at = end;
    }
    return 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For example, 'A' and 'a' give 10, and 'g' gives -1.
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string FormDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// name=value pairs of an application/x-www-form-urlencoded body; the first of a name counts.
std::map<std::string, std::string> ParseForm(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        size_t equals = pair.find('=');
        std::string name = FormDecode(pair.substr(0, equals));
        // A pair with no '=' becomes a name with an empty value, so "blob&x=1" still reports a
        // blob of 0 bytes.
        std::string value = equals == std::string_view::npos ? "" : FormDecode(pair.substr(equals + 1));
        fields.emplace(std::move(name), std::move(value));
        // Empty pairs such as "a=1&&b=2" add the empty name once; emplace keeps the first value of
        // a repeated name.
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return fields;
}

uint32_t Fnv1a(const std::string& bytes) {
    // The 32-bit FNV-1a offset basis and prime, hashing each byte as unsigned.
    uint32_t hash = 2166136261u;
    for (char c : bytes) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return hash;
}

std::string Response(int status, const std::string& contentType, const std::string& body,
                     const std::string& extraHeaders = "") {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + HttpReasonPhrase(status) +
                       "\r\nContent-Type: " + contentType +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-cache\r\n" + extraHeaders + "Connection: close\r\n\r\n";
    return head + body;
}

std::string ErrorResponse(int status, const std::string& detail, const std::string& extraHeaders = "") {
    return Response(status, kHtml, ErrorPage(status, HttpReasonPhrase(status), detail), extraHeaders);
}

bool IsGetPage(const std::string& path) {
    // Paths that Get serves, so a POST to them earns 405 rather than 404.
    return path == "/" || path == "/index.htm" || path == "/settings.htm" || path == "/logo.png" ||
           path == "/large.htm" || path == "/4k.htm";
}

}  // namespace

RequestState CheckRequest(const std::string& bytes) {
    size_t blank = bytes.find(kBlankLine);
    if (blank == std::string::npos) {
        // With no blank line yet, the head is refused only once it has grown past the limit; until
        // then more pieces are awaited.
        return bytes.size() > kMaxHttpHeader ? RequestState::HeaderTooLarge : RequestState::Incomplete;
    }
    size_t bodyStart = blank + kBlankLine.size();
    // The limit covers the head together with its blank line.
    if (bodyStart > kMaxHttpHeader) {
        return RequestState::HeaderTooLarge;
    }
    long long length = ContentLength(std::string_view(bytes).substr(0, blank));
    // A declared body over the limit is refused before any of it arrives. A malformed length (-1)
    // passes this check.
    if (length > static_cast<long long>(kMaxHttpBody)) {
        return RequestState::BodyTooLarge;
    }
    // A malformed length is the responder's business; the head is whole.
    return length <= 0 || bytes.size() - bodyStart >= static_cast<size_t>(length) ? RequestState::Complete
                                                                                  : RequestState::Incomplete;
}

std::vector<uint8_t> FrameHttpReply(const std::string& response) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(response.data());
    size_t length = response.size();
    if (length <= kNormalReplyMax) {
        return BuildFrame(bytes, length);
    }
    // Length bytes FF FF, the real length over the first three payload bytes: the host
    // puts "HTTP" back over them once it has read the length.
    std::vector<uint8_t> frame(kFrameSignature, kFrameSignature + 3);
    // The 0xFFFF length field announces the extended form instead of a 16-bit length.
    AppendLe16(frame, kFrameExtendedMark);
    frame.insert(frame.end(), bytes, bytes + length);
    // Three bytes of the 32-bit little-endian length: the fourth is the payload's own.
    uint8_t lengthBytes[4];
    // Three bytes carry up to 16,777,215; responses from Respond stay within kMaxHttpResponse,
    // which fits.
    WriteLe32(lengthBytes, static_cast<uint32_t>(length));
    std::copy_n(lengthBytes, 3, frame.begin() + kFrameExtendedLength);
    // The checksum is computed after the length bytes are written, so it covers them and not the
    // "HTTP" they hide, and like the normal frame it excludes the 3-byte signature.
    frame.push_back(FrameChecksum(frame.data() + 3, frame.size() - 3));
    return frame;
}

std::vector<uint8_t> CWebManager::Piece(const uint8_t* data, size_t length) {
    WebRequestBuffer& buffer = Buffer();
    // After a refusal, every piece is dropped without a reply until Abandon clears the flag.
    if (buffer.discarding) {
        return {};
    }
    buffer.bytes.append(reinterpret_cast<const char*>(data), length);
    std::string response;
    // Each piece re-checks the whole buffer from the start, because the blank line may span two
    // pieces.
    switch (CheckRequest(buffer.bytes)) {
        case RequestState::Incomplete:
            return {};
        case RequestState::Complete:
            // Any bytes past the declared body are discarded with the buffer.
            response = Respond(buffer.bytes);
            buffer.Clear();
            break;
        case RequestState::HeaderTooLarge:
            response =
                ErrorResponse(431, "The request head exceeds " + std::to_string(kMaxHttpHeader) + " bytes.");
            buffer.Clear();
            // The refused request's remaining pieces are still to come, so they must not be taken
            // for a new request.
            buffer.discarding = true;
            break;
        case RequestState::BodyTooLarge:
            response =
                ErrorResponse(413, "The request body exceeds " + std::to_string(kMaxHttpBody) + " bytes.");
            buffer.Clear();
            buffer.discarding = true;
            break;
    }
    // Refusals are framed like any response, so the host gets the 431 or 413 page.
    return FrameHttpReply(response);
}

std::string CWebManager::Respond(const std::string& request) {
    size_t lineEnd = request.find("\r\n");
    std::string line = request.substr(0, lineEnd);
    size_t space1 = line.find(' ');
    size_t space2 = space1 == std::string::npos ? std::string::npos : line.find(' ', space1 + 1);
    // An empty method (leading space), a line with fewer than two spaces, or a third field not
    // starting with "HTTP/" gives 400. For example, "GET /index.htm?x=1 HTTP/1.1" passes with
    // method GET.
    if (space1 == 0 || space2 == std::string::npos || line.compare(space2 + 1, 5, "HTTP/") != 0) {
        return ErrorResponse(400, "The request line is not understood.");
    }
    std::string method = line.substr(0, space1);
    std::string target = line.substr(space1 + 1, space2 - space1 - 1);
    if (target.compare(0, 7, "http://") == 0) {
        size_t slash = target.find('/', 7);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    // The query is dropped, so "/index.htm?x=1" serves "/index.htm".
    std::string path = target.substr(0, target.find('?'));

    std::string contentType = kHtml;
    std::string body;
    int status;
    if (method == "GET") {
        status = Get(path, contentType, body);
    } else if (method == "POST") {
        // CheckRequest only reports Complete after the blank line is found, so this find succeeds
        // here.
        size_t bodyStart = request.find(kBlankLine) + kBlankLine.size();
        long long length = ContentLength(std::string_view(request).substr(0, bodyStart - kBlankLine.size()));
        if (length < 0) {
            return ErrorResponse(400, "The Content-Length is not a number.");
        }
        // The body is taken to exactly Content-Length bytes; an absent or zero length gives an
        // empty form.
        status = Post(path, request.substr(bodyStart, static_cast<size_t>(length)), contentType, body);
    } else {
        return ErrorResponse(405, "Only GET and POST are served.", "Allow: GET, POST\r\n");
    }
    // A 405 from Post names GET as the only method its path takes.
    std::string response = Response(status, contentType, body, status == 405 ? "Allow: GET\r\n" : "");
    // The size check comes after the page is built, so an oversized page becomes a short 500 that
    // can still be framed.
    if (response.size() > kMaxHttpResponse) {
        return ErrorResponse(500, "The page is too large to send.");
    }
    return response;
}

int CWebManager::Get(const std::string& path, std::string& contentType, std::string& body) {
    contentType = kHtml;
    // The texts are read fresh for each page, so changes stored by a POST or over SNMP show at
    // once.
    SystemTexts texts{Setting(settings_item::kSysName), Setting(settings_item::kSysLocation),
                      Setting(settings_item::kSysContact)};
    if (path == "/" || path == "/index.htm") {
        body = StatusPage(m_profile, texts);
    } else if (path == "/settings.htm") {
        body = SettingsPage(m_profile, texts);
    } else if (path == "/logo.png") {
        contentType = "image/png";
        body = LogoPng();
    } else if (path == "/large.htm") {
        body = LargePage(m_profile);
    } else if (path == "/4k.htm") {
        body = FourKPage();
    } else {
        body = ErrorPage(404, HttpReasonPhrase(404), "There is no page " + path + " on this controller.");
        return 404;
    }
    return 200;
}

int CWebManager::Post(const std::string& path, const std::string& body, std::string& contentType,
                      std::string& page) {
    contentType = kHtml;
    // Only the settings page takes a form; any other path gets an error page.
    if (path != "/settings.htm") {
        int status = IsGetPage(path) ? 405 : 404;
        page = ErrorPage(status, HttpReasonPhrase(status), "The page " + path + " takes no form.");
        return status;
    }
    std::map<std::string, std::string> form = ParseForm(body);
    static const std::pair<const char*, int> kFields[] = {{"sysname", settings_item::kSysName},
                                                          {"syslocation", settings_item::kSysLocation},
                                                          {"syscontact", settings_item::kSysContact}};
    // Fields missing from the form leave their items unchanged, while a present but empty field
    // clears the item.
    for (const auto& [name, item] : kFields) {
        auto field = form.find(name);
        if (field != form.end()) {
            StoreSetting(item, field->second);
        }
    }
    // The report describes the decoded blob field: its length and FNV-1a hash, not the raw form
    // bytes.
    PostReport report;
    report.bodyBytes = body.size();
    auto blob = form.find("blob");
    if (blob != form.end()) {
        report.hasBlob = true;
        report.blobBytes = blob->second.size();
        report.blobHash = Fnv1a(blob->second);
    }
    // The texts are read back after storing, so the saved page shows them as stored, truncated to
    // 31 bytes.
    SystemTexts texts{Setting(settings_item::kSysName), Setting(settings_item::kSysLocation),
                      Setting(settings_item::kSysContact)};
    page = SavedPage(m_profile, texts, report);
    return 200;
}

std::string CWebManager::Setting(int item) const {
    std::vector<uint8_t> bytes;
    if (!m_settings.ReadItem(item, bytes)) {
        return "";
    }
    // Text ends at the first zero, and trailing spaces are trimmed.
    std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

void CWebManager::StoreSetting(int item, const std::string& text) {
    SettingLocation location;
    // Items the hardware class lacks, or ones with no room, are skipped silently and the form
    // still succeeds.
    if (!LocateSetting(item, m_settings.HardwareClass(), location) || location.size == 0) {
        return;
    }
    // The whole item is rewritten, so the zeros here clear any longer earlier text.
    std::vector<uint8_t> value(location.size, 0);
    // Leaving at least one trailing zero: a 32-byte item holds 31 text bytes, and an 8-byte item
    // holds 7.
    std::memcpy(value.data(), text.data(),
                std::min<size_t>(text.size(), std::min(kTextItemRoom, value.size() - 1)));
    m_settings.Write(location.address, value.data(), value.size());
}

}  // namespace zymsim
