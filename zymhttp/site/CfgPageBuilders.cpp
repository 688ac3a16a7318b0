#include "CfgPageBuilders.h"

#include <cstring>

#include "CBaseControllerInfo.h"
#include "CConfigFile.h"
#include "CfgPages.h"
#include "ZymProtocol.h"

namespace {

constexpr const char* kVersionText = "v3.0.1";
constexpr size_t kDisplayNameSize = 256;

std::string Key(const char* section, const char* key, bool* present = nullptr) {
    std::string value;
    bool found = CConfigFile::Instance().GetValue(section, key, value);
    if (present != nullptr) {
        *present = found;
    }
    return value;
}

bool KeyIsYes(const char* section, const char* key) {
    return CStrUtil::EqualsNoCase(Key(section, key), "YES");
}

std::string Html(std::string_view text) {
    return CStrUtil::HtmlEscape(text);
}

// Text shown by the tree script: escaped for the page it renders into, then for the
// script string it travels in.
std::string TreeText(std::string_view text) {
    return CStrUtil::ScriptStringEscape(CStrUtil::HtmlEscape(text));
}

// A fixed-width text field of a controller record, up to its first NUL.
std::string RecordText(const uint8_t* record, size_t offset, size_t width) {
    const char* start = reinterpret_cast<const char*>(record + offset);
    return std::string(start, strnlen(start, width));
}

std::string Checked(bool on) {
    return on ? "checked" : "";
}

// ---- The look shared by the list, the forms and the confirmation pages. ----

std::string PageHead(const char* title, const char* script = "") {
    return std::string(
               "<html>\r\n<head>\r\n"
               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
               "<title>") +
           title +
           "</title>\r\n"
           "<link rel=\"stylesheet\" href=\"dtree.css\" type=\"text/css\">\r\n" +
           script +
           "</head>\r\n"
           "<body style=\"background-color: #b1d7ea; margin: 0\">\r\n"
           "<table width=\"98%%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" align=\"center\">\r\n"
           "<tr><td width=\"7\"><img src=\"image_1.gif\" width=\"7\" height=\"24\"></td>"
           "<td style=\"background-image: url(image_2.gif)\" width=\"100%%\">&nbsp;</td>"
           "<td width=\"8\"><img src=\"image_3.gif\" width=\"8\" height=\"24\"></td></tr>\r\n"
           "</table>\r\n";
}

std::string SectionStart(const char* title, int columns = 2) {
    return "<table width=\"98%%\" border=\"1\" cellspacing=\"0\" cellpadding=\"4\" align=\"center\" "
           "bordercolor=\"#A0A0A0\" style=\"border-collapse: collapse; margin-top: 6px\">\r\n"
           "<tr bgcolor=\"#DCDCDC\"><td colspan=\"" +
           std::to_string(columns) + "\" class=\"bcontent\"><img src=\"dot.gif\" width=\"6\" height=\"5\"> " +
           title + "</td></tr>\r\n";
}

const char* const kSectionEnd = "</table>\r\n";

std::string Row(const char* label, const std::string& field) {
    return std::string("<tr bgcolor=\"#FFFFDB\"><td class=\"content\" width=\"35%%\">") + label +
           "</td><td class=\"content\">" + field + "</td></tr>\r\n";
}

std::string FormStart(const char* action, const char* check = "") {
    return std::string("<form method=\"POST\" action=\"") + action + "\"" + check + ">\r\n";
}

std::string FormEnd(const char* confirmValue) {
    return std::string(
               "<table width=\"98%%\" border=\"1\" cellspacing=\"0\" cellpadding=\"4\" align=\"center\" "
               "bordercolor=\"#A0A0A0\" style=\"border-collapse: collapse; margin-top: 6px\">\r\n"
               "<tr bgcolor=\"#FFFFDB\"><td class=\"content\"><input type=\"checkbox\" name=\"CFM\" "
               "value=\"") +
           confirmValue +
           "\"><font color=\"#FF0000\">Confirm The Operation</font></td></tr>\r\n"
           "<tr bgcolor=\"#FFFFDB\"><td align=\"center\"><input type=\"submit\" name=\"B1\" "
           "value=\"Submit\"> "
           "<input type=\"reset\" name=\"B2\" value=\"Reset\"></td></tr>\r\n"
           "</table>\r\n</form>\r\n";
}

const char* const kPageEnd = "</body>\r\n</html>\r\n";

// ---- Browser-side checks. ----

// A port field keeps its old value when left with anything but a whole number 1 to 65535.
const char* const kPortCheckScript =
    "<script type=\"text/javascript\">\r\n"
    "var remembered = {};\r\n"
    "function rememberPort(field) { remembered[field.name] = field.value; }\r\n"
    "function checkPort(field) {\r\n"
    "  var text = field.value;\r\n"
    "  if (!/^[0-9]+$/.test(text) || Number(text) < 1 || Number(text) > 65535) {\r\n"
    "    field.value = remembered[field.name] !== undefined ? remembered[field.name] : "
    "field.defaultValue;\r\n"
    "  }\r\n"
    "}\r\n"
    "</script>\r\n";

const char* const kPortEvents = " onfocus=\"rememberPort(this)\" onblur=\"checkPort(this)\"";

// Address parts become 0 when not a number and 255 above it; ports 162 and 65535.
const char* const kTrapCheckScript =
    "<script type=\"text/javascript\">\r\n"
    "function clampField(field, fallback, highest) {\r\n"
    "  var text = field.value;\r\n"
    "  if (!/^[0-9]+$/.test(text)) { field.value = fallback; }\r\n"
    "  else if (Number(text) > highest) { field.value = highest; }\r\n"
    "}\r\n"
    "</script>\r\n";

// ---- Level radios shared by the mail and SNMP trap forms. ----

const char* const kLevelTexts[5][2] = {
    {"Disable Event Notification", "No Event Notification Will Be Sent"},
    {"Urgent Error Notification", "Send Only Urgent Event"},
    {"Serious Error Notification", "Send Urgent And Serious Event"},
    {"Warning Error Notification", "Send Urgent, Serious And Warning Event"},
    {"Information Notification", "Send All Event"},
};

std::string LevelRadios(const std::string& name) {
    std::string rows;
    for (int level = 0; level < 5; ++level) {
        rows += "<tr bgcolor=\"#FFFFDB\"><td class=\"content\"><input type=\"radio\" name=\"" + name +
                "\" value=\"" + std::to_string(level) + "\" %s>" + kLevelTexts[level][0] +
                "</td><td class=\"content\">" + kLevelTexts[level][1] + "</td></tr>\r\n";
    }
    return rows;
}

// A level key marks the radio of its value 0 to 4; any other value marks none.
void AddLevelMarks(std::vector<std::string>& values, const std::string& stored) {
    long level = CStrUtil::DecimalValue(stored);
    for (long radio = 0; radio < 5; ++radio) {
        values.push_back(Checked(radio == level));
    }
}

// ---- Templates, built once. ----

const std::string& TreeMenuTemplate() {
    static const std::string text =
        "<html>\r\n<head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
        "<title>Menu</title>\r\n"
        "<link rel=\"stylesheet\" href=\"dtree.css\" type=\"text/css\">\r\n"
        "<script type=\"text/javascript\" src=\"dtree.js\"></script>\r\n"
        "</head>\r\n"
        "<body style=\"background-color: #F1F8FC; margin: 6px\">\r\n"
        "<div class=\"dtree\">\r\n"
        "<p>| <a href=\"javascript: d.openAll();\">open all</a> | "
        "<a href=\"javascript: d.closeAll();\">close all</a> |</p>\r\n"
        "<script type=\"text/javascript\">\r\n"
        "\t\td = new dTree('d');\r\n"
        "%s"
        "\t\tdocument.write(d);\r\n"
        "</script>\r\n"
        "</div>\r\n" +
        std::string(kPageEnd);
    return text;
}

const std::string& ControllerListTemplate() {
    static const std::string text =
        PageHead("Controller List") + SectionStart("Controller List", 7) +
        "<tr bgcolor=\"#FFFFDB\">"
        "<td class=\"bcontent\">Name</td><td class=\"bcontent\">Firmware Version</td>"
        "<td class=\"bcontent\">Serial Number</td><td class=\"bcontent\">Host Interface Mode</td>"
        "<td class=\"bcontent\">HTTP Proxy Port</td><td class=\"bcontent\">SNMP Proxy Port</td>"
        "<td class=\"bcontent\">Settings</td></tr>\r\n"
        "%s" +
        kSectionEnd + kPageEnd;
    return text;
}

const std::string& GeneralFormTemplate() {
    static const std::string text =
        PageHead("General Configuration", kPortCheckScript) + FormStart("GENCFG") +
        SectionStart("General Configurations") +
        Row("Binding IP", "<select name=\"BINDINGIP\" %s>%s</select>") +
        Row("HTTP Port",
            std::string("<input type=\"text\" name=\"HTTPPORT\" id=\"HTTPPORT\" size=\"10\" "
                        "maxlength=\"5\" %s value=\"%s\"") +
                kPortEvents +
                "> <input type=\"checkbox\" name=\"HTTPSSL\" value=\"1\" %s>Secure Connection (SSL)") +
        Row("SNMP Proxy Port(For SNMP GET, GETNEXT and WALK)",
            std::string(
                "<input type=\"text\" name=\"SNMPPORT\" id=\"SNMPPORT\" size=\"10\" maxlength=\"5\" %s "
                "value=\"%s\"") +
                kPortEvents + ">") +
        Row("Display HTTP Connection Information To Console",
            "<input type=\"radio\" name=\"HTTPCONNINFO\" value=\"1\" %s>Yes "
            "<input type=\"radio\" name=\"HTTPCONNINFO\" value=\"0\" %s>No") +
        Row("Scanning PCI Device",
            "<input type=\"radio\" name=\"SCANPCI\" value=\"1\" %s>Yes "
            "<input type=\"radio\" name=\"SCANPCI\" value=\"0\" %s>No") +
        Row("Scanning RS-232 Device",
            "<input type=\"radio\" name=\"SCANRS232\" value=\"1\" %s>Yes "
            "<input type=\"radio\" name=\"SCANRS232\" value=\"0\" %s>No") +
        Row("Scanning Inband Device",
            "<input type=\"radio\" name=\"SCANINBAND\" value=\"1\" %s>Yes "
            "<input type=\"radio\" name=\"SCANINBAND\" value=\"0\" %s>No") +
        Row("Event Log File Name",
            "<input type=\"text\" name=\"EVENTLOG\" id=\"EVENTLOG\" size=\"50\" "
            "maxlength=\"255\" value=\"%s\">") +
        kSectionEnd + FormEnd("0") + kPageEnd;
    return text;
}

std::string TextField(const char* name, int size, int maxLength = 0, const char* type = "text") {
    std::string field = std::string("<input type=\"") + type + "\" name=\"" + name + "\" size=\"" +
                        std::to_string(size) + "\"";
    if (maxLength > 0) {
        field += " maxlength=\"" + std::to_string(maxLength) + "\"";
    }
    return field + " value=\"%s\">";
}

const std::string& MailFormTemplate() {
    static const std::string text = [] {
        std::string page =
            PageHead("MailCfg", kPortCheckScript) + FormStart("MAILCFG") +
            SectionStart("SMTP Server Configuration") +
            Row("SMTP Server IP Address", TextField("IP1", 32, 32)) +
            Row("SMTP Port#", std::string("<input type=\"text\" name=\"SMTPPORT\" id=\"SMTPPORT\" "
                                          "size=\"10\" maxlength=\"5\" value=\"%s\"") +
                                  kPortEvents +
                                  "> <input type=\"checkbox\" name=\"SMTPSSL\" value=\"1\" "
                                  "%s>Secure Connection (SSL)") +
            kSectionEnd + SectionStart("Mail Address Configurations") +
            Row("Sender Name : ", TextField("SMN", 16)) + Row("Mail Address : ", TextField("SMA", 40)) +
            Row("Account : ", TextField("SAC", 24)) +
            Row("Password : ", TextField("SPW", 16, 0, "password")) + kSectionEnd +
            SectionStart("Event Notification Configurations");
        for (int block = 1; block <= 4; ++block) {
            std::string number = std::to_string(block);
            std::string label = "MailTo Name" + number + " : ";
            page += Row(label.c_str(), TextField(("MN" + number).c_str(), 16)) +
                    Row("Mail Address : ", TextField(("MA" + number).c_str(), 40)) +
                    LevelRadios("RL" + std::to_string(block - 1)) +
                    "<tr bgcolor=\"#FFFFDB\"><td class=\"content\"><input type=\"checkbox\" name=\"RL" +
                    std::to_string(block + 3) +
                    "\" value=\"1\" %s>Notification For No Event</td><td class=\"content\">Notify User If No "
                    "Event Occurs Within 24 Hours</td></tr>\r\n";
            if (block < 4) {
                page += "<tr><td colspan=\"2\" style=\"height: 4px; padding: 0\"></td></tr>\r\n";
            }
        }
        return page + kSectionEnd + FormEnd("1") + kPageEnd;
    }();
    return text;
}

const std::string& SnmpTrapFormTemplate() {
    static const std::string text = [] {
        std::string page = PageHead("SysCfg", kTrapCheckScript) + FormStart("SNMPCFG") +
                           SectionStart("SNMP Trap Configurations");
        for (int n = 1; n <= 5; ++n) {
            std::string number = std::to_string(n);
            std::string fields;
            for (int part = 1; part <= 4; ++part) {
                fields += std::string(part > 1 ? "." : "") + "<input type=\"text\" name=\"IP" + number +
                          std::to_string(part) +
                          "\" size=\"3\" maxlength=\"3\" value=\"%s\" onchange=\"clampField(this, 0, 255)\">";
            }
            fields += " Port# <input type=\"text\" name=\"TRAPPORT" + number +
                      "\" size=\"5\" maxlength=\"5\" value=\"%s\" onchange=\"clampField(this, 162, 65535)\">";
            std::string label = "SNMP Trap IP Address #" + number;
            page += Row(label.c_str(), fields);
        }
        page += kSectionEnd + SectionStart("SNMP System Configurations") +
                Row("Community", TextField("SNMPCOMM", 23, 16)) + kSectionEnd +
                SectionStart("SNMP Trap Notification Configurations") + LevelRadios("EVT") + kSectionEnd;
        return page + FormEnd("0") + kPageEnd;
    }();
    return text;
}

const std::string& MessagePageTemplate() {
    static const std::string text =
        PageHead("Message") +
        "<table width=\"98%%\" border=\"1\" cellspacing=\"0\" cellpadding=\"4\" align=\"center\" "
        "bordercolor=\"#A0A0A0\" style=\"border-collapse: collapse; margin-top: 6px\">\r\n"
        "<tr bgcolor=\"#DCDCDC\"><td align=\"center\" class=\"bcontent\">ZYMHTTP Response</td></tr>\r\n"
        "<tr bgcolor=\"#FFFFDB\"><td align=\"center\" class=\"content\"><br><font color=\"#FF0000\">%s</font>"
        "<br><br></td></tr>\r\n" +
        kSectionEnd + kPageEnd;
    return text;
}

std::string ConfirmationPage(const char* question, const char* action, const char* note) {
    std::string page = PageHead("Norla") + FormStart(action) + SectionStart(question, 1);
    if (note != nullptr) {
        page += std::string("<tr bgcolor=\"#FFFFDB\"><td class=\"content\"><font color=\"#FF0000\">") + note +
                "</font></td></tr>\r\n";
    }
    return page + kSectionEnd + FormEnd("1") + kPageEnd;
}

// ---- Controller queries. ----

struct ControllerFacts {
    uint8_t systemInfo[zym::kSysInfoSize] = {};
    uint8_t systemConfig[zym::kSysInfoSize] = {};
};

std::string ProxyLink(const SiteView& view, const std::string& host, const CBaseControllerInfo& controller) {
    return std::string(view.proxyTls ? "https" : "http") + "://" + host + ":" +
           std::to_string(controller.httpProxyPort);
}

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
    if (!view.running) {
        return "";
    }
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
    if (!KeyIsYes("GENERAL", "ShowCtrlsOnTreeView")) {
        return lines;
    }
    lines +=
        "       d.add(30,0,'SAS RAID Controllers','','Show SAS RAID Controller List','','zym-4400i.gif',"
        "'zym-4400i.gif');\r\n"
        "       d.add(40,0,'SATA RAID Controllers','','Show SATA RAID Controller List','','zym-4400i.gif',"
        "'zym-4400i.gif');\r\n";
    const std::string host = LinkHost(view.addresses);
    int node = 50;
    for (const ControllerPtr& controller : view.controllers) {
        uint8_t info[zym::kSysInfoSize] = {};
        if (controller->GetSystemInfo(info) != 0) {
            continue;
        }
        char name[kDisplayNameSize] = {};
        controller->GetControllerDisplayName(name, sizeof(name));
        int parent = info[zym::kSysInfoGeneration] == 3 ? 30 : 40;
        lines += "       d.add(" + std::to_string(node++) + "," + std::to_string(parent) + ",'" +
                 TreeText(name) + " Web Management','" + TreeText(ProxyLink(view, host, *controller)) +
                 "','Go To Controller Web Management','_blank');\r\n";
    }
    return lines;
}

}  // namespace

