// Router of the configuration site: path tables, response header and the send loop.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "AlertMailRunner.h"
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "CfgFormHandlers.h"
#include "CfgPageBuilders.h"
#include "CfgPages.h"
#include "HttpConnection.h"
#include "HttpRequest.h"
#include "OutboxFormHandlers.h"
#include "RestartRequest.h"
#include "SiteAccess.h"
#include "SitePassword.h"
#include "TestAlertPage.h"
#include "WebAssets.h"

namespace {
// Bodies longer than this are cut before BuildHeader measures them, so its Content-Length matches
// what is sent.
constexpr size_t kBodyLimit = 51199;
// Limit for the whole head, including its closing blank line, up to which configured extra headers
// may be added.
constexpr size_t kHeaderLimit = 2047;
// One formatted header line; snprintf cuts anything longer.
constexpr size_t kHeaderLineLimit = 1023;

// Work run only after the answer has been written to the client.
enum class FollowUp { kNone, kRescan, kCollectSupportData };

struct Answer {
    bool found = false;
    ContentKind kind = kHtml;
    std::string body;
    FollowUp followUp = FollowUp::kNone;
};

// A POST path, its handler, the page title used when the handler returns nonzero, and the
// follow-up run in that case only.
struct PostRoute {
    const char* path;
    std::function<int(CBaseHttpProxyServer&, const HttpRequest&, FormNotes*)> handler;
    const char* doneText;
    FollowUp followUp;
};

// Does no work itself. For rescan and support data the work is the route's follow-up, so the
// "Finished" page is sent before that work starts.
int ConfirmationOnly(CBaseHttpProxyServer&, const HttpRequest& request, FormNotes*) {
    return IsConfirmed(request) ? 1 : 0;
}

const PostRoute kPostRoutes[] = {
    {"/GENCFG", HandleGeneralSettings, "General Configuration Has Been Set", FollowUp::kNone},
    {"/MAILCFG", HandleMailSettings, "Mail Configuration Has Been Set", FollowUp::kNone},
    {"/SNMPCFG", HandleSnmpTrapSettings, "SNMP Configuration Has Been Set", FollowUp::kNone},
    {"/MAILOUTBOX", HandleOutboxAction, "Alert Mail Outbox", FollowUp::kNone},
    {"/MAILGROUPING", HandleGroupingSetting, "Mail Grouping Has Been Set", FollowUp::kNone},
    {"/RESCANDEVICE", ConfirmationOnly,
     "Rescanning Controller Has Been Finished, Please Refresh The Browser To Reload The Order Of The "
     "Controllers",
     FollowUp::kRescan},
    {"/COLLECTSUPPORTDATA", ConfirmationOnly, "Collecting Support Data Has Been Finished",
     FollowUp::kCollectSupportData},
};

// Without a dot, rfind gives npos and npos + 1 wraps to 0, so the whole path is compared; any
// unknown extension is served as GIF.
ContentKind KindOfFile(std::string_view path) {
    std::string_view extension = path.substr(path.rfind('.') + 1);
    if (CStrUtil::EqualsNoCase(extension, "css")) {
        return kCss;
    }
    if (CStrUtil::EqualsNoCase(extension, "js")) {
        return kJavascript;
    }
    if (CStrUtil::EqualsNoCase(extension, "jpg")) {
        return kJpeg;
    }
    if (CStrUtil::EqualsNoCase(extension, "png")) {
        return kPng;
    }
    return kGif;
}

std::string BuildHeader(const Answer& answer) {
    char line[kHeaderLineLimit + 1];
    // The not-found answer carries none of the configured extra headers.
    if (!answer.found) {
        snprintf(line, sizeof(line),
                 "HTTP/1.1 404 Not Found\r\n"
                 "Content-Type: text/html; charset=utf-8\r\n"
                 "Cache-control: no-cache\r\n"
                 "Content-Length: %d\r\n"
                 "\r\n",
                 static_cast<int>(answer.body.size()));
        return line;
    }
    std::string header = "HTTP/1.1 200 OK\r\n";
    // Found answers are labelled ISO-8859-1, while the not-found head says UTF-8.
    snprintf(line, sizeof(line), "Content-Type: %s; charset=iso-8859-1\r\n", ContentTypeName(answer.kind));
    header += line;
    header += "Cache-control: no-cache\r\n";
    snprintf(line, sizeof(line), "Content-Length: %d\r\n", static_cast<int>(answer.body.size()));
    header += line;
    // Each key/value pair of the configured HTTP headers section becomes one line, in the order
    // GetSection returns them.
    for (const auto& [key, value] : CConfigFile::Instance().GetSection(settings::kHttpHeaders)) {
        snprintf(line, sizeof(line), "%s: %s\r\n", key.c_str(), value.c_str());
        // Lines that would overflow the header are left out.
        if (header.size() + strlen(line) + 2 <= kHeaderLimit) {
            header += line;
        }
    }
    header += "\r\n";
    return header;
}

// Pages, then the site's files; anything else stays not found.
void AnswerGet(CBaseHttpProxyServer& server, const std::string& path, Answer& answer) {
    using PageBuilder = std::function<std::string()>;
    // The builders are lambdas, so only the matching page is built. Matching ignores case and is
    // tried before the embedded files.
    const std::pair<const char*, PageBuilder> pages[] = {
        {"/title.htm", [&server] { return BuildTitlePage(server.ExposureWarnings()); }},
        {"/cfgitem.htm", [&server] { return BuildTreeMenuPage(TakeSiteView(server)); }},
        {"/ctrllist.htm", [&server] { return BuildControllerListPage(TakeSiteView(server)); }},
        {"/GenCfg.htm", [&server] { return BuildGeneralForm(TakeSiteView(server)); }},
        {"/MailCfg.htm", [&server] { return BuildMailForm(server.AlertMail().Entries()); }},
        {"/SnmpCfg.htm", [] { return BuildSnmpTrapForm(); }},
        {"/rescandevice.htm", [] { return std::string(kRescanPage); }},
        {"/collectsupportdata.htm", [] { return std::string(kSupportDataPage); }},
    };
    for (const auto& [pagePath, build] : pages) {
        if (CStrUtil::EqualsNoCase(path, pagePath)) {
            answer.found = true;
            answer.body = build();
            return;
        }
    }
    // Embedded files are copied byte for byte, and their kind comes from the stored path's
    // extension.
    if (const WebAsset* asset = FindWebAsset(path)) {
        answer.found = true;
        answer.kind = KindOfFile(asset->path);
        answer.body.assign(reinterpret_cast<const char*>(asset->bytes), asset->size);
    }
}

}  // namespace

