/*
 * Builds the configuration site's changing pages from three sources: settings read from the shared
 * configuration file, controllers queried through a SiteView snapshot, and HTML templates whose
 * named placeholders are filled in. TakeSiteView is taken first. Its running flag, controller list
 * and addresses then drive the tree menu, the controller list and the general form, and LinkHost
 * and ProxyLink turn them into links to each controller's proxy port. Every builder ends in
 * FillTemplate, which requires the values given to match the template's placeholders exactly. So
 * each builder must supply one key per placeholder and no more, escaping values itself before
 * handing them over.
 */
#include "CfgPageBuilders.h"

#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include "CBaseControllerInfo.h"
#include "CConfigFile.h"
#include "CfgPages.h"
#include "MailDelivery.h"
#include "MailSecurity.h"
#include "OutboxPageSection.h"
#include "OutboxSchedule.h"
#include "WebAssets.h"
#include "ZymProtocol.h"

namespace {

// The version text shown on the root node of the menu tree.
constexpr const char* kVersionText = "v3.0.1";
// Buffer size for a controller's display name; GetControllerDisplayName is told this size, so the
// name is cut to fit it.
constexpr size_t kDisplayNameSize = 256;

// Reads one setting. The returned text is whatever GetValue left in a fresh empty string, and
// present, when given, receives whether GetValue found the key.
std::string Key(const SettingKey& key, bool* present = nullptr) {
    std::string value;
    bool found = CConfigFile::Instance().GetValue(key, value);
    if (present != nullptr) {
        *present = found;
    }
    return value;
}

bool KeyIsYes(const SettingKey& key) {
    return CConfigFile::Instance().IsYes(key);
}

std::string Html(std::string_view text) {
    return CStrUtil::HtmlEscape(text);
}

// Text shown by the tree script: escaped for the page it renders into, then for the
// script string it travels in.
std::string TreeText(std::string_view text) {
    return CStrUtil::ScriptStringEscape(CStrUtil::HtmlEscape(text));
}

// The word returned goes inside an input tag as its checked attribute; an empty text leaves the
// box or radio unchecked.
std::string Checked(bool on) {
    return on ? "checked" : "";
}

// A level key marks the radio of its value 0 to 4; any other value marks none.
void AddLevelMarks(PageValues& values, const std::string& prefix, const std::string& stored) {
    // Always writes five keys, prefix0 to prefix4, so the template must hold all five placeholders
    // or FillTemplate throws; for stored "3" only prefix3 gets "checked".
    long level = CStrUtil::DecimalValue(stored);
    for (long radio = 0; radio < 5; ++radio) {
        values[prefix + std::to_string(radio)] = Checked(radio == level);
    }
}

std::string_view Template(std::string_view name) {
    return PageTemplateText(name);
}

// ---- Controller queries. ----

struct ControllerFacts {
    // Buffers filled by GetSystemInfo and GetSystemConfig; zero-initialized, so bytes a query does
    // not write read as zero.
    uint8_t systemInfo[zym::kSysInfoSize] = {};
    uint8_t systemConfig[zym::kSysInfoSize] = {};
};

std::string ProxyLink(const SiteView& view, const std::string& host, const CBaseControllerInfo& controller) {
    return std::string(view.proxyTls ? "https" : "http") + "://" + host + ":" +
           std::to_string(controller.httpProxyPort);
}

// Names the controller-mode byte of the system configuration; only 0 and 1 are known, and any
// other value reads "Unknown".
std::string HostInterfaceMode(uint8_t mode) {
    switch (mode) {
        case 0:
            return "Norla Legacy Mode";
        case 1:
            return "NVME Mode";
        default:
            return "Unknown";
    }
}

std::string TreeEntries(const SiteView& view) {
    // A stopped server gets no entries at all, so the tree template is filled with an empty list.
    if (!view.running) {
        return "";
    }
    // The controller count appears both in the node's label and in its tooltip text.
    const std::string count = std::to_string(view.controllers.size());
    std::string lines = std::string("\t\td.add(0,-1,'ZymHTTP - ") + kVersionText + "');\r\n" +
                        "\t\td.add(1,0,'System Functions');\r\n"
                        "\t\td.add(10,1,'General Configuration','GenCfg.htm','','main');\r\n"
                        "\t\td.add(11,1,'Mail Configuration','MailCfg.htm','','main');\r\n"
                        "\t\td.add(12,1,'SNMP Trap Configuration','SnmpCfg.htm','','main');\r\n"
                        "\t\td.add(13,1,'Rescan Controller','rescandevice.htm','','main');\r\n"
                        "       d.add(14,1,'Collect Support Data','collectsupportdata.htm','','main');\r\n"
                        "\t\td.add(2,0,'Information');\r\n"
                        "       d.add(10, 2,'Controller List (" +
                        count + ")','ctrllist.htm','" + count + " Controller(s) Found.','main');\r\n";
    // With the tree view option off, the menu ends at the controller list node.
    if (!KeyIsYes(settings::kShowCtrlsOnTreeView)) {
        return lines;
    }
    // Nodes 30 and 40 are the parents that the controller nodes below attach to.
    lines +=
        "       d.add(30,0,'SAS RAID Controllers','','Show SAS RAID Controller List','','zym-4400i.gif',"
        "'zym-4400i.gif');\r\n"
        "       d.add(40,0,'SATA RAID Controllers','','Show SATA RAID Controller List','','zym-4400i.gif',"
        "'zym-4400i.gif');\r\n";
    const std::string host = LinkHost(view.addresses);
    int node = 50;
    // Node ids start at 50 and are used up only by controllers that answer, so a skipped
    // controller leaves no gap in the numbering.
    for (const ControllerPtr& controller : view.controllers) {
        uint8_t info[zym::kSysInfoSize] = {};
        // A controller whose system info cannot be read is left out of the tree.
        if (controller->GetSystemInfo(info) != 0) {
            continue;
        }
        char name[kDisplayNameSize] = {};
        controller->GetControllerDisplayName(name, sizeof(name));
        // Generation 3 controllers go under node 30; all others go under node 40.
        int parent = zym::SystemInfoView(info).Generation() == 3 ? 30 : 40;
        // Both the name and the link pass through TreeText because they land inside quoted script
        // strings that the tree script then writes into the page.
        lines += "       d.add(" + std::to_string(node++) + "," + std::to_string(parent) + ",'" +
                 TreeText(name) + " Web Management','" + TreeText(ProxyLink(view, host, *controller)) +
                 "','Go To Controller Web Management','_blank');\r\n";
    }
    return lines;
}

}  // namespace

