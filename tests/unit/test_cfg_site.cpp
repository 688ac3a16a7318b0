// The configuration site's pages (what each placeholder shows for what the settings file
// and the controllers hold) and its form handlers (what a post writes).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "CfgFormHandlers.h"
#include "CfgPageBuilders.h"
#include "CfgPages.h"
#include "HttpRequest.h"
#include "RestartRequest.h"
#include "SettingsFixture.h"
#include "WriteOnlyStream.h"
#include "ZymProtocol.h"

namespace {

// A controller that answers the two record queries from fixed bytes.
class PageController : public CBaseControllerInfo {
public:
    // Builds a controller whose two record queries answer from fixed bytes. The SNMP port is the
    // HTTP proxy port plus 8000, so port 8082 gives 16082, the last column ControllerListRows
    // looks for in the row.
    PageController(std::string model, std::string suffix, uint8_t generation, uint8_t mode, uint16_t port)
        : m_model(std::move(model)), m_suffix(std::move(suffix)), m_generation(generation), m_mode(mode) {
        httpProxyPort = port;
        snmpPort = static_cast<uint16_t>(port + 8000);
    }
    // Returns 1 and leaves the record untouched when failInfo is set. Otherwise it zero-fills
    // kSysInfoSize bytes and copies the model, suffix and firmware, each cut to its field width
    // (8, 8 and 16 bytes), plus a fixed serial and the generation byte.
    int GetSystemInfo(uint8_t* record) override {
        if (failInfo) {
            return 1;
        }
        // Zero-filling first means a field shorter than its width ends in zeros; an empty suffix
        // leaves that whole field zero.
        std::memset(record, 0, zym::kSysInfoSize);
        std::memcpy(record + zym::kSysInfoModelName, m_model.data(), std::min<size_t>(m_model.size(), 8));
        std::memcpy(record + zym::kSysInfoModelSuffix, m_suffix.data(), std::min<size_t>(m_suffix.size(), 8));
        std::memcpy(record + zym::kSysInfoFirmware, firmware.data(), std::min<size_t>(firmware.size(), 16));
        // Every PageController reports this serial, which is why the list row expects SER-0001 in
        // its serial column.
        std::memcpy(record + zym::kSysInfoSerial, "SER-0001", 8);
        record[zym::kSysInfoGeneration] = m_generation;
        return 0;
    }
    // Fails with 1 when failConfig is set; otherwise only the controller mode byte of a zeroed
    // record is set. The mode picks the mode text in ControllerListRows.
    int GetSystemConfig(uint8_t* record) override {
        if (failConfig) {
            return 1;
        }
        std::memset(record, 0, zym::kSysConfigSize);
        record[zym::kSysConfigControllerMode] = m_mode;
        return 0;
    }
    // snprintf cuts the name to the caller's buffer size and always terminates it.
    void GetControllerDisplayName(char* name, size_t size) override {
        snprintf(name, size, "%s", displayName.c_str());
    }

    // Tests flip these public fields after construction and before building a page. failInfo drops
    // the controller from the tree menu, and failConfig drops it from the controller list.
    bool failInfo = false;
    bool failConfig = false;
    std::string firmware = "V1.70 2026-01-01";
    std::string displayName = "ZYM-1880";

private:
    std::string m_model, m_suffix;
    uint8_t m_generation, m_mode;
};

// Each test writes its settings with Settings(text) from the fixture and reads keys back with
// Stored(section, key). The file lives at m_dir/zymhttpsrv.conf, as
// HandlersWithoutConfirmationWriteNothing reads it there directly.
class SiteTest : public SettingsFixture {
protected:
    // The view is running by default and has three addresses: the any-address, loopback and one
    // adapter address. TreeMenuControllerLines replaces these to test how the link host is chosen.
    SiteView View(std::vector<std::shared_ptr<PageController>> controllers, bool running = true) {
        SiteView view;
        view.running = running;
        // assign converts each shared_ptr<PageController> to the element type of view.controllers.
        view.controllers.assign(controllers.begin(), controllers.end());
        view.addresses.entries = {"0.0.0.0", "127.0.0.1", "192.168.1.10"};
        return view;
    }
};

// The opening tag of the input (or select) whose name, and value when given, match.
std::string InputTag(const std::string& page, const std::string& name, const std::string& value = "") {
    // Finds the exact text name="NAME", closing quote included, so IP1 never matches IP11. It
    // takes the tag from the nearest '<' before that text to the next '>' after it. When a value
    // is given, the tag must also hold value="VALUE"; otherwise the search goes on past this tag.
    // If nothing matches it returns "", so checks on the tag then find nothing.
    size_t from = 0;
    for (;;) {
        size_t at = page.find("name=\"" + name + "\"", from);
        if (at == std::string::npos) {
            return "";
        }
        size_t open = page.rfind('<', at);
        size_t close = page.find('>', at);
        std::string tag = page.substr(open, close - open + 1);
        if (value.empty() || tag.find("value=\"" + value + "\"") != std::string::npos) {
            return tag;
        }
        // Searching again from the end of the rejected tag moves past it. The radios of one group
        // share a name, so this steps through them one by one.
        from = close;
    }
}

std::string ValueOf(const std::string& page, const std::string& name) {
    std::string tag = InputTag(page, name);
    size_t at = tag.find("value=\"");
    return at == std::string::npos ? "<none>" : tag.substr(at + 7, tag.find('"', at + 7) - at - 7);
}

// Only the leading space is required, so a tag holding "checked disabled" also counts as checked.
bool IsChecked(const std::string& page, const std::string& name, const std::string& value) {
    return InputTag(page, name, value).find(" checked") != std::string::npos;
}

// Which of the five level radios are marked, as "01000".
std::string LevelMarks(const std::string& page, const std::string& name) {
    // One character per level from 0 to 4. A stored level of 2 gives "00100", and a level outside
    // 0 to 4 gives "00000".
    std::string marks;
    for (int level = 0; level < 5; ++level) {
        marks += IsChecked(page, name, std::to_string(level)) ? '1' : '0';
    }
    return marks;
}

// Keeps each line from "d.add(" to its end. getline splits only at '\n', so the '\r' the page ends
// its lines with stays, and the expected lines end in \r.
std::vector<std::string> TreeLines(const std::string& page) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
        if (line.find("d.add(") != std::string::npos) {
            lines.push_back(line.substr(line.find("d.add(")));
        }
    }
    return lines;
}

