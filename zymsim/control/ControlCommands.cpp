/*
 * Runs one line of the text control protocol against the simulator and returns its single answer,
 * which begins with "OK" and any data or with "ERROR" and a reason. ExecuteControlCommand cuts the
 * line into words with CWords and handles list and add itself. For every other known command it
 * reads the controller port from the second word, looks the controller up and hands the words to
 * OnController. Bytes come back as hex and web pages as base64. Settings are read back after each
 * write, so the answer shows what was stored.
 */
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "ByteOrder.h"
#include "CStrUtil.h"
#include "ControlServer.h"
#include "KeyFile.h"
#include "SettingsItemMap.h"

namespace zymsim {

namespace {

// Largest COUNT the burst command accepts.
constexpr long kMaxBurst = 100000;
// An answer is one record; larger ones would not fit the socket's send buffer.
constexpr size_t kMaxPageAnswer = 200000;

// The command line cut into words; Rest(i) is the text from word i on, as typed.
class CWords {
public:
    // Remembers where each word starts in the line, so Rest can return the text with its original
    // spacing.
    explicit CWords(const std::string& line) : m_line(line) {
        size_t at = 0;
        while (true) {
            size_t start = line.find_first_not_of(" \t\r\n", at);
            if (start == std::string::npos) {
                break;
            }
            size_t end = line.find_first_of(" \t\r\n", start);
            m_starts.push_back(start);
            m_words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) {
                break;
            }
            at = end;
        }
    }

    size_t Count() const { return m_words.size(); }
    const std::string& operator[](size_t i) const { return m_words[i]; }

    // Example: for "event 1 2 3 4 Disk  gone " Rest(5) is "Disk  gone", with inner spaces kept and
    // trailing whitespace cut; the trim cannot fail because word i starts with a non-space
    // character.
    std::string Rest(size_t i) const {
        if (i >= m_words.size()) {
            return "";
        }
        std::string rest = m_line.substr(m_starts[i]);
        return rest.substr(0, rest.find_last_not_of(" \t\r\n") + 1);
    }

    // Base 0 lets strtol take 0x prefixes and leading-zero octal, so "0x10" gives 16 and "010"
    // gives 8; a trailing non-digit, overflow or a value outside min..max gives false, and value
    // may still hold the parsed number then.
    bool Number(size_t i, long min, long max, long& value) const {
        if (i >= m_words.size()) {
            return false;
        }
        errno = 0;
        char* end = nullptr;
        value = std::strtol(m_words[i].c_str(), &end, 0);
        return errno == 0 && *end == '\0' && value >= min && value <= max;
    }

private:
    std::string m_line;
    std::vector<std::string> m_words;
    std::vector<size_t> m_starts;
};

std::string Error(const std::string& why) {
    return "ERROR " + why;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    return CStrUtil::HexText(bytes.data(), bytes.size());
}

// Standard base64 with "=" padding; "ab" makes group 0x616200, whose six-bit parts 24, 22 and 8
// give "YWI", and one "=" stands for the missing byte.
std::string Base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        }
        if (i + 2 < bytes.size()) {
            group |= static_cast<uint8_t>(bytes[i + 2]);
        }
        text += kDigits[(group >> 18) & 63];
        text += kDigits[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return text;
}

// The first line is "OK" and the count, then one line per controller: port, attachment kind,
// model, serial and current event head.
std::string List(CSimulator& simulator) {
    std::ostringstream answer;
    auto controllers = simulator.Controllers();
    answer << "OK " << controllers.size();
    for (auto& controller : controllers) {
        const ControllerProfile& p = controller->Profile();
        answer << "\n"
               << p.port << " " << KindName(p.kind) << " " << p.model << " " << p.serial << " "
               << static_cast<int>(controller->EventHead());
    }
    return answer.str();
}

// The path is all the words after "add", so it may contain spaces; the answer lists the port of
// each added controller.
std::string Add(CSimulator& simulator, const std::string& path) {
    std::vector<ControllerProfile> profiles;
    std::string error;
    if (!LoadProfileFile(path, profiles, error)) {
        return Error(error);
    }
    error = simulator.Add(profiles);
    if (!error.empty()) {
        return Error(error);
    }
    std::string answer = "OK";
    for (const ControllerProfile& profile : profiles) {
        answer.append(" ").append(std::to_string(profile.port));
    }
    return answer;
}

