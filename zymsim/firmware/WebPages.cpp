/*
 * Builds every page of the simulated web manager as one complete HTML string per call, with
 * nothing written to a socket here. The status, settings, saved and block-map pages build their
 * body from small row and cell helpers and pass it to Layout, which wraps it in the shared head,
 * inline style sheet, logo header and navigation. ErrorPage and FourKPage build their own minimal
 * documents and need no profile. No state is kept between calls, so the same profile and texts
 * always give the same bytes.
 */
#include "WebPages.h"

#include "CStrUtil.h"

#include <cstdio>
#include <string>

namespace zymsim {

namespace {

constexpr const char* kStyle =
    "body{font-family:Helvetica,Arial,sans-serif;margin:0;background:#f2f4f8;color:#1a202c}\n"
    "header{background:#1f3b63;color:#fff;padding:8px 16px;display:flex;align-items:center;gap:16px}\n"
    "header img{display:block;border-radius:3px}\n"
    "header h1{font-size:18px;margin:0;font-weight:600}\n"
    "nav a{color:#cfe0ff;margin-right:14px;text-decoration:none}\n"
    "nav a:hover{text-decoration:underline}\n"
    "main{padding:16px;max-width:960px}\n"
    "section{background:#fff;border:1px solid #d5dbe5;border-radius:4px;margin-bottom:16px;padding:4px 16px "
    "12px}\n"
    "h2{font-size:15px;color:#1f3b63;margin:10px 0}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{text-align:left;padding:4px 8px;border-bottom:1px solid #e2e8f0;font-size:13px}\n"
    "th{background:#edf2f7;font-weight:600}\n"
    "table.facts th{width:180px;background:none}\n"
    "td.empty{color:#718096;font-style:italic}\n"
    ".ok{color:#2f855a}.warn{color:#b7791f}\n"
    "label{display:block;margin:10px 0 2px;font-size:13px}\n"
    "input[type=text]{width:300px;padding:3px}\n"
    "button{margin-top:12px;padding:4px 14px}\n";

// The model label is the model alone, or the model plus a space and the suffix when the suffix is
// non-empty, so a suffix "B" turns "M" into "M B". Title, model and product are escaped here;
// content is inserted as-is, so callers must pass markup that is already escaped.
std::string Layout(const ControllerProfile& profile, const std::string& title, const std::string& content) {
    std::string model = profile.model + (profile.suffix.empty() ? "" : " " + profile.suffix);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                       CStrUtil::HtmlEscape(title) + " - " + CStrUtil::HtmlEscape(model) +
                       "</title>\n<style>\n" + kStyle +
                       "</style>\n</head>\n<body>\n<header>\n"
                       "<img src=\"/logo.png\" width=\"64\" height=\"32\" alt=\"\">\n<h1>" +
                       CStrUtil::HtmlEscape(profile.product) + " " + CStrUtil::HtmlEscape(model) +
                       "</h1>\n<nav><a href=\"/\">Status</a><a href=\"/settings.htm\">Settings</a>"
                       "<a href=\"/large.htm\">Block map</a></nav>\n</header>\n<main>\n";
    page += content;
    page += "</main>\n</body>\n</html>\n";
    return page;
}

// Every data cell goes through here so that profile and user texts are always HTML-escaped.
std::string Cell(const std::string& text) {
    return "<td>" + CStrUtil::HtmlEscape(text) + "</td>";
}

// An empty value is shown as "-", so a cleared system text still gives a visible row. The name is
// written unescaped and must be fixed markup.
std::string Fact(const std::string& name, const std::string& value) {
    return "<tr><th>" + name + "</th>" + Cell(value.empty() ? "-" : value) + "</tr>\n";
}

// The column count must match the table's header, which is 5, 6 and 4 for the sections below, so
// the message spans the whole row.
std::string EmptyRow(int columns, const std::string& text) {
    return "<tr><td class=\"empty\" colspan=\"" + std::to_string(columns) + "\">" + text + "</td></tr>\n";
}

// The buffer holds six two-digit fields and five dashes, 12 + 5 = 17 characters, plus the
// terminating NUL.
std::string Mac(const ControllerProfile& profile) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", profile.mac[0], profile.mac[1],
                  profile.mac[2], profile.mac[3], profile.mac[4], profile.mac[5]);
    return text;
}

std::string Ip(const ControllerProfile& profile) {
    return std::to_string(profile.ip[0]) + "." + std::to_string(profile.ip[1]) + "." +
           std::to_string(profile.ip[2]) + "." + std::to_string(profile.ip[3]);
}

