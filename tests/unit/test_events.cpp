// Event texts and levels, and who hears of an event: mail recipients, SNMPv1 traps,
// controller-built traps, and the no-event notice.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AlertDispatch.h"
#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "DeviceRescan.h"
#include "EventTexts.h"
#include "SettingsFixture.h"
#include "Snmp.h"
#include "ZymProtocol.h"

namespace {

// Builds an event record: type, code and parameter in bytes 0-2, the time stamp in host order at
// 4, and the object name at 16. The name is cut to 16 bytes and has no terminator when it fills
// them.
std::vector<uint8_t> Record(uint8_t type, uint8_t code, uint8_t parameter = 0, const std::string& name = "",
                            uint32_t stamp = 0) {
    std::vector<uint8_t> record(zym::kEventRecordSize, 0);
    record[0] = type;
    record[1] = code;
    record[2] = parameter;
    std::memcpy(record.data() + 4, &stamp, 4);
    std::memcpy(record.data() + 16, name.data(), std::min<size_t>(name.size(), 16));
    return record;
}

// Each line starts with the controller number counted from 1 plus its name, so index 1 shows as
// "Controller#2(Array A) ". Types 0 and 7 are not reported. Before generation 3, disk insert and
// remove events name the channel as parameter + 1 in two columns, so 0 gives "# 1" and 11 gives
// "#12". The host bus chooses the IDE or SCSI text. For type 6 a parameter of 1-4 is the level,
// and anything else is urgent.
TEST(EventTextsTest, LinesAndLevels) {
    struct Case {
        uint8_t type, code, parameter;
        const char* object;
        uint8_t generation, hostBus;
        const char* line;  // after "Controller#2(Array A) "; nullptr: skipped
        int level;
        bool rescan;
    };
    const Case cases[] = {
        {1, 4, 0, "Raid Set # 000", 3, 0, "Raid Set # 000 RaidSet Degraded", 1, false},
        {1, 1, 0, "Raid Set # 000", 3, 0, "Raid Set # 000 Delete RaidSet", 3, true},
        {1, 5, 0, "Raid Set # 000", 3, 0, "Unknown Event", 1, false},
        {2, 9, 0, "Volume---VOL#000", 3, 0, "Volume---VOL#000 Delete Volume", 3, true},
        {2, 10, 0, "Volume---VOL#000", 3, 0, "Volume---VOL#000 Modify Volume", 3, true},
        {2, 14, 0, "Volume---VOL#000", 3, 0, "Volume---VOL#000 Abort Initialization", 3, false},
        {2, 11, 0, "V", 3, 0, "V Volume Degraded", 1, true},
        {2, 22, 0, "V", 3, 0, "V Unsupported Stripe Size", 2, false},
        {2, 26, 0, "V", 3, 0, "V Stop Cloning", 3, false},
        {2, 27, 0, "V", 3, 0, "Unknown Event", 1, false},
        {3, 7, 0, "Disk 3", 3, 0, "Disk 3 Device Failed", 1, true},
        {3, 0, 0, "Disk 3", 2, 0, "IDE Channel # 1 Device Inserted", 3, true},
        {3, 1, 11, "Disk 3", 1, 0, "IDE Channel #12 Device Removed", 3, true},
        {3, 13, 0, "Disk 3", 3, 0, "Disk 3 SMART Warning", 3, false},
        {3, 14, 0, "Disk 3", 3, 0, "Disk 3 SMART Critical", 1, false},
        {4, 1, 0, "", 3, 0, "HOST IDE Bus UDMA CRC\n", 4, false},
        {4, 1, 0, "", 3, 1, "HOST SCSI Bus Parity\n", 4, false},
        {4, 3, 0, "", 3, 1, "Unknown Event", 1, false},
        {5, 12, 0, "", 3, 0, "H/W MONITOR Fan#1 Failed    ", 1, false},
        {5, 20, 0, "", 3, 0, "H/W MONITOR Controller Over Temperature Recovered", 2, false},
        {5, 38, 0, "", 3, 0, "H/W MONITOR Raid Powered On", 3, false},
        {5, 39, 0, "", 3, 0, "H/W MONITOR Test Event", 1, false},
        {5, 40, 0, "", 3, 0, "H/W MONITOR Power On With Battery Backup", 2, false},
        {5, 41, 0, "", 3, 0, "Unknown Event", 1, false},
        {6, 2, 2, "Battery", 3, 0, "Battery Failed", 2, false},
        {6, 8, 4, "Admin", 3, 0, "Admin HTTP Log In", 4, false},
        {6, 2, 0, "Battery", 3, 0, "Battery Failed", 1, false},  // level byte 0: urgent
        {6, 2, 9, "Battery", 3, 0, "Battery Failed", 1, false},  // above 4: urgent
        {6, 38, 3, "X", 3, 0, "Unknown Event", 1, false},
        {0, 1, 0, "X", 3, 0, nullptr, 0, false},
        {7, 1, 0, "X", 3, 0, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.code));
        // The fields are, in order, the controller index, its name, the host bus and the
        // generation.
        EventSource source{1, "Array A", c.hostBus, c.generation};
        ClassifiedEvent event = ClassifyEvent(Record(c.type, c.code, c.parameter, c.object).data(), source);
        if (c.line == nullptr) {
            EXPECT_FALSE(event.reported);
            continue;
        }
        ASSERT_TRUE(event.reported);
        EXPECT_EQ(event.line, std::string("Controller#2(Array A) ") + c.line);
        EXPECT_EQ(event.level, c.level);
        EXPECT_EQ(event.rescan, c.rescan);
    }
}

