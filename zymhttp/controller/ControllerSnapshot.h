// What a controller's arrays, drives and sensors looked like at one moment: read in one go
// on the event poller's thread, then only read by the metrics and the JSON API, so a
// scrape never waits for the controller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CZymlib.h"

// The states a RAID set, a volume set and a drive can be in, lower case as the metrics and
// the API show them; the first is the healthy one.
const std::vector<std::string>& RaidSetStates();
const std::vector<std::string>& VolumeStates();
const std::vector<std::string>& DriveStates();
// A state text of the support report as one of those: "Rebuilding(12.5%)" becomes
// "rebuilding", "Need Init" "need_init", the report's misspelt "Incompleted" and
// "Unkonwn" "incomplete" and "unknown"; anything not in the list "unknown".
std::string StateName(const std::string& reportText, const std::vector<std::string>& states);

struct RaidSetReading {
    int number = 0;
    std::string name;
    std::string state;
    uint64_t capacityBytes = 0;  // members times the smallest member
    int memberDisks = 0;
};

struct VolumeReading {
    int number = 0;
    std::string name;
    int raidSet = 0;
    std::string raidLevel;
    std::string state;
    uint64_t capacityBytes = 0;
    std::optional<double> progressRatio;  // a running initialisation, migration, rebuild, check or clone
};

struct DriveReading {
    std::string slot;  // "E1S3" (enclosure 1, slot 3) on generation 3, the channel ("3") before
    std::string model;
    std::string serial;
    std::string kind;  // "sata", "sas", "nvme"
    std::string state;
    uint64_t capacityBytes = 0;
    std::optional<double> temperatureCelsius;
};

enum class SensorKind { kTemperature, kFan, kVoltage, kCurrent, kPowerSupply };

struct SensorReading {
    std::string location;  // "controller", "enclosure1", ...
    std::string name;
    SensorKind kind = SensorKind::kTemperature;
    double value = 0;  // degrees Celsius, RPM, volts, amperes; supplies 1 good, 0 failed
};

// The backup module (battery, super-capacitor): "ok", "failed" or "not_installed", with
// the charge where the controller says it.
struct BackupReading {
    std::string state;
    std::optional<double> chargeRatio;
};

struct ControllerSnapshot {
    // Sections the controller answered; one it did not answer is left out, not guessed.
    bool raidSetsRead = false;
    bool volumesRead = false;
    bool drivesRead = false;
    bool sensorsRead = false;
    std::vector<RaidSetReading> raidSets;
    std::vector<VolumeReading> volumes;
    std::vector<DriveReading> drives;
    std::vector<SensorReading> sensors;
    std::optional<BackupReading> backup;
};

// Reads everything through the library: a few dozen commands on a large controller.
// stopping is asked between commands; once it says true the reading ends and what was
// read so far is returned.
ControllerSnapshot ReadControllerSnapshot(CBaseController& library, const std::function<bool()>& stopping);
