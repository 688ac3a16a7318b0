// How many support reports stay: the names that count, the newest kept by time, the run in
// progress left alone, and the pruning of a real directory.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "ReportRetention.h"

namespace {

using namespace supportreport;
namespace fs = std::filesystem;

// A name counts only when it is Ctlr, the given controller index, a dash, exactly five decimal
// digits and the exact suffix .log, case-sensitive, with nothing before or after; any other name
// gives -1. The index may be longer than two digits (Ctlr100 with index 100 gives 7) but must
// match: Ctlr01 asked for index 0 gives -1.
TEST(ReportRetention, OnlyTheControllersOwnReportNamesCount) {
    struct Case {
        const char* name;
        int index;
        int counter;
    };
    const Case cases[] = {
        {"Ctlr00-00000.log", 0, 0},    {"Ctlr00-00042.log", 0, 42},     {"Ctlr03-99999.log", 3, 99999},
        {"Ctlr100-00007.log", 100, 7}, {"Ctlr01-00000.log", 0, -1},     {"Ctlr00-0000.log", 0, -1},
        {"Ctlr00-000000.log", 0, -1},  {"Ctlr00-0000a.log", 0, -1},     {"Ctlr00-00000.txt", 0, -1},
        {"ctlr00-00000.log", 0, -1},   {"Ctlr00-00000.log.bak", 0, -1}, {"", 0, -1},
        {"xCtlr00-00000.log", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReportCounter(c.name, c.index), c.counter);
    }
}

TEST(ReportRetention, NewestByTimeStayAndTheOneJustWrittenAlways) {
    // Counters are reused after a removal (the first free name is taken), so the newest
    // report can have the lowest counter: time decides, the counter only breaks ties.
    const std::vector<ReportFile> files = {
        {"Ctlr00-00000.log", 0, 500, 10},  // written just now into a freed name
        {"Ctlr00-00001.log", 1, 100, 10}, {"Ctlr00-00002.log", 2, 200, 10},
        {"Ctlr00-00003.log", 3, 300, 10}, {"Ctlr00-00004.log", 4, 300, 10},
    };
    struct Case {
        size_t keep;
        std::vector<std::string> removed;
    };
    // Each removal list runs from newest to oldest. Time decides first and the higher counter wins
    // a tie, so newest-first reads 00000 (500), 00004 and 00003 (both 300), 00002, 00001. With
    // keep 2 the first two stay and three go, and keep 1 leaves only the report just written. A
    // keep of 0, and any keep at or above the five files, removes nothing.
    const Case cases[] = {
        {0, {}},
        {1, {"Ctlr00-00004.log", "Ctlr00-00003.log", "Ctlr00-00002.log", "Ctlr00-00001.log"}},
        {2, {"Ctlr00-00003.log", "Ctlr00-00002.log", "Ctlr00-00001.log"}},
        {4, {"Ctlr00-00001.log"}},
        {5, {}},
        {50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        EXPECT_EQ(ReportsBeyondRetention(files, c.keep, "Ctlr00-00000.log"), c.removed);
    }
    // A clock set back makes the new report look old: it stays all the same.
    std::vector<ReportFile> clockBack = files;
    // At time 1 the new report would sort last, yet it still stays and takes one of the four
    // places: 00004, 00003 and 00002 fill the rest, so only 00001 goes.
    clockBack[0].modifiedNs = 1;
    EXPECT_EQ(ReportsBeyondRetention(clockBack, 4, "Ctlr00-00000.log"),
              std::vector<std::string>{"Ctlr00-00001.log"});
}

TEST(ReportRetention, EmptyFileOfARunInProgressNeitherCountsNorGoes) {
    // The zero last field marks the reserved report as empty.
    const std::vector<ReportFile> files = {
        {"Ctlr00-00000.log", 0, 100, 0},  // reserved by a run still asking the controller
        {"Ctlr00-00001.log", 1, 200, 10},
        {"Ctlr00-00002.log", 2, 300, 10},
    };
    // With keep 1, 00002, the report just written, fills the only place. 00000 is skipped
    // entirely, so only 00001 goes even though 00000 is older.
    EXPECT_EQ(ReportsBeyondRetention(files, 1, "Ctlr00-00002.log"),
              std::vector<std::string>{"Ctlr00-00001.log"});
}

TEST(ReportRetention, SettingTexts) {
    struct Case {
        const char* text;
        bool valid;
        size_t keep;
    };
    // Only plain decimal digits up to 99999 are accepted, and the empty text means 0. Signs,
    // spaces, exponents, words and values of 100000 or more are refused.
    const Case cases[] = {
        {"", true, 0},        {"0", true, 0},       {"20", true, 20},           {"99999", true, 99999},
        {"100000", false, 0}, {"-1", false, 0},     {"20 ", false, 0},          {" 20", false, 0},
        {"1e3", false, 0},    {"twenty", false, 0}, {"999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 12345 is a sentinel: a refused text must leave keep untouched, while an accepted one,
        // the empty text included, must overwrite it.
        size_t keep = 12345;
        EXPECT_EQ(ParseRetention(c.text, keep), c.valid);
        EXPECT_EQ(keep, c.valid ? c.keep : 12345u);
    }
}

TEST(ReportRetention, PruneRemovesOnlyThatControllersOldestReports) {
    char pattern[] = "/tmp/zym-retention-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = std::string(pattern) + "/";
    const auto now = fs::file_time_type::clock::now();
    // Each file gets its content, then a modification time ageSeconds before now, so the order by
    // time is fixed however fast the writes run.
    auto write = [&](const std::string& name, int ageSeconds, const std::string& content) {
        std::ofstream(directory + name) << content;
        fs::last_write_time(directory + name, now - std::chrono::seconds(ageSeconds));
    };
    write("Ctlr00-00000.log", 40, "oldest");
    write("Ctlr00-00001.log", 30, "older");
    write("Ctlr00-00002.log", 20, "newer");
    write("Ctlr00-00003.log", 0, "just written");
    write("Ctlr01-00000.log", 100, "another controller's");
    write("errorlog", 100, "not a report");
    fs::create_directory(directory + "Ctlr00-00009.log");  // not a file: left alone

    std::vector<std::string> failures;
    // Controller 0 keeping 2: 00003 stays as the report just written and 00002 as the newest of
    // the rest, so 00000 and 00001 go. The result is sorted because this test does not check its
    // order.
    std::vector<std::string> removed = PruneReports(directory, 0, 2, "Ctlr00-00003.log", failures);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"Ctlr00-00000.log", "Ctlr00-00001.log"}));
    EXPECT_TRUE(failures.empty());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(directory)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Ctlr00-00002.log", "Ctlr00-00003.log", "Ctlr00-00009.log",
                                              "Ctlr01-00000.log", "errorlog"}));

    failures.clear();
    // A directory that does not exist removes nothing and adds exactly one entry to failures.
    EXPECT_TRUE(PruneReports(directory + "missing/", 0, 2, "x", failures).empty());
    EXPECT_EQ(failures.size(), 1u) << "a directory that cannot be read is told";
    fs::remove_all(directory);
}

}  // namespace
