// What the tray manager shows and opens: list rows, launch addresses, its own settings
// file and the text of pipe messages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CConfigFile.h"
#include "ManagerRows.h"

namespace {

// mkdtemp fills in the XXXXXX of the pattern in place and creates a directory no other run shares.
// The destructor removes that directory and everything in it, so each test starts with its own
// empty folder.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zymgui.XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    // The temporary ofstream is flushed and closed at the end of this statement. This means the
    // file is complete on disk before its path is returned and handed to a reader.
    std::string File(const std::string& name, const std::string& text) const {
        std::string path = m_path + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Returns the whole contents of the file. A file that does not exist reads as an empty string.
    std::string Read(const std::string& name) const {
        std::ifstream file(m_path + "/" + name);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Derives the monitor port from the proxy port by a fixed offset: proxy 82 gives 7891 + 82 - 82 =
// 7891, and proxy 84 gives 7893.
MonitoredController Controller(int kind, uint16_t proxyPort, bool running) {
    MonitoredController controller;
    controller.kind = kind;
    controller.proxyPort = proxyPort;
    controller.monitorPort = static_cast<uint16_t>(7891 + proxyPort - 82);
    controller.running = running;
    return controller;
}

// Row 0 is the configuration assistant on port 81. Each controller then gets one row in list
// order, numbered from 01, with its kind name in parentheses. Kinds 1, 5 and 4 show as PCI, NVME
// and SAS. Every row's launchPort is the number shown in its port column.
TEST(GuiRows, ConfigurationRowThenOneRowPerController) {
    ServiceSummary summary;
    summary.firstProxyPort = 82;
    summary.controllers = {Controller(1, 82, true), Controller(5, 83, false), Controller(4, 84, true)};
    // The second argument says whether the service process is running; the messages in the next
    // test name it that way.
    std::vector<gui::ListRow> rows = gui::BuildControllerRows(summary, true);
    ASSERT_EQ(rows.size(), 4u);
    const char* expected[][3] = {{"Cfg Assistant", "81", "Running"},
                                 {"Controller#01(PCI):", "82", "Running"},
                                 {"Controller#02(NVME):", "83", "Stopped"},
                                 {"Controller#03(SAS):", "84", "Running"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].device, expected[i][0]);
        EXPECT_EQ(rows[i].port, expected[i][1]);
        EXPECT_EQ(rows[i].state, expected[i][2]);
        EXPECT_EQ(std::to_string(rows[i].launchPort), expected[i][1]);
    }
}

// A zero firstProxyPort counts as an unanswered summary and gives no rows, even when controllers
// are listed. A stopped service also gives no rows. A running service with ports but no
// controllers still gives the single configuration row.
TEST(GuiRows, NothingWithoutAServiceOrItsPorts) {
    ServiceSummary summary;
    summary.controllers = {Controller(1, 82, true)};
    EXPECT_TRUE(gui::BuildControllerRows(summary, true).empty()) << "summary not answered";
    summary.firstProxyPort = 82;
    EXPECT_TRUE(gui::BuildControllerRows(summary, false).empty()) << "service process gone";
    summary.controllers.clear();
    EXPECT_EQ(gui::BuildControllerRows(summary, true).size(), 1u) << "a service without controllers";
}

// Kinds 0 to 5 have their own names. Any other value, including 255 and kUnknownKind, shows as
// UNKNOWN.
TEST(GuiRows, KindNames) {
    const struct {
        int kind;
        const char* name;
    } cases[] = {{0, "COM"},      {1, "PCI"},       {2, "SCSI-INBAND"},
                 {3, "ETHERNET"}, {4, "SAS"},       {5, "NVME"},
                 {6, "UNKNOWN"},  {255, "UNKNOWN"}, {gui::kUnknownKind, "UNKNOWN"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(gui::ControllerKindName(c.kind), c.name) << c.kind;
    }
}

TEST(GuiLinks, ConfigurationPagesFromTheServiceFile) {
    const struct {
        const char* general;
        const char* url;
    } cases[] = {
        {"HTTPPort=81\n", "http://127.0.0.1:81"},
        {"HTTPPort=81\nBindingIp=0.0.0.0\n", "http://127.0.0.1:81"},
        {"HTTPPort=81\nBindingIp=\n", "http://127.0.0.1:81"},
        {"HTTPPort=8081\nBindingIp=192.168.7.20\nHTTPS=YES\n", "https://192.168.7.20:8081"},
        {"HTTPPort=8081\nHTTPS=yes\n", "http://127.0.0.1:8081"},  // the service serves TLS only for "YES"
        {"HTTPPort=8081\nHTTPS=NO\n", "http://127.0.0.1:8081"},
        // As the service does: no port given means its default.
        {"BindingIp=10.0.0.5\n", "http://10.0.0.5:81"},
        {"HTTPPort=\n", "http://127.0.0.1:81"},
        // A damaged address is never handed to the URL handler.
        {"HTTPPort=81\nBindingIp=evil.example/x?\n", ""},
        {"HTTPPort=81\nBindingIp=10.0.0.300\n", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.general);
        // Every case rewrites the same file, so each read sees only that case's settings.
        std::string path = dir.File("zymhttpsrv.conf", std::string("[GENERAL]\n") + c.general);
        gui::ServiceLink link = gui::ReadServiceLink(path);
        EXPECT_EQ(gui::BuildLaunchUrl(link.https, link.host, link.port), c.url);
    }
    // A settings file that does not exist gives the same defaults as an empty [GENERAL] section.
    gui::ServiceLink missing = gui::ReadServiceLink(dir.Path("absent.conf"));
    EXPECT_EQ(gui::BuildLaunchUrl(missing.https, missing.host, missing.port), "http://127.0.0.1:81");
}

// The scheme comes from the flag, and the host and port are used as given, up to 65535. An empty
// host gives an empty string rather than a URL with no host.
TEST(GuiLinks, ControllerPorts) {
    EXPECT_EQ(gui::BuildLaunchUrl(false, "127.0.0.1", 83), "http://127.0.0.1:83");
    EXPECT_EQ(gui::BuildLaunchUrl(true, "172.16.1.2", 65535), "https://172.16.1.2:65535");
    EXPECT_EQ(gui::BuildLaunchUrl(false, "", 83), "");
}

// Only GENERAL/AutoTray changes. The leading comment and the [OTHER] section survive the rewrite.
// The second CConfigFile reads the same path independently, so the test checks what was actually
// written to the file.
TEST(GuiOwnSettings, AutoTrayWritesYesOrNoAndKeepsTheRest) {
    TempDir dir;
    std::string path = dir.File("ZymHttpGui.conf", "; manager\n[GENERAL]\nAutoTray=YES\n[OTHER]\nKey=1\n");
    CConfigFile own;
    own.SetPath(path);
    ASSERT_TRUE(gui::WriteAutoTray(own, false));
    CConfigFile reread;
    reread.SetPath(path);
    std::string value;
    EXPECT_TRUE(reread.GetValue("GENERAL", "AutoTray", value));
    EXPECT_EQ(value, "NO");
    EXPECT_TRUE(reread.GetValue("OTHER", "Key", value));
    EXPECT_EQ(value, "1");

    // After the second write, reread is not pointed at the file again, yet it must report YES. So
    // GetValue has to reflect the file as it now stands.
    ASSERT_TRUE(gui::WriteAutoTray(own, true));
    EXPECT_TRUE(reread.GetValue("GENERAL", "AutoTray", value));
    EXPECT_EQ(value, "YES");
}

// When the settings file is absent, writing AutoTray creates it.
TEST(GuiOwnSettings, AutoTrayCreatesTheFile) {
    TempDir dir;
    CConfigFile own;
    own.SetPath(dir.Path("ZymHttpGui.conf"));
    ASSERT_TRUE(gui::WriteAutoTray(own, false));
    EXPECT_NE(dir.Read("ZymHttpGui.conf").find("AutoTray=NO"), std::string::npos)
        << dir.Read("ZymHttpGui.conf");
}

// A message as the service builds it, of which only the first size bytes arrived.
std::vector<uint8_t> Message(const std::string& text, size_t size = 520) {
    // Builds a 520-byte message: bytes 0 to 3 are zero, bytes 4 to 7 hold the text length as a
    // native-order uint32, and the text starts at byte 8, capped at 512 bytes, with zeros after
    // it. The resize at the end then keeps only size bytes, which models a short read.
    std::vector<uint8_t> message(520, 0);
    uint32_t length = static_cast<uint32_t>(text.size());
    std::memcpy(message.data() + 4, &length, 4);
    std::memcpy(message.data() + 8, text.data(), std::min<size_t>(text.size(), 512));
    message.resize(size);
    return message;
}

// The text starts at byte 8 and ends at the first zero byte or at the end of the data, whichever
// comes first, and it never exceeds 255 bytes. For example, Message("abc", 9) keeps the 8 header
// bytes plus 'a', giving "a". Sizes 8 and 3 leave no text bytes at all.
TEST(GuiPipeText, TextUpToItsEndWhateverTheLengthFieldSays) {
    const std::string x255(255, 'x');
    const struct {
        std::vector<uint8_t> message;
        std::string text;
    } cases[] = {
        {Message("Controller has been removed"), "Controller has been removed"},
        {Message(""), ""},
        // The reader ignores the header, length field included.
        {[] {
             auto m = Message("short");
             // Overwrites the first byte of the length field. The expected text stays "short", so
             // the reader does not rely on that field.
             m[4] = 200;
             return m;
         }(),
         "short"},
        // A message cut short, or without any terminating zero, ends with the data.
        {Message("abc", 11), "abc"},
        {Message("abc", 9), "a"},
        {Message("abc", 8), ""},
        {Message("abc", 3), ""},
        {Message(std::string(512, 'y')), std::string(255, 'y')},
        {Message(x255 + "tail"), x255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gui::PipeMessageText(c.message.data(), c.message.size()), c.text) << c.message.size();
    }
}

// The limit counts UTF-8 characters, not bytes, and each whole multi-byte sequence counts as one.
// So 254 'a' plus a euro sign, cut to 255 characters, keeps all 257 bytes.
TEST(GuiPipeText, CutNeverSplitsACharacter) {
    const std::string e = "\xC3\xA9";         // é, two bytes
    const std::string euro = "\xE2\x82\xAC";  // €, three bytes
    EXPECT_EQ(gui::CutToCharacters(e + e + e, 2), e + e);
    EXPECT_EQ(gui::CutToCharacters("ab" + euro + "cd", 3), "ab" + euro);
    EXPECT_EQ(gui::CutToCharacters(std::string(254, 'a') + euro + "z", 255), std::string(254, 'a') + euro);
    // Stray bytes count one each; a sequence cut off by the end of the text too.
    EXPECT_EQ(gui::CutToCharacters("\xFF\xFE"
                                   "ab",
                                   3),
              "\xFF\xFE"
              "a");
    // The incomplete sequence "\xE2\x82" is counted one byte at a time, so a limit of 2 keeps 'a'
    // and the lone \xE2.
    EXPECT_EQ(gui::CutToCharacters("a\xE2\x82", 2), "a\xE2");
    // Text shorter than the limit comes back unchanged.
    EXPECT_EQ(gui::CutToCharacters("short", 255), "short");
}

}  // namespace