TEST(EventTextsTest, ObjectNameIsAtMostSixteenCharacters) {
    // The name fills all 16 bytes with no zero, and the line shows exactly those 16 characters.
    // Controller index 0 shows as #1.
    std::vector<uint8_t> record = Record(1, 0, 0, "ABCDEFGHIJKLMNOP");
    record.push_back('Q');  // no terminating zero inside the field
    EXPECT_EQ(ClassifyEvent(record.data(), {0, "C", 0, 3}).line,
              "Controller#1(C) ABCDEFGHIJKLMNOP Create RaidSet");
}

TEST(EventTextsTest, TimeText) {
    // A set bit 31 marks a packed date: the month from bit 27, the year minus 2000 from bit 22,
    // the day from 17, the hour from 12, the minute from 6, and the second in the low 6 bits.
    auto packed = [](uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                     uint32_t second) {
        return 0x80000000u | (month << 27) | ((year - 2000) << 22) | (day << 17) | (hour << 12) |
               (minute << 6) | second;
    };
    // Packed dates print as year-month-day, two spaces, then hour:minute:second with no zero
    // padding. Without bit 31, the low 31 bits print as a signed number with bit 30 as the sign,
    // so 0x7FFFFFFF gives -1.
    const std::pair<uint32_t, const char*> cases[] = {
        {packed(2012, 3, 5, 14, 7, 9), "2012-3-5  14:7:9"},
        {packed(2026, 12, 31, 23, 59, 59), "2026-12-31  23:59:59"},
        {12345, "12345"},
        {0, "0"},
        {0x40000000u, "-1073741824"},  // bit 30 is the sign
        {0x7FFFFFFFu, "-1"},
    };
    for (const auto& [stamp, text] : cases) {
        EXPECT_EQ(EventTimeText(Record(1, 0, 0, "", stamp).data()), text) << std::hex << stamp;
    }
}

TEST(EventTextsTest, LevelNamesAndSystemLogTypes) {
    EXPECT_STREQ(EventLevelName(1), "URGENT");
    EXPECT_STREQ(EventLevelName(4), "INFORMATIONAL");
    // Levels outside 1-4 have an empty name.
    EXPECT_STREQ(EventLevelName(5), "");
    // Urgent events rank above serious ones in the system log.
    EXPECT_EQ(EventLevelLogType(1), platform::EventType::kCritical);
    EXPECT_EQ(EventLevelLogType(2), platform::EventType::kError);
    EXPECT_EQ(EventLevelLogType(3), platform::EventType::kWarning);
    EXPECT_EQ(EventLevelLogType(4), platform::EventType::kInformation);
}