// Two controllers, with no settings asking for controller nodes. The page has the nine fixed lines
// only, and the last one carries the count in "(2)" and "2 Controller(s) Found.".
TEST_F(SiteTest, TreeMenuFixedLinesAndControllerCount) {
    auto a = std::make_shared<PageController>("ZYM-1880", "-16", 3, 0, 8082);
    auto b = std::make_shared<PageController>("ZYM-1680", "", 2, 0, 8083);
    std::string page = BuildTreeMenuPage(View({a, b}));
    std::vector<std::string> lines = TreeLines(page);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "d.add(0,-1,'ZymHTTP - v3.0.1');\r");
    EXPECT_EQ(lines[6], "d.add(14,1,'Collect Support Data','collectsupportdata.htm','','main');\r");
    EXPECT_EQ(lines[8],
              "d.add(10, 2,'Controller List (2)','ctrllist.htm','2 Controller(s) Found.','main');\r");
    EXPECT_NE(page.find("new dTree('d');"), std::string::npos);
    EXPECT_NE(page.find("document.write(d);"), std::string::npos);

    // A server that is not running lists nothing at all.
    EXPECT_TRUE(TreeLines(BuildTreeMenuPage(View({a, b}, false))).empty());
}

TEST_F(SiteTest, TreeMenuControllerLines) {
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::string> addresses;
        std::string first;  // the first controller line
    };
    const Case cases[] = {
        {"adapter address as link host",
         "[GENERAL]\nShowCtrlsOnTreeView=yes\nBindingIp=0.0.0.0\n",
         {"0.0.0.0", "127.0.0.1", "192.168.1.10"},
         "d.add(50,30,'ZYM-1880 Web Management','http://192.168.1.10:8082','Go To Controller Web "
         "Management','_blank');\r"},
        {"no adapter: loopback",
         "[GENERAL]\nShowCtrlsOnTreeView=YES\nBindingIp=0.0.0.0\n",
         {"0.0.0.0", "127.0.0.1"},
         "d.add(50,30,'ZYM-1880 Web Management','http://127.0.0.1:8082','Go To Controller Web "
         "Management','_blank');\r"},
        {"stored binding, https",
         "[GENERAL]\nShowCtrlsOnTreeView=YES\nBindingIp=10.1.1.1\nHTTPS=YES\n",
         {"0.0.0.0", "127.0.0.1", "192.168.1.10"},
         "d.add(50,30,'ZYM-1880 Web Management','https://10.1.1.1:8082','Go To Controller Web "
         "Management','_blank');\r"},
        {"https only when exactly YES",
         "[GENERAL]\nShowCtrlsOnTreeView=YES\nBindingIp=10.1.1.1\nHTTPS=yes\n",
         {"0.0.0.0", "127.0.0.1"},
         "d.add(50,30,'ZYM-1880 Web Management','http://10.1.1.1:8082','Go To Controller Web "
         "Management','_blank');\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings(c.settings);
        // There are three controllers. The failing one answers no system info. The last has
        // generation 2, so it goes under the SATA group.
        auto sas = std::make_shared<PageController>("ZYM-1880", "", 3, 0, 8082);
        auto failing = std::make_shared<PageController>("ZYM-1880", "", 3, 0, 8083);
        failing->failInfo = true;
        auto sata = std::make_shared<PageController>("ZYM-1680", "", 2, 0, 8084);
        sata->displayName = "ZYM-1680";
        SiteView view = View({sas, failing, sata});
        view.addresses.entries = c.addresses;
        // proxyTls is taken from the same case-sensitive match, so the "yes" case builds with TLS
        // off.
        view.proxyTls = c.settings.find("HTTPS=YES") != std::string::npos;
        std::vector<std::string> lines = TreeLines(BuildTreeMenuPage(view));
        // That gives 13 lines: the nine fixed ones, the SAS (30) and SATA (40) groups, and one
        // line per controller whose info read succeeds. The failing controller adds none.
        ASSERT_EQ(lines.size(), 13u);
        EXPECT_EQ(lines[9],
                  "d.add(30,0,'SAS RAID Controllers','','Show SAS RAID Controller List','','zym-4400i.gif',"
                  "'zym-4400i.gif');\r");
        EXPECT_EQ(lines[10],
                  "d.add(40,0,'SATA RAID Controllers','','Show SATA RAID Controller List','','zym-4400i.gif',"
                  "'zym-4400i.gif');\r");
        EXPECT_EQ(lines[11], c.first);
        // The failing controller uses no node id; a non-SAS generation hangs under 40.
        EXPECT_EQ(lines[12].rfind("d.add(51,40,'ZYM-1680 Web Management','http", 0), 0u) << lines[12];
    }
}

// Both the stored binding address and the display name try to leave the JavaScript string and the
// script element.
TEST_F(SiteTest, TreeMenuNameCannotLeaveItsScriptString) {
    Settings("[GENERAL]\nShowCtrlsOnTreeView=YES\nBindingIp=x'+alert(1)+'\n");
    auto controller = std::make_shared<PageController>("ZYM-1880", "", 3, 0, 8082);
    controller->displayName = "A'B</script><script>alert(1)</script>";
    std::vector<std::string> lines = TreeLines(BuildTreeMenuPage(View({controller})));
    // Twelve lines here: the nine fixed ones, the two groups and the one controller.
    ASSERT_EQ(lines.size(), 12u);
    const std::string& line = lines[11];
    // The line d.add(50,30,'…','…','…','_blank') has four quoted strings, which makes eight
    // quotes. Any extra quote would have come from the name or the host.
    EXPECT_EQ(line.find("</script"), std::string::npos) << line;
    // Only the quotes of the call itself remain.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\''), 8) << line;
    // The name's apostrophe appears as an HTML character reference whose &, # and ; are written as
    // \x escapes. Neither the HTML nor the script string sees a bare quote.
    EXPECT_NE(line.find("A\\x26\\x2339\\x3BB"), std::string::npos) << line;
}

