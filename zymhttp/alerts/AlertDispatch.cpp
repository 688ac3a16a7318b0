/*
 * Turns one controller event into alerts. Mail goes to each recipient whose level threshold admits
 * the event, on a side thread while the trap is handled. The trap is then either the controller's
 * own SNMPv3 trap, taken from its event ring and forwarded, or an SNMPv1 trap built here and sent
 * to the five configured destinations. The file also sends the periodic no-event notice mail.
 * Settings come from CConfigFile, and the controller's SNMP record supplies the system texts and,
 * for forwarded traps, the destinations.
 */
#include "AlertDispatch.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "AlertMailRunner.h"
#include "Basenet.h"
#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "CDebugX.h"
#include "Clock.h"
#include "EventTexts.h"
#include "Ipv4Text.h"
#include "MailAttempt.h"
#include "Snmp.h"
#include "SnmpConfigRecord.h"

namespace {

constexpr size_t kSubjectLimit = 1023;
constexpr size_t kBodyLimit = 2047;
constexpr int kTrapDestinations = 5;
constexpr int kControllerTrapDestinations = 3;
constexpr size_t kControllerTrapCapacity = 2048;

bool Key(const SettingKey& key, std::string& value) {
    return CConfigFile::Instance().GetValue(key, value);
}

std::string KeyOr(const SettingKey& key, std::string_view fallback) {
    return CConfigFile::Instance().ValueOr(key, fallback);
}

// A trap destination of the record: a text in the extended layout, the four address
// bytes in the basic one.
std::string TrapDestination(const zym::SnmpConfigView& record, int n) {
    if (record.Extended()) {
        return record.TrapAddressText(static_cast<size_t>(n));
    }
    const uint8_t* field = record.TrapAddressField(static_cast<size_t>(n));
    // An all-zero field, or one starting with a space, counts as unset and gives an empty
    // destination, which ForwardControllerTrap skips.
    if ((field[0] | field[1] | field[2] | field[3]) == 0 || field[0] == ' ') {
        return "";
    }
    return FormatIpv4Text(field);
}

// Cuts at a byte count: for example, a 1,030-byte subject keeps its first 1,023 bytes.
std::string Cut(std::string text, size_t limit) {
    if (text.size() > limit) {
        text.resize(limit);
    }
    return text;
}

std::string Subject(CBaseHttpProxyServer& server, const char* levelName) {
    return Cut(std::string("RaidAlert-") + levelName + "(" + HostAddressText(server) + ")", kSubjectLimit);
}

// An alert mail's first attempt; when it fails for a reason that may pass, or is refused
// for good, the outbox keeps it.
void SendMailKeptOnFailure(CBaseHttpProxyServer& server, unsigned mask, const std::string& subject,
                           const std::string& body) {
    MailAttempt attempt;
    // SendAlertMail fills the attempt record, and the outbox then decides from it whether to keep
    // the mail.
    server.SendAlertMail(mask, subject, body, nullptr, &attempt);
    server.AlertMail().AfterFirstAttempt(attempt);
}

// An event's mail session, run beside its trap: a mail server that is slow or silent (the
// client waits up to its reply timeout per step) must not hold the trap back. The session
// is started before the trap, as the mail always came first, and is joined when the event's
// alerts are done, so the next event's alerts still follow this one's.
class MailBesideTrap {
public:
    MailBesideTrap(CBaseHttpProxyServer& server, unsigned mask, std::string subject, std::string body) {
        // Subject and body are moved into the lambda, so the thread owns its strings; server is
        // held by reference and must outlive the join.
        auto send = [&server, mask, subject = std::move(subject), body = std::move(body)] {
            SendMailKeptOnFailure(server, mask, subject, body);
        };
        try {
            m_session = std::thread(send);
        } catch (const std::system_error&) {
            // No thread to be had: the mail goes out first, as it always did.
            send();
        }
    }
    // Joining here makes DispatchEventAlerts wait for the mail before it returns, on its early
    // returns as well.
    ~MailBesideTrap() {
        if (m_session.joinable()) {
            m_session.join();
        }
    }
    MailBesideTrap(const MailBesideTrap&) = delete;
    MailBesideTrap& operator=(const MailBesideTrap&) = delete;

private:
    std::thread m_session;
};

}  // namespace

// Handles the tick counter wrapping: for example, start 0xFFFFFFF0 and now 0x10 give 0x10 + 0x0F =
// 31.
uint32_t TicksElapsed(uint32_t start, uint32_t now) {
    return now < start ? now + (0xFFFFFFFFu - start) : now - start;
}

std::string HostAddressText(CBaseHttpProxyServer& server) {
    LocalAddressList addresses;
    server.GetLocalAddressList(&addresses);
    std::string text;
    // Entries from index 2 on are joined with ", ", so the first two are left out, and a list of
    // two or fewer entries gives an empty text.
    for (size_t i = 2; i < addresses.entries.size(); ++i) {
        text += (text.empty() ? "" : ", ") + addresses.entries[i];
    }
    return text;
}