const char* const kRescanPage = [] {
    static const std::string text =
        ConfirmationPage("Do You Want To Rescan Controller?", "RESCANDEVICE",
                         "Note: After The Rescan Is Complete, The Order Of The Controllers May Be Changed");
    return text.c_str();
}();

const char* const kSupportDataPage = [] {
    static const std::string text =
        ConfirmationPage("Do You Want To Collect Support Data?", "COLLECTSUPPORTDATA", nullptr);
    return text.c_str();
}();

std::string FormatMessagePage(const std::string& message, const std::vector<std::string>& notes) {
    std::string text = Html(message);
    for (const std::string& note : notes) {
        text += "<br><br>" + Html(note);
    }
    return FillTemplate(MessagePageTemplate(), {text});
}

std::string FillTemplate(const std::string& pageTemplate, const std::vector<std::string>& values) {
    std::string page;
    page.reserve(pageTemplate.size() + 1024);
    size_t next = 0;
    for (size_t i = 0; i < pageTemplate.size(); ++i) {
        char c = pageTemplate[i];
        if (c == '%' && i + 1 < pageTemplate.size()) {
            if (pageTemplate[i + 1] == '%') {
                page += '%';
                ++i;
                continue;
            }
            if (pageTemplate[i + 1] == 's') {
                if (next < values.size()) {
                    page += values[next];
                }
                ++next;
                ++i;
                continue;
            }
        }
        page += c;
    }
    return page;
}