// The first set with a matching number wins. A volume whose set number matches none is shown as
// "#" plus the number, for example "#3".
std::string RaidSetName(const ControllerProfile& profile, int number) {
    for (const RaidSetProfile& set : profile.raidSets) {
        if (set.number == number) {
            return set.name;
        }
    }
    return std::string("#").append(std::to_string(number));
}

std::string SystemFacts(const SystemTexts& texts) {
    return Fact("System name", texts.name) + Fact("Location", texts.location) +
           Fact("Contact", texts.contact);
}

std::string ControllerSection(const ControllerProfile& profile, const SystemTexts& texts) {
    std::string model = profile.model + (profile.suffix.empty() ? "" : " " + profile.suffix);
    return "<section>\n<h2>Controller</h2>\n<table class=\"facts\">\n" + Fact("Product", profile.product) +
           Fact("Model", model) + Fact("Serial number", profile.serial) + Fact("Firmware", profile.firmware) +
           Fact("Boot ROM", profile.bootRom) + Fact("MAC address", Mac(profile)) +
           Fact("IP address", Ip(profile)) + Fact("Memory", std::to_string(profile.memoryMb) + " MB") +
           SystemFacts(texts) + "</table>\n</section>\n";
}

// The volume count is found by scanning every volume for each set. The state column is always the
// literal "Normal".
std::string RaidSetSection(const ControllerProfile& profile) {
    std::string rows;
    for (const RaidSetProfile& set : profile.raidSets) {
        int volumes = 0;
        for (const VolumeProfile& volume : profile.volumes) {
            volumes += volume.raidSet == set.number ? 1 : 0;
        }
        rows += "<tr>" + Cell(std::to_string(set.number)) + Cell(set.name) +
                Cell(std::to_string(set.members)) + Cell(std::to_string(volumes)) +
                "<td class=\"ok\">Normal</td></tr>\n";
    }
    // No sets gives no rows, so one placeholder row is put in their place.
    if (rows.empty()) {
        rows = EmptyRow(5, "No RAID sets configured");
    }
    return "<section>\n<h2>RAID sets</h2>\n<table>\n"
           "<tr><th>#</th><th>Name</th><th>Members</th><th>Volumes</th><th>State</th></tr>\n" +
           rows + "</table>\n</section>\n";
}

std::string VolumeSection(const ControllerProfile& profile) {
    std::string rows;
    for (const VolumeProfile& volume : profile.volumes) {
        rows += "<tr>" + Cell(std::to_string(volume.number)) + Cell(volume.name) +
                Cell(RaidSetName(profile, volume.raidSet)) + Cell(std::to_string(volume.raidLevel)) +
                Cell(std::to_string(volume.capacityGb) + " GB") + "<td class=\"ok\">Normal</td></tr>\n";
    }
    if (rows.empty()) {
        rows = EmptyRow(6, "No volumes configured");
    }
    return "<section>\n<h2>Volumes</h2>\n<table>\n<tr><th>#</th><th>Name</th><th>RAID set</th>"
           "<th>Level</th><th>Capacity</th><th>State</th></tr>\n" +
           rows + "</table>\n</section>\n";
}

// The table is always empty, with only the placeholder row under its four headers.
std::string DiskSection() {
    // The controller reports no physical drives through this page.
    return "<section>\n<h2>Disks</h2>\n<table>\n"
           "<tr><th>Slot</th><th>Model</th><th>Capacity</th><th>State</th></tr>\n" +
           EmptyRow(4, "No disks reported") + "</table>\n</section>\n";
}

}  // namespace

std::string StatusPage(const ControllerProfile& profile, const SystemTexts& texts) {
    std::string content = ControllerSection(profile, texts) + RaidSetSection(profile) +
                          VolumeSection(profile) + DiskSection() +
                          "<p><a href=\"/settings.htm\">Change the system settings</a> &middot; "
                          "<a href=\"/large.htm\">Block map</a></p>\n";
    return Layout(profile, "Status", content);
}