// Modes 0 and 1 have names of their own; 255 and 7 both show as Unknown. The firmware text is
// HTML-escaped in its cell. The link host comes from BindingIp and the port from the controller.
TEST_F(SiteTest, ControllerListRows) {
    struct Case {
        uint8_t mode;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "Norla Legacy Mode"}, Case{1, "NVME Mode"}, Case{255, "Unknown"}, Case{7, "Unknown"}}) {
        SCOPED_TRACE(c.text);
        // Settings runs inside the loop, so every mode case starts from the same file.
        Settings("[GENERAL]\nBindingIp=10.0.0.9\n");
        auto controller = std::make_shared<PageController>("ZYM-1880", "-16", 3, c.mode, 8082);
        controller->firmware = "V1.70<b>x</b>";
        auto noConfig = std::make_shared<PageController>("ZYM-1680", "", 3, 0, 8083);
        noConfig->failConfig = true;
        std::string page = BuildControllerListPage(View({controller, noConfig}));
        EXPECT_NE(
            page.find("<td class=\"content\"><a href=\"http://10.0.0.9:8082\" title=\"Go To Web Management\" "
                      "target=\"_blank\" class=\"linkcontent\">ZYM-1880-16</a></td>"
                      "<td class=\"content\">V1.70&lt;b&gt;x&lt;/b&gt;</td>"
                      "<td class=\"content\">SER-0001</td>"
                      "<td class=\"content\">" +
                      std::string(c.text) +
                      "</td><td class=\"content\">8082</td><td class=\"content\">16082</td>"),
            std::string::npos)
            << page;
        // 8083 is the port of the controller whose configuration query fails. Its absence shows
        // that controller has no row.
        EXPECT_EQ(page.find("8083"), std::string::npos) << "a controller without a configuration has no row";
        EXPECT_NE(page.find("config.png\" width=\"30\" height=\"30\""), std::string::npos);
    }
    // Not running: the tree menu page without entries.
    std::string stopped = BuildControllerListPage(View({}, false));
    // A stopped server turns the controller list into the tree menu page with no d.add lines.
    EXPECT_NE(stopped.find("new dTree('d');"), std::string::npos);
    EXPECT_TRUE(TreeLines(stopped).empty());
}

// Several different cases are stored here. ScanPci=Yes in mixed case counts as on, while HTTPS=yes
// does not. ScanInband is absent. EventLog holds markup that tries to close the value attribute.
TEST_F(SiteTest, GeneralFormShowsStoredValues) {
    Settings(
        "[GENERAL]\nBindingIp=127.0.0.1\nHTTPPort=81\nHTTPS=yes\nSNMPPort=161\nConnInfo=YES\nScanPci=Yes\n"
        "ScanRs232=NO\nEventLog=\"><script>alert(1)</script>\n");
    std::string page = BuildGeneralForm(View({}));
    // Only the stored binding option is selected and coloured; the other addresses are plain
    // options.
    EXPECT_NE(page.find("<option style=\"color: #CC0000\" selected>127.0.0.1</option>"), std::string::npos);
    EXPECT_NE(page.find("<option >0.0.0.0</option>"), std::string::npos);
    EXPECT_NE(page.find("<option >192.168.1.10</option>"), std::string::npos);
    EXPECT_EQ(ValueOf(page, "HTTPPORT"), "81");
    EXPECT_EQ(ValueOf(page, "SNMPPORT"), "161");
    // "yes" is not "YES": the listeners run without TLS, and the box says so.
    EXPECT_FALSE(IsChecked(page, "HTTPSSL", "1"));
    // The console switch is always shown off and cannot be changed.
    EXPECT_EQ(InputTag(page, "HTTPCONNINFO", "1").find(" checked"), std::string::npos);
    EXPECT_NE(InputTag(page, "HTTPCONNINFO", "1").find("disabled"), std::string::npos);
    EXPECT_NE(InputTag(page, "HTTPCONNINFO", "0").find("checked disabled"), std::string::npos);
    EXPECT_TRUE(IsChecked(page, "SCANPCI", "1"));
    EXPECT_FALSE(IsChecked(page, "SCANPCI", "0"));
    EXPECT_TRUE(IsChecked(page, "SCANRS232", "0"));
    EXPECT_TRUE(IsChecked(page, "SCANINBAND", "0"));  // absent
    // The quote becomes &quot;, so the stored event log name cannot end the value attribute and
    // add its own markup.
    EXPECT_EQ(ValueOf(page, "EVENTLOG"), "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("action=\"GENCFG\""), std::string::npos);
    // The hidden CFM field goes out with the form. A post whose CFM is empty or absent makes the
    // handler return 0 and write nothing, as HandlersWithoutConfirmationWriteNothing shows.
    EXPECT_EQ(ValueOf(page, "CFM"), "0");
    EXPECT_NE(page.find("width=\"98%\""), std::string::npos);

    // With exactly YES stored, the TLS box is shown ticked.
    Settings("[GENERAL]\nHTTPS=YES\n");
    EXPECT_TRUE(IsChecked(BuildGeneralForm(View({})), "HTTPSSL", "1"));
}