int CBaseHttpProxyServer::ProcessHTMLPage(const HttpRequest& request, platform::ByteStream& stream,
                                          uint32_t clientAddress) {
    std::string path = request.GetPath();
    Answer answer;
    // Created before any work and released only after the body's send loop, ahead of any
    // follow-up.
    CHeldRestartRequests heldUntilAnswered;
    SiteClient client{clientAddress, GetTlsContext() != nullptr};
    // Runs before routing. When it returns an answer (refusal, login page, redirect or password
    // page), that answer and its own head replace all the routing below.
    AccessOutcome access =
        SharedSiteAccess().Check(request, client, SitePasswordPath(m_stateDirectory), m_errorLog);
    if (access.answer) {
        answer.found = true;
        answer.body = access.answer->body;
    } else if (request.GetMethodKind() == HttpRequest::kPost) {
        // Set before the route search, so a POST to a path no route knows gets a 200 with an empty
        // body rather than the not-found page.
        answer.found = true;
        // A test alert's outcome page, or a settings form's answer.
        if (!AnswerTestAlertPost(*this, path, answer.body)) {
            for (const PostRoute& route : kPostRoutes) {
                if (EqualsNoCase(path, route.path)) {
                    FormNotes notes;
                    // notes collects what the handler reports. A zero return shows
                    // kNotConfirmedText with those notes and drops the follow-up.
                    bool done = route.handler(*this, request, &notes) != 0;
                    answer.body = FormatMessagePage(done ? route.doneText : kNotConfirmedText, notes);
                    answer.followUp = done ? route.followUp : FollowUp::kNone;
                    break;
                }
            }
        }
    } else if (request.GetMethodKind() == HttpRequest::kGet) {
        if (path == "/") {
            answer.found = true;
            // The frameset's main frame depends on whether any controller is known.
            answer.body = std::string(kFramesetHead) +
                          (GetControllerCount() > 0 ? kMainFrameControllers : kMainFrameGeneral) +
                          kFramesetTail;
        } else {
            AnswerGet(*this, path, answer);
        }
    }
    // Also reached for methods other than GET and POST.
    if (!answer.found) {
        answer.body = kNotFoundPage;
    }
    // Only routed HTML pages get the session's token fields and title links; access answers and
    // embedded files go out as they are.
    if (!access.answer && answer.found && answer.kind == kHtml) {
        answer.body = DecorateSitePage(std::move(answer.body), path, access);
    }
    if (answer.body.size() > kBodyLimit) {
        answer.body.resize(kBodyLimit);
    }

    std::string header = access.answer ? access.answer->Head() : BuildHeader(answer);
    // One write for the head, unchecked: a connection that failed shows in the body's writes.
    (void)stream.Write(header.data(), header.size());

    size_t sent = 0;
    // Write may send only part of what is left; sent advances by what it reports until the whole
    // body is out.
    while (sent < answer.body.size()) {
        // A client that spoke again or went away no longer waits for this answer.
        if (stream.PeerSpokeOrLeft()) {
            m_errorLog.WriteLog(kLogError, "ProcessHTMLPage: Failed to sent back to client, %d %s\n",
                                platform::SocketLastError(), "");
            break;
        }
        long count = stream.Write(answer.body.data() + sent, answer.body.size() - sent);
        if (count < 0) {
            m_errorLog.WriteLog(kLogError, "ProcessHTMLPage: Failed to sent back to client, %d %s\n",
                                platform::SocketLastError(), "");
            break;
        }
        m_errorLog.WriteLog(kLogInformational2, "ProcessHTMLPage: Sent [%d] bytes back to the client\n",
                            static_cast<int>(count));
        sent += static_cast<size_t>(count);
    }
    // Released whether the send finished or stopped early.
    heldUntilAnswered.Release();

    switch (answer.followUp) {
        case FollowUp::kRescan:
            // Runs on this call's thread, so ProcessHTMLPage returns only after the rescan is
            // done.
            RescanControllers();
            break;
        case FollowUp::kCollectSupportData:
            CollectSupportData();
            break;
        case FollowUp::kNone:
            break;
    }
    return 0;
}

void CBaseHttpProxyServer::RescanControllers() {
    // The recursive lifecycle lock is held across both calls, so no other holder of it runs
    // between the stop and the start.
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleLock);
    StopDevices();
    StartDevices();
}
