// zymctl: runs controller library operations on one controller, one command per input
// line, so a test can hold the library's state (event cursors, login) across commands.
//
//   zymctl [--sas|--nvme] PORT | --scsi ADAPTER PATH TARGET | --drive N | --serial LINE
//   then lines such as "sysinfo", "events-new", "send 23 -", "quit"
//   "http PATH [body]" fetches PATH from the controller's web manager: length, first line
//   (blanks as '_') and, with "body", the body in hex.
//   "direct NAME ARGS..." runs a management command of the catalogue; "set-item",
//   "set-text", "trap-destination", "set-password", "read-group", "update-firmware" and
//   "export-keys" run the setters, readers, the image update and the key export.
//
// Every answer is one line: "result=<code>" followed by the operation's output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CBaseControllerInfo.h"
#include "CStrUtil.h"
#include "OpenAttachment.h"

namespace {

// Every record dump in the answers goes through this one formatter.
std::string Hex(const uint8_t* bytes, size_t length) {
    return CStrUtil::HexText(bytes, length);
}

// Returns whatever bytes CStrUtil::ParseHex left in the vector; its result is not consulted.
std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    CStrUtil::ParseHex(text, bytes);
    return bytes;
}

// Cuts a fixed-width field at its first NUL: a 20-byte "RAID\0..." gives "RAID", and a field with
// no NUL keeps all length bytes.
std::string Text(const uint8_t* bytes, size_t length) {
    std::string text(reinterpret_cast<const char*>(bytes), length);
    return text.substr(0, text.find('\0'));
}