// The mail settings mix cases on purpose. SMTPS=yes, NotifyForNoEvent=yes and
// NotifyForNoEvent2=YES test case handling. EvtLevel=7 is out of range, EvtLevel2=2 is in range,
// and EvtLevel3 is empty. RL0 to RL3 are the four recipients' level radios, and RL4 onward are
// their notify boxes.
TEST_F(SiteTest, MailFormShowsStoredValues) {
    Settings(
        "[GENERAL]\nSMTPPort=2525\nSMTPS=yes\n"
        "[MAIL]\nServer=mail.example\nSender=<script>x</script>\nSenderMail=a@b\nAccount=acc\nPassword=p&w\n"
        "MailToName1=One\nMailAddr1=one@x\nEvtLevel=7\nNotifyForNoEvent=yes\n"
        "MailToName2=Two\nEvtLevel2=2\nNotifyForNoEvent2=YES\nEvtLevel3=\n");
    std::string page = BuildMailForm();
    EXPECT_EQ(ValueOf(page, "IP1"), "mail.example");
    EXPECT_EQ(ValueOf(page, "SMTPPORT"), "2525");
    EXPECT_TRUE(IsChecked(page, "SMTPSSL", "1"));  // any case
    EXPECT_EQ(ValueOf(page, "SMN"), "&lt;script&gt;x&lt;/script&gt;");
    // The stored password never reaches the page; a note says one is set.
    EXPECT_EQ(ValueOf(page, "SPW"), "");
    // Neither the raw stored password nor its escaped form appears anywhere in the page.
    EXPECT_EQ(page.find("p&amp;w"), std::string::npos);
    EXPECT_EQ(page.find("p&w"), std::string::npos);
    EXPECT_NE(page.find("A password is set; leave the field empty to keep it."), std::string::npos);
    EXPECT_EQ(page.find("No password is set."), std::string::npos);
    EXPECT_EQ(ValueOf(page, "MN1"), "One");
    EXPECT_EQ(ValueOf(page, "MA1"), "one@x");
    EXPECT_EQ(ValueOf(page, "MN2"), "Two");
    EXPECT_EQ(ValueOf(page, "MA4"), "");
    EXPECT_EQ(LevelMarks(page, "RL0"), "00000");  // 7 marks none
    EXPECT_EQ(LevelMarks(page, "RL1"), "00100");
    EXPECT_EQ(LevelMarks(page, "RL2"), "10000");  // empty reads as 0
    EXPECT_EQ(LevelMarks(page, "RL3"), "10000");  // absent reads as 0
    EXPECT_FALSE(IsChecked(page, "RL4", "1"));    // only exactly YES
    EXPECT_TRUE(IsChecked(page, "RL5", "1"));
    EXPECT_FALSE(IsChecked(page, "RL6", "1"));
    // The mail form carries CFM=1, where the general form carries 0.
    EXPECT_EQ(ValueOf(page, "CFM"), "1");
    // The recipient labels appear even for a slot with nothing stored.
    EXPECT_NE(page.find("MailTo Name3 : "), std::string::npos);

    // An empty stored password counts as no password being set.
    Settings("[MAIL]\nPassword=\n");
    page = BuildMailForm();
    EXPECT_EQ(ValueOf(page, "SPW"), "");
    EXPECT_NE(page.find("No password is set."), std::string::npos);
    EXPECT_EQ(page.find("A password is set"), std::string::npos);
}

// Addresses are split into four fields, IP<slot><part>. "10.0.5" lacks a part, which shows as 0.
// "1.2.3.4.5" drops its fifth part. "1234.5..6" shows 123, 5, 0, 6. Ports that are empty or not
// numbers show 0, and an absent port shows 162.
TEST_F(SiteTest, SnmpTrapFormShowsStoredValues) {
    Settings(
        "[SNMP]\nTrapIp1=192.168.0.7\nTrapIp2=10.0.5\nTrapIp3=1.2.3.4.5\nTrapIp4=1234.5..6\n"
        "TrapPort1=1162\nTrapPort2=x\nTrapPort3=\nCommunity=\nEvtLevel=3\n");
    std::string page = BuildSnmpTrapForm();
    // Joins the four fields IPn1 to IPn4 with dots, so a slot reads as one address. Slot 5 has
    // nothing stored and reads 0.0.0.0.
    auto parts = [&](int n) {
        std::string text;
        for (int part = 1; part <= 4; ++part) {
            std::string field = "IP" + std::to_string(n);
            field += std::to_string(part);
            text.append(part > 1 ? "." : "").append(ValueOf(page, field));
        }
        return text;
    };
    EXPECT_EQ(parts(1), "192.168.0.7");
    EXPECT_EQ(parts(2), "10.0.5.0");
    EXPECT_EQ(parts(3), "1.2.3.4");
    EXPECT_EQ(parts(4), "123.5.0.6");
    EXPECT_EQ(parts(5), "0.0.0.0");
    EXPECT_EQ(ValueOf(page, "TRAPPORT1"), "1162");
    EXPECT_EQ(ValueOf(page, "TRAPPORT2"), "0");
    EXPECT_EQ(ValueOf(page, "TRAPPORT3"), "0");    // empty
    EXPECT_EQ(ValueOf(page, "TRAPPORT4"), "162");  // absent
    EXPECT_EQ(ValueOf(page, "SNMPCOMM"), "");      // empty stays empty
    EXPECT_EQ(LevelMarks(page, "EVT"), "00010");

    // With an empty SNMP section, the community defaults to "public" and the level to 0. This
    // differs from the empty Community above, which stays empty.
    Settings("[SNMP]\n");
    page = BuildSnmpTrapForm();
    EXPECT_EQ(ValueOf(page, "SNMPCOMM"), "public");
    EXPECT_EQ(LevelMarks(page, "EVT"), "10000");
}

// Named placeholders: a value lands where its name stands, whatever the order, and a
// value or placeholder left over is refused instead of shifting the fields after it.
TEST(PageTemplateTest, FillsByNameAndRefusesAnyMismatch) {
    // Cases with a nullptr page must throw std::logic_error. Each of those leaves a placeholder, a
    // value or a brace pair unmatched.
    struct Case {
        const char* pageTemplate;
        PageValues values;
        const char* page;  // nullptr: refused
    } cases[] = {
        {"<a>{{x}}</a><b>{{y}}</b>", {{"y", "2"}, {"x", "1"}}, "<a>1</a><b>2</b>"},
        {"{{x}}{{x}}", {{"x", "ab"}}, "abab"},
        {"100%% {x} }}", {}, "100%% {x} }}"},                 // no placeholder: bytes as they are
        {"{{x}}", {{"x", "{{y}}"}}, "{{y}}"},                 // values are not read again
        {"<a>{{x}}</a>{{y}}", {{"x", "1"}}, nullptr},         // a placeholder without value
        {"<a>{{x}}</a>", {{"x", "1"}, {"y", "2"}}, nullptr},  // a value without placeholder
        {"<a>{{x</a>", {{"x", "1"}}, nullptr},                // unclosed
    };
    // A refused template throws rather than returning a partly filled page.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageTemplate);
        if (c.page == nullptr) {
            EXPECT_THROW(FillTemplate(c.pageTemplate, c.values), std::logic_error);
        } else {
            EXPECT_EQ(FillTemplate(c.pageTemplate, c.values), c.page);
        }
    }
}

