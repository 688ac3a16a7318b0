// The management commands beyond the proxy's own flows, as tables: direct commands with
// their data layouts, setters for single settings items, and readers that gather groups
// of items into one record.
//
// The library builds requests from these tables and the simulator's firmware reads them
// back with the same tables, so the two can never disagree on a layout. The layouts are
// this firmware's own; docs/commands.md lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zym {

// How one argument is laid out in the command data. Numbers are little-endian.
enum class FieldType : uint8_t {
    kU8,
    kU16,
    kU32,
    kU64,
    kText,      // `width` bytes, zero-padded; longer text is refused
    kPassword,  // `width` bytes, space-padded
    kIpv4,      // dotted text, 4 bytes in network order
    kBytes,     // `width` bytes given in hexadecimal, zero-padded
};

struct CommandField {
    const char* name = nullptr;  // nullptr ends the list
    FieldType type = FieldType::kU8;
    uint16_t width = 0;  // kText, kPassword, kBytes
    uint64_t min = 0;    // numbers: allowed range
    uint64_t max = 0;
};

// What precedes the arguments.
enum class CommandBlock : uint8_t {
    kPlain,
    kSignedNu,  // 0x08 "KoPiRaNu" sub-command, the whole data zero-padded to 525 bytes
    kSignedVo,  // 0x08 "KoPiRaVo"
    kPassword,  // 0x0F "KoPiRaNuVeSoLiX ", then the 16-byte password field
};

constexpr int kMaxCommandFields = 8;
constexpr int kDefaultReplyCapacity = 2048;
constexpr int kNoSubCommand = -1;
constexpr int kNoSelector = -1;

struct DirectCommand {
    const char* name;
    uint8_t code;
    int16_t subCommand;  // command 0x1F: the sub-command; kNoSubCommand: the caller's first argument
    int16_t selector;    // operations sharing a code: the first argument byte that tells them apart
    CommandBlock block;
    int replyCapacity;
    bool noReplyIsSuccess;  // the firmware may be too busy to answer at once
    CommandField fields[kMaxCommandFields];
};

// One argument: a number, or text for text, password, address and hexadecimal fields.
struct CommandArg {
    uint64_t number = 0;
    std::string text;

    CommandArg() = default;
    // Any integer, so that a literal 0 is a number rather than a null text.
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    CommandArg(T value) : number(static_cast<uint64_t>(value)) {}  // NOLINT: implicit on purpose
    CommandArg(const char* value) : text(value) {}
    CommandArg(std::string value) : text(std::move(value)) {}
};

std::span<const DirectCommand> DirectCommands();
const DirectCommand* FindDirectCommand(std::string_view name);
int CountFields(const DirectCommand& command);
// Operations sharing a code have the selector as field 0, which the caller does not give.
int FirstCallerField(const DirectCommand& command);
bool IsNumberField(FieldType type);

// The command data for the arguments, one per field from FirstCallerField. False when an argument is missing,
// out of range, too long or not in its field's form.
bool EncodeDirectCommand(const DirectCommand& command, const std::vector<CommandArg>& args,
                         std::vector<uint8_t>& data);

// The firmware's side: which table row a request is, and its arguments back. nullptr
// when the data matches no row (wrong block, signature, length or selector).
const DirectCommand* IdentifyDirectCommand(uint8_t code, const uint8_t* data, size_t length);
// The arguments from FirstCallerField on.
std::vector<CommandArg> DecodeDirectCommand(const DirectCommand& command, const uint8_t* data, size_t length);

// An argument as a line shows it: numbers in decimal, text as is, bytes in hexadecimal.
std::string FormatArg(FieldType type, const CommandArg& arg);
// Reads an argument typed on a command line into its field's form; false when it is not.
bool ParseArg(FieldType type, const std::string& text, CommandArg& arg);

// A setter writes one settings item, or some bits of one.
struct ItemSetter {
    int item;
    uint8_t width;  // bytes written: 1, 2 or 4; 0 for text items
    uint32_t min;
    uint32_t max;
    uint32_t mask;  // 0: the whole item; otherwise the bits this setter owns
};

std::span<const ItemSetter> ItemSetters();
// The setter of an item (the first when an item has several), or nullptr.
const ItemSetter* FindItemSetter(int item, uint32_t mask = 0);

// A reader gathers items into one record: each item's bytes at the offset where the
// previous item's ended.
struct ItemGroup {
    const char* name;
    bool afterSystemInfo;  // the record starts with the 256-byte system information
    std::vector<int> items;
};

std::span<const ItemGroup> ItemGroups();
const ItemGroup* FindItemGroup(std::string_view name);
// Record size and the offset of one item in it (-1 when it is not in the group).
size_t ItemGroupSize(const ItemGroup& group);
long ItemGroupOffset(const ItemGroup& group, int item);

}  // namespace zym