// The first word picks the operation, and each branch reads its own further words from the same
// stream. Output gathers in out and is printed after "result=" only for a known command; unknown
// commands, names and bad arguments print one "error=" line and return without a result.
void Execute(CBaseControllerInfo& controller, const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::ostringstream out;
    int result = 0;
    if (command == "inquiry") {
        uint8_t record[44] = {};
        result = controller.GetInquiry(record);
        out << " product=" << Text(record, 20);
    } else if (command == "sysinfo") {
        uint8_t record[256] = {};
        result = controller.GetSystemInfo(record);
        // Serial and firmware are 16-byte fields at offsets the zym constants give; the full
        // 256-byte record follows as hex.
        out << " serial=" << Text(record + zym::kSysInfoSerial, 16)
            << " firmware=" << Text(record + zym::kSysInfoFirmware, 16) << " hex=" << Hex(record, 256);
    } else if (command == "class") {
        result = controller.GetHardwareClass();
    } else if (command == "jbod") {
        result = controller.IsJbod() ? 1 : 0;
    } else if (command == "sysconfig") {
        uint8_t record[31] = {};
        result = controller.GetSystemConfig(record);
        out << " hex=" << Hex(record, 31);
    } else if (command == "snmpconfig") {
        uint8_t record[356] = {};
        result = controller.GetSnmpConfig(record);
        out << " hex=" << Hex(record, 356);
    } else if (command == "displayname") {
        char name[256];
        controller.GetControllerDisplayName(name, sizeof(name));
        out << " name=" << name;
    } else if (command == "read-setting") {
        int item = 0;
        words >> item;
        uint8_t value[1024] = {};
        int length = 0;
        // Only length bytes of value are dumped, as ReadSetting reports them; a missing item word
        // reads as 0.
        result = controller.ReadSetting(item, value, length);
        out << " hex=" << Hex(value, static_cast<size_t>(length));
    } else if (command == "write-setting") {
        int item = 0;
        std::string hex;
        words >> item >> hex;
        std::vector<uint8_t> bytes = FromHex(hex);
        result = controller.WriteSetting(item, bytes.data(), static_cast<int>(bytes.size()));
    } else if (command == "events-full" || command == "events-new") {
        int count = 0;
        // With "events-new" only events past the library's cursor are counted; the cursor lasts
        // across lines because one controller object serves the whole session.
        result = controller.ReadEvents(command == "events-new", count);
        out << " count=" << count << " events=";
        // Events print from index count-1 down to 0, so count 3 gives indices 2, 1, 0, each as its
        // first 3 bytes; an index GetEvent refuses is skipped.
        for (int i = count - 1; i >= 0; --i) {
            uint8_t record[32];
            if (controller.GetEvent(i, record)) {
                out << Hex(record, 3) << (i > 0 ? "," : "");
            }
        }
    } else if (command == "raidsets" || command == "volumes") {
        // A 4-byte count, then room for 256 entries of 276 bytes, the raid-set entry size; the
        // 124-byte volume entries fit in the same buffer.
        std::vector<uint8_t> list(4 + 256 * 276);
        result = command == "raidsets" ? controller.GetRaidSetList(list.data(), list.size())
                                       : controller.GetVolumeList(list.data(), list.size());
        uint32_t count;
        // The count is copied in host byte order, and each name is 16 bytes at offset 4 of its
        // entry: volume 2 starts its name at 4 + 2*124 + 4 = 256.
        std::memcpy(&count, list.data(), 4);
        size_t entry = command == "raidsets" ? 276 : 124;
        out << " count=" << count << " names=";
        for (uint32_t i = 0; i < count; ++i) {
            out << Text(list.data() + 4 + i * entry + 4, 16) << (i + 1 < count ? "," : "");
        }
    } else if (command == "send") {
        // send CMD HEXDATA|- [TIMEOUT_SECONDS]
        std::string code;
        std::string hex;
        unsigned timeout = 0;
        // The command code is parsed as hex, so "23" sends 0x23; a missing timeout stays 0.
        words >> code >> hex >> timeout;
        std::vector<uint8_t> data = hex == "-" ? std::vector<uint8_t>{} : FromHex(hex);
        std::vector<uint8_t> reply(65536);
        int length = 0;
        result = controller.SendCommand(static_cast<uint8_t>(std::stoul(code, nullptr, 16)), data.data(),
                                        static_cast<int>(data.size()), reply.data(),
                                        static_cast<int>(reply.size()), length, timeout);
        // A negative length is clamped to 0, giving an empty hex dump.
        out << " length=" << length << " hex=" << Hex(reply.data(), static_cast<size_t>(std::max(length, 0)));
    } else if (command == "http") {
        std::string path;
        std::string flag;
        words >> path >> flag;
        // A minimal GET with Connection: close, so the answer is one complete response.
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: zymctl\r\nConnection: close\r\n\r\n";
        std::vector<uint8_t> response(196602);
        int length = 0;
        result = controller.ZymHttp(reinterpret_cast<const uint8_t*>(request.data()),
                                    static_cast<int>(request.size()), response.data(), length);
        std::string text(response.begin(), response.begin() + std::max(length, 0));
        std::string line = text.substr(0, text.find("\r\n"));
        // Spaces become '_' so the status line stays one word in the answer line, as
        // "HTTP/1.1_200_OK".
        std::replace(line.begin(), line.end(), ' ', '_');
        out << " length=" << length << " line=" << line;
        if (flag == "body") {
            size_t head = text.find("\r\n\r\n");
            // The body starts after the blank line; without one the body is empty because body
            // equals the text size.
            size_t body = head == std::string::npos ? text.size() : head + 4;
            out << " body=" << Hex(response.data() + body, text.size() - body);
        }
    } else if (command == "direct") {
        // direct NAME [ARG ...]: a management command, arguments in the order of its fields
        std::string name;
        words >> name;
        const zym::DirectCommand* row = zym::FindDirectCommand(name);
        if (row == nullptr) {
            std::cout << "error=unknown management command" << std::endl;
            return;
        }
        std::vector<zym::CommandArg> args;
        std::string word;
        // Caller words fill the row's fields from FirstCallerField on, each parsed by that field's
        // type; a word beyond the last field or one that does not parse stops the command with an
        // error.
        for (int field = zym::FirstCallerField(*row); words >> word; ++field) {
            zym::CommandArg arg;
            if (field >= zym::CountFields(*row) || !zym::ParseArg(row->fields[field].type, word, arg)) {
                std::cout << "error=bad argument " << word << std::endl;
                return;
            }
            args.push_back(arg);
        }
        std::vector<uint8_t> reply;
        result = controller.RunDirectCommand(*row, args, &reply);
        out << " length=" << reply.size() << " hex=" << Hex(reply.data(), reply.size());
    } else if (command == "set-item") {
        // set-item ITEM VALUE [MASK]
        int item = 0;
        uint32_t value = 0;
        uint32_t mask = 0;
        // std::hex is applied only before mask, so "set-item 5 3 ff" gives value 3 and mask 0xFF;
        // an omitted mask stays 0.
        words >> item >> value >> std::hex >> mask;
        result = controller.SetItem(item, value, mask);
    } else if (command == "set-text") {
        int item = 0;
        std::string text;
        // Words split on whitespace, so text holds only the first word of the rest of the line.
        words >> item >> text;
        result = controller.SetItemText(item, text.c_str());
    } else if (command == "trap-destination") {
        int index = 0;
        std::string address;
        words >> index >> address;
        result = controller.SetTrapDestination(index, address.c_str());
    } else if (command == "set-password") {
        std::string password;
        words >> password;
        result = controller.SetControllerPassword(password.c_str());
    } else if (command == "read-group") {
        std::string name;
        words >> name;
        const zym::ItemGroup* group = zym::FindItemGroup(name);
        if (group == nullptr) {
            std::cout << "error=unknown item group" << std::endl;
            return;
        }
        // Prefilled with 0xEE so bytes ReadItemGroup leaves unwritten stand out in the dump.
        std::vector<uint8_t> record(zym::ItemGroupSize(*group), 0xEE);
        result = controller.ReadItemGroup(*group, record.data(), record.size());
        out << " hex=" << Hex(record.data(), record.size());
    } else if (command == "update-firmware") {
        std::string file;
        words >> file;
        result = controller.UpdateFirmware(file.c_str());
    } else if (command == "export-keys") {
        // export-keys KEYTYPE [POSITION ...]: the key file in hexadecimal
        int keyType = 0;
        words >> keyType;
        std::vector<int> positions;
        int position;
        // Positions are read until the line ends or a word is not a number.
        while (words >> position) {
            positions.push_back(position);
        }
        std::vector<uint8_t> file(1 << 16);
        int length = 0;
        result = controller.ExportEncryptionKeys(positions, keyType, file.data(),
                                                 static_cast<int>(file.size()), length);
        out << " length=" << length << " hex=" << Hex(file.data(), static_cast<size_t>(length));
    } else if (command == "login") {
        std::string password;
        words >> password;
        // The login stays with the controller object, so later lines run in the logged-in state.
        result = controller.Login(password.c_str());
    } else {
        std::cout << "error=unknown command" << std::endl;
        return;
    }
    std::cout << "result=" << result << out.str() << std::endl;
}

