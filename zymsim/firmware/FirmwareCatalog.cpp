// The management commands of the catalogue the library shares: each is journalled with
// its arguments; passwords, the firmware image, the diagnostic log and the expander
// status have effects of their own, everything else is accepted.
#include <algorithm>
#include <cstring>

#include "CStrUtil.h"
#include "Firmware.h"
#include "KeyFile.h"
#include "SettingsItemMap.h"
#include "ZymFrame.h"
#include "ZymProtocol.h"

namespace zymsim {

namespace {

// Only the newest 64 journal lines are kept; a 65th line pushes out the oldest, which bounds both
// Journal() and the diagnostic log.
constexpr size_t kJournalLines = 64;
constexpr size_t kShownHexDigits = 32;
constexpr size_t kExpanderStatusSize = 16;

// Argument i belongs to the command's field at FirstCallerField plus i, which gives "Name
// field=value ..."; a byte field longer than 32 hex digits shows only its first 32 digits and then
// "...".
std::string JournalLine(const zym::DirectCommand& command, const std::vector<zym::CommandArg>& args) {
    std::string line = command.name;
    int first = zym::FirstCallerField(command);
    for (size_t i = 0; i < args.size(); ++i) {
        const zym::CommandField& field = command.fields[first + static_cast<int>(i)];
        std::string value = zym::FormatArg(field.type, args[i]);
        if (field.type == zym::FieldType::kBytes && value.size() > kShownHexDigits) {
            value = value.substr(0, kShownHexDigits) + "...";
        }
        line += std::string(" ") + field.name + "=" + value;
    }
    return line;
}

}  // namespace

std::vector<uint8_t> CFirmware::AnswerDirectCommand(uint8_t command, const uint8_t* data, size_t length) {
    const zym::DirectCommand* row = zym::IdentifyDirectCommand(command, data, length);
    if (row == nullptr) {
        return {};
    }
    // Every recognised command is journalled before its effect runs, so refused commands appear in
    // the log too.
    std::vector<zym::CommandArg> args = zym::DecodeDirectCommand(*row, data, length);
    m_journal.push_back(JournalLine(*row, args));
    if (m_journal.size() > kJournalLines) {
        m_journal.pop_front();
    }
    std::string name = row->name;
    if (name == "ChangePassword" || name == "SetEnclosurePassword") {
        // The new password is padded with spaces to 16 bytes; WriteItem refuses it when this
        // hardware class has no password item or has one shorter than 16 bytes.
        std::vector<uint8_t> field(16, ' ');
        std::copy(args[0].text.begin(), args[0].text.end(), field.begin());
        return StatusReply(m_settings.WriteItem(settings_item::kPassword, field) ? zym::kStatusAccepted
                                                                                 : zym::kStatusRefused);
    }
    if (name == "BeginFirmwareUpdate" || name == "WriteFirmwareBlock" || name == "CommitFirmwareUpdate") {
        return TakeFirmwareImage(name, args);
    }
    if (name == "ReadDiagnosticLog") {
        std::string log;
        for (const std::string& line : m_journal) {
            log += line + "\n";
        }
        // The log is the journal lines joined by newlines and cut to one byte less than the row's
        // reply capacity, so on overflow the newest lines are the ones lost.
        log.resize(std::min<size_t>(log.size(), static_cast<size_t>(row->replyCapacity) - 1));
        return BuildFrame(reinterpret_cast<const uint8_t*>(log.data()), log.size());
    }
    if (name == "GetExpanderStatus") {
        // Byte 0 holds the enclosure count and byte 1 the disk count; the other bytes stay zero.
        std::vector<uint8_t> status(kExpanderStatusSize, 0);
        status[0] = static_cast<uint8_t>(m_profile.enclosureList.size());
        status[1] = static_cast<uint8_t>(m_profile.disks.size());
        return BuildFrame(status.data(), status.size());
    }
    return StatusReply(zym::kStatusAccepted);
}

// Begin resets the buffer and records the announced length and checksum. Blocks then append in
// order. Commit copies the buffer to the committed image only when the image is whole and both
// checks pass.
std::vector<uint8_t> CFirmware::TakeFirmwareImage(const std::string& name,
                                                  const std::vector<zym::CommandArg>& args) {
    if (name == "BeginFirmwareUpdate") {
        m_image.clear();
        m_imageLength = static_cast<uint32_t>(args[0].number);
        m_imageChecksum = static_cast<uint32_t>(args[1].number);
        return StatusReply(zym::kStatusAccepted);
    }
    if (name == "WriteFirmwareBlock") {
        // Blocks arrive in order and never past the announced length.
        uint64_t offset = args[0].number;
        uint64_t blockLength = args[1].number;
        std::vector<uint8_t> block;
        CStrUtil::ParseHex(args[2].text, block);
        block.resize(blockLength, 0);
        // Example: with 1024 bytes announced, blocks at offset 0 and then 512, each 512 bytes
        // long, are taken. A first block at 512, or a block at 512 with 600 bytes, is refused and
        // leaves the buffer as it was.
        if (offset != m_image.size() || offset + blockLength > m_imageLength) {
            return StatusReply(zym::kStatusRefused);
        }
        m_image.insert(m_image.end(), block.begin(), block.end());
        return StatusReply(zym::kStatusAccepted);
    }
    // Success clears the buffer, so a second commit without a fresh upload fails the whole-image
    // test.
    bool whole = m_image.size() == m_imageLength && m_imageLength > 0;
    uint32_t checksum = static_cast<uint32_t>(args[0].number);
    if (!whole || checksum != m_imageChecksum || zym::Crc32(m_image.data(), m_image.size()) != checksum) {
        return StatusReply(zym::kStatusRefused);
    }
    m_committedImage = m_image;
    m_image.clear();
    return StatusReply(zym::kStatusAccepted);
}

}  // namespace zymsim