TEST(EventTextsTest, TickWrap) {
    EXPECT_EQ(TicksElapsed(100, 200), 100u);
    EXPECT_EQ(TicksElapsed(200, 200), 0u);
    // After a wrap the elapsed time is (0xFFFFFFFF - start) + now. From 0xFFFFFF00 to 0x100 that
    // is 0xFF + 0x100 = 0x1FF, and the next case lands exactly on kNoEventPeriodMs.
    EXPECT_EQ(TicksElapsed(0xFFFFFF00u, 0x100u), 0x1FFu);  // wrapped between the two readings
    EXPECT_EQ(TicksElapsed(0xFFFFFFFFu - kNoEventPeriodMs + 10, 10), kNoEventPeriodMs);
}

// ---- Dispatch ----

struct SentMail {
    // Bit n-1 stands for mail recipient n, as the dispatch tests' settings show.
    unsigned mask;
    std::string subject, body;
};

// Records the mails asked for. With HoldMail, a mail session stalls, as against a mail server
// that does not answer, until ReleaseMail (or a bound that keeps a broken dispatch from
// hanging the test).
class RecordingServer : public CBaseHttpProxyServer {
public:
    // Blocks while HoldMail is in force, releasing the lock while it waits, and stops waiting
    // after 20 seconds. The mail is recorded either way.
    bool SendAlertMail(unsigned mask, const std::string& subject, const std::string& body,
                       std::vector<std::string>* = nullptr, MailAttempt* = nullptr) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_held.wait_for(lock, std::chrono::seconds(20), [this] { return !m_holding; });
        mails.push_back({mask, subject, body});
        return true;
    }
    void HoldMail() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holding = true;
    }
    void ReleaseMail() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_holding = false;
        m_held.notify_all();
    }
    // Taken under the lock, since the dispatch thread may be adding a mail at the same moment.
    size_t MailsDone() {
        std::lock_guard<std::mutex> lock(m_lock);
        return mails.size();
    }
    std::vector<SentMail> mails;

private:
    std::mutex m_lock;
    std::condition_variable m_held;
    bool m_holding = false;
};

// A controller whose SNMP configuration and controller-built traps are fixed bytes.
class TrapController : public CBaseControllerInfo {
public:
    using CBaseControllerInfo::ReportEvent;
    // Returns configResult. The dispatch test makes it nonzero to show that a failed configuration
    // read sends no trap.
    int GetSnmpConfig(uint8_t* record) override {
        std::memcpy(record, config, sizeof(config));
        return configResult;
    }
    // Reports seen as both the ring head and the consumed count. The dispatch works out the trap's
    // ring position from it.
    int GetEventHead(int& head, int* consumed) override {
        head = seen;
        if (consumed != nullptr) {
            *consumed = seen;
        }
        return 0;
    }
    // Records each position asked for and answers with text that names it, so forwarding can be
    // checked byte for byte.
    int GetEventTrap(int position, int, uint8_t* buffer, int& length) override {
        askedPositions.push_back(position);
        std::string bytes = "trap-bytes-" + std::to_string(position);
        std::memcpy(buffer, bytes.data(), bytes.size());
        length = static_cast<int>(bytes.size());
        return 0;
    }
    // Lays out the SNMP record: spaces everywhere, byte 0 set to 1, the destination zero-padded in
    // bytes 1-48, the port little-endian at 145-146, the controller's trap level at 263 (bytes
    // 263-266 cleared first), and the controller-built-trap flag at 352.
    void Extended(const std::string& destination, uint16_t port, uint8_t level, uint8_t v3) {
        std::memset(config, ' ', sizeof(config));
        config[0] = 1;
        std::memset(config + 1, 0, 48);
        std::memcpy(config + 1, destination.data(), destination.size());
        config[145] = static_cast<uint8_t>(port & 0xFF);
        config[146] = static_cast<uint8_t>(port >> 8);
        std::memset(config + 263, 0, 4);
        config[263] = level;
        config[352] = v3;
    }
    uint8_t config[kSnmpConfigSize] = {};
    int configResult = 0;
    int seen = 0;
    std::vector<int> askedPositions;
};