// The static string lives for the whole program, so the pointer from c_str stays valid; the
// template is read once, while static objects are initialized.
const char* const kRescanPage = [] {
    static const std::string text(Template("rescan-confirmation.html"));
    return text.c_str();
}();

const char* const kSupportDataPage = [] {
    static const std::string text(Template("support-data-confirmation.html"));
    return text.c_str();
}();

std::string BuildTitlePage(const std::vector<std::string>& warnings) {
    std::string page = kTitlePage;
    // With no warnings, the fixed title page goes out unchanged.
    if (warnings.empty()) {
        return page;
    }
    // The title frame is one banner high and does not scroll: the notice sits over its
    // right-hand side rather than below it.
    std::string notice =
        "<div role=\"alert\" style=\"position: absolute; top: 2px; right: 4px; max-width: 55%; padding: 2px "
        "6px; font: bold 11px Verdana; color: #7A0000; background: #FFF4CE; border: 1px solid #7A0000\">";
    // Each warning is escaped on its own and separated by a line break, so two warnings A and B
    // give "A<br>B".
    for (size_t i = 0; i < warnings.size(); ++i) {
        notice += (i == 0 ? "" : "<br>") + Html(warnings[i]);
    }
    notice += "</div>\r\n";
    // The notice goes just before the last "</body>" of the title page text.
    page.insert(page.rfind("</body>"), notice);
    return page;
}

std::string FormatMessagePage(const std::string& message, const std::vector<std::string>& notes) {
    // The message and every note are escaped; each note follows two line breaks, which sets it
    // apart as a paragraph of its own.
    std::string text = Html(message);
    for (const std::string& note : notes) {
        text += "<br><br>" + Html(note);
    }
    return FillTemplate(Template("message.html"), {{"message", text}});
}

