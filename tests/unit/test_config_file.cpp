/*
 * Exercises CConfigFile, a sectioned key=value settings store bound to one file, along with
 * fileops::LimitToOwnerOnly and CConfigFile::IsPlainFileName. Fixture tests give each test a fresh
 * temporary directory and its own store; they write raw file text, point the store at it with
 * SetPath, then call GetValue, SetValue, SetValues or Save and compare the values read back or the
 * whole rewritten file. Two parameter tables pin down how lines are parsed and how the file is
 * regenerated from the store. The remaining tests cover rereading after outside edits, keeping the
 * last good settings when the file is lost, one-step replacement on failed saves, file
 * permissions, and several threads sharing one store.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CConfigFile.h"
#include "CStrUtil.h"
#include "FileOps.h"

namespace {

// Each test gets its own directory so file state never leaks between tests.
class ConfigFileTest : public testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of a writable array and creates the directory; the ASSERT ends
    // the test if that fails.
    void SetUp() override {
        char pattern[] = "/tmp/zymcfg.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/zymhttpsrv.conf";
    }
    // remove_all also clears a directory that a test put in place of the settings file.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Binary mode with truncation writes the content byte for byte; the stream is closed when it
    // leaves scope, so the text is on disk before the store reads it.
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
    // A separate store per test object, so no settings carry over between tests.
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

// The expected results show that a header's name is everything between '[' and the last character
// of its line, so trailing blanks or a CR stay in the name; values keep trailing blanks but lose
// blanks right after '='; names ignore case.
TEST_P(ConfigLookupTest, ReadsFile) {
    const LookupCase& c = GetParam();
    WriteFile(c.content);
    // SetPath returns 1 when the file was read; a missing file gives 0, as later tests check.
    ASSERT_EQ(store_.SetPath(path_), 1);
    // The value starts as "stale" so each row proves GetValue overwrites it: rows that are not
    // found expect "", so a miss clears it.
    std::string value = "stale";
    EXPECT_EQ(store_.GetValue(c.section, c.key, value), c.found);
    EXPECT_EQ(value, c.value);
}

// Names and values longer than 127 characters are read back cut to their first 127.
const std::string kLong200(200, 'x');
const std::string kCut127(127, 'x');

// Reading goes in pieces of at most 1023 characters: "k=" plus 1021 x's fills one piece, so
// "next=42" is a line of its own; with 1020 x's the first piece ends at the 'n', leaving "ext=42".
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
    // nullptr means no comment is given to SetValue.
    const char* comment;
    std::string expected;
};

void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigRewriteTest : public ConfigFileTest, public testing::WithParamInterface<RewriteCase> {};

// SetValue saves at once, so the file is compared straight after it; the file is rebuilt from the
// store, with one blank line after each section and key=value without blanks.
TEST_P(ConfigRewriteTest, WritesWholeFile) {
    const RewriteCase& c = GetParam();
    WriteFile(c.content);
    ASSERT_EQ(store_.SetPath(path_), 1);
    ASSERT_TRUE(store_.SetValue(c.section, c.key, c.value, c.comment));
    EXPECT_EQ(ReadFile(), c.expected);
}

// Comment lines are rewritten with '#' replacing only their first character (";semi" gives
// "#semi", "//slash" gives "#/slash"); comments belong to the next key with a value and are
// dropped when that key is written; a given comment replaces the old ones; written text is cut to
// 255 characters.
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

// GetValue keeps the trailing blank ("8080 "), and DecimalValue must still read it as 8080.
TEST_F(ConfigFileTest, DecimalReadingOfBlankTailedPort) {
    WriteFile("[general]\nhttpport = 8080 \n");
    store_.SetPath(path_);
    std::string value;
    ASSERT_TRUE(store_.GetValue("GENERAL", "HTTPPort", value));
    EXPECT_EQ(CStrUtil::DecimalValue(value), 8080);
}

// No explicit Load: GetValue itself must notice the changed file and read it again.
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
    // Both access and modification times are set back to the same instant so the file looks long
    // unchanged; the first edit changes the size, while the second keeps the size and restores the
    // old time.
    const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    auto writeSettled = [&](const std::string& content) {
        WriteFile(content);
        ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), old, 0), 0);
    };
    std::string value;
    writeSettled("[S]\na=1\n");
    store_.SetPath(path_);
    for (const char* edit : {"[S]\na=22\n", "[S]\na=33\n"}) {
        // A lookup before each edit lets the store take in the current file before it changes
        // again.
        ASSERT_TRUE(store_.GetValue("S", "a", value));
        writeSettled(edit);
        ASSERT_TRUE(store_.GetValue("S", "a", value));
        // Rebuilding the whole line makes a failure show which edit was missed.
        EXPECT_EQ("[S]\na=" + value + "\n", edit);
    }
    // Same size as the last edit but a fresh modification time, the remaining kind of edit.
    WriteFile("[S]\na=44\n");
    ASSERT_TRUE(store_.GetValue("S", "a", value));
    EXPECT_EQ(value, "44");
}

// The store holds what the file held when last read: keys gone from the file, such as those
// of a garbage file read once, are not written back by the next save.
TEST_F(ConfigFileTest, KeysGoneFromFileAreNotWrittenBack) {
    // The garbage content is taken in once by the lookup, then dropped when the file is restored,
    // so the save below writes only what the restored file held plus the new key.
    WriteFile("[GENERAL]\nHTTPPort=81\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    WriteFile("[GENERAL]\nHTTPPort=81\nJunk=1\n[Garbage]\n\x01\x02=\x03\n");
    std::string value;
    ASSERT_TRUE(store_.GetValue("GENERAL", "Junk", value));
    WriteFile("[GENERAL]\nHTTPPort=81\n");
    EXPECT_FALSE(store_.GetValue("GENERAL", "Junk", value));
    store_.SetValue("GENERAL", "SMTPPort", "25");
    EXPECT_EQ(ReadFile(), "[GENERAL]\nHTTPPort=81\nSMTPPort=25\n\n");
}

// Saving writes all 200 characters; only reading cuts the value to 127.
TEST_F(ConfigFileTest, LongValueSavedWholeReadsBackCut) {
    const std::string value200(200, 'v');
    store_.SetPath(path_);
    ASSERT_TRUE(store_.SetValue("MAIL", "Server", value200));
    EXPECT_EQ(ReadFile(), "[MAIL]\nServer=" + value200 + "\n\n");
    std::string value;
    ASSERT_TRUE(store_.GetValue("MAIL", "Server", value));
    EXPECT_EQ(value, value200.substr(0, 127));
}

// However the file is lost while the program runs, the settings read last stay in force and
// the loss is reported once, however many lookups follow; a save then writes them all back.
TEST_F(ConfigFileTest, LostFileKeepsLastGoodSettingsAndSaveWritesThemAll) {
    struct Case {
        const char* name;
        std::function<void()> lose;
        // The directory case also checks the serious report of the failed save.
        bool saveWorks;  // a directory in the file's place cannot be replaced
    };
    const Case cases[] = {
        {"deleted", [&] { std::filesystem::remove(path_); }, true},
        {"emptied", [&] { WriteFile(""); }, true},
        {"replaced by a directory",
         [&] {
             std::filesystem::remove(path_);
             std::filesystem::create_directory(path_);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all because path_ may be a directory left by an earlier case.
        std::filesystem::remove_all(path_);
        WriteFile("#c\n[GENERAL]\nHTTPPort=8081\nSMTPPort=25\n[MAIL]\nServer=mx\n");
        // A store of its own per case, so the single loss report and the reporter start fresh each
        // time.
        CConfigFile store;
        std::vector<std::pair<bool, std::string>> reports;
        store.SetReporter(
            [&](bool serious, const std::string& text) { reports.emplace_back(serious, text); });
        ASSERT_EQ(store.SetPath(path_), 1);
        c.lose();
        std::string value;
        for (int lookup = 0; lookup < 3; ++lookup) {
            // Load returns 0 on every attempt while the file is lost, yet the settings already
            // read stay in the store.
            EXPECT_EQ(store.Load(), 0);
            ASSERT_TRUE(store.GetValue("GENERAL", "HTTPPort", value));
            EXPECT_EQ(value, "8081");
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_FALSE(reports[0].first);
        EXPECT_NE(reports[0].second.find(path_ + " cannot be read"), std::string::npos) << reports[0].second;

        // SetValue returns true even when the save behind it fails; the failure shows only as a
        // second, serious report.
        ASSERT_TRUE(store.SetValue("SNMP", "Community", "public"));
        if (!c.saveWorks) {
            ASSERT_EQ(reports.size(), 2u);
            EXPECT_TRUE(reports[1].first);
            EXPECT_NE(reports[1].second.find("Failed to save the configuration file " + path_),
                      std::string::npos)
                << reports[1].second;
            continue;
        }
        // The save writes back every setting held before the loss, with the comment and section
        // order kept, plus the new section.
        EXPECT_EQ(ReadFile(),
                  "#c\n[GENERAL]\nHTTPPort=8081\nSMTPPort=25\n\n[MAIL]\nServer=mx\n\n"
                  "[SNMP]\nCommunity=public\n\n");
        // This lookup reads the file again and must produce the "can be read again" report.
        ASSERT_TRUE(store.GetValue("MAIL", "Server", value));
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_NE(reports[1].second.find("can be read again"), std::string::npos) << reports[1].second;
    }
}

// A missing file makes SetPath return 0; keys are written in the order they were set, not sorted.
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
    // Pointing at a missing file empties the store instead of keeping the old settings.
    EXPECT_EQ(store_.SetPath(dir_ + "/missing.conf"), 0);
    EXPECT_TRUE(store_.GetSection("S").empty());
    // Pointing back must not resurrect anything the store lost.
    WriteFile("[T]\nb=2\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    EXPECT_TRUE(store_.GetSection("S").empty());
}

// An empty section or key makes SetValue return false before anything is stored or any file
// created.
TEST_F(ConfigFileTest, SetValueRejectsEmptyNamesWithoutWriting) {
    store_.SetPath(path_);
    EXPECT_FALSE(store_.SetValue("", "k", "v"));
    EXPECT_FALSE(store_.SetValue("S", "", "v"));
    EXPECT_FALSE(FileExists());
    EXPECT_TRUE(store_.GetSection("S").empty());
}

// The save is built from the store alone, so b=2, added behind the store's back, is lost.
TEST_F(ConfigFileTest, SetValueDoesNotReload) {
    WriteFile("[S]\na=1\n");
    store_.SetPath(path_);
    WriteFile("[S]\na=1\nb=2\n");
    store_.SetValue("S", "c", "3");
    EXPECT_EQ(ReadFile(), "[S]\na=1\nc=3\n\n");
}

// The path's directory does not exist, so every save fails; SetValue still returns true and Save
// returns 0, each leaving one serious report.
TEST_F(ConfigFileTest, FailedSaveIsReported) {
    const std::string bad = dir_ + "/no/such/dir/zymhttpsrv.conf";
    EXPECT_EQ(store_.SetPath(bad), 0);
    std::vector<std::string> reports;
    store_.SetReporter([&](bool serious, const std::string& text) {
        EXPECT_TRUE(serious) << text;
        reports.push_back(text);
    });
    EXPECT_TRUE(store_.SetValue("S", "k", "v"));
    EXPECT_EQ(store_.Save(), 0);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("Failed to save the configuration file " + bad), std::string::npos)
        << reports[0];
    std::string error;
    // SetValues returns false and hands back the same text as its latest report.
    EXPECT_FALSE(store_.SetValues({{"S", "k2", "v2"}}, error));
    EXPECT_EQ(error, reports.back());
}

// A save replaces the file in one step: when it fails half-way the file keeps its whole old
// content, no temporary file stays behind, and a batch of settings is taken back from the
// store. The file size limit makes the write fail even for root.
TEST_F(ConfigFileTest, FailedSaveLeavesOldFileWhole) {
    // The new content is longer than 64 bytes because of the 100-character server name, while the
    // old content is 22, so the write passes the size limit part way.
    const std::string old = "[GENERAL]\nHTTPPort=81\n";
    WriteFile(old);
    ASSERT_EQ(store_.SetPath(path_), 1);
    struct sigaction ignore {
    }, previous{};
    // Writing past the size limit sends SIGXFSZ, which ends the process by default; ignoring it
    // makes the write fail with an error instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string error;
    const bool saved1 =
        store_.SetValues({{"GENERAL", "SMTPPort", "25"}, {"MAIL", "Server", std::string(100, 'm')}}, error);
    // Limit and signal handler are put back before any EXPECT, so a failed check cannot leave them
    // set for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
    EXPECT_FALSE(saved1);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(), old);
    // A count of 1 means only the settings file remains in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              1)
        << "a temporary file stayed behind";
    // The store does not hold what the file does not.
    std::string value;
    EXPECT_FALSE(store_.GetValue("GENERAL", "SMTPPort", value));
    ASSERT_TRUE(store_.SetValues({{"GENERAL", "SMTPPort", "25"}}, error)) << error;
    EXPECT_EQ(ReadFile(), "[GENERAL]\nHTTPPort=81\nSMTPPort=25\n\n");
}

// A file that cannot be replaced (a directory in its place) stays as it is.
TEST_F(ConfigFileTest, SaveOverDirectoryFailsAndLeavesNothingBehind) {
    // A directory in the file's place makes SetPath return 0; the save must fail, leave the
    // directory, create nothing, and take the batch back out of the store.
    std::filesystem::create_directory(path_);
    EXPECT_EQ(store_.SetPath(path_), 0);
    std::string error;
    EXPECT_FALSE(store_.SetValues({{"S", "k", "v"}}, error));
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(store_.GetSection("S").empty());
}

// The settings file holds the mail password: a new file is its owner's only, and a rewrite
// keeps the old mode but never the permissions of group or others.
TEST_F(ConfigFileTest, SaveCreatesOwnerOnlyFileAndNeverWidensIt) {
    // A newly created file must be mode 0600.
    store_.SetPath(path_);  // no file yet
    ASSERT_TRUE(store_.SetValue("S", "a", "1"));
    struct stat status {};
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    struct Case {
        unsigned before;
        unsigned after;
    };
    // Group and other bits are removed while owner bits stay, so 0400 remains 0400 after a
    // rewrite.
    const Case cases[] = {{0640, 0600}, {0644, 0600}, {0666, 0600}, {0400, 0400}, {0600, 0600}};
    int value = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(chmod(path_.c_str(), c.before), 0);
        ASSERT_TRUE(store_.SetValue("S", "a", std::to_string(value)));
        ASSERT_EQ(stat(path_.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.after);
        EXPECT_EQ(ReadFile(), "[S]\na=" + std::to_string(value) + "\n\n");
        ++value;
    }
}

// Tightening at start: group and others lose every permission, the owner keeps its own.
TEST_F(ConfigFileTest, LimitToOwnerOnlyTakesAwayGroupAndOthers) {
    // kTightened when bits were removed, kAlready when there were none to remove, kMissing for a
    // missing path; oldMode returns the mode found and failure stays empty; 0755 becomes 0700.
    struct Case {
        unsigned before;
        fileops::OwnerOnly result;
        unsigned after;
    };
    const Case cases[] = {
        {0644, fileops::OwnerOnly::kTightened, 0600}, {0604, fileops::OwnerOnly::kTightened, 0600},
        {0660, fileops::OwnerOnly::kTightened, 0600}, {0755, fileops::OwnerOnly::kTightened, 0700},
        {0600, fileops::OwnerOnly::kAlready, 0600},   {0400, fileops::OwnerOnly::kAlready, 0400},
    };
    WriteFile("[S]\na=1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(chmod(path_.c_str(), c.before), 0);
        unsigned oldMode = 0;
        std::string failure;
        EXPECT_EQ(fileops::LimitToOwnerOnly(path_, oldMode, failure), c.result);
        EXPECT_EQ(oldMode, c.before);
        EXPECT_EQ(failure, "");
        struct stat status {};
        ASSERT_EQ(stat(path_.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.after);
    }
    // Tightening changes only the mode, never the content.
    EXPECT_EQ(ReadFile(), "[S]\na=1\n");
    unsigned oldMode = 0;
    std::string failure;
    EXPECT_EQ(fileops::LimitToOwnerOnly(dir_ + "/missing", oldMode, failure), fileops::OwnerOnly::kMissing);
}

// Entries with an empty section are skipped without failing the batch; "s","A" matches S and a
// regardless of case, so a becomes 4; all entries end up in one saved file.
TEST_F(ConfigFileTest, SetValuesSavesAllTogether) {
    WriteFile("[S]\na=1\n");
    ASSERT_EQ(store_.SetPath(path_), 1);
    std::string error;
    ASSERT_TRUE(
        store_.SetValues({{"S", "b", "2"}, {"", "x", "skipped"}, {"T", "c", "3"}, {"s", "A", "4"}}, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(), "[S]\na=4\nb=2\n\n[T]\nc=3\n\n");
}

// Accepted names are 1 to 127 characters with no slash, backslash, control character or DEL and
// are not "." or ".."; dots elsewhere, including a leading dot, are allowed.
TEST(PlainFileName, OnlyNamesInsideTheDirectory) {
    struct Case {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"eventlog", true},
        {"events.txt", true},
        {"my events..log", true},
        {".hidden", true},
        {std::string(127, 'e'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"../../x", false},
        {"/var/log/x", false},
        {"sub/x", false},
        {"x/", false},
        {"..\\x", false},
        {"a\nb", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {std::string(128, 'e'), false},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the name, so control characters and the NUL show in a failure
        // message.
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(CConfigFile::IsPlainFileName(c.name), c.plain);
    }
}

// An empty path keeps the old path but reads the file again, returning 1 and seeing a=2.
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

// Clear drops keys and comments alike; saving the empty store still succeeds and leaves an empty
// file.
TEST_F(ConfigFileTest, ClearDropsEverything) {
    WriteFile("#c\n[S]\na=1\n");
    store_.SetPath(path_);
    store_.Clear();
    EXPECT_EQ(store_.Save(), 1);
    EXPECT_EQ(ReadFile(), "");
}

// Pairs come back in file order, the section name ignores case, a key without '=' has an empty
// value, and an unknown section gives an empty list.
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
    // Each thread writes only its own key and checks both its latest write and the untouched key;
    // failures go into the thread's own slot of the vector, so no counter is shared.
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
    // A second store reads the file from disk to show the saves kept every thread's last value
    // (kRounds - 1, i.e. 149) and the untouched key.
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