void DispatchEventAlerts(CBaseHttpProxyServer& server, CBaseControllerInfo& controller, int level,
                         const std::string& timeText, const std::string& line, uint8_t type, uint8_t code,
                         int position) {
    CDebugX& trace = CDebugX::Instance();
    unsigned mask = 0;
    // Recipient n sets bit n-1 when its level setting is non-zero and the event level is at or
    // below it. For example, threshold 3 admits levels 1 to 3, while 0 or an absent setting admits
    // none.
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        std::string value;
        if (!Key(settings::MailRecipientLevel(recipient), value)) {
            continue;
        }
        long threshold = CStrUtil::DecimalValue(value);
        trace.Trace(kTraceInfo, "MailTo#%d nNoLevel=%ld\n", recipient, threshold);
        if (threshold != 0 && level <= threshold) {
            mask |= 1u << (recipient - 1);
        }
    }
    std::optional<MailBesideTrap> mail;
    if (mask != 0) {
        const std::string subject = Subject(server, EventLevelName(level));
        // A repeat held for the grouping window's summary has no mail of its own; its trap
        // and log lines still go.
        if (server.AlertMail().OfferEventMail({controller.index, type, code},
                                              {mask, subject, timeText, line})) {
            // The body is the time text, a space and the line, cut to 2,047 bytes.
            mail.emplace(server, mask, subject, Cut(timeText + " " + line, kBodyLimit));
        }
    }

    // The v3 path needs both this setting and the controller's record to say the controller builds
    // its own traps; otherwise the trap is built here.
    const bool v3Path = CConfigFile::Instance().IsYes(settings::kEnableV3Trap);
    uint8_t config[kSnmpConfigSize] = {};
    // Without the controller's SNMP record, no trap of either kind is sent; a mail already started
    // still completes when the function returns.
    if (controller.GetSnmpConfig(config) != zymresult::kOk) {
        return;
    }
    if (v3Path && zym::SnmpConfigView(config).ControllerBuildsV3Traps()) {
        uint32_t threshold = zym::SnmpConfigView(config).TrapLevel();
        // On this path the threshold comes from the record, and 0 disables traps.
        if (threshold == 0 || static_cast<uint32_t>(level) > threshold) {
            return;
        }
        int head = 0;
        int seen = 0;
        if (controller.GetEventHead(head, &seen) != zymresult::kOk) {
            return;
        }
        // The firmware keeps the trap of each ring entry; this event's entry lies
        // position + 1 places before the position this poll read up to.
        int ringPosition = ((seen & 0xFF) - position - 1) & 0xFF;
        uint8_t trap[kControllerTrapCapacity];
        int length = 0;
        if (controller.GetEventTrap(ringPosition, sizeof(trap), trap, length) == zymresult::kOk &&
            length > 0) {
            ForwardControllerTrap(trap, length, config);
        }
        return;
    }
    // The built trap follows the kTrapLevel setting: it is sent when the setting is non-zero and
    // the level is at or below it, and an absent setting sends nothing.
    std::string value;
    if (Key(settings::kTrapLevel, value)) {
        long threshold = CStrUtil::DecimalValue(value);
        trace.Trace(kTraceInfo, "nTrapLevel=%ld\n", threshold);
        if (threshold != 0 && level <= threshold) {
            SendEventTrap(server, type, code, Cut(timeText + " " + line + "\n", kBodyLimit), config);
        }
    }
}