// Unlike the built general form, whose width reads 98%, these two constants are checked to hold
// 98%% exactly as written. Each also carries CFM=1 and Submit and Reset buttons.
TEST_F(SiteTest, ConfirmationPagesAreSentAsWritten) {
    for (const char* page : {kRescanPage, kSupportDataPage}) {
        EXPECT_NE(std::string(page).find("width=\"98%%\""), std::string::npos);
        EXPECT_EQ(ValueOf(page, "CFM"), "1");
        EXPECT_EQ(ValueOf(page, "B1"), "Submit");
        EXPECT_EQ(ValueOf(page, "B2"), "Reset");
    }
    EXPECT_NE(std::string(kRescanPage).find("action=\"RESCANDEVICE\""), std::string::npos);
    EXPECT_NE(std::string(kRescanPage)
                  .find("Note: After The Rescan Is Complete, The Order Of The Controllers "
                        "May Be Changed"),
              std::string::npos);
    EXPECT_NE(std::string(kSupportDataPage).find("Do You Want To Collect Support Data?"), std::string::npos);
}

// ---- Form handlers ----

HttpRequest Post(const std::string& path, const std::string& body) {
    // The body goes out exactly as given, with its byte length as Content-Length. Callers
    // percent-encode fields themselves, and raw CR LF in a body stays raw.
    std::string text =
        "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return HttpRequest(text.data(), text.size());
}

// An answer stream that notes, at every write, whether a restart was already asked for.
class RestartWatchingStream : public WriteOnlyStream {
public:
    std::string written;
    bool restartPendingWhileWriting = false;

    // The flag is ORed at each write. A restart requested before any part of the answer was
    // written stays recorded even if the request is later taken.
    long Write(const void* data, size_t length) override {
        restartPendingWhileWriting = restartPendingWhileWriting || PendingRestartRequest() != 0;
        written.append(static_cast<const char*>(data), length);
        return static_cast<long>(length);
    }
};

// The restart a port change asks for comes after the answer to that post is written: the
// service loop takes it at once, and the restart shuts down the site's connections.
TEST_F(SiteTest, PortChangeRestartsOnlyAfterTheAnswerIsWritten) {
    Settings("[GENERAL]\nHTTPPort=81\nHTTPS=NO\nBindingIp=0.0.0.0\n");
    // Taking the request first drops any request a previous test left behind. The final
    // TakeRestartRequest then sees only this post's request.
    TakeRestartRequest();
    CBaseHttpProxyServer server;
    RestartWatchingStream stream;
    // ProcessHTMLPage routes /GENCFG to the general handler and writes the answer page through the
    // watching stream.
    server.ProcessHTMLPage(Post("/GENCFG", "CFM=0&HTTPPORT=8081&BINDINGIP=0.0.0.0"), stream);
    EXPECT_NE(stream.written.find("General Configuration Has Been Set"), std::string::npos) << stream.written;
    EXPECT_FALSE(stream.restartPendingWhileWriting) << "the restart was asked for before the answer went out";
    EXPECT_TRUE(TakeRestartRequest()) << "no restart after the answer";
}

// Port cases. 8081 is stored and restarts. 70000, "8o81" and 0 are refused, and 81 stays. "081" is
// stored as written and restarts even though its number equals 81. Posting 81 again changes
// nothing.
TEST_F(SiteTest, GeneralHandlerPortChecksAndRestart) {
    struct Case {
        const char* posted;
        const char* stored;  // HTTPPort afterwards
        bool restart;
    };
    const Case cases[] = {
        {"8081", "8081", true}, {"70000", "81", false}, {"8o81", "81", false},
        {"0", "81", false},     {"081", "081", true},   {"81", "81", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posted);
        Settings("[GENERAL]\nHTTPPort=81\nHTTPS=NO\nBindingIp=0.0.0.0\nConnInfo=YES\n");
        TakeRestartRequest();
        CBaseHttpProxyServer server;
        ASSERT_EQ(HandleGeneralSettings(server, Post("/GENCFG", std::string("CFM=0&HTTPPORT=") + c.posted +
                                                                    "&SCANPCI=1&BINDINGIP=0.0.0.0")),
                  1);
        EXPECT_EQ(Stored("GENERAL", "HTTPPort"), c.stored);
        EXPECT_EQ(TakeRestartRequest(), c.restart);
        // Written on every post, whatever changed.
        EXPECT_EQ(Stored("GENERAL", "ConnInfo"), "NO");
        // Checkboxes missing from the post are written as NO. SCANPCI=1 becomes YES.
        EXPECT_EQ(Stored("GENERAL", "ScanPci"), "YES");
        EXPECT_EQ(Stored("GENERAL", "ScanRs232"), "NO");
        EXPECT_EQ(Stored("GENERAL", "ScanInband"), "NO");
    }
}

