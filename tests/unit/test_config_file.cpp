#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CConfigFile.h"
#include "CStrUtil.h"

namespace {

// Each test gets its own directory so file state never leaks between tests.
class ConfigFileTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zymcfg.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/zymhttpsrv.conf";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void WriteFile(const std::string& content) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::string ReadFile() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool FileExists() const { return std::filesystem::exists(path_); }

    std::string dir_;
    std::string path_;
    CConfigFile store_;
};

struct LookupCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    bool found;
    std::string value;
};

// Name the case instead of dumping its bytes when it fails.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigLookupTest : public ConfigFileTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(ConfigLookupTest, ReadsFile) {
    const LookupCase& c = GetParam();
    WriteFile(c.content);
    ASSERT_EQ(store_.SetPath(path_), 1);
    std::string value = "stale";
    EXPECT_EQ(store_.GetValue(c.section, c.key, value), c.found);
    EXPECT_EQ(value, c.value);
}

const std::string kLong200(200, 'x');
const std::string kCut127(127, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigLookupTest,
    testing::Values(LookupCase{"NamesIgnoreCaseValueKeepsTrailingBlank", "[general]\nhttpport = 8080 \n",
                               "GENERAL", "HTTPPort", true, "8080 "},
                    LookupCase{"KeyWithoutEqualsIsEmpty", "[S]\nflag\n", "S", "flag", true, ""},
                    LookupCase{"KeyWithTrailingBlanksOnlyIsEmpty", "[S]\nflag \t \n", "S", "flag", true, ""},
                    LookupCase{"NothingAfterEqualsIsEmpty", "[S]\nk =  \n", "S", "k", true, ""},
                    LookupCase{"NameBlankWordIgnored", "[S]\nkey other\n", "S", "key", false, ""},
                    LookupCase{"NameBlankWordEqualsIgnored", "[S]\nkey other=1\n", "S", "key", false, ""},
                    LookupCase{"KeyBeforeHeaderIgnored", "k=1\n[S]\nx=2\n", "S", "k", false, ""},
                    LookupCase{"HeaderBlanksBelongToName", "[SNMP]  \nCommunity=public\n", "SNMP",
                               "Community", false, ""},
                    LookupCase{"HeaderNameIsAllButLastChar", "[SNMP]  \nCommunity=public\n", "SNMP] ",
                               "Community", true, "public"},
                    LookupCase{"HeaderWithoutBracketLosesLastChar", "[SNMPx\nk=1\n", "SNMP", "k", true, "1"},
                    LookupCase{"CrLfHeaderKeepsBracket", "[S]\r\nk=v\r\n", "S]", "k", true, "v"},
                    LookupCase{"EmptyHeaderKeepsCurrentSection", "[S]\n[]\nk=1\n", "S", "k", true, "1"},
                    LookupCase{"IndentedLines", "  \t[S]\n\n\t k =\t v \n", "S", "k", true, "v "},
                    LookupCase{"ValueKeepsLaterEquals", "[S]\nurl=a=b\n", "S", "url", true, "a=b"},
                    LookupCase{"LaterLineReplacesValue", "[S]\nk=1\nK=2\n", "S", "k", true, "2"},
                    LookupCase{"RepeatedSectionMerges", "[S]\na=1\n[T]\nb=2\n[s]\nc=3\n", "S", "c", true,
                               "3"},
                    LookupCase{"KeyOfOtherSectionNotFound", "[A]\nk=1\n[B]\n", "B", "k", false, ""},
                    LookupCase{"CommentLookingKeyIsComment", "[S]\n/k=1\n;k=2\n#k=3\n", "S", "k", false, ""},
                    LookupCase{"EmptyKeyNameIgnored", "[S]\n=5\n", "S", "", false, ""},
                    LookupCase{"SectionNameCutTo127", "[" + kLong200 + "]\nk=1\n", kCut127, "k", true, "1"},
                    LookupCase{"KeyNameCutTo127", "[S]\n" + kLong200 + "=v\n", "S", kCut127, true, "v"},
                    LookupCase{"ValueCutTo127", "[S]\nk=" + kLong200 + "\n", "S", "k", true, kCut127},
                    // A physical line longer than 1,023 chars is parsed as separate pieces.
                    LookupCase{"FirstPieceOfLongLine", "[S]\nk=" + std::string(1021, 'x') + "next=42\n", "S",
                               "k", true, kCut127},
                    LookupCase{"SecondPieceOfLongLineIsOwnLine",
                               "[S]\nk=" + std::string(1021, 'x') + "next=42\n", "S", "next", true, "42"},
                    LookupCase{"PieceEndsAfter1023Chars", "[S]\nk=" + std::string(1020, 'x') + "next=42\n",
                               "S", "ext", true, "42"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// Loads content, writes one key, and checks the whole rewritten file.
struct RewriteCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string value;
    const char* comment;
    std::string expected;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigRewriteTest : public ConfigFileTest, public testing::WithParamInterface<RewriteCase> {};

TEST_P(ConfigRewriteTest, WritesWholeFile) {
    const RewriteCase& c = GetParam();
    WriteFile(c.content);
    ASSERT_EQ(store_.SetPath(path_), 1);
    ASSERT_TRUE(store_.SetValue(c.section, c.key, c.value, c.comment));
    EXPECT_EQ(ReadFile(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigRewriteTest,
    testing::Values(RewriteCase{"OtherKeyCommentsBecomeHash", "[S]\n;semi\n//slash\na=1\nb=2\n", "S", "b",
                                "3", nullptr, "[S]\n#semi\n#/slash\na=1\nb=3\n\n"},
                    RewriteCase{"WrittenKeyLosesItsComments", "[S]\n;semi\n//slash\na=1\nb=2\n", "S", "a",
                                "9", nullptr, "[S]\na=9\nb=2\n\n"},
                    RewriteCase{"GivenCommentIsOnlyComment", "[S]\n#old\na=1\n", "s", "A", "2", "new",
                                "[S]\n#new\na=2\n\n"},
                    RewriteCase{"SectionCommentSurvives", "#top\n[S]\n#ka\na=1\n", "S", "a", "2", nullptr,
                                "#top\n[S]\na=2\n\n"},
                    RewriteCase{"EmptyValueLeavesCommentsPending", "[S]\n#c\na=\nb=1\n", "S", "z", "0",
                                nullptr, "[S]\na=\n#c\nb=1\nz=0\n\n"},
                    RewriteCase{"IgnoredLineLeavesCommentsPending", "#c\nk=1\n[S]\nx=1\n", "S", "x", "2",
                                nullptr, "#c\n[S]\nx=2\n\n"},
                    RewriteCase{"TrailingCommentsDropped", "[S]\na=1\n#tail\n", "S", "b", "2", nullptr,
                                "[S]\na=1\nb=2\n\n"},
                    RewriteCase{"KeyCommentsFollowLastLine", "[S]\n#c\na=1\na=2\n", "S", "b", "1", nullptr,
                                "[S]\na=2\nb=1\n\n"},
                    RewriteCase{"RepeatedHeaderKeepsSectionComments", "#c\n[S]\na=1\n[S]\nb=2\n", "S", "a",
                                "3", nullptr, "#c\n[S]\na=3\nb=2\n\n"},
                    RewriteCase{"RepeatedHeaderTakesNewComments", "#c\n[S]\na=1\n#d\n[S]\nb=2\n", "S", "a",
                                "3", nullptr, "#d\n[S]\na=3\nb=2\n\n"},
                    RewriteCase{"NamesKeepFirstSpelling", "[general]\nhttpport=1\n", "GENERAL", "HTTPPort",
                                "81", nullptr, "[general]\nhttpport=81\n\n"},
                    RewriteCase{"NewSectionAppended", "[A]\nx=1\n", "B", "y", "2", nullptr,
                                "[A]\nx=1\n\n[B]\ny=2\n\n"},
                    RewriteCase{"BlankLinesAndIndentNormalised", "\n\n  [S]\n\n   a = 1\n", "S", "b", "2",
                                nullptr, "[S]\na=1\nb=2\n\n"},
                    RewriteCase{"LongCommentCutTo255", "[S]\n#" + std::string(300, 'c') + "\na=1\n", "S", "b",
                                "2", nullptr, "[S]\n#" + std::string(255, 'c') + "\na=1\nb=2\n\n"},
                    RewriteCase{"WrittenTextCutTo255", "", std::string(300, 's'), std::string(300, 'k'),
                                std::string(300, 'v'), nullptr,
                                "[" + std::string(255, 's') + "]\n" + std::string(255, 'k') + "=" +
                                    std::string(255, 'v') + "\n\n"}),
    [](const testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigFileTest, DecimalReadingOfBlankTailedPort) {
    WriteFile("[general]\nhttpport = 8080 \n");
    store_.SetPath(path_);
    std::string value;
    ASSERT_TRUE(store_.GetValue("GENERAL", "HTTPPort", value));
    EXPECT_EQ(CStrUtil::DecimalValue(value), 8080);
}

TEST_F(ConfigFileTest, FileEditsSeenAtNextLookup) {
    WriteFile("[S]\na=1\n");
    store_.SetPath(path_);
    WriteFile("[S]\na=5\n");
    std::string value;
    ASSERT_TRUE(store_.GetValue("S", "a", value));
    EXPECT_EQ(value, "5");
}

// Lookups on a file that has not changed for a while skip the reread; every kind of edit
// must still be seen: a new size, the same size with a new time, and the same size with the
// old modification time put back (only the change time tells that one apart).
TEST_F(ConfigFileTest, EditsToSettledFileSeenAtNextLookup) {
    const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    auto writeSettled = [&](const std::string& content) {
        WriteFile(content);
        ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), old, 0), 0);
    };
    std::string value;
    writeSettled("[S]\na=1\n");
    store_.SetPath(path_);
    for (const char* edit : {"[S]\na=22\n", "[S]\na=33\n"}) {
        ASSERT_TRUE(store_.GetValue("S", "a", value));
        writeSettled(edit);
        ASSERT_TRUE(store_.GetValue("S", "a", value));
        EXPECT_EQ("[S]\na=" + value + "\n", edit);
    }
    WriteFile("[S]\na=44\n");
    ASSERT_TRUE(store_.GetValue("S", "a", value));
    EXPECT_EQ(value, "44");
}

TEST_F(ConfigFileTest, KeyDeletedFromFileStaysAndIsWrittenBack) {
    WriteFile("[S]\na=1\nb=2\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    WriteFile("[S]\na=1\n");
    std::string value;
    EXPECT_TRUE(store_.GetValue("S", "b", value));
    EXPECT_EQ(value, "2");
    store_.SetValue("S", "a", "3");
    EXPECT_EQ(ReadFile(), "[S]\na=3\nb=2\n\n");
}

TEST_F(ConfigFileTest, LongValueSavedWholeReadsBackCut) {
    const std::string value200(200, 'v');
    store_.SetPath(path_);
    ASSERT_TRUE(store_.SetValue("MAIL", "Server", value200));
    EXPECT_EQ(ReadFile(), "[MAIL]\nServer=" + value200 + "\n\n");
    std::string value;
    ASSERT_TRUE(store_.GetValue("MAIL", "Server", value));
    EXPECT_EQ(value, value200.substr(0, 127));
}

TEST_F(ConfigFileTest, DeletedFileGivesNothingThenOnlyWrittenKey) {
    WriteFile("#c\n[GENERAL]\nHTTPPort=81\nSMTPPort=25\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    std::filesystem::remove(path_);
    std::string value = "stale";
    EXPECT_FALSE(store_.GetValue("GENERAL", "HTTPPort", value));
    EXPECT_EQ(value, "");
    ASSERT_TRUE(store_.SetValue("SNMP", "Community", "public"));
    EXPECT_EQ(ReadFile(), "[SNMP]\nCommunity=public\n\n");
}

TEST_F(ConfigFileTest, NewFileContentInWriteOrder) {
    EXPECT_EQ(store_.SetPath(path_), 0);
    const char* keys[][2] = {{"HTTPPort", "81"},       {"SMTPPort", "25"}, {"SNMPPort", "170"},
                             {"BindingIp", "0.0.0.0"}, {"ScanPci", "YES"}, {"ScanRs232", "NO"},
                             {"ScanInband", "NO"}};
    for (const auto& key : keys) {
        ASSERT_TRUE(store_.SetValue("GENERAL", key[0], key[1]));
    }
    EXPECT_EQ(ReadFile(),
              "[GENERAL]\nHTTPPort=81\nSMTPPort=25\nSNMPPort=170\nBindingIp=0.0.0.0\nScanPci=YES\n"
              "ScanRs232=NO\nScanInband=NO\n\n");
}

TEST_F(ConfigFileTest, FailedLoadClearsStore) {
    WriteFile("[S]\na=1\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    ASSERT_EQ(store_.GetSection("S").size(), 1u);
    EXPECT_EQ(store_.SetPath(dir_ + "/missing.conf"), 0);
    EXPECT_TRUE(store_.GetSection("S").empty());
    // Pointing back must not resurrect anything the store lost.
    WriteFile("[T]\nb=2\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    EXPECT_TRUE(store_.GetSection("S").empty());
}

TEST_F(ConfigFileTest, SetValueRejectsEmptyNamesWithoutWriting) {
    store_.SetPath(path_);
    EXPECT_FALSE(store_.SetValue("", "k", "v"));
    EXPECT_FALSE(store_.SetValue("S", "", "v"));
    EXPECT_FALSE(FileExists());
    EXPECT_TRUE(store_.GetSection("S").empty());
}

TEST_F(ConfigFileTest, SetValueDoesNotReload) {
    WriteFile("[S]\na=1\n");
    store_.SetPath(path_);
    WriteFile("[S]\na=1\nb=2\n");
    store_.SetValue("S", "c", "3");
    EXPECT_EQ(ReadFile(), "[S]\na=1\nc=3\n\n");
}

TEST_F(ConfigFileTest, UnwritableFileLosesWriteSilently) {
    const std::string bad = dir_ + "/no/such/dir/zymhttpsrv.conf";
    EXPECT_EQ(store_.SetPath(bad), 0);
    EXPECT_TRUE(store_.SetValue("S", "k", "v"));
    EXPECT_EQ(store_.Save(), 0);
    std::string value;
    EXPECT_FALSE(store_.GetValue("S", "k", value));
}

TEST_F(ConfigFileTest, EmptyPathKeepsOldPathAndReloads) {
    WriteFile("[S]\na=1\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    WriteFile("[S]\na=2\n");
    EXPECT_EQ(store_.SetPath(""), 1);
    EXPECT_EQ(store_.Path(), path_);
    auto pairs = store_.GetSection("S");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, "2");
}

TEST_F(ConfigFileTest, ClearDropsEverything) {
    WriteFile("#c\n[S]\na=1\n");
    store_.SetPath(path_);
    store_.Clear();
    EXPECT_EQ(store_.Save(), 1);
    EXPECT_EQ(ReadFile(), "");
}

TEST_F(ConfigFileTest, GetSectionKeepsStoreOrder) {
    WriteFile("[HTTPHEADERS]\nX-B=2\nX-A=1\nX-Empty\n[Other]\nX-C=3\n");
    store_.SetPath(path_);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(store_.GetSection("httpheaders"), (Pairs{{"X-B", "2"}, {"X-A", "1"}, {"X-Empty", ""}}));
    EXPECT_TRUE(store_.GetSection("Missing").empty());
}

TEST_F(ConfigFileTest, InstanceIsOneStore) {
    EXPECT_EQ(&CConfigFile::Instance(), &CConfigFile::Instance());
}

// Readers and writers share one store; each operation must see a whole file and the
// store's own latest writes.
TEST_F(ConfigFileTest, ConcurrentReadersAndWriters) {
    WriteFile("[GENERAL]\nStable=yes\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([this, t, &failures] {
            const std::string key = "Key" + std::to_string(t);
            std::string value;
            for (int i = 0; i < kRounds; i++) {
                store_.SetValue("T", key, std::to_string(i));
                if (!store_.GetValue("T", key, value) || value != std::to_string(i)) {
                    failures[t]++;
                }
                if (!store_.GetValue("GENERAL", "Stable", value) || value != "yes") {
                    failures[t]++;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
    CConfigFile fresh;
    ASSERT_EQ(fresh.SetPath(path_), 1);
    std::string value;
    ASSERT_TRUE(fresh.GetValue("GENERAL", "Stable", value));
    EXPECT_EQ(value, "yes");
    EXPECT_EQ(fresh.GetSection("T").size(), static_cast<size_t>(kThreads));
    for (int t = 0; t < kThreads; t++) {
        ASSERT_TRUE(fresh.GetValue("T", "Key" + std::to_string(t), value));
        EXPECT_EQ(value, std::to_string(kRounds - 1));
    }
}

}  // namespace