// Opens the controller the arguments name; nullptr when nothing answers there.
std::unique_ptr<ZymInterface> OpenTransport(const std::vector<std::string>& args) {
    // A first argument starting "--" names the transport without its dashes and the rest become
    // numbers, so "--scsi 1 0 4" opens ("scsi", {1, 0, 4}); otherwise all arguments are numbers
    // for "miniport", and a word atoi cannot read gives 0.
    bool flagged = args[0].rfind("--", 0) == 0;
    std::vector<int> numbers;
    for (size_t i = flagged ? 1 : 0; i < args.size(); ++i) {
        numbers.push_back(std::atoi(args[i].c_str()));
    }
    return OpenAttachment(flagged ? args[0].substr(2) : "miniport", numbers);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr
            << "usage: zymctl [--sas|--nvme] PORT | --scsi ADAPTER PATH TARGET | --drive N | --serial LINE"
            << std::endl;
        return 2;
    }
    std::unique_ptr<ZymInterface> transport = OpenTransport(args);
    if (transport == nullptr) {
        std::cout << "error=no controller there" << std::endl;
        return 1;
    }
    auto controller = std::make_shared<CBaseControllerInfo>();
    // Attach's result is printed first, and the command loop runs whatever it returned.
    std::cout << "attach=" << controller->Attach(std::move(transport)) << std::endl;
    std::string line;
    // Runs until end of input or a line exactly "quit"; empty lines are skipped.
    while (std::getline(std::cin, line) && line != "quit") {
        if (!line.empty()) {
            Execute(*controller, line);
        }
    }
    return 0;
}