void SendEventTrap(CBaseHttpProxyServer& server, uint8_t type, uint8_t code, const std::string& message,
                   const uint8_t* snmpConfig, std::vector<std::string>* report) {
    std::string addresses[kTrapDestinations];
    uint16_t ports[kTrapDestinations];
    for (int n = 0; n < kTrapDestinations; ++n) {
        // Each address is cut to 63 bytes. A missing port gives the default trap port, and a
        // present one is cast to 16 bits, so 65698 becomes 162.
        addresses[n] = Cut(KeyOr(settings::TrapAddress(n + 1), ""), 63);
        std::string port;
        ports[n] = Key(settings::TrapPort(n + 1), port) ? static_cast<uint16_t>(CStrUtil::DecimalValue(port))
                                                        : settings::kDefaultTrapPort;
    }
    const std::string community = KeyOr(settings::kCommunity, settings::kDefaultCommunity);
    const std::string binding = KeyOr(settings::kBindingIp, "");

    char enterprise[64];
    snprintf(enterprise, sizeof(enterprise), "1.3.6.1.4.1.%u.1.1", kEnterpriseNumber);
    const zym::SnmpConfigView record(snmpConfig);
    const std::string contact = record.SysContact();
    const std::string name = record.SysName();
    const std::string location = record.SysLocation();
    CDebugX& trace = CDebugX::Instance();
    trace.Trace(kTraceToEventLog | kTraceInfo, "SNMP sysDescr: %s\n", message.c_str());
    trace.Trace(kTraceToEventLog | kTraceInfo, "SNMP sysContact: %s\n", contact.c_str());
    trace.Trace(kTraceToEventLog | kTraceInfo, "SNMP sysName: %s\n", name.c_str());
    trace.Trace(kTraceToEventLog | kTraceInfo, "SNMP sysLocation: %s\n", location.c_str());

    using namespace snmp;
    auto bindings = std::make_unique<SNMPSequence>();
    const std::pair<const char*, std::string> values[] = {
        {"1.3.6.1.2.1.1.1.0", message},
        {"1.3.6.1.2.1.1.4.0", contact},
        {"1.3.6.1.2.1.1.5.0", name},
        {"1.3.6.1.2.1.1.6.0", location},
    };
    for (const auto& [oid, text] : values) {
        bindings->Push(std::make_unique<SNMPVariablePair>(std::make_unique<SNMPObjectIdentifier>(oid),
                                                          std::make_unique<SNMPOctetString>(text)));
    }
    // The specific code packs type and code, so type 2 with code 5 gives 261; generic trap 6 marks
    // the trap as enterprise-specific.
    const int specific = type * 128 + code;
    auto pdu = std::make_unique<SNMPTrapPDU>(
        std::make_unique<SNMPObjectIdentifier>(enterprise), std::make_unique<SNMPIPAddress>(binding), 6,
        specific, std::make_unique<SNMPTimeTicks>(platform::GetTickCount32()), std::move(bindings));
    SNMPMessage trap(0, community, std::move(pdu));
    ByteBuffer encoded;
    trap.Encode(encoded);

    for (int n = 0; n < kTrapDestinations; ++n) {
        // Open is called even for an empty address; report lines cover only the non-empty ones,
        // while the log lines cover all five.
        Basenet socket;
        socket.Start();
        long sent = -1;
        if (socket.Open(binding, addresses[n], 0, ports[n]) != platform::kInvalidSocket) {
            // A trap is one datagram with no answer: a lost one is not retried, and the lines
            // below record that it was sent.
            sent = socket.Send(encoded.Data(), encoded.Length());
        }
        if (report && !addresses[n].empty()) {
            std::string line = "ip" + std::to_string(n + 1) + " [" + addresses[n] + "] port " +
                               std::to_string(ports[n]) + ": ";
            line += sent >= 0 ? std::to_string(sent) + " bytes sent: " +
                                    CStrUtil::HexText(encoded.Data(), static_cast<size_t>(encoded.Length()))
                              : std::string("not sent (no such address, or no socket)");
            report->push_back(line);
        }
        server.ErrorLog().WriteLog(kLogInformational, "Send SNMP trap to ip%d[%s][%d]\n", n + 1,
                                   addresses[n].c_str(), ports[n]);
        trace.Trace(kTraceToEventLog | kTraceWarning, "Send SNMP trap to ip%d[%s][%d]\n", n + 1,
                    addresses[n].c_str(), ports[n]);
    }
    server.ErrorLog().WriteLog(kLogInformational, "oid[%s], specific=%d Msg = %s\n", enterprise, specific,
                               message.c_str());
    trace.Trace(kTraceToEventLog | kTraceWarning, "oid[%s], specific=%d Msg = %s\n", enterprise, specific,
                message.c_str());
}

void ForwardControllerTrap(const uint8_t* bytes, int length, const uint8_t* snmpConfig) {
    for (int n = 0; n < kControllerTrapDestinations; ++n) {
        // The view is rebuilt each round over the same record, and only the first three
        // destinations are read.
        const zym::SnmpConfigView record(snmpConfig);
        std::string address = TrapDestination(record, n);
        if (address.empty()) {
            continue;
        }
        uint16_t port = record.TrapPort(static_cast<size_t>(n));
        Basenet socket;
        socket.Start();
        if (socket.Open("", address, 0, port) != platform::kInvalidSocket) {
            // Forwarded like the controller's own traps: one datagram, never retried.
            (void)socket.Send(bytes, static_cast<size_t>(length));
        }
    }
}

void CheckNoEventNotice(CBaseControllerInfo& controller, uint32_t now) {
    // Nothing happens until kNoEventPeriodMs ticks have passed since the timer start; the timer
    // then restarts at now, whether or not any mail goes out.
    if (TicksElapsed(controller.noEventTimerStart, now) < kNoEventPeriodMs) {
        return;
    }
    controller.noEventTimerStart = now;
    unsigned mask = 0;
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        // Compared with letter case, unlike the other switches.
        if (KeyOr(settings::MailRecipientNoEventNotice(recipient), "") == "YES") {
            mask |= 1u << (recipient - 1);
        }
    }
    // Without a server the period is still used up and no mail is sent.
    if (mask != 0 && controller.server != nullptr) {
        SendMailKeptOnFailure(*controller.server, mask, Subject(*controller.server, "INFORMATIONAL"),
                              "No Event Occurred Within The Last 24 Hours");
    }
}