std::string FillTemplate(std::string_view pageTemplate, const PageValues& values) {
    constexpr std::string_view kOpen = "{{";
    constexpr std::string_view kClose = "}}";
    std::string page;
    // Reserves the template's length plus room for the values; the page still grows past that when
    // needed.
    page.reserve(pageTemplate.size() + 1024);
    // Records the distinct names that were filled; a placeholder used twice counts once.
    std::set<std::string, std::less<>> used;
    size_t next = 0;
    // Copies the text up to each "{{", then the value, then goes on after "}}". Example:
    // "a{{x}}b{{x}}" with x = "1" gives "a1b1".
    for (;;) {
        size_t open = pageTemplate.find(kOpen, next);
        if (open == std::string_view::npos) {
            page.append(pageTemplate.substr(next));
            break;
        }
        // The close is sought after the open, so the name is exactly the text between them, spaces
        // included.
        size_t close = pageTemplate.find(kClose, open + kOpen.size());
        if (close == std::string_view::npos) {
            throw std::logic_error("page template: unclosed placeholder");
        }
        std::string_view name = pageTemplate.substr(open + kOpen.size(), close - open - kOpen.size());
        // Looking up a string_view works because PageValues uses the transparent std::less<>.
        auto value = values.find(name);
        if (value == values.end()) {
            throw std::logic_error("page template: no value for {{" + std::string(name) + "}}");
        }
        page.append(pageTemplate.substr(next, open - next));
        page += value->second;
        used.emplace(name);
        next = close + kClose.size();
    }
    // Every name in used came from values, so equal sizes mean every value was placed; only on a
    // mismatch is the unplaced one searched for, to name it in the error.
    if (used.size() != values.size()) {
        for (const auto& [name, value] : values) {
            if (!used.contains(name)) {
                throw std::logic_error("page template: no placeholder for value " + name);
            }
        }
    }
    return page;
}

SiteView TakeSiteView(CBaseHttpProxyServer& server) {
    SiteView view;
    // Controllers are fetched only from a running server; the addresses and the TLS flag are taken
    // in either state.
    view.running = server.GetState() == kServerRunning;
    if (view.running) {
        view.controllers = server.GetControllers();
    }
    server.GetLocalAddressList(&view.addresses);
    // Only the exact text "YES" switches the proxy links to https.
    view.proxyTls = Key(settings::kHttps) == "YES";
    return view;
}

std::string LinkHost(const LocalAddressList& addresses) {
    bool present = false;
    std::string binding = Key(settings::kBindingIp, &present);
    if (!CStrUtil::EqualsNoCase(binding, "0.0.0.0")) {
        return binding;
    }
    // Bound to all addresses, the host comes from the list. With two entries it is index 1 (the
    // loopback); otherwise it is index 2 (the first adapter). A list too short for the chosen
    // index yields an empty host.
    size_t entry = addresses.entries.size() == 2 ? 1 : 2;
    return entry < addresses.entries.size() ? addresses.entries[entry] : "";
}

std::string BuildTreeMenuPage(const SiteView& view) {
    return FillTemplate(Template("tree-menu.html"), {{"tree_entries", TreeEntries(view)}});
}

