/*
 * Simulates a storage controller's management firmware. Process checks a frame and hands its code
 * and payload to Dispatch. Dispatch answers inquiry and system info for every profile, only
 * enclosure commands for a JBOD, and otherwise routes to login, signed sub-commands, settings,
 * clock, event log, tunnels and record builders. Handlers share the profile, settings area, event
 * ring, login flag, host address and clock base; the Set*State methods change the profile, so
 * later records reflect them.
 */
#include "Firmware.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ByteOrder.h"
#include "EventTrap.h"
#include "FirmwareRecords.h"
#include "SnmpAgent.h"
#include "ZymFrame.h"
#include "ZymProtocol.h"

namespace zymsim {

namespace {

// Frames a payload built by the Build* helpers; answers from AnswerDirectCommand and from the
// tunnels are returned as they are.
std::vector<uint8_t> Reply(const std::vector<uint8_t>& payload) {
    return BuildFrame(payload.data(), payload.size());
}

// The management commands an enclosure's expander takes.
bool IsEnclosureCommand(uint8_t command) {
    static const uint8_t kCommands[] = {
        zym::kCmdChangePassword,       zym::kCmdBeginFirmwareUpdate,  zym::kCmdWriteFirmwareBlock,
        zym::kCmdLocateSlot,           zym::kCmdCommitFirmwareUpdate, zym::kCmdResetSlot,
        zym::kCmdSetEnclosurePassword, zym::kCmdGetExpanderStatus,    zym::kCmdResetExpander};
    return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

// The data must reach past the sub-command byte, carry the mark byte in its place, and match the
// given signature over kSignatureSize bytes; Signed and SetTime pass different signatures.
bool HasSignedBlock(const uint8_t* data, size_t length, const char* signature) {
    return length > zym::kSignedSubCommand && data[zym::kSignedMark] == zym::kSignedMarkByte &&
           std::memcmp(data + zym::kSignedSignature, signature, zym::kSignatureSize) == 0;
}

}  // namespace

std::vector<uint8_t> StatusReply(uint8_t status) {
    return BuildFrame({status});
}

// m_settings and m_events are built from the member m_profile, not from the moved-from argument.
// Events injected here are stamped before any SetTime, so they carry local wall-clock time.
CFirmware::CFirmware(ControllerProfile profile)
    : m_profile(std::move(profile)), m_settings(m_profile), m_events(m_profile.eventQueue) {
    for (const EventProfile& event : m_profile.events) {
        InjectEvent(event.type, event.code, event.parameter, event.name);
    }
}

std::vector<uint8_t> CFirmware::Process(const uint8_t* frame, size_t length) {
    // A frame is refused as an unknown command unless it is long enough, starts with the three
    // signature bytes, has a length field that plus kFrameOverhead equals the whole length, and
    // ends with the checksum of the bytes between the signature and that last byte.
    if (length < kFrameOverhead + 1 || std::memcmp(frame, kFrameSignature, 3) != 0 ||
        ReadLe16(frame + kFrameLength) + kFrameOverhead != length ||
        frame[length - 1] != FrameChecksum(frame + 3, length - 4)) {
        return StatusReply(zym::kStatusUnknownCommand);
    }
    return Dispatch(frame[kFrameCode], frame + kFrameData, length - kFrameOverhead - 1);
}

std::vector<uint8_t> CFirmware::Dispatch(uint8_t command, const uint8_t* data, size_t length) {
    // Any command except the HTTP tunnel drops a partly gathered browser request.
    if (command != zym::kCmdHttpTunnel) {
        m_web.Abandon();  // a browser request's pieces come back to back
    }
    if (command == zym::kCmdInquiry) {
        return Reply(BuildInquiry(m_profile));
    }
    if (command == zym::kCmdSystemInfo) {
        return Reply(BuildSystemInfo(m_profile));
    }
    // A JBOD answers only the listed enclosure commands, through AnswerDirectCommand; any other
    // code, or an empty answer, becomes an unknown-command status.
    if (m_profile.kind == AttachKind::Jbod) {
        std::vector<uint8_t> answer;
        if (IsEnclosureCommand(command)) {
            answer = AnswerDirectCommand(command, data, length);
        }
        return answer.empty() ? StatusReply(zym::kStatusUnknownCommand) : answer;
    }
    switch (command) {
        case zym::kCmdLogin:
            return Login(data, length);
        case zym::kCmdSigned:
            return Signed(data, length);
        case zym::kCmdRaidSetInfo:
            // A missing index byte falls through to the unknown-command status.
            if (length < 1) {
                break;
            }
            return Reply(BuildRaidSetRecord(m_profile, data[0]));
        case zym::kCmdVolumeInfo:
            if (length < 1) {
                break;
            }
            return Reply(BuildVolumeRecord(m_profile, data[0]));
        case zym::kCmdEventHead:
            return Reply({m_events.Head()});
        case zym::kCmdEventPage:
            // Without a page byte, page 0 (the newest records) is sent.
            return Reply(m_events.Page(length > 0 ? data[0] : 0));
        case zym::kCmdClearEvents:
            m_events.Clear();
            return StatusReply(zym::kStatusAccepted);
        case zym::kCmdSetTime:
            return SetTime(data, length);
        case zym::kCmdHttpTunnel:
            return m_web.Piece(data, length);
        case zym::kCmdSnmpTunnel:
            return AnswerSnmpRequest(m_profile, m_settings, data, length);
        case zym::kCmdEventTrap:
            return AnswerEventTrap(data, length);
        case zym::kCmdDiskInfo:
            if (length < 2) {
                break;
            }
            // BuildDiskRecord takes byte 1 first and byte 0 second.
            return Reply(BuildDiskRecord(m_profile, data[1], data[0]));
        case zym::kCmdEnclosure: {
            std::vector<uint8_t> answer = AnswerEnclosureCommand(m_profile, data, length);
            if (answer.empty()) {
                break;
            }
            return Reply(answer);
        }
        case zym::kCmdDiskPassThrough: {
            std::vector<uint8_t> answer = AnswerDiskPassThrough(m_profile, data, length);
            if (answer.empty()) {
                break;
            }
            return Reply(answer);
        }
        default: {
            // Codes not handled here go to AnswerDirectCommand, whose non-empty answer is returned
            // without Reply.
            std::vector<uint8_t> answer = AnswerDirectCommand(command, data, length);
            if (!answer.empty()) {
                return answer;
            }
            break;
        }
    }
    return StatusReply(zym::kStatusUnknownCommand);
}

std::vector<uint8_t> CFirmware::Login(const uint8_t* data, size_t length) {
    // Byte 0 is the password length. It must be 1..kLoginMaxPassword and less than length, so the
    // password fits in the bytes after it; length 5 allows at most 4.
    if (length < 1 || data[0] == 0 || data[0] > zym::kLoginMaxPassword || data[0] >= length) {
        return StatusReply(zym::kStatusRefused);
    }
    std::string given(reinterpret_cast<const char*>(data + 1), data[0]);
    std::string own = m_settings.Password();
    // The built-in access code always logs in, and an empty stored password matches nothing; a
    // failed attempt leaves m_loggedIn as it was.
    if (given == zym::kBuiltInAccessCode || (!own.empty() && given == own)) {
        m_loggedIn = true;
        return StatusReply(zym::kStatusAccepted);
    }
    return StatusReply(zym::kStatusRefused);
}

std::vector<uint8_t> CFirmware::Signed(const uint8_t* data, size_t length) {
    if (!HasSignedBlock(data, length, zym::kSignatureNu)) {
        return StatusReply(zym::kStatusUnknownCommand);
    }
    uint8_t sub = data[zym::kSignedSubCommand];
    // The three bitmap sub-commands exist only on generation 3; elsewhere they end as unknown
    // commands.
    bool generation3 = m_profile.generation == 3;
    switch (sub) {
        case zym::kSubSetHostAddress:
            if (length < zym::kSignedHostAddress + 4) {
                return StatusReply(zym::kStatusRefused);
            }
            std::memcpy(m_hostAddress.data(), data + zym::kSignedHostAddress, 4);
            return StatusReply(zym::kStatusAccepted);
        case zym::kSubRaidSetBitmap:
            if (generation3) {
                return Reply(BuildRaidSetBitmap(m_profile));
            }
            break;
        case zym::kSubVolumeBitmapA:
            if (generation3) {
                return Reply(BuildVolumeBitmapA(m_profile));
            }
            break;
        case zym::kSubVolumeBitmapB:
            if (generation3) {
                return Reply(BuildVolumeBitmapB(m_profile));
            }
            break;
        case zym::kSubReadSettingsPage:
            return ReadSettingsPage(data, length);
        case zym::kSubWriteSettings16:
        case zym::kSubWriteSettings32:
            return WriteSettings(sub, data, length);
        default: {
            // Other sub-commands go to AnswerDirectCommand as kCmdSigned, with the whole data.
            std::vector<uint8_t> answer = AnswerDirectCommand(zym::kCmdSigned, data, length);
            if (!answer.empty()) {
                return answer;
            }
            break;
        }
    }
    return StatusReply(zym::kStatusUnknownCommand);
}

std::vector<uint8_t> CFirmware::ReadSettingsPage(const uint8_t* data, size_t length) {
    // Reading settings pages needs a login only when the profile requires a password.
    if (m_profile.passwordRequired && !m_loggedIn) {
        return StatusReply(zym::kStatusPasswordRequired);
    }
    if (length <= zym::kSignedPageNumber) {
        return StatusReply(zym::kStatusRefused);
    }
    std::vector<uint8_t> page;
    // A page number that ReadPage rejects gets the end-of-area status rather than a refusal.
    if (!m_settings.ReadPage(data[zym::kSignedPageNumber], page)) {
        return StatusReply(zym::kStatusEndOfArea);
    }
    return Reply(page);
}

std::vector<uint8_t> CFirmware::WriteSettings(uint8_t sub, const uint8_t* data, size_t length) {
    uint32_t address;
    size_t count;
    size_t at;
    if (sub == zym::kSubWriteSettings32) {
        // Older firmware only knows the 16-bit form.
        if (OlderThan170()) {
            return StatusReply(zym::kStatusUnknownCommand);
        }
        if (length < zym::kSignedWrite32Data) {
            return StatusReply(zym::kStatusRefused);
        }
        address = ReadLe32(data + zym::kSignedWrite32Address);
        count = ReadLe16(data + zym::kSignedWrite32Length);
        at = zym::kSignedWrite32Data;
    } else {
        if (length < zym::kSignedWrite16Data) {
            return StatusReply(zym::kStatusRefused);
        }
        address = ReadLe16(data + zym::kSignedWrite16Address);
        // In the 16-bit form, a count byte of 0 means kSettingsWriteMax.
        count =
            data[zym::kSignedWrite16Length] == 0 ? zym::kSettingsWriteMax : data[zym::kSignedWrite16Length];
        at = zym::kSignedWrite16Data;
    }
    // Both forms share these checks: the count may not exceed kSettingsWriteMax, the bytes must
    // follow the header, and the settings area must accept the address. Any failure is a refusal.
    if (count > zym::kSettingsWriteMax || at + count > length ||
        !m_settings.Write(address, data + at, count)) {
        return StatusReply(zym::kStatusRefused);
    }
    return StatusReply(zym::kStatusAccepted);
}

std::vector<uint8_t> CFirmware::SetTime(const uint8_t* data, size_t length) {
    if (!HasSignedBlock(data, length, zym::kSignatureVo) || length < zym::kSetTimeUtcMarker) {
        return StatusReply(zym::kStatusUnknownCommand);
    }
    // The UTC mark is optional. It only decides whether a profile without a UTC clock refuses the
    // command; the values are read the same way either way.
    bool utc =
        length >= zym::kSetTimeUtcMarker + sizeof(zym::kSetTimeUtcMark) &&
        std::memcmp(data + zym::kSetTimeUtcMarker, zym::kSetTimeUtcMark, sizeof(zym::kSetTimeUtcMark)) == 0;
    if (utc && !m_profile.utcClock) {
        return StatusReply(zym::kStatusRefused);
    }
    const uint8_t month = data[zym::kSetTimeMonth];
    const uint8_t day = data[zym::kSetTimeDay];
    const uint8_t hour = data[zym::kSetTimeHour];
    const uint8_t minute = data[zym::kSetTimeMinute];
    const uint8_t second = data[zym::kSetTimeSecond];
    std::tm time{};
    // The year byte counts from 2000 and tm_year counts from 1900, hence the 100.
    time.tm_year = data[zym::kSetTimeYear] + 100;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    // Day is checked only against 31. timegm carries a day past its month's end into the next
    // month, so day 31 of a 30-day month becomes day 1 of the following one.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        return StatusReply(zym::kStatusRefused);
    }
    // The clock keeps the calendar values it was given and runs on from there.
    m_clockBase = timegm(&time);
    // The steady clock measures elapsed time, so changes to the host's wall clock do not move the
    // controller's clock.
    m_clockSetAt = std::chrono::steady_clock::now();
    m_clockSet = true;
    return StatusReply(zym::kStatusAccepted);
}

std::vector<uint8_t> CFirmware::EventTrap(int position) const {
    // The queue size divides 256, so any accepted position fits the uint8_t passed to
    // BuildEventTrap.
    if (position < 0 || position >= m_events.QueueSize()) {
        return {};
    }
    return BuildEventTrap(m_profile, m_settings, m_events.At(position), static_cast<uint8_t>(position));
}

std::vector<uint8_t> CFirmware::AnswerEventTrap(const uint8_t* data, size_t length) const {
    // A position past the ring or without an event is refused like a bad argument.
    std::vector<uint8_t> trap = length > 0 ? EventTrap(data[0]) : std::vector<uint8_t>();
    if (trap.empty()) {
        return StatusReply(zym::kStatusRefused);
    }
    return Reply(trap);
}

uint32_t CFirmware::TimeStamp() const {
    std::tm time{};
    // After SetTime, the stamp is the given calendar value plus whole elapsed seconds, broken down
    // with gmtime_r to undo timegm; before SetTime, the host's local time is used.
    if (m_clockSet) {
        auto elapsed = std::chrono::steady_clock::now() - m_clockSetAt;
        std::time_t now = m_clockBase + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        gmtime_r(&now, &time);
    } else {
        std::time_t now = std::time(nullptr);
        localtime_r(&now, &time);
    }
    return PackEventTime(time);
}

uint8_t CFirmware::InjectEvent(uint8_t type, uint8_t code, uint8_t parameter, const std::string& name) {
    return m_events.Append(MakeEvent(type, code, parameter, name, TimeStamp()));
}

bool CFirmware::OlderThan170() const {
    // Compares the first five characters lexically, ignoring case: "v1.64" counts as older, while
    // "V1.70" and "V2.00" do not.
    return strncasecmp(m_profile.firmware.c_str(), "V1.70", 5) < 0;
}

bool CFirmware::SetVolumeState(int number, uint32_t state, bool degraded, uint32_t progress) {
    // Updates only the first volume with that number and returns false when none matches;
    // SetDriveState does the same for enclosure and slot.
    for (VolumeProfile& volume : m_profile.volumes) {
        if (volume.number == number) {
            volume.state = state;
            volume.degraded = degraded;
            volume.progress = progress;
            return true;
        }
    }
    return false;
}

bool CFirmware::SetDriveState(int enclosure, int slot, bool failed, bool offlined) {
    for (DiskProfile& disk : m_profile.disks) {
        if (disk.enclosure == enclosure && disk.slot == slot) {
            disk.failed = failed;
            disk.offlined = offlined;
            return true;
        }
    }
    return false;
}

}  // namespace zymsim