// Posting the stored binding address asks for no restart, but a different address does. HTTPSSL
// turns TLS on only with the value 1. Changing SNMPPORT or CFGPORT alone never restarts. Every
// case also posts EVENTLOG.
TEST_F(SiteTest, GeneralHandlerListeningChangesAndEventLog) {
    struct Case {
        const char* name;
        std::string body;
        bool restart;
    };
    const Case cases[] = {
        {"binding address", "CFM=0&BINDINGIP=127.0.0.1", true},
        {"binding address in other case", "CFM=0&BINDINGIP=0.0.0.0", false},
        {"TLS switched on", "CFM=0&HTTPSSL=1", true},
        {"TLS box with another value", "CFM=0&HTTPSSL=2", false},
        {"SNMP port only", "CFM=0&SNMPPORT=1161&CFGPORT=99", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings("[GENERAL]\nHTTPPort=81\nHTTPS=no\nBindingIp=0.0.0.0\nEventLog=eventlog\n");
        TakeRestartRequest();
        CBaseHttpProxyServer server;
        // The event log path is this directory followed by the posted name, so the trailing slash
        // matters for the path expected below.
        server.SetProgramDirectory(m_dir + "/");
        ASSERT_EQ(HandleGeneralSettings(server, Post("/GENCFG", c.body + "&EVENTLOG=events.txt")), 1);
        EXPECT_EQ(TakeRestartRequest(), c.restart);
        EXPECT_EQ(Stored("GENERAL", "EventLog"), "events.txt");
        EXPECT_EQ(server.GetEventLogPath(), m_dir + "/events.txt");
    }
    // Checked after the loop, these reflect only the last case, the one that posts SNMPPORT=1161
    // and CFGPORT=99.
    EXPECT_EQ(Stored("GENERAL", "SNMPPort"), "1161");
    EXPECT_EQ(Stored("GENERAL", "CONFPort"), "99");

    // A stored "yes" leaves TLS off; ticking the box turns it on for real.
    Settings("[GENERAL]\nHTTPPort=81\nHTTPS=yes\n");
    // Stored "yes" counts as off, so ticking the box is a change. It restarts the server, and the
    // stored value is written as YES.
    TakeRestartRequest();
    CBaseHttpProxyServer server;
    ASSERT_EQ(HandleGeneralSettings(server, Post("/GENCFG", "CFM=0&HTTPSSL=1")), 1);
    EXPECT_TRUE(TakeRestartRequest());
    EXPECT_EQ(Stored("GENERAL", "HTTPS"), "YES");
}

// The event log name is appended to the program directory: only a plain file name is taken,
// anything else is refused on the answer page and changes nothing.
TEST_F(SiteTest, GeneralHandlerRefusesEventLogNamesOutsideTheDirectory) {
    // The posted names are, in order: encoded parent-directory steps, an absolute path, "..", a
    // subdirectory and a control character.
    for (const char* posted : {"..%2F..%2Fx", "%2Ftmp%2Fx", "..", "sub%2Fevents", "%01"}) {
        SCOPED_TRACE(posted);
        Settings("[GENERAL]\nHTTPPort=81\nEventLog=eventlog\n");
        CBaseHttpProxyServer server;
        server.SetProgramDirectory(m_dir + "/");
        // Setting the path first gives the check below a known value to stay unchanged.
        server.SetEventLogPath(m_dir + "/eventlog");
        FormNotes notes;
        ASSERT_EQ(HandleGeneralSettings(
                      server, Post("/GENCFG", std::string("CFM=0&SCANPCI=1&EVENTLOG=") + posted), &notes),
                  1);
        EXPECT_EQ(Stored("GENERAL", "EventLog"), "eventlog");
        EXPECT_EQ(server.GetEventLogPath(), m_dir + "/eventlog");
        EXPECT_EQ(Stored("GENERAL", "ScanPci"), "YES") << "the rest of the form still applies";
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("event log file name was refused"), std::string::npos) << notes[0];
    }
}

// A form whose save fails says so on its answer page and changes nothing: no key, no restart,
// no new event log or SMTP port.
TEST_F(SiteTest, FailedSaveIsShownAndAppliesNothing) {
    // All three handlers are posted against a configuration file that cannot be saved. Each must
    // still answer with 1 and give exactly one note naming the file's path. None may restart, move
    // the event log or change the SMTP port.
    Settings("[GENERAL]\nHTTPPort=81\nSMTPPort=25\nEventLog=eventlog\n");
    CBaseHttpProxyServer server;
    server.SetProgramDirectory(m_dir + "/");
    server.SetEventLogPath(m_dir + "/eventlog");
    server.SetSmtpPort(25);
    // A directory in the file's place can be neither read nor replaced.
    const std::string path = m_dir + "/zymhttpsrv.conf";
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    TakeRestartRequest();
    FormNotes general;
    ASSERT_EQ(HandleGeneralSettings(server, Post("/GENCFG", "CFM=0&HTTPPORT=8081&EVENTLOG=new"), &general),
              1);
    FormNotes mail;
    ASSERT_EQ(HandleMailSettings(server, Post("/MAILCFG", "CFM=1&SMTPPORT=2525"), &mail), 1);
    FormNotes snmp;
    ASSERT_EQ(HandleSnmpTrapSettings(server, Post("/SNMPCFG", "CFM=0&SNMPCOMM=x"), &snmp), 1);
    for (const FormNotes* notes : {&general, &mail, &snmp}) {
        ASSERT_EQ(notes->size(), 1u);
        EXPECT_NE(notes->front().find("Failed to save the configuration file " + path), std::string::npos)
            << notes->front();
    }
    EXPECT_FALSE(TakeRestartRequest());
    EXPECT_EQ(server.GetEventLogPath(), m_dir + "/eventlog");
    EXPECT_EQ(server.GetSmtpPort(), 25);
    EXPECT_EQ(Stored("GENERAL", "HTTPPort"), "81");
    EXPECT_EQ(Stored("SNMP", "Community"), "");
    EXPECT_TRUE(std::filesystem::is_directory(path));

    // The answer page keeps the system's own text and adds the note.
    std::string page = FormatMessagePage("General Configuration Has Been Set", {"Failed <x>."});
    EXPECT_NE(page.find("General Configuration Has Been Set<br><br>Failed &lt;x&gt;."), std::string::npos);
}

// Each handler returns 0 when the confirmation field is empty or missing. The settings file must
// then be byte-for-byte the text Settings wrote.
TEST_F(SiteTest, HandlersWithoutConfirmationWriteNothing) {
    Settings("[GENERAL]\nHTTPPort=81\n");
    CBaseHttpProxyServer server;
    TakeRestartRequest();
    EXPECT_EQ(HandleGeneralSettings(server, Post("/GENCFG", "HTTPPORT=8081&CFM=")), 0);
    EXPECT_EQ(HandleMailSettings(server, Post("/MAILCFG", "IP1=x")), 0);
    EXPECT_EQ(HandleSnmpTrapSettings(server, Post("/SNMPCFG", "IP11=1")), 0);
    EXPECT_FALSE(TakeRestartRequest());
    std::ifstream file(m_dir + "/zymhttpsrv.conf");
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "[GENERAL]\nHTTPPort=81\n");
}