// A size of zero marks an item that the controller's hardware class lacks; otherwise the answer
// names the size the item takes.
std::string SettingRefused(CController& controller, int item) {
    size_t size = controller.SettingSize(item);
    if (size == 0) {
        return Error("item " + std::to_string(item) + " is not in this hardware class");
    }
    return Error("item " + std::to_string(item) + " holds " + std::to_string(size) + " bytes");
}

// snmptrap N SLOT ADDRESS PORT LEVEL V3FLAG: trap destination SLOT (1-3) and the settings
// every destination shares. The address goes to item 44 + SLOT - 1 when it is IPv4
// (zeros otherwise) and as text to item 140 + SLOT - 1 where the class has that item.
std::string SnmpTrap(CController& controller, const CWords& words) {
    namespace setting = settings_item;
    constexpr size_t kAddressText = 48;
    long slot, port, level, v3;
    if (words.Count() != 7 || !words.Number(2, 1, 3, slot) || !words.Number(4, 0, 65535, port) ||
        !words.Number(5, 0, 255, level) || !words.Number(6, 0, 255, v3)) {
        return Error("usage: snmptrap N SLOT ADDRESS PORT LEVEL V3FLAG");
    }
    const std::string& address = words[3];
    if (address.size() > kAddressText) {
        return Error("address longer than 48 characters");
    }
    // Slot 1-3 becomes an offset 0-2 from each per-slot item, so slot 2 writes kTrapIp1 + 1.
    int index = static_cast<int>(slot) - 1;
    auto PortBytes = [](uint16_t value) {
        std::vector<uint8_t> bytes;
        // The port is stored little-endian, so 162 becomes the bytes a2 00.
        AppendLe16(bytes, value);
        return bytes;
    };
    std::array<uint8_t, 4> ip{};
    // The result is not checked: text that is not IPv4 leaves ip zeroed and is still stored as
    // text below.
    ParseIp(address, ip);
    std::vector<std::pair<int, std::vector<uint8_t>>> items{
        {setting::kTrapIp1 + index, {ip.begin(), ip.end()}},
        {setting::kTrapPort1 + index, PortBytes(static_cast<uint16_t>(port))},
        {setting::kTrapLevel, {static_cast<uint8_t>(level)}},
    };
    // Class 1 has neither the address texts nor the SNMPv3 flag.
    if (controller.SettingSize(setting::kTrapText1 + index) != 0) {
        items.push_back({setting::kTrapText1 + index, {address.begin(), address.end()}});
    }
    if (controller.SettingSize(setting::kSnmpV3Trap) != 0) {
        items.push_back({setting::kSnmpV3Trap, {static_cast<uint8_t>(v3)}});
    }
    // All items go to WriteSettings in one call, and a single failure answer covers the whole
    // change.
    if (!controller.WriteSettings(items)) {
        return Error("the settings area refused the change");
    }
    return "OK";
}

// volume N J STATE [PROGRESS]: the volume's state bits and degraded mark as a firmware
// reports them in each state; PROGRESS in tenths of a percent for running operations.
std::string VolumeState(CController& controller, const CWords& words) {
    struct Row {
        const char* name;
        uint32_t bits;
        bool degraded;
    };
    // "degraded" sets no state bits, only the degraded mark; "failed" and "rebuilding" set both;
    // the other states set only bits.
    static const Row kStates[] = {{"normal", 0, false},         {"degraded", 0, true},
                                  {"failed", 0x2, true},        {"rebuilding", 0x8, true},
                                  {"initializing", 0x1, false}, {"migrating", 0x4, false},
                                  {"checking", 0x100, false}};
    const char* usage =
        "usage: volume N J normal|degraded|failed|rebuilding|initializing|migrating|checking [PROGRESS]";
    long number, progress = 0;
    // PROGRESS is optional and defaults to 0; when given as a fifth word it must be 0-1000, that
    // is, up to 100.0 percent.
    if ((words.Count() != 4 && words.Count() != 5) || !words.Number(2, 0, 255, number) ||
        (words.Count() == 5 && !words.Number(4, 0, 1000, progress))) {
        return Error(usage);
    }
    for (const Row& row : kStates) {
        if (words[3] == row.name) {
            if (!controller.SetVolumeState(static_cast<int>(number), row.bits, row.degraded,
                                           static_cast<uint32_t>(progress))) {
                return Error("no volume " + std::to_string(number));
            }
            return "OK";
        }
    }
    // A state name that is not in the table falls through to the usage text.
    return Error(usage);
}

