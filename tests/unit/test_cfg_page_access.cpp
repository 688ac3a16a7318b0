// What every page of the configuration site gives a screen reader and a phone: a language,
// a viewport, a title of its own, a name for each control and frame, a text for each image.
// The browser tests audit the rendered pages; these checks name the offending tag at once.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CBaseControllerInfo.h"
#include "CfgPageBuilders.h"
#include "CfgPages.h"
#include "SettingsFixture.h"
#include "ZymProtocol.h"

namespace {

// A controller that answers the list's two record queries.
class ListedController : public CBaseControllerInfo {
public:
    ListedController() { httpProxyPort = 8082; }
    int GetSystemInfo(uint8_t* record) override {
        std::memset(record, 0, zym::kSysInfoSize);
        std::memcpy(record + zym::kSysInfoModelName, "ZYM-1880", 8);
        record[zym::kSysInfoGeneration] = 3;
        return 0;
    }
    int GetSystemConfig(uint8_t* record) override {
        std::memset(record, 0, zym::kSysConfigSize);
        return 0;
    }
    void GetControllerDisplayName(char* name, size_t size) override { snprintf(name, size, "ZYM-1880"); }
};

// The opening tags of one element name, in page order.
std::vector<std::string> Tags(const std::string& page, const std::string& element) {
    std::vector<std::string> tags;
    const std::string open = "<" + element;
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        char next = page[at + open.size()];
        if (next == ' ' || next == '>') {
            tags.push_back(page.substr(at, page.find('>', at) - at + 1));
        }
    }
    return tags;
}

std::string Attribute(const std::string& tag, const std::string& name) {
    const std::string key = " " + name + "=\"";
    size_t at = tag.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    return tag.substr(at, tag.find('"', at) - at);
}

bool HasAttribute(const std::string& tag, const std::string& name) {
    return tag.find(" " + name + "=\"") != std::string::npos;
}

// A control is named by an aria-label, by a <label for> its id, or by the <label> it sits in.
bool ControlIsNamed(const std::string& page, const std::string& tag) {
    if (!Attribute(tag, "aria-label").empty()) {
        return true;
    }
    const std::string id = Attribute(tag, "id");
    if (!id.empty() && page.find("<label for=\"" + id + "\">") != std::string::npos) {
        return true;
    }
    size_t at = page.find(tag);
    size_t opened = page.rfind("<label>", at);
    size_t closed = page.rfind("</label>", at);
    return opened != std::string::npos && (closed == std::string::npos || closed < opened);
}

struct Page {
    const char* what;
    std::string text;
    const char* title;
};

class PageAccessTest : public SettingsFixture {
protected:
    std::vector<Page> AllPages() {
        SiteView view;
        view.running = true;
        view.controllers = {std::make_shared<ListedController>()};
        view.addresses.entries = {"0.0.0.0", "127.0.0.1"};
        const std::string frameset = std::string(kFramesetHead) + kMainFrameControllers + kFramesetTail;
        return {
            {"frameset", frameset, "ZYMHTTP Configuration"},
            {"title", kTitlePage, "ZymHTTP Configurations"},
            {"tree menu", BuildTreeMenuPage(view), "Configuration Menu"},
            {"controller list", BuildControllerListPage(view), "Controller List"},
            {"general form", BuildGeneralForm(view), "General Configuration"},
            {"mail form", BuildMailForm(), "Mail Configuration"},
            {"snmp form", BuildSnmpTrapForm(), "SNMP Trap Configuration"},
            {"rescan", kRescanPage, "Rescan Controller"},
            {"support data", kSupportDataPage, "Collect Support Data"},
            {"message", FormatMessagePage("Done", {"a note"}), "ZYMHTTP Response"},
            {"not found", kNotFoundPage, "Page Not Found"},
        };
    }
};

TEST_F(PageAccessTest, EveryPageHasLanguageViewportAndItsTitle) {
    for (const Page& page : AllPages()) {
        SCOPED_TRACE(page.what);
        ASSERT_EQ(Tags(page.text, "html").size(), 1u);
        EXPECT_EQ(Attribute(Tags(page.text, "html")[0], "lang"), "en");
        EXPECT_NE(page.text.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
                  std::string::npos);
        EXPECT_NE(page.text.find(std::string("<title>") + page.title + "</title>"), std::string::npos);
    }
}

TEST_F(PageAccessTest, EveryControlFrameAndImageIsNamed) {
    size_t controls = 0;
    for (const Page& page : AllPages()) {
        SCOPED_TRACE(page.what);
        for (const char* element : {"input", "select"}) {
            for (const std::string& tag : Tags(page.text, element)) {
                const std::string type = Attribute(tag, "type");
                // Buttons say their value; hidden fields are never seen.
                if (type == "submit" || type == "reset" || type == "hidden") {
                    continue;
                }
                ++controls;
                EXPECT_TRUE(ControlIsNamed(page.text, tag)) << tag;
            }
        }
        for (const std::string& tag : Tags(page.text, "frame")) {
            EXPECT_FALSE(Attribute(tag, "title").empty()) << tag;
        }
        for (const std::string& tag : Tags(page.text, "img")) {
            EXPECT_TRUE(HasAttribute(tag, "alt")) << tag;
        }
    }
    // At least general 14, mail 40, SNMP 32 and two confirmations: the check saw the forms.
    EXPECT_GE(controls, 14u + 40u + 32u + 2u);
}

// The checker itself: it must tell a named control from an unnamed one.
TEST(PageAccessCheckTest, TellsNamedFromUnnamedControls) {
    struct Case {
        const char* page;
        bool named;
    } cases[] = {
        {"<label for=\"a\">A</label><input type=\"text\" id=\"a\">", true},
        {"<label><input type=\"radio\">Yes</label>", true},
        {"<input type=\"text\" aria-label=\"A\">", true},
        {"<label for=\"b\">A</label><input type=\"text\" id=\"a\">", false},
        {"<label>A</label><input type=\"text\">", false},
        {"A <input type=\"text\" aria-label=\"\">", false},
        {"<input type=\"text\" id=\"a\">", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<std::string> tags = Tags(c.page, "input");
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(ControlIsNamed(c.page, tags[0]), c.named);
    }
}

}  // namespace