// Every key in the table is checked. An empty SMN overwrites Sender. "p%26w+x" decodes to "p&w x".
// The raw CR LF in MN1 is dropped, leaving "Ann[GENERAL]". RL1=9 is refused, so EvtLevel2 keeps 1.
// Absent level and notify fields are written as "" and NO.
TEST_F(SiteTest, MailHandlerWritesEveryKey) {
    Settings("[GENERAL]\nSMTPPort=25\n[MAIL]\nSender=Old\nEvtLevel2=1\n");
    CBaseHttpProxyServer server;
    FormNotes notes;
    ASSERT_EQ(HandleMailSettings(server,
                                 Post("/MAILCFG",
                                      "CFM=1&IP1=mail.example&SMTPPORT=2525&SMTPSSL=1&SMN=&"
                                      "SPW=p%26w+x&MN1=Ann\r\n[GENERAL]&MA1=a%40b&RL0=3&"
                                      "RL1=9&RL4=1"),
                                 &notes),
              1);
    // The running server takes the new SMTP port at once, not only the stored key.
    EXPECT_EQ(server.GetSmtpPort(), 2525);
    const std::map<std::string, std::string> expected = {
        {"Server", "mail.example"},  {"Sender", ""},
        {"Password", "p&w x"},       {"MailToName1", "Ann[GENERAL]"},
        {"MailAddr1", "a@b"},        {"EvtLevel", "3"},
        {"EvtLevel2", "1"},          {"EvtLevel3", ""},
        {"NotifyForNoEvent", "YES"}, {"NotifyForNoEvent2", "NO"},
        {"NotifyForNoEvent3", "NO"}, {"NotifyForNoEvent4", "NO"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(Stored("MAIL", key.c_str()), value) << key;
    }
    EXPECT_EQ(Stored("GENERAL", "SMTPPort"), "2525");
    EXPECT_EQ(Stored("GENERAL", "SMTPS"), "YES");
    // The line break posted in a name did not start a section of its own.
    std::ifstream file(m_dir + "/zymhttpsrv.conf");
    std::stringstream content;
    content << file.rdbuf();
    // No section header follows the [MAIL] section. This shows the posted line break did not start
    // a line of its own in the file.
    EXPECT_EQ(content.str().find("\n[GENERAL]\n", content.str().find("[MAIL]")), std::string::npos);
    // Level 9 is out of range: refused, said so, the stored level stays; the line break was
    // dropped with a word.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "MailTo Name1: control characters were left out.");
    EXPECT_EQ(notes[1],
              "Not set: Notification level of MailTo Name2 \"9\" was refused: a notification level is a "
              "number from 0 to 4. The stored value stays.");

    // A bad port leaves the running server's port and the stored one alone; the empty password
    // field keeps the stored password.
    notes.clear();
    // The second post is checked against the first one's results. SMTPPORT=0 is refused and 2525
    // stays, both running and stored. The absent SMTPSSL becomes NO. The empty SPW field keeps
    // "p&w x".
    ASSERT_EQ(HandleMailSettings(server, Post("/MAILCFG", "CFM=1&SMTPPORT=0&SPW="), &notes), 1);
    EXPECT_EQ(server.GetSmtpPort(), 2525);
    EXPECT_EQ(Stored("GENERAL", "SMTPPort"), "2525");
    EXPECT_EQ(Stored("GENERAL", "SMTPS"), "NO");
    EXPECT_EQ(Stored("MAIL", "Password"), "p&w x");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("SMTP Port# \"0\" was refused: a port is a number from 1 to 65535"),
              std::string::npos)
        << notes[0];
}