std::string BuildControllerListPage(const SiteView& view) {
    // Without a running server, the answer is the tree menu page instead of a list.
    if (!view.running) {
        return BuildTreeMenuPage(view);
    }
    const std::string host = LinkHost(view.addresses);
    std::string rows;
    for (const ControllerPtr& controller : view.controllers) {
        ControllerFacts facts;
        // A controller is listed only when both its system info and its configuration can be read.
        if (controller->GetSystemInfo(facts.systemInfo) != 0 ||
            controller->GetSystemConfig(facts.systemConfig) != 0) {
            continue;
        }
        // The link is escaped once and used in both anchors of the row.
        const std::string link = Html(ProxyLink(view, host, *controller));
        zym::SystemInfoView system(facts.systemInfo);
        const std::string name = system.ModelName() + system.ModelSuffix();
        // The mode cell is one of three fixed texts and the port cells are numbers, so only the
        // link, name, firmware and serial are escaped.
        rows +=
            "<tr bgcolor=\"#F0F0FF\">"
            "<td class=\"content\"><a href=\"" +
            link + "\" title=\"Go To Web Management\" target=\"_blank\" class=\"linkcontent\">" + Html(name) +
            "</a></td>"
            "<td class=\"content\">" +
            Html(system.Firmware()) +
            "</td>"
            "<td class=\"content\">" +
            Html(system.Serial()) +
            "</td>"
            "<td class=\"content\">" +
            HostInterfaceMode(facts.systemConfig[zym::kSysConfigControllerMode]) +
            "</td>"
            "<td class=\"content\">" +
            std::to_string(controller->httpProxyPort) +
            "</td>"
            "<td class=\"content\">" +
            std::to_string(controller->snmpPort) +
            "</td>"
            "<td class=\"content\" align=\"center\"><a href=\"" +
            link +
            "\" title=\"Go To Web Management\" target=\"_blank\" class=\"linkcontent\">"
            "<img src=\"config.png\" width=\"30\" height=\"30\" border=\"0\" alt=\"Go To Web "
            "Management\"></a></td></tr>\r\n";
    }
    return FillTemplate(Template("controller-list.html"), {{"controller_rows", rows}});
}

std::string BuildGeneralForm(const SiteView& view) {
    const std::string binding = Key(settings::kBindingIp);
    std::string options;
    // Each local address becomes an option. The one equal to the stored binding, ignoring case, is
    // selected and shown in red; if none matches, no option is selected.
    for (const std::string& address : view.addresses.entries) {
        std::string mark =
            CStrUtil::EqualsNoCase(address, binding) ? "style=\"color: #CC0000\" selected" : "";
        options += "<option " + mark + ">" + Html(address) + "</option>";
    }
    const bool scanPci = KeyIsYes(settings::kScanPci);
    const bool scanRs232 = KeyIsYes(settings::kScanRs232);
    const bool scanInband = KeyIsYes(settings::kScanInband);
    // Each scan setting feeds a yes/no radio pair of which exactly one is checked.
    return FillTemplate(Template("general-form.html"),
                        {
                            {"binding_options", options},
                            {"http_port", Html(Key(settings::kHttpPort))},
                            {"http_tls_checked", Checked(Key(settings::kHttps) == "YES")},
                            {"snmp_port", Html(Key(settings::kSnmpPort))},
                            {"scan_pci_yes", Checked(scanPci)},
                            {"scan_pci_no", Checked(!scanPci)},
                            {"scan_rs232_yes", Checked(scanRs232)},
                            {"scan_rs232_no", Checked(!scanRs232)},
                            {"scan_inband_yes", Checked(scanInband)},
                            {"scan_inband_no", Checked(!scanInband)},
                            {"event_log", Html(Key(settings::kEventLog))},
                        });
}

namespace {

// The security select's options, the stored mode selected; SSLBOX stands for an empty (or
// absent) mode, which leaves it to the SSL box as an installation from before the select has it.
std::string MailSecurityOptions(const std::string& stored) {
    static const struct {
        const char* value;
        const char* text;
    } kOptions[] = {
        {"SSLBOX", "As Secure Connection (SSL) says"},
        {"NONE", "None (plain text)"},
        {"TLS", "TLS from the first byte (SMTPS, port 465)"},
        {"STARTTLS", "STARTTLS (submission, port 587)"},
    };
    std::string options;
    // Matching ignores case, so a stored "starttls" selects STARTTLS; a stored mode matching none
    // of the four leaves no option selected.
    for (const auto& option : kOptions) {
        options.append("<option value=\"")
            .append(option.value)
            .append(CStrUtil::EqualsNoCase(stored.empty() ? "SSLBOX" : stored, option.value) ? "\" selected>"
                                                                                             : "\">")
            .append(option.text)
            .append("</option>");
    }
    return options;
}

// The certificate box shows the check in force, whether set or taken by default.
bool CertificateCheckInForce() {
    std::string problem;
    std::optional<MailSecurity> security = ReadMailSecurity(problem);
    // When the mail security settings cannot be read, the box shows checked; the problem text is
    // not used.
    return !security || security->verifyCertificate;
}

}  // namespace