// disk N E S normal|failed|offline: the drive's state bits.
std::string DriveState(CController& controller, const CWords& words) {
    long enclosure, slot;
    // Read only when the word count is right, so words[4] is never out of range; "normal" clears
    // both failed and offline.
    const std::string state = words.Count() == 5 ? words[4] : "";
    if (words.Count() != 5 || !words.Number(2, 0, 255, enclosure) || !words.Number(3, 0, 255, slot) ||
        (state != "normal" && state != "failed" && state != "offline")) {
        return Error("usage: disk N E S normal|failed|offline");
    }
    if (!controller.SetDriveState(static_cast<int>(enclosure), static_cast<int>(slot), state == "failed",
                                  state == "offline")) {
        return Error("no drive in enclosure " + std::to_string(enclosure) + " slot " + std::to_string(slot));
    }
    return "OK";
}

// Commands that act on one controller: "<command> N ...".
std::string OnController(CController& controller, const std::string& command, const CWords& words) {
    long type, code, parameter, count, item;
    if (command == "event") {
        if (!words.Number(2, 0, 255, type) || !words.Number(3, 0, 255, code) ||
            !words.Number(4, 0, 255, parameter)) {
            return Error("usage: event N TYPE CODE PARAM NAME");
        }
        // NAME is the rest of the line, may be empty, and is cut to 16 characters before
        // injection.
        std::string name = words.Rest(5);
        int head = controller.InjectEvent(static_cast<uint8_t>(type), static_cast<uint8_t>(code),
                                          static_cast<uint8_t>(parameter), name.substr(0, 16));
        return "OK " + std::to_string(head);
    }
    if (command == "burst") {
        if (!words.Number(2, 1, kMaxBurst, count) || !words.Number(3, 0, 255, type) ||
            !words.Number(4, 0, 255, code)) {
            return Error("usage: burst N COUNT TYPE CODE");
        }
        int head = controller.EventHead();
        // The injected events are named "Burst 0", "Burst 1" and so on; the answer is the head
        // after the last one.
        for (long i = 0; i < count; ++i) {
            head = controller.InjectEvent(static_cast<uint8_t>(type), static_cast<uint8_t>(code), 0,
                                          "Burst " + std::to_string(i));
        }
        return "OK " + std::to_string(head);
    }
    if (command == "head") {
        return "OK " + std::to_string(controller.EventHead());
    }
    if (command == "fault") {
        if (words.Count() < 3) {
            return Error("usage: fault N KIND [ARG]");
        }
        // ARG is optional; SetFault returns an empty string on success or the reason it refused.
        std::string why = controller.SetFault(words[2], words.Count() > 3 ? words[3] : "");
        return why.empty() ? "OK" : Error(why);
    }
    if (command == "logout") {
        controller.Logout();
        return "OK";
    }
    if (command == "setting" || command == "settext") {
        std::vector<uint8_t> bytes;
        bool text = command == "settext";
        // HEXBYTES must be a single word, so setting takes at most four words; settext takes the
        // rest of the line as text, and with no text it writes zero bytes.
        if (!words.Number(2, 0, 255, item) || (!text && words.Count() > 4)) {
            return Error(text ? "usage: settext N ITEM [TEXT]" : "usage: setting N ITEM [HEXBYTES]");
        }
        if (text || words.Count() == 4) {
            std::string given = words.Rest(3);
            if (text) {
                bytes.assign(given.begin(), given.end());
            } else if (!CStrUtil::ParseHex(given, bytes)) {
                return Error("HEXBYTES must be pairs of hex digits");
            }
            if (!controller.WriteSettings({{static_cast<int>(item), bytes}})) {
                return SettingRefused(controller, static_cast<int>(item));
            }
        }
        // The item is read back even after a write, so the answer is what the area now holds;
        // without a value the command is only a read.
        if (!controller.ReadSetting(static_cast<int>(item), bytes)) {
            return SettingRefused(controller, static_cast<int>(item));
        }
        return "OK " + Hex(bytes);
    }
    if (command == "snmptrap") {
        return SnmpTrap(controller, words);
    }
    if (command == "trap") {
        long position;
        if (words.Count() != 3 || !words.Number(2, 0, 255, position)) {
            return Error("usage: trap N POSITION");
        }
        int queue = controller.Profile().eventQueue;
        // The position must lie inside the event ring of eventQueue entries; the 0-255 check alone
        // is not enough when the queue is smaller.
        if (position >= queue) {
            return Error("position " + std::to_string(position) + " is past the ring of " +
                         std::to_string(queue));
        }
        std::vector<uint8_t> trap = controller.EventTrap(static_cast<int>(position));
        if (trap.empty()) {
            return Error("no event at position " + std::to_string(position));
        }
        return "OK " + Hex(trap);
    }
    if (command == "page") {
        if (words.Count() != 3) {
            return Error("usage: page N PATH");
        }
        std::string type, body;
        int status = controller.WebPage(words[2], type, body);
        if (status != 200) {
            return Error("status " + std::to_string(status) + " for " + words[2]);
        }
        // The limit counts the whole answer, and base64 grows the body by a third, so a body of
        // about 150000 bytes is the most that fits.
        std::string answer = "OK " + Base64(body);
        return answer.size() <= kMaxPageAnswer ? answer : Error("page too large for one answer");
    }
    if (command == "journal") {
        std::string answer = "OK";
        for (const std::string& line : controller.Journal()) {
            // The answer.size() > 2 check tells the first line from later ones, which are joined
            // with " | ".
            answer += (answer.size() > 2 ? " | " : " ") + line;
        }
        return answer;
    }
    if (command == "image") {
        std::vector<uint8_t> image = controller.FirmwareImage();
        char crc[16];
        // The answer is the image length followed by its CRC-32 as eight lowercase hex digits.
        std::snprintf(crc, sizeof(crc), "%08x", zym::Crc32(image.data(), image.size()));
        return "OK " + std::to_string(image.size()) + " " + crc;
    }
    if (command == "volume") {
        return VolumeState(controller, words);
    }
    if (command == "disk") {
        return DriveState(controller, words);
    }
    if (command == "hostaddr") {
        auto address = controller.HostAddress();
        return "OK " + std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
               std::to_string(address[2]) + "." + std::to_string(address[3]);
    }
    return Error("unknown command " + command);
}

}  // namespace