// Every stored change goes to the error log with the client's address and the changed keys'
// names; a password's value goes nowhere, neither to the log nor to the answer page.
TEST_F(SiteTest, StoredChangesAreLoggedWithClientAndKeysOnly) {
    // The post mixes changes and refusals. The server and password change, SMTPPORT=abc is
    // refused, and the MailAddr1 value is refused. Refused keys stay out of the changed-key list.
    // SMTPS and the notify flags appear because they are absent from the post and become NO.
    Settings("[GENERAL]\nSMTPPort=25\n[MAIL]\nServer=old.example\nPassword=old-secret\n");
    CBaseHttpProxyServer server;
    server.ErrorLog().SetFileName(m_dir + "/errorlog");
    auto log = [&] {
        std::ifstream file(m_dir + "/errorlog");
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    };
    HttpRequest request =
        Post("/MAILCFG", "CFM=1&IP1=new.example&SPW=n%3Dw-s3cret&SMTPPORT=abc&MA1=bad%40%40example");
    // The log line names this client address inside the brackets.
    request.SetClientAddress("10.1.2.3");
    FormNotes notes;
    ASSERT_EQ(HandleMailSettings(server, request, &notes), 1);
    EXPECT_EQ(Stored("MAIL", "Password"), "n=w-s3cret");
    EXPECT_EQ(Stored("MAIL", "MailAddr1"), "");
    EXPECT_EQ(Stored("GENERAL", "SMTPPort"), "25");
    const std::string text = log();
    // Keys are listed as SECTION.Key in the handler's write order, and no values are included.
    EXPECT_NE(
        text.find("CfgServer: Mail Configuration changed by [10.1.2.3]: MAIL.Server, GENERAL.SMTPS, "
                  "MAIL.Password, MAIL.NotifyForNoEvent, MAIL.NotifyForNoEvent2, MAIL.NotifyForNoEvent3, "
                  "MAIL.NotifyForNoEvent4\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("refused SMTP Port#: a port is a number from 1 to 65535"), std::string::npos) << text;
    std::string page = FormatMessagePage("Mail Configuration Has Been Set", notes);
    for (const std::string& where : {text, page}) {
        EXPECT_EQ(where.find("s3cret"), std::string::npos) << where;
    }
    EXPECT_NE(
        page.find("Mail Configuration Has Been Set<br><br>Not set: SMTP Port# &quot;abc&quot; was refused: a "
                  "port is a number from 1 to 65535. The stored value stays."),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("Not set: Mail Address of MailTo Name1 &quot;bad@@example&quot; was refused"),
              std::string::npos)
        << page;

    // The same post again changes nothing, and nothing more is logged.
    const size_t lines = std::count(text.begin(), text.end(), '\n');
    const std::string changed = "changed by";
    // Repeating the post stores nothing new, so no second "changed by" line appears. The refusals
    // are logged again, so the line count still grows.
    ASSERT_EQ(HandleMailSettings(server, request), 1);
    const std::string again = log();
    size_t changes = 0;
    for (size_t at = again.find(changed); at != std::string::npos; at = again.find(changed, at + 1)) {
        ++changes;
    }
    EXPECT_EQ(changes, 1u) << again;
    EXPECT_GT(static_cast<size_t>(std::count(again.begin(), again.end(), '\n')),
              lines);  // the refusals again
}

// A value longer than the settings file keeps is cut with a word, not silently.
TEST_F(SiteTest, OverlongValueIsCutAndReported) {
    // An empty file, so Sender starts absent. Of the 300 posted characters, 127 are kept and a
    // note says so.
    Settings("");
    CBaseHttpProxyServer server;
    FormNotes notes;
    ASSERT_EQ(HandleMailSettings(server, Post("/MAILCFG", "CFM=1&SMN=" + std::string(300, 'n')), &notes), 1);
    EXPECT_EQ(Stored("MAIL", "Sender"), std::string(127, 'n'));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Sender Name: only the first 127 characters were stored.");
}

// Two mail forms posted at once: the file ends with all of one post's values, never a mix.
TEST_F(SiteTest, ConcurrentPostsDoNotInterleave) {
    // Twenty rounds of two threads, each posting a full mail form whose every field names its own
    // post.
    Settings("");
    CBaseHttpProxyServer server;
    // Addresses carry the post's name too, so every key tells which post wrote it.
    auto body = [](const std::string& v) {
        std::string text = "CFM=1&IP1=" + v;
        for (const char* field : {"SMN", "SAC", "SPW", "MN1", "MN2", "MN3", "MN4"}) {
            text += std::string("&") + field + "=" + v;
        }
        for (const char* field : {"SMA", "MA1", "MA2", "MA3", "MA4"}) {
            text += std::string("&") + field + "=" + v + "%40example.net";
        }
        return text;
    };
    // Both requests are built once and only read by the two threads.
    const HttpRequest first = Post("/MAILCFG", body("first"));
    const HttpRequest second = Post("/MAILCFG", body("second"));
    for (int round = 0; round < 20; ++round) {
        std::thread a([&] { HandleMailSettings(server, first); });
        std::thread b([&] { HandleMailSettings(server, second); });
        a.join();
        b.join();
        // Server is the reference. Whichever post's value it holds, every other key must hold the
        // same post's value.
        const std::string winner = Stored("MAIL", "Server");
        for (const char* key : {"Sender", "Account", "Password", "MailToName1", "MailToName4"}) {
            ASSERT_EQ(Stored("MAIL", key), winner) << key << " in round " << round;
        }
        for (const char* key : {"SenderMail", "MailAddr1", "MailAddr4"}) {
            ASSERT_EQ(Stored("MAIL", key), winner + "@example.net") << key << " in round " << round;
        }
    }
}

// Slot 1 has a part of 300 and slot 2 an empty part. Slot 3 only posts "010" as its first part.
// TRAPPORT1 is empty and TRAPPORT2 is out of range. Slot 5 is not posted at all.
TEST_F(SiteTest, SnmpHandlerAddressesAndPorts) {
    Settings("[SNMP]\nTrapIp1=10.9.9.9\nTrapPort1=1162\nTrapPort2=2162\n");
    CBaseHttpProxyServer server;
    FormNotes notes;
    ASSERT_EQ(HandleSnmpTrapSettings(server,
                                     Post("/SNMPCFG",
                                          "CFM=0&IP11=10&IP12=0&IP13=300&IP14=1&"
                                          "IP21=192&IP22=168&IP23=&IP24=7&TRAPPORT1=&"
                                          "TRAPPORT2=70000&TRAPPORT3=3162&SNMPCOMM=pub&EVT=2&IP31=010"),
                                     &notes),
              1);
    // An address part of 300 refuses the whole address instead of storing it as 0.
    EXPECT_EQ(Stored("SNMP", "TrapIp1"), "10.9.9.9");
    // Only the first part is posted, so the missing parts become 0. The leading zero of "010" is
    // dropped, and a note says so.
    EXPECT_EQ(Stored("SNMP", "TrapIp3"), "10.0.0.0");
    const FormNotes expected = {
        "Not set: SNMP Trap IP Address #1 part 3 \"300\" was refused: an address part is a number from 0 to "
        "255. The stored value stays.",
        "SNMP Trap IP Address #3: stored \"010\" as 10.",
        "Not set: Port# of SNMP Trap IP Address #2 \"70000\" was refused: a port is a number from 1 to "
        "65535. "
        "The stored value stays.",
    };
    // Notes come in a set order: the address checks by slot, then the ports. So the port #2 note
    // follows the slot 3 note.
    EXPECT_EQ(notes, expected);
    // The empty third part stores as 0, and empty parts give no note.
    EXPECT_EQ(Stored("SNMP", "TrapIp2"), "192.168.0.7");
    EXPECT_EQ(Stored("SNMP", "TrapIp5"), "0.0.0.0");
    // An empty trap port keeps the stored 1162 with no note, unlike the refused 70000 for slot 2.
    EXPECT_EQ(Stored("SNMP", "TrapPort1"), "1162");
    EXPECT_EQ(Stored("SNMP", "TrapPort2"), "2162");
    EXPECT_EQ(Stored("SNMP", "TrapPort3"), "3162");
    EXPECT_EQ(Stored("SNMP", "Community"), "pub");
    EXPECT_EQ(Stored("SNMP", "EvtLevel"), "2");
}

}  // namespace