SiteView TakeSiteView(CBaseHttpProxyServer& server) {
    SiteView view;
    view.running = server.GetState() == kServerRunning;
    if (view.running) {
        view.controllers = server.GetControllers();
    }
    server.GetLocalAddressList(&view.addresses);
    view.proxyTls = Key("GENERAL", "HTTPS") == "YES";
    return view;
}

std::string LinkHost(const LocalAddressList& addresses) {
    bool present = false;
    std::string binding = Key("GENERAL", "BindingIp", &present);
    if (!CStrUtil::EqualsNoCase(binding, "0.0.0.0")) {
        return binding;
    }
    size_t entry = addresses.entries.size() == 2 ? 1 : 2;
    return entry < addresses.entries.size() ? addresses.entries[entry] : "";
}

std::string BuildTreeMenuPage(const SiteView& view) {
    return FillTemplate(TreeMenuTemplate(), {TreeEntries(view)});
}

std::string BuildControllerListPage(const SiteView& view) {
    if (!view.running) {
        return BuildTreeMenuPage(view);
    }
    const std::string host = LinkHost(view.addresses);
    std::string rows;
    for (const ControllerPtr& controller : view.controllers) {
        ControllerFacts facts;
        if (controller->GetSystemInfo(facts.systemInfo) != 0 ||
            controller->GetSystemConfig(facts.systemConfig) != 0) {
            continue;
        }
        const std::string link = Html(ProxyLink(view, host, *controller));
        const std::string name = RecordText(facts.systemInfo, zym::kSysInfoModelName, 8) +
                                 RecordText(facts.systemInfo, zym::kSysInfoModelSuffix, 8);
        rows +=
            "<tr bgcolor=\"#F0F0FF\">"
            "<td class=\"content\"><a href=\"" +
            link + "\" title=\"Go To Web Management\" target=\"_blank\" class=\"linkcontent\">" + Html(name) +
            "</a></td>"
            "<td class=\"content\">" +
            Html(RecordText(facts.systemInfo, zym::kSysInfoFirmware, 16)) +
            "</td>"
            "<td class=\"content\">" +
            Html(RecordText(facts.systemInfo, zym::kSysInfoSerial, 16)) +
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
            "<img src=\"config.png\" width=\"30\" height=\"30\" border=\"0\"></a></td></tr>\r\n";
    }
    return FillTemplate(ControllerListTemplate(), {rows});
}