// A loopback UDP socket that collects datagrams.
class Receiver {
public:
    // Binds port 0 on loopback and reads back the port the system chose. The 300 ms receive
    // timeout makes Next return empty instead of blocking forever.
    Receiver() {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        timeval timeout{0, 300000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    ~Receiver() { close(m_fd); }
    // The next datagram, waiting up to about limitMs; empty when none came.
    std::vector<uint8_t> NextWithin(std::chrono::milliseconds limit) {
        // Each Next waits up to 300 ms, so the whole wait can run past limit by about that much.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<uint8_t> datagram;
        while (datagram.empty() && std::chrono::steady_clock::now() < deadline) {
            datagram = Next();
        }
        return datagram;
    }
    std::vector<uint8_t> Next() {
        uint8_t buffer[4096];
        // A datagram longer than 4096 bytes comes back cut short, and a timeout or error gives an
        // empty vector.
        ssize_t length = recv(m_fd, buffer, sizeof(buffer), 0);
        return length > 0 ? std::vector<uint8_t>(buffer, buffer + length) : std::vector<uint8_t>();
    }
    uint16_t port = 0;

private:
    int m_fd;
};

class DispatchTest : public SettingsFixture {
protected:
    // The program directory and error log go into the fixture's directory, and the controller
    // reports through the recording server, so mails and log lines can be checked.
    void SetUp() override {
        SettingsFixture::SetUp();
        m_server.SetProgramDirectory(m_dir + "/");
        m_server.ErrorLog().SetFileName(m_dir + "/errorlog");
        m_controller = std::make_shared<TrapController>();
        m_controller->server = &m_server;
    }
    // The default type 1 code 4 is the raid-set-degraded event. position counts back from the
    // newest event of the poll, with 0 being the newest.
    void Dispatch(int level, int position = 0, uint8_t type = 1, uint8_t code = 4) {
        DispatchEventAlerts(m_server, *m_controller, level, "2026-12-12  10:0:0",
                            "Controller#1(A) R RaidSet Degraded", type, code, position);
    }
    RecordingServer m_server;
    std::shared_ptr<TrapController> m_controller;
};

TEST_F(DispatchTest, MailGoesToRecipientsWhoseThresholdAdmitsTheLevel) {
    // EvtLevel, EvtLevel2 and EvtLevel3 belong to recipients 1-3. A recipient gets an event whose
    // level is at most its threshold, so threshold 0 gets nothing, 2 gets levels 1-2 and 4 gets
    // everything, as the expected masks show.
    Settings("[MAIL]\nEvtLevel=0\nEvtLevel2=2\nEvtLevel3=4\n");
    struct Case {
        int level;
        unsigned mask;
    };
    for (const Case& c : {Case{3, 0b100}, Case{2, 0b110}, Case{1, 0b110}, Case{4, 0b100}}) {
        m_server.mails.clear();
        Dispatch(c.level);
        ASSERT_EQ(m_server.mails.size(), 1u) << c.level;
        EXPECT_EQ(m_server.mails[0].mask, c.mask) << c.level;
    }
    const SentMail& mail = m_server.mails[0];
    // The last case had level 4, so the subject carries INFORMATIONAL, the event level's name.
    EXPECT_EQ(mail.subject, "RaidAlert-INFORMATIONAL(" + HostAddressText(m_server) + ")");
    EXPECT_EQ(mail.body, "2026-12-12  10:0:0 Controller#1(A) R RaidSet Degraded");

    // When no recipient admits the event, no mail is asked for at all, not even one with an empty
    // mask.
    Settings("[MAIL]\nEvtLevel=0\n");
    m_server.mails.clear();
    Dispatch(1);
    EXPECT_TRUE(m_server.mails.empty());
}

TEST_F(DispatchTest, SnmpV1TrapCarriesTheEvent) {
    Receiver receiver;
    m_controller->Extended("", 0, 0, 0);
    std::memcpy(m_controller->config + 167, "Ops team", 8);
    std::memcpy(m_controller->config + 231, "array-7", 7);
    // TrapIp2 is not an address and sends nothing, while TrapIp1 gets the datagram.
    Settings("[GENERAL]\nBindingIp=127.0.0.1\n[SNMP]\nEvtLevel=2\nCommunity=\nTrapIp1=127.0.0.1\nTrapPort1=" +
             std::to_string(receiver.port) + "\nTrapIp2=not-an-address\n");
    Dispatch(3);  // above the threshold
    // Next waits up to 300 ms, long enough to show nothing came.
    EXPECT_TRUE(receiver.Next().empty());

    // Type 2 code 11 at level 2. The specific trap number is type × 128 + code, so 2 × 128 + 11 =
    // 267.
    Dispatch(2, 0, 2, 11);
    std::vector<uint8_t> datagram = receiver.Next();
    ASSERT_FALSE(datagram.empty());
    snmp::SNMPMessage message(datagram.data(), datagram.size());
    ASSERT_TRUE(message.Valid());
    EXPECT_EQ(message.Version(), 0);
    auto community = static_cast<const snmp::SNMPOctetString*>(message.Child(1));
    EXPECT_EQ(community->Length(), 0u);  // present but empty: not "public"
    auto pdu = static_cast<const snmp::SNMPSequence*>(message.Child(2));
    ASSERT_EQ(pdu->Tag(), snmp::tag::kTrap);
    EXPECT_EQ(static_cast<const snmp::SNMPObjectIdentifier*>(pdu->Child(0))->Text(), "1.3.6.1.4.1.59203.1.1");
    auto agent = static_cast<const snmp::SNMPOctetString*>(pdu->Child(1));
    // The agent address is the binding address from the settings.
    EXPECT_EQ(std::vector<uint8_t>(agent->Bytes(), agent->Bytes() + agent->Length()),
              (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(static_cast<const snmp::SNMPInteger*>(pdu->Child(2))->Value(), 6);
    EXPECT_EQ(static_cast<const snmp::SNMPInteger*>(pdu->Child(3))->Value(), 2 * 128 + 11);
    EXPECT_EQ(pdu->Child(4)->Tag(), snmp::tag::kTimeTicks);
    auto bindings = static_cast<const snmp::SNMPSequence*>(pdu->Child(5));
    ASSERT_EQ(bindings->Count(), 4u);
    // The bindings are the event line with a trailing newline, the contact and name written at
    // config bytes 167 and 231 without the spaces that follow them, and an empty location.
    const std::pair<const char*, std::string> expected[] = {
        {"1.3.6.1.2.1.1.1.0", "2026-12-12  10:0:0 Controller#1(A) R RaidSet Degraded\n"},
        {"1.3.6.1.2.1.1.4.0", "Ops team"},
        {"1.3.6.1.2.1.1.5.0", "array-7"},
        {"1.3.6.1.2.1.1.6.0", ""},
    };
    for (size_t i = 0; i < 4; ++i) {
        auto pair = static_cast<const snmp::SNMPSequence*>(bindings->Child(i));
        EXPECT_EQ(static_cast<const snmp::SNMPObjectIdentifier*>(pair->Child(0))->Text(), expected[i].first);
        EXPECT_EQ(static_cast<const snmp::SNMPOctetString*>(pair->Child(1))->Text(), expected[i].second);
    }
    EXPECT_TRUE(receiver.Next().empty()) << "one datagram per destination";
    std::ifstream log(m_dir + "/errorlog");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // All five destination slots are logged, the unset and invalid ones included.
    for (int n = 1; n <= 5; ++n) {
        EXPECT_NE(text.find("Send SNMP trap to ip" + std::to_string(n) + "["), std::string::npos) << n;
    }
    EXPECT_NE(text.find("oid[1.3.6.1.4.1.59203.1.1], specific=267 Msg = "), std::string::npos);
}

TEST_F(DispatchTest, ControllerBuiltTrapIsForwardedUnchanged) {
    Receiver controllerDestination;
    Receiver v1Destination;
    const std::string v1Settings = "[SNMP]\nEnableV3Trap=yes\nEvtLevel=4\nTrapIp1=127.0.0.1\nTrapPort1=" +
                                   std::to_string(v1Destination.port) + "\n";
    // With EnableV3Trap set and the config flag at 352 on, the controller's own trap goes,
    // unchanged, to the destination in its config and takes the place of the SNMPv1 trap.
    Settings(v1Settings);
    m_controller->Extended("127.0.0.1", controllerDestination.port, 2, 1);
    m_controller->seen = 5;

    // The ring position is seen - 1 - position, so 5 - 1 - 1 = 3.
    Dispatch(2, 1);  // second newest of this poll: ring position 5 - 1 - 1
    EXPECT_EQ(m_controller->askedPositions, std::vector<int>{3});
    std::vector<uint8_t> datagram = controllerDestination.Next();
    EXPECT_EQ(std::string(datagram.begin(), datagram.end()), "trap-bytes-3");
    EXPECT_TRUE(v1Destination.Next().empty());

    // Above the controller's threshold: nothing at all, not even the SNMPv1 trap.
    Dispatch(3);
    // The controller's level 2 decides here, even though the settings' EvtLevel 4 would admit
    // level 3.
    EXPECT_TRUE(controllerDestination.Next().empty());
    EXPECT_TRUE(v1Destination.Next().empty());

    // The position wraps with the one-byte ring head.
    m_controller->seen = 0;
    // The position is 0 - 1 - 0 = -1, which becomes 255 in the one-byte ring.
    Dispatch(1, 0);
    EXPECT_EQ(m_controller->askedPositions.back(), 255);

    // A controller that does not build traps gets the SNMPv1 path.
    m_controller->config[352] = 0;
    // Once the config flag is clear, level 3 passes the settings' EvtLevel 4 and takes the SNMPv1
    // path.
    Dispatch(3);
    EXPECT_FALSE(v1Destination.Next().empty());

    // No configuration, no trap.
    m_controller->configResult = 8;
    // Any nonzero result from the config read, here 8, stops every trap.
    Dispatch(1);
    EXPECT_TRUE(v1Destination.Next().empty());
}

// A mail server that stalls does not hold the trap back; the event's dispatch still ends
// only when its mail session has.
TEST_F(DispatchTest, TrapGoesOutWhileTheMailServerStalls) {
    // The trap must arrive within 10 s while SendAlertMail is blocked. The hold lasts up to 20 s,
    // so the mail is still held when the trap and the dispatch state are read.
    Receiver receiver;
    m_controller->Extended("", 0, 0, 0);
    Settings(
        "[GENERAL]\nBindingIp=127.0.0.1\n[MAIL]\nEvtLevel=4\n[SNMP]\nEvtLevel=4\nTrapIp1=127.0.0."
        "1\nTrapPort1=" +
        std::to_string(receiver.port) + "\n");
    // From here on, every mail session blocks until ReleaseMail is called.
    m_server.HoldMail();
    std::mutex doneLock;
    bool dispatchDone = false;
    std::thread poller([&] {
        Dispatch(2);
        std::lock_guard<std::mutex> lock(doneLock);
        dispatchDone = true;
    });
    std::vector<uint8_t> trap = receiver.NextWithin(std::chrono::seconds(10));
    // A count of zero mails when the trap came shows that the trap did not wait for the mail.
    const size_t mailsWhenTrapCame = m_server.MailsDone();
    bool doneBeforeRelease;
    {
        std::lock_guard<std::mutex> lock(doneLock);
        doneBeforeRelease = dispatchDone;
    }
    // Released before join; otherwise the thread would sit in the mail wait for up to 20 s.
    m_server.ReleaseMail();
    poller.join();
    EXPECT_FALSE(trap.empty()) << "no trap within 10 s while the mail session was held";
    EXPECT_EQ(mailsWhenTrapCame, 0u) << "the trap waited for the mail session";
    EXPECT_FALSE(doneBeforeRelease) << "the dispatch ended before its mail session";
    ASSERT_EQ(m_server.mails.size(), 1u);
    EXPECT_EQ(m_server.mails[0].body, "2026-12-12  10:0:0 Controller#1(A) R RaidSet Degraded");
}

TEST_F(DispatchTest, NoEventNoticeAfterTwentyFourQuietHours) {
    // Flags for recipients 1, 2 and 4. Only the upper-case YES counts, so the mask is bits 1 and
    // 3.
    Settings("[MAIL]\nNotifyForNoEvent=yes\nNotifyForNoEvent2=YES\nNotifyForNoEvent4=YES\n");
    const uint32_t start = 0xFFFFFFFFu - 1000;  // the day wraps the tick count
    m_controller->noEventTimerStart = start;
    // start + kNoEventPeriodMs - 1 wraps to kNoEventPeriodMs - 1002, giving an elapsed time of
    // 1000 + that = kNoEventPeriodMs - 2, which is too early. The next check wraps to
    // kNoEventPeriodMs - 1000, an elapsed time of exactly kNoEventPeriodMs, which is enough for
    // the notice.
    CheckNoEventNotice(*m_controller, start + kNoEventPeriodMs - 1);
    EXPECT_TRUE(m_server.mails.empty());
    CheckNoEventNotice(*m_controller, start + kNoEventPeriodMs + 1);
    ASSERT_EQ(m_server.mails.size(), 1u);
    EXPECT_EQ(m_server.mails[0].mask, 0b1010u);  // lower-case yes does not count
    EXPECT_EQ(m_server.mails[0].subject, "RaidAlert-INFORMATIONAL(" + HostAddressText(m_server) + ")");
    EXPECT_EQ(m_server.mails[0].body, "No Event Occurred Within The Last 24 Hours");
    // The notice restarts the day.
    CheckNoEventNotice(*m_controller, start + kNoEventPeriodMs + 1000);
    EXPECT_EQ(m_server.mails.size(), 1u);

    // An event restarts it too.
    m_controller->RestartNoEventTimer();
    // Reads back the start that RestartNoEventTimer set, so this check falls one tick short of the
    // period.
    CheckNoEventNotice(*m_controller, m_controller->noEventTimerStart + kNoEventPeriodMs - 1);
    EXPECT_EQ(m_server.mails.size(), 1u);
}

}  // namespace

// The rescan after a volume change: every SCSI host is asked to scan all its targets, and a
// host that cannot be asked makes the result a failure without keeping the others from it.
TEST(DeviceRescan, AsksEveryHostAndReportsAnyFailure) {
    namespace fs = std::filesystem;
    // A per-process directory keeps parallel runs apart. The rescan finds the class/scsi_host
    // folders under ZYM_SYSFS_ROOT, as the paths here show.
    const fs::path root = fs::temp_directory_path() / ("zym-rescan-" + std::to_string(getpid()));
    const fs::path hosts = root / "class" / "scsi_host";
    fs::remove_all(root);
    setenv("ZYM_SYSFS_ROOT", root.c_str(), 1);
    auto scanText = [&](const char* host) {
        std::ifstream file(hosts / host / "scan");
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };

    // Throughout, 2 is the failure result and 0 the success result.
    EXPECT_EQ(platform::cmdRescan(nullptr), 2);  // no host directory at all

    for (const char* host : {"host0", "host7"}) {
        fs::create_directories(hosts / host);
        // Empty scan files. Each host asked gets "- - -\n" written, the scan-all request of the
        // Linux SCSI host scan file.
        std::ofstream(hosts / host / "scan").flush();
    }
    EXPECT_EQ(platform::cmdRescan(nullptr), 0);
    EXPECT_EQ(scanText("host0"), "- - -\n");
    EXPECT_EQ(scanText("host7"), "- - -\n");

    // A host without a scan entry fails the rescan; the others are still asked.
    fs::create_directories(hosts / "host3");
    // Emptied so the next check proves host7 is written again even though host3 fails.
    std::ofstream(hosts / "host7" / "scan", std::ios::trunc).flush();
    EXPECT_EQ(platform::cmdRescan(nullptr), 2);
    EXPECT_EQ(scanText("host7"), "- - -\n");

    // Another machine's hosts cannot be reached from here.
    EXPECT_EQ(platform::cmdRescan("SERVER2"), 2);

    unsetenv("ZYM_SYSFS_ROOT");
    fs::remove_all(root);
}

// A rescan the kernel refuses says why: the scan file and the system's reason, and for a
// refused write that only root or a user granted the scan files may ask. Write permission for
// a group the process is in (what an administrator grants the service's user) is enough.
TEST(DeviceRescan, FailureNamesTheHostAndTheReason) {
    namespace fs = std::filesystem;
    // seteuid to another user and back needs root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    const fs::path root = fs::temp_directory_path() / ("zym-rescan-why-" + std::to_string(getpid()));
    const fs::path host = root / "class" / "scsi_host" / "host2";
    fs::remove_all(root);
    fs::create_directories(host);
    // The root folder is left traversable by group and others, so the unprivileged user can reach
    // the scan file by path.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    setenv("ZYM_SYSFS_ROOT", root.c_str(), 1);
    const std::string scan = (host / "scan").string();
    std::ofstream(scan).flush();

    struct Case {
        const char* what;
        mode_t mode;  // of the root-owned scan file
        int result;
        const char* reason;  // in the failure text; empty: no failure
    };
    const Case cases[] = {
        {"root's alone, as the kernel makes it", 0200, 2, "Permission denied (only root, or a user"},
        {"writable for the group the process is in", 0220, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(scan.c_str(), c.mode), 0);
        // Preset so the success case shows the failure text is cleared.
        std::string failure = "untouched";
        // As the service's unprivileged user would: root's group stays, root's rights go.
        ASSERT_EQ(seteuid(65534), 0);
        const int result = platform::RescanLocalHosts(failure);
        // Restored before the checks so later cases and tests run as root again.
        ASSERT_EQ(seteuid(0), 0);
        EXPECT_EQ(result, c.result);
        if (*c.reason == '\0') {
            EXPECT_EQ(failure, "");
        } else {
            // The failure text begins "cannot write <scan path>: ", followed by the system's
            // reason.
            EXPECT_EQ(failure.rfind("cannot write " + scan + ": ", 0), 0u) << failure;
            EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        }
    }

    // No SCSI host folder at all: that is the reason.
    fs::remove_all(root / "class");
    std::string failure;
    // With no class/scsi_host folder, the failure reads "cannot list <folder>: No such file...".
    EXPECT_EQ(platform::RescanLocalHosts(failure), 2);
    EXPECT_EQ(failure.rfind("cannot list " + (root / "class" / "scsi_host").string() + ": No such file", 0),
              0u)
        << failure;

    unsetenv("ZYM_SYSFS_ROOT");
    fs::remove_all(root);
}

// An event that changes the host's devices asks for the rescan; a failed one goes to the
// error log with its reason (the developer trace only says that it failed).
TEST_F(DispatchTest, FailedRescanIsInTheErrorLogWithItsReason) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(m_dir) / "sys";
    // host0 has no scan file, so a rescan fails with "No such file or directory".
    fs::create_directories(root / "class" / "scsi_host" / "host0");  // no scan file
    setenv("ZYM_SYSFS_ROOT", root.c_str(), 1);
    auto errorLog = [this] {
        std::ifstream log(m_dir + "/errorlog");
        return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    };
    const std::string expected = "Device rescan after a configuration change failed, cannot write " +
                                 (root / "class/scsi_host/host0/scan").string() +
                                 ": No such file or directory\n";

    // Built by hand so that only the rescan flag differs between the reports.
    ClassifiedEvent event;
    event.reported = true;
    event.level = kLevelInformational;
    event.line = "Controller#1(A) R VolumeSet Deleted";
    event.rescan = false;
    m_controller->ReportEvent(event, "2026-12-12  10:0:0", 0);
    // No rescan was asked for, so no log line appears.
    EXPECT_EQ(errorLog().find("Device rescan"), std::string::npos) << "no rescan was due:\n" << errorLog();

    event.rescan = true;
    m_controller->ReportEvent(event, "2026-12-12  10:0:1", 1);
    EXPECT_NE(errorLog().find(expected), std::string::npos) << errorLog();

    // The scan file now exists, so the third report's rescan succeeds.
    std::ofstream((root / "class/scsi_host/host0/scan").string()).flush();
    m_controller->ReportEvent(event, "2026-12-12  10:0:2", 2);
    const std::string log = errorLog();
    // find and rfind agree only if the line appears once, so the successful rescan added nothing
    // to the log.
    EXPECT_EQ(log.find("Device rescan"), log.rfind("Device rescan"))
        << "a rescan that worked is not logged:\n"
        << log;
    unsetenv("ZYM_SYSFS_ROOT");
}