std::string SettingsPage(const ControllerProfile& profile, const SystemTexts& texts) {
    // Each field uses one name for the label's for, the input's id and the form field name, so the
    // posted keys are sysname, syslocation and syscontact. Only the current value is escaped.
    auto field = [](const char* name, const char* label, const std::string& value) {
        return std::string("<label for=\"") + name + "\">" + label + "</label>\n<input type=\"text\" id=\"" +
               name + "\" name=\"" + name + "\" maxlength=\"31\" value=\"" + CStrUtil::HtmlEscape(value) +
               "\">\n";
    };
    std::string content =
        "<section>\n<h2>System settings</h2>\n"
        "<form method=\"POST\" action=\"/settings.htm\">\n" +
        field("sysname", "System name", texts.name) + field("syslocation", "Location", texts.location) +
        field("syscontact", "Contact", texts.contact) +
        "<button type=\"submit\">Save</button>\n</form>\n</section>\n";
    return Layout(profile, "Settings", content);
}

std::string SavedPage(const ControllerProfile& profile, const SystemTexts& texts, const PostReport& report) {
    std::string content = "<section>\n<h2>Settings saved</h2>\n<table class=\"facts\">\n" +
                          SystemFacts(texts) +
                          "</table>\n<p>Request body: " + std::to_string(report.bodyBytes) + " bytes</p>\n";
    // The hash is printed as exactly eight lower-case hex digits. The buffer of 9 leaves room for
    // the NUL.
    if (report.hasBlob) {
        char hash[9];
        std::snprintf(hash, sizeof(hash), "%08x", report.blobHash);
        content += "<p>Received " + std::to_string(report.blobBytes) + " bytes</p>\n<p>Blob FNV-1a: " + hash +
                   "</p>\n";
    }
    content += "<p><a href=\"/\">Back to the status</a></p>\n</section>\n";
    return Layout(profile, "Settings saved", content);
}

// Each row comes only from its index, so the page is identical on every call. Row 3, for example,
// gives first LBA 3 * 2048 = 0x0000001800, member "Disk 3" (3 % 8) and state "Remapped" (kStates[3
// % 6]).
std::string LargePage(const ControllerProfile& profile) {
    static const char* const kStates[] = {"Normal", "Normal", "Normal", "Remapped", "Normal", "Verified"};
    constexpr int kRows = 1200;
    std::string content =
        "<section>\n<h2>Block map</h2>\n<table>\n"
        "<tr><th>Stripe</th><th>First LBA</th><th>Member</th><th>Signature</th><th>State</th></tr>\n";
    // 192 bytes holds the longest row: a four-digit stripe, ten hex digits, one member digit,
    // eight hex digits and "Remapped".
    char row[192];
    for (int i = 0; i < kRows; ++i) {
        // The product is computed in 32-bit unsigned arithmetic, so it wraps modulo 2^32 rather
        // than overflowing.
        uint32_t signature = static_cast<uint32_t>(i) * 2654435761u;
        std::snprintf(row, sizeof(row),
                      "<tr><td>%d</td><td>0x%010llX</td><td>Disk %d</td><td>%08X</td><td>%s</td></tr>\n", i,
                      static_cast<unsigned long long>(i) * 2048ull, i % 8, signature, kStates[i % 6]);
        content += row;
    }
    content += "</table>\n</section>\n";
    return Layout(profile, "Block map", content);
}

// The padding sits inside an HTML comment, so only the one paragraph is shown in a browser.
std::string FourKPage() {
    std::string head =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>4 KiB</title>\n"
        "</head>\n<body>\n<p>This page is 4096 bytes long.</p>\n<!--\n";
    std::string tail = "\n-->\n</body>\n</html>\n";
    std::string page = head;
    static const char kFill[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The loop stops as soon as page plus tail reaches kFourKPageSize, so the result is exactly
    // that size as long as head plus tail is shorter. Every 64th filler character (i % 64 == 63)
    // is a newline, which keeps the lines short.
    for (size_t i = 0; page.size() + tail.size() < kFourKPageSize; ++i) {
        // sizeof(kFill) - 1 leaves out the terminating NUL, so the index cycles through the 36
        // visible characters.
        page += (i % 64 == 63) ? '\n' : kFill[i % (sizeof(kFill) - 1)];
    }
    return page + tail;
}

// The title, for example "404 Not Found", is used for both the title and the heading. All caller
// texts are escaped.
std::string ErrorPage(int status, const std::string& reason, const std::string& detail) {
    std::string title = std::to_string(status) + " " + reason;
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           CStrUtil::HtmlEscape(title) + "</title>\n</head>\n<body>\n<h1>" + CStrUtil::HtmlEscape(title) +
           "</h1>\n<p>" + CStrUtil::HtmlEscape(detail) +
           "</p>\n<p><a href=\"/\">Status</a></p>\n</body>\n</html>\n";
}

}  // namespace zymsim
