// The firmware's web manager, reached through command 0x16: the host cuts a browser
// request into pieces, one per 0x16 packet, all sent back to back in one transaction.
// The pieces are collected per driver connection; once they form a whole HTTP request the
// answer is one framed reply carrying the raw HTTP response (the extended length form
// past 65,534 payload bytes). Pieces that do not yet complete a request get no reply.
//
// Not thread-safe; the firmware's owner serialises calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Profile.h"
#include "SettingsArea.h"

namespace zymsim {

// What one driver connection has received of a browser request so far.
struct WebRequestBuffer {
    std::string bytes;
    bool discarding = false;  // the rest of a refused request: dropped until a reset

    void Clear() {
        bytes.clear();
        discarding = false;
    }
};

// How far the bytes received so far get towards a request.
enum class RequestState { Incomplete, Complete, HeaderTooLarge, BodyTooLarge };
RequestState CheckRequest(const std::string& bytes);

// Frames a whole HTTP response as the 0x16 reply.
std::vector<uint8_t> FrameHttpReply(const std::string& response);

// The largest HTTP response the host can take in one reply, and the limits on requests.
constexpr size_t kMaxHttpResponse = 196602;
constexpr size_t kMaxHttpHeader = 16384;
constexpr size_t kMaxHttpBody = 262144;

class CWebManager {
public:
    CWebManager(const ControllerProfile& profile, CSettingsArea& settings)
        : m_profile(profile), m_settings(settings) {}
    CWebManager(const CWebManager&) = delete;
    CWebManager& operator=(const CWebManager&) = delete;

    // Pieces go to this connection's buffer from now on; null selects the manager's own.
    void UseConnection(WebRequestBuffer* connection) { m_connection = connection; }

    // One 0x16 piece. The framed reply once the request is whole, else nothing.
    std::vector<uint8_t> Piece(const uint8_t* data, size_t length);

    // Forgets what the current connection has sent of a request.
    void Abandon() { Buffer().Clear(); }

    // The complete HTTP response (status line, headers, body) to one whole request.
    std::string Respond(const std::string& request);

    // What a GET of path serves: the status code, with the body and its type.
    int Get(const std::string& path, std::string& contentType, std::string& body);

private:
    WebRequestBuffer& Buffer() { return m_connection != nullptr ? *m_connection : m_own; }
    int Post(const std::string& path, const std::string& body, std::string& contentType, std::string& page);
    std::string Setting(int item) const;
    void StoreSetting(int item, const std::string& text);

    const ControllerProfile& m_profile;
    CSettingsArea& m_settings;
    WebRequestBuffer m_own;
    WebRequestBuffer* m_connection = nullptr;
};

}  // namespace zymsim