std::string BuildGeneralForm(const SiteView& view) {
    const std::string binding = Key("GENERAL", "BindingIp");
    std::string options;
    for (const std::string& address : view.addresses.entries) {
        std::string mark =
            CStrUtil::EqualsNoCase(address, binding) ? "style=\"color: #FF0000\" selected" : "";
        options += "<option " + mark + ">" + Html(address) + "</option>";
    }
    const bool scanPci = KeyIsYes("GENERAL", "ScanPci");
    const bool scanRs232 = KeyIsYes("GENERAL", "ScanRs232");
    const bool scanInband = KeyIsYes("GENERAL", "ScanInband");
    return FillTemplate(GeneralFormTemplate(), {
                                                   "enabled",
                                                   options,
                                                   "enabled",
                                                   Html(Key("GENERAL", "HTTPPort")),
                                                   Checked(Key("GENERAL", "HTTPS") == "YES"),
                                                   "enabled",
                                                   Html(Key("GENERAL", "SNMPPort")),
                                                   "disabled",
                                                   "checked disabled",
                                                   Checked(scanPci),
                                                   Checked(!scanPci),
                                                   Checked(scanRs232),
                                                   Checked(!scanRs232),
                                                   Checked(scanInband),
                                                   Checked(!scanInband),
                                                   Html(Key("GENERAL", "EventLog")),
                                               });
}