std::string BuildMailForm(const std::vector<OutboxEntry>& outbox) {
    // Setting texts are escaped here; password_note is one of two fixed texts and needs no
    // escaping.
    PageValues values = {
        {"smtp_security_options", MailSecurityOptions(Key(settings::kSmtpSecurity))},
        {"smtp_verify_checked", Checked(CertificateCheckInForce())},
        {"smtp_server", Html(Key(settings::kMailServer))},
        {"smtp_port", Html(Key(settings::kSmtpPort))},
        {"smtp_tls_checked", Checked(KeyIsYes(settings::kSmtps))},
        {"sender_name", Html(Key(settings::kMailSender))},
        {"sender_mail", Html(Key(settings::kMailSenderAddress))},
        {"account", Html(Key(settings::kMailAccount))},
        // The stored password never goes into the page; the field stays empty and the note
        // says whether one is set. An empty field keeps it (HandleMailSettings).
        {"password_note", Key(settings::kMailPassword).empty()
                              ? "No password is set."
                              : "A password is set; leave the field empty to keep it."},
        {"mail_delivery", Html(MailDeliveryText(SharedMailDelivery().State()))},
        {"mail_outbox",
         BuildOutboxSection(outbox,
                            Key(settings::kGroupRepeatsMinutes).empty() ? std::string("0")
                                                                        : Key(settings::kGroupRepeatsMinutes),
                            WallClockMs())},
    };
    // Each recipient adds eight keys (name, address, five level marks and the no-event box), so
    // the template needs them for every recipient up to settings::kMailRecipients.
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        std::string number = std::to_string(recipient);
        values["mailto_name_" + number] = Html(Key(settings::MailRecipientName(recipient)));
        values["mailto_address_" + number] = Html(Key(settings::MailRecipientAddress(recipient)));
        AddLevelMarks(values, "mailto_level_" + number + "_", Key(settings::MailRecipientLevel(recipient)));
        // Only the exact text "YES" checks the box.
        values["mailto_no_event_" + number] =
            Checked(Key(settings::MailRecipientNoEventNotice(recipient)) == "YES");
    }
    return FillTemplate(Template("mail-form.html"), values);
}

std::string BuildSnmpTrapForm() {
    PageValues values;
    for (int n = 1; n <= settings::kTrapDestinations; ++n) {
        std::string number = std::to_string(n);
        // At most four parts of at most three characters; a missing one shows 0.
        std::string address = Key(settings::TrapAddress(n));
        // A start past the end (size + 1) marks the address as used up, so later parts show "0".
        // Example: "1234.5" gives "123" (cut from "1234"), then "5", "0", "0".
        size_t start = 0;
        for (int part = 1; part <= 4; ++part) {
            std::string text;
            if (start <= address.size()) {
                size_t dot = address.find('.', start);
                text = address.substr(start, (dot == std::string::npos ? address.size() : dot) - start);
                start = dot == std::string::npos ? address.size() + 1 : dot + 1;
            }
            text = text.substr(0, 3);
            values["trap_address_" + number + "_" + std::to_string(part)] = text.empty() ? "0" : Html(text);
        }
        // An absent port shows the default, and a present one goes through DecimalValue, so the
        // field always holds a number.
        bool present = false;
        std::string port = Key(settings::TrapPort(n), &present);
        values["trap_port_" + number] =
            std::to_string(present ? CStrUtil::DecimalValue(port) : settings::kDefaultTrapPort);
    }
    bool present = false;
    std::string community = Key(settings::kCommunity, &present);
    // The default community fills in only when the key is absent; a present but empty value stays
    // empty.
    values["community"] = present ? Html(community) : std::string(settings::kDefaultCommunity);
    AddLevelMarks(values, "trap_level_", Key(settings::kTrapLevel));
    return FillTemplate(Template("snmp-trap-form.html"), values);
}
