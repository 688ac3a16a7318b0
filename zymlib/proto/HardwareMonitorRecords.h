// The hardware monitor of the controllers before generation 3: the firmware's monitor
// reply (command 0x1B without data), the library's value record per reading type, and
// the whole reply of the two oldest models (the legacy monitor).
#pragma once

#include "RecordFields.h"

namespace zym {

// Monitor reply: four counts, then the readings of each kind one after the other: fans
// (2 bytes each), voltages (2 bytes, two per pair: nominal, measured), temperatures (1
// byte; bit 7: no sensor), power supplies (1 byte each; bit i of the first: supply i
// good); after them either one byte of its own or the battery marker and the battery's
// level.
constexpr size_t kMonitorFanCount = 0;
constexpr size_t kMonitorVoltagePairCount = 1;
constexpr size_t kMonitorTemperatureCount = 2;
constexpr size_t kMonitorSupplyCount = 3;
constexpr size_t kMonitorReadings = 4;
constexpr uint8_t kMonitorTemperatureAbsent = 0x80;
constexpr uint8_t kMonitorBatteryMark[] = {0x55, 0xAA, 0x01};
constexpr size_t kMonitorBatteryLevel = sizeof(kMonitorBatteryMark);  // after the mark

// Reading types of GetHardwareMonitor.
constexpr int kMonitorFans = 1;
constexpr int kMonitorVoltages = 2;
constexpr int kMonitorTemperatures = 3;
constexpr int kMonitorSupplies = 4;
constexpr int kMonitorTrailing = 5;  // the byte after the readings, when it is no battery mark
constexpr int kMonitorBattery = 6;
constexpr int kMonitorNothing = 7;

// Value record: u16 count, then u16 values.
constexpr size_t kHardwareMonitorCount = 0;
constexpr size_t kHardwareMonitorValues = 2;
constexpr size_t kHardwareMonitorMaxValues = 1024;
constexpr size_t kHardwareMonitorSize = kHardwareMonitorValues + 2 * kHardwareMonitorMaxValues;

class HardwareMonitorView : public RecordView {
public:
    using RecordView::RecordView;
    uint16_t Count() const { return Le16(kHardwareMonitorCount); }
    uint16_t Value(size_t i) const { return Le16(kHardwareMonitorValues + 2 * i); }
};

class HardwareMonitorWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetCount(uint16_t count) { SetLe16(kHardwareMonitorCount, count); }
    void SetValue(size_t i, uint16_t value) { SetLe16(kHardwareMonitorValues + 2 * i, value); }
};

// Legacy monitor: the whole reply of the two oldest models, 32 bytes in a 2048-byte record.
constexpr size_t kLegacyMonitorSize = 2048;
constexpr size_t kLegacyMonitorReplySize = 32;
constexpr size_t kLegacyMonitorFan = 4;       // 2, RPM
constexpr size_t kLegacyMonitorVoltages = 8;  // 2 each, 4 apart: +12 V, +5 V, +3.3 V, +1.5 V in mV
constexpr size_t kLegacyMonitorVoltageStride = 4;
constexpr size_t kLegacyMonitorVoltageCount = 4;
constexpr size_t kLegacyMonitorControllerTemperature = 22;
constexpr size_t kLegacyMonitorBackplaneTemperature = 23;
static_assert(kLegacyMonitorVoltages + kLegacyMonitorVoltageStride * (kLegacyMonitorVoltageCount - 1) + 2 <=
              kLegacyMonitorControllerTemperature);

class LegacyMonitorView : public RecordView {
public:
    using RecordView::RecordView;
    uint16_t Fan() const { return Le16(kLegacyMonitorFan); }
    uint16_t Voltage(size_t i) const {
        return Le16(kLegacyMonitorVoltages + kLegacyMonitorVoltageStride * i);
    }
    uint8_t ControllerTemperature() const { return U8(kLegacyMonitorControllerTemperature); }
    uint8_t BackplaneTemperature() const { return U8(kLegacyMonitorBackplaneTemperature); }
};

class LegacyMonitorWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetFan(uint16_t rpm) { SetLe16(kLegacyMonitorFan, rpm); }
    void SetVoltage(size_t i, uint16_t millivolts) {
        SetLe16(kLegacyMonitorVoltages + kLegacyMonitorVoltageStride * i, millivolts);
    }
    void SetControllerTemperature(uint8_t celsius) { SetU8(kLegacyMonitorControllerTemperature, celsius); }
    void SetBackplaneTemperature(uint8_t celsius) { SetU8(kLegacyMonitorBackplaneTemperature, celsius); }
};

}  // namespace zym