std::string BuildMailForm() {
    std::vector<std::string> values = {
        Html(Key("MAIL", "Server")),           Html(Key("GENERAL", "SMTPPort")),
        Checked(KeyIsYes("GENERAL", "SMTPS")), Html(Key("MAIL", "Sender")),
        Html(Key("MAIL", "SenderMail")),       Html(Key("MAIL", "Account")),
        Html(Key("MAIL", "Password")),
    };
    for (int block = 1; block <= 4; ++block) {
        // The first recipient's keys carry no number.
        std::string suffix = block == 1 ? "" : std::to_string(block);
        std::string number = std::to_string(block);
        values.push_back(Html(Key("MAIL", ("MailToName" + number).c_str())));
        values.push_back(Html(Key("MAIL", ("MailAddr" + number).c_str())));
        AddLevelMarks(values, Key("MAIL", ("EvtLevel" + suffix).c_str()));
        values.push_back(Checked(Key("MAIL", ("NotifyForNoEvent" + suffix).c_str()) == "YES"));
    }
    return FillTemplate(MailFormTemplate(), values);
}

std::string BuildSnmpTrapForm() {
    std::vector<std::string> values;
    for (int n = 1; n <= 5; ++n) {
        std::string number = std::to_string(n);
        // At most four parts of at most three characters; a missing one shows 0.
        std::string address = Key("SNMP", ("TrapIp" + number).c_str());
        size_t start = 0;
        for (int part = 0; part < 4; ++part) {
            std::string text;
            if (start <= address.size()) {
                size_t dot = address.find('.', start);
                text = address.substr(start, (dot == std::string::npos ? address.size() : dot) - start);
                start = dot == std::string::npos ? address.size() + 1 : dot + 1;
            }
            text = text.substr(0, 3);
            values.push_back(text.empty() ? "0" : Html(text));
        }
        bool present = false;
        std::string port = Key("SNMP", ("TrapPort" + number).c_str(), &present);
        values.push_back(present ? std::to_string(CStrUtil::DecimalValue(port)) : "162");
    }
    bool present = false;
    std::string community = Key("SNMP", "Community", &present);
    values.push_back(present ? Html(community) : "public");
    AddLevelMarks(values, Key("SNMP", "EvtLevel"));
    return FillTemplate(SnmpTrapFormTemplate(), values);
}
