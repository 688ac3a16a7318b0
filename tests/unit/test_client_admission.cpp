// The client allowlist: what the setting admits, how refusals are counted and reported,
// and when the ports are said to be exposed.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientAdmission.h"
#include "ClientAllowlist.h"

namespace {

// Parses dotted IPv4 text with inet_pton and returns s_addr in network byte order, the form Admits
// takes; a malformed literal fails the test here and yields the zeroed address.
uint32_t Address(const char* text) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
    return address.s_addr;  // network byte order, as the sockets report peers
}

// One setting string, the peers it must admit and refuse, how many entries it must report as
// rejected, and the canonical text Describe must give.
struct AllowlistCase {
    const char* setting;
    std::vector<const char*> admitted;
    std::vector<const char*> refused;
    size_t rejectedEntries;
    const char* described;
};

TEST(ClientAllowlistTest, SettingsAdmitTheirAddressesAndNetworksOnly) {
    const AllowlistCase cases[] = {
        {"", {"127.0.0.1", "10.1.2.3", "255.255.255.255"}, {}, 0, "anyone"},
        {" , ; ", {"192.0.2.7"}, {}, 0, "anyone"},
        {"127.0.0.1", {"127.0.0.1"}, {"127.0.0.2", "10.0.0.1"}, 0, "127.0.0.1/32"},
        {"10.0.0.0/8",
         {"10.0.0.0", "10.255.255.255"},
         {"11.0.0.0", "9.255.255.255", "127.0.0.1"},
         0,
         "10.0.0.0/8"},
        // Host bits beyond the length are dropped, as the length says which network is meant.
        {"192.168.1.77/24", {"192.168.1.1", "192.168.1.254"}, {"192.168.2.1"}, 0, "192.168.1.0/24"},
        {"127.0.0.1, 192.0.2.0/25;198.51.100.9\t203.0.113.1",
         {"127.0.0.1", "192.0.2.127", "198.51.100.9", "203.0.113.1"},
         {"192.0.2.128", "198.51.100.8"},
         0,
         "127.0.0.1/32, 192.0.2.0/25, 198.51.100.9/32, 203.0.113.1/32"},
        {"0.0.0.0/0", {"1.2.3.4", "127.0.0.1"}, {}, 0, "0.0.0.0/0"},
        {"10.0.0.1/31", {"10.0.0.0", "10.0.0.1"}, {"10.0.0.2"}, 0, "10.0.0.0/31"},
        // A bad entry is left out; the good ones still hold.
        {"10.0.0.1 bad.example 10.0.0.300", {"10.0.0.1"}, {"127.0.0.1", "10.0.0.2"}, 2, "10.0.0.1/32"},
        {"10.0.0.0/33 10.0.0.0/-1 10.0.0.0/ 10.0.0.0/8x 192.0.2.1",
         {"192.0.2.1"},
         {"10.0.0.1"},
         4,
         "192.0.2.1/32"},
        // With no usable entry at all, only this host: a typing error never opens the ports.
        {"localhost", {"127.0.0.1", "127.1.2.3"}, {"10.0.0.1", "192.168.0.1"}, 1, "127.0.0.0/8"},
        {"10.0.0.01 1.2.3", {"127.0.0.1"}, {"10.0.0.1"}, 2, "127.0.0.0/8"},
    };
    for (const AllowlistCase& c : cases) {
        // Tags every failure inside this iteration with the setting being parsed.
        SCOPED_TRACE(std::string("setting [") + c.setting + "]");
        ClientAllowlist list = ClientAllowlist::Parse(c.setting);
        for (const char* address : c.admitted) {
            EXPECT_TRUE(list.Admits(Address(address))) << address;
        }
        for (const char* address : c.refused) {
            EXPECT_FALSE(list.Admits(Address(address))) << address;
        }
        EXPECT_EQ(list.Rejected().size(), c.rejectedEntries);
        EXPECT_EQ(list.Describe(), c.described);
        EXPECT_EQ(list.FellBackToLoopback(),
                  c.rejectedEntries > 0 && std::string(c.described) == "127.0.0.0/8");
    }
}

TEST(ClientAllowlistTest, RejectedEntriesAreNamedWithTheirReason) {
    ClientAllowlist list = ClientAllowlist::Parse("printer.local 10.0.0.0/40");
    ASSERT_EQ(list.Rejected().size(), 2u);
    // rfind with start position 0 only matches at the front, so this checks that the reason begins
    // with the entry text and ": ".
    EXPECT_EQ(list.Rejected()[0].rfind("printer.local: ", 0), 0u) << list.Rejected()[0];
    EXPECT_NE(list.Rejected()[0].find("host names are not looked up"), std::string::npos);
    EXPECT_EQ(list.Rejected()[1].rfind("10.0.0.0/40: ", 0), 0u) << list.Rejected()[1];
    EXPECT_NE(list.Rejected()[1].find("0 to 32"), std::string::npos);
}

TEST(ClientAllowlistTest, OtherHostsAreAdmittedUnlessTheListStaysInLoopback) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"127.0.0.1", false},
        {"127.0.0.0/8", false},
        {"127.0.0.1 127.5.0.0/16", false},
        {"127.0.0.0/7", true},
        {"127.0.0.1 10.0.0.5", true},
        {"0.0.0.0/0", true},
        {"nonsense", false},
    };
    for (const auto& [setting, others] : cases) {
        EXPECT_EQ(ClientAllowlist::Parse(setting).AdmitsOtherHosts(), others) << setting;
    }
}

