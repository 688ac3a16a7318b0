// The two halves every controller record header builds on: named reads over a record's
// bytes (the library, the service, the tray manager) and named writes into them (the
// simulator's firmware, the library's converted records). A record's offsets are
// constants next to its name; its view and writer are the only code that adds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ByteOrder.h"
#include "FixedText.h"

namespace zym {

class RecordView {
public:
    explicit RecordView(const uint8_t* record) : m_record(record) {}
    const uint8_t* Data() const { return m_record; }

protected:
    const uint8_t* Field(size_t at) const { return m_record + at; }
    uint8_t U8(size_t at) const { return m_record[at]; }
    uint16_t Le16(size_t at) const { return ReadLe16(m_record + at); }
    uint32_t Le32(size_t at) const { return ReadLe32(m_record + at); }
    uint64_t Le64(size_t at) const { return ReadLe64(m_record + at); }
    std::string Text(size_t at, size_t width) const { return ReadFixedText(m_record + at, width); }

private:
    const uint8_t* m_record;
};

class RecordWriter {
public:
    explicit RecordWriter(uint8_t* record) : m_record(record) {}
    uint8_t* Data() const { return m_record; }

protected:
    uint8_t* Field(size_t at) const { return m_record + at; }
    void SetU8(size_t at, uint8_t value) { m_record[at] = value; }
    void SetLe16(size_t at, uint16_t value) { WriteLe16(m_record + at, value); }
    void SetLe32(size_t at, uint32_t value) { WriteLe32(m_record + at, value); }
    void SetLe64(size_t at, uint64_t value) { WriteLe64(m_record + at, value); }
    // Text cut to the field, the rest of the field zero.
    void SetText(size_t at, size_t width, std::string_view text) {
        WriteFixedText(m_record + at, width, text);
    }

private:
    uint8_t* m_record;
};

}  // namespace zym

namespace zym {

// The lists the library fills (RAID sets, volumes): a u32 count, then one entry per
// object, its u32 number and its record.
constexpr size_t kListCount = 0;  // 4
constexpr size_t kListEntries = 4;
constexpr size_t kListEntryNumber = 0;  // 4
constexpr size_t kListEntryRecord = 4;

constexpr size_t ListEntryAt(size_t n, size_t entrySize) {
    return kListEntries + n * entrySize;
}
constexpr size_t ListRecordAt(size_t n, size_t entrySize) {
    return ListEntryAt(n, entrySize) + kListEntryRecord;
}

}  // namespace zym