std::string ExecuteControlCommand(CSimulator& simulator, const std::string& line) {
    CWords words(line);
    if (words.Count() == 0) {
        return Error("empty command");
    }
    const std::string& command = words[0];
    if (command == "list") {
        return List(simulator);
    }
    if (command == "add") {
        return words.Count() >= 2 ? Add(simulator, words.Rest(1)) : Error("usage: add PROFILEFILE");
    }
    // Commands that need a controller port as their second word; any other word is rejected before
    // a port is parsed.
    static const std::set<std::string> kPerController = {
        "remove",   "event", "burst",    "head", "fault",   "logout", "setting", "settext",
        "snmptrap", "trap",  "hostaddr", "page", "journal", "image",  "volume",  "disk"};
    if (kPerController.count(command) == 0) {
        return Error("unknown command " + command);
    }
    long port;
    if (!words.Number(1, 0, 255, port)) {
        return Error("usage: " + command + " N ... (N = controller port)");
    }
    // remove goes straight to the simulator instead of through a looked-up controller.
    if (command == "remove") {
        std::string why = simulator.Remove(static_cast<int>(port));
        return why.empty() ? "OK" : Error(why);
    }
    // The shared pointer keeps the controller alive for this command even if it is removed while
    // the command runs.
    std::shared_ptr<CController> controller = simulator.Find(static_cast<int>(port));
    if (controller == nullptr) {
        return Error("no controller on port " + std::to_string(port));
    }
    return OnController(*controller, command, words);
}

}  // namespace zymsim