TEST(RefusalTallyTest, ReportsAtMostOncePerIntervalWithTheCountSinceTheLastReport) {
    using namespace std::chrono;
    RefusalTally tally(seconds(10));
    // A default time point serves as the epoch; only offsets from it matter to the tally.
    const RefusalTally::Clock::time_point start{};
    struct Step {
        milliseconds at;
        uint64_t reported;
    };
    const Step steps[] = {
        {milliseconds(0), 1},      // the first refusal is reported at once
        {milliseconds(1), 0},      // then nothing for ten seconds
        {milliseconds(5000), 0},   //
        {milliseconds(9999), 0},   //
        {milliseconds(10000), 4},  // the three held back and this one
        {milliseconds(10001), 0},  //
        {milliseconds(60000), 2},  // after a quiet spell, what was held back comes with the next
    };
    // Count returns how many refusals to report now, or 0 while within the interval. The refusal
    // at 10001 ms is held back and is reported together with the one at 60000 ms, giving 2.
    for (const Step& step : steps) {
        EXPECT_EQ(tally.Count(start + step.at), step.reported) << "at " << step.at.count() << " ms";
    }
    // Total counts every call, reported or not: 1 + 3 + 1 + 1 + 1 = 7.
    EXPECT_EQ(tally.Total(), 7u);
}

TEST(ClientAdmissionTest, RefusalsAreCountedPerPortAndLoggedWithoutFlooding) {
    CClientAdmission admission;
    std::vector<std::string> lines;
    admission.SetLog([&](int, const std::string& line) { lines.push_back(line); });
    // Before SetAllowlist runs, the default list admits any peer, and the refusal counts stay at
    // zero.
    EXPECT_TRUE(admission.Admit(Address("10.9.9.9"), 7891, "datagram")) << "an empty list admits anyone";

    admission.SetAllowlist(ClientAllowlist::Parse("127.0.0.1"));
    EXPECT_TRUE(admission.Admit(Address("127.0.0.1"), 7891, "datagram"));
    // Only the first of these 50 refusals is logged at once; the other 49 are held by that port's
    // tally.
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(admission.Admit(Address("127.0.0.2"), 7891, "datagram"));
    }
    // Port 81 has its own tally, so its first refusal is logged even though port 7891 is still
    // inside its interval.
    EXPECT_FALSE(admission.Admit(Address("192.0.2.4"), 81, "connection"));
    EXPECT_EQ(admission.RefusedCount(7891), 50u);
    EXPECT_EQ(admission.RefusedCount(81), 1u);
    EXPECT_EQ(admission.RefusedCount(7892), 0u);
    // With no argument, the counts of all ports are summed: 50 + 1 = 51. A port that never refused
    // anyone, like 7892, reads 0.
    EXPECT_EQ(admission.RefusedCount(), 51u);
    // One line per port within the interval, however many were refused.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Refused 1 datagram on port 7891 from hosts not in AllowedClients since the last report; the "
              "latest from 127.0.0.2.\n");
    EXPECT_EQ(lines[1],
              "Refused 1 connection on port 81 from hosts not in AllowedClients since the last report; the "
              "latest from 192.0.2.4.\n");
    // At a stop the refusals held back are told, once.
    admission.ReportHeldBack();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2],
              "Refused 49 datagrams on port 7891 from hosts not in AllowedClients since the last report.\n");
    admission.ReportHeldBack();
    EXPECT_EQ(lines.size(), 3u);
}

// A wildcard binding with an open list and no login draws both warnings. Turning on login drops
// only the configuration-site warning. A loopback binding, or a list kept to loopback or fallen
// back to it, draws none.
TEST(ExposureTest, WarningsFollowBindingAllowlistAndLogin) {
    struct Case {
        const char* binding;
        const char* allowed;
        bool login;
        size_t warnings;
        bool siteWarned;
    };
    const Case cases[] = {
        {"0.0.0.0", "", false, 2, true},
        {"0.0.0.0", "", true, 1, false},
        {"192.0.2.10", "10.0.0.0/8", false, 2, true},
        {"0.0.0.0", "127.0.0.1", false, 0, false},
        {"127.0.0.1", "", false, 0, false},
        {"127.0.0.1", "0.0.0.0/0", false, 0, false},
        {"0.0.0.0", "bad-entry", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.binding) + " allowing [" + c.allowed + "]" +
                     (c.login ? " with login" : ""));
        std::vector<std::string> warnings =
            ExposureWarnings(Address(c.binding), ClientAllowlist::Parse(c.allowed), c.login);
        ASSERT_EQ(warnings.size(), c.warnings);
        bool siteWarned = false;
        bool monitorWarned = false;
        for (const std::string& warning : warnings) {
            siteWarned |= warning.find("configuration site") != std::string::npos;
            monitorWarned |= warning.find("monitor ports") != std::string::npos;
        }
        EXPECT_EQ(siteWarned, c.siteWarned);
        // Any nonempty set of warnings must include the monitor-ports warning.
        EXPECT_EQ(monitorWarned, c.warnings > 0);
    }
}

}  // namespace
