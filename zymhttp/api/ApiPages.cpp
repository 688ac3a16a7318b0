/*
 * Serves the read-only JSON API paths. AnswerApi matches the path against the controllers root and
 * answers with the controller list, one controller's detail, or one controller's events, or else
 * with an ErrorBody at 400 or 404. Each answer is written with CJsonWriter from what the
 * controller's monitor returns through Read and from DescribeController. A section the snapshot
 * has not read comes out as null rather than as an empty array, so a client can tell "not read"
 * from "none".
 */
#include "ApiPages.h"

#include <chrono>
#include <ctime>
#include <optional>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "ControllerIdentity.h"
#include "JsonWriter.h"

namespace api {

namespace {

using Clock = std::chrono::steady_clock;
// The list path itself; AnswerApi first compares the whole path to it, then a path's start to it
// plus "/", to find a single controller.
constexpr std::string_view kControllers = "/api/v1/controllers";
constexpr std::string_view kEvents = "/events";
// More digits than any controller index has.
constexpr size_t kMaxIndexDigits = 4;

// Elapsed time on the steady clock as fractional seconds, so ages are not moved by changes to the
// wall clock; a result of 2.5 means two and a half seconds ago.
double SecondsSince(Clock::time_point then) {
    return std::chrono::duration<double>(Clock::now() - then).count();
}

// Formats with gmtime_r, the reentrant form, so request threads don't share a static tm; a
// four-digit year gives 20 characters plus the terminator, well inside the 32-byte buffer.
std::string UtcText(time_t when) {
    tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Power supply has no return of its own in the switch: it and any value outside the listed
// enumerators fall through to "power_supply".
const char* SensorKindName(SensorKind kind) {
    switch (kind) {
        case SensorKind::kTemperature:
            return "temperature";
        case SensorKind::kFan:
            return "fan";
        case SensorKind::kVoltage:
            return "voltage";
        case SensorKind::kCurrent:
            return "current";
        case SensorKind::kPowerSupply:
            break;
    }
    return "power_supply";
}

// A power-supply reading's unit is "up", so its value reads as an up or down state rather than a
// measure; any unlisted kind gets the same unit.
const char* SensorUnit(SensorKind kind) {
    switch (kind) {
        case SensorKind::kTemperature:
            return "celsius";
        case SensorKind::kFan:
            return "rpm";
        case SensorKind::kVoltage:
            return "volts";
        case SensorKind::kCurrent:
            return "amperes";
        case SensorKind::kPowerSupply:
            break;
    }
    return "up";
}

// The key is written even when the value is absent, so every object carries the same fields;
// absent gives null, and Number also turns NaN or infinity into null.
void WriteOptional(CJsonWriter& json, std::string_view key, const std::optional<double>& value) {
    json.Key(key);
    value ? json.Number(*value) : json.Null();
}

// Identity, ports and state: what the list shows of each controller.
void WriteSummary(CJsonWriter& json, CBaseControllerInfo& controller, const CControllerMonitor::View& view) {
    // Identity comes from DescribeController, which works from what the controller object already
    // holds.
    ControllerIdentity identity = DescribeController(controller);
    json.Field("index", controller.index)
        .Field("model", identity.model)
        .Field("serial", identity.serial)
        .Field("firmware", identity.firmware)
        .Field("attachment", identity.attachment);
    json.Key("ports").BeginObject();
    json.Field("http", static_cast<int>(controller.httpProxyPort))
        .Field("monitor", static_cast<int>(controller.monitorPort));
    json.Key("snmp");
    // A zero SNMP port is shown as null rather than 0.
    controller.snmpPort != 0 ? json.Integer(controller.snmpPort) : json.Null();
    json.EndObject();
    json.Key("state").BeginObject();
    // "running" is the controller object's own state, while "up" comes from the monitor's view, so
    // the two can differ.
    json.Field("running", controller.state == kControllerRunning)
        .Field("up", view.up)
        .Field("last_poll_age_seconds", SecondsSince(view.lastAnswered.value_or(view.started)));
    json.Key("snapshot_age_seconds");
    // Without a snapshot there is no time taken to measure from, so the age is null.
    view.snapshot != nullptr ? json.Number(SecondsSince(view.snapshotTaken)) : json.Null();
    json.EndObject();
    json.Key("events_read").BeginObject();
    // Level 0 is not reported; levels 1 up to kLevels minus one each get a field named by
    // EventLevelLabel.
    for (int level = 1; level < CControllerMonitor::kLevels; ++level) {
        json.Field(EventLevelLabel(level), static_cast<int64_t>(view.eventsByLevel[level]));
    }
    json.EndObject();
}

// Each of the five sections is null when there is no snapshot or when that section was not read,
// and otherwise is an array that may be empty; backup is a single object, or null when the
// snapshot has none.
void WriteSnapshot(CJsonWriter& json, const ControllerSnapshot* snapshot) {
    json.Key("raid_sets");
    if (snapshot == nullptr || !snapshot->raidSetsRead) {
        json.Null();
    } else {
        json.BeginArray();
        for (const RaidSetReading& set : snapshot->raidSets) {
            json.BeginObject()
                .Field("number", set.number)
                .Field("name", set.name)
                .Field("state", set.state)
                .Field("capacity_bytes", static_cast<int64_t>(set.capacityBytes))
                .Field("member_disks", set.memberDisks)
                .EndObject();
        }
        json.EndArray();
    }
    json.Key("volumes");
    if (snapshot == nullptr || !snapshot->volumesRead) {
        json.Null();
    } else {
        json.BeginArray();
        for (const VolumeReading& volume : snapshot->volumes) {
            json.BeginObject()
                .Field("number", volume.number)
                .Field("name", volume.name)
                .Field("raid_set", volume.raidSet)
                .Field("raid_level", volume.raidLevel)
                .Field("state", volume.state)
                .Field("capacity_bytes", static_cast<int64_t>(volume.capacityBytes));
            WriteOptional(json, "progress_ratio", volume.progressRatio);
            json.EndObject();
        }
        json.EndArray();
    }
    json.Key("drives");
    if (snapshot == nullptr || !snapshot->drivesRead) {
        json.Null();
    } else {
        json.BeginArray();
        for (const DriveReading& drive : snapshot->drives) {
            json.BeginObject()
                .Field("slot", drive.slot)
                .Field("kind", drive.kind)
                .Field("model", drive.model)
                .Field("serial", drive.serial)
                .Field("state", drive.state)
                .Field("capacity_bytes", static_cast<int64_t>(drive.capacityBytes));
            WriteOptional(json, "temperature_celsius", drive.temperatureCelsius);
            json.EndObject();
        }
        json.EndArray();
    }
    json.Key("sensors");
    if (snapshot == nullptr || !snapshot->sensorsRead) {
        json.Null();
    } else {
        json.BeginArray();
        for (const SensorReading& sensor : snapshot->sensors) {
            json.BeginObject()
                .Field("location", sensor.location)
                .Field("name", sensor.name)
                .Field("kind", SensorKindName(sensor.kind))
                .Field("value", sensor.value)
                .Field("unit", SensorUnit(sensor.kind))
                .EndObject();
        }
        json.EndArray();
    }
    json.Key("backup");
    if (snapshot == nullptr || !snapshot->backup) {
        json.Null();
    } else {
        json.BeginObject().Field("state", snapshot->backup->state);
        WriteOptional(json, "charge_ratio", snapshot->backup->chargeRatio);
        json.EndObject();
    }
}

// Walks the controllers in the order GetControllers gives them and takes one view of each, without
// events.
ApiAnswer ControllerList(CBaseHttpProxyServer& server) {
    CJsonWriter json;
    json.BeginObject().Key("controllers").BeginArray();
    for (const ControllerPtr& controller : server.GetControllers()) {
        json.BeginObject();
        WriteSummary(json, *controller, controller->monitor.Read(false));
        json.EndObject();
    }
    json.EndArray().EndObject();
    return {200, json.Text()};
}

ApiAnswer ControllerDetail(CBaseControllerInfo& controller) {
    // Detail uses the view without events; only ControllerEvents asks for Read(true), and only it
    // reads view.events.
    CControllerMonitor::View view = controller.monitor.Read(false);
    CJsonWriter json;
    json.BeginObject();
    WriteSummary(json, controller, view);
    WriteSnapshot(json, view.snapshot.get());
    json.EndObject();
    return {200, json.Text()};
}

ApiAnswer ControllerEvents(CBaseControllerInfo& controller) {
    CControllerMonitor::View view = controller.monitor.Read(true);
    CJsonWriter json;
    json.BeginObject()
        .Field("controller", controller.index)
        .Field("kept", static_cast<int64_t>(CControllerMonitor::kEventsKept))
        .Key("events")
        .BeginArray();
    for (const MonitoredEvent& event : view.events) {
        json.BeginObject()
            .Field("sequence", static_cast<int64_t>(event.sequence))
            .Field("read_at", UtcText(event.readAt))
            .Field("time", event.time)
            .Field("level", EventLevelLabel(event.level))
            .Field("text", event.text)
            .Field("type", event.type)
            .Field("code", event.code)
            .EndObject();
    }
    json.EndArray().EndObject();
    return {200, json.Text()};
}

// The index of "/api/v1/controllers/N...": digits only, without leading zeros.
std::optional<int> ParseIndex(std::string_view text) {
    // Accepts "0" and "42", and rejects "", "007", "4a" and "12345". Four digits at most keeps
    // index*10 from overflowing, since the largest value reached is 9999.
    if (text.empty() || text.size() > kMaxIndexDigits || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    int index = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        index = index * 10 + (c - '0');
    }
    return index;
}

}  // namespace

// The same error shape serves the API's own errors and the monitoring refusals in
// MonitoringRequests.
std::string ErrorBody(int status, std::string_view message) {
    CJsonWriter json;
    json.BeginObject().Key("error").BeginObject().Field("status", status).Field("message", message);
    json.EndObject().EndObject();
    return json.Text();
}

// Traces: "/api/v1/controllers/3" gives rest "3", tail "" and the detail;
// "/api/v1/controllers/3/events" gives tail "/events" and the events; "/api/v1/controllers/" or
// ".../3/" is 404; ".../abc" is 400. The path's shape is checked before the index, so a bad shape
// is 404 even when its index is bad too.
ApiAnswer AnswerApi(CBaseHttpProxyServer& server, std::string_view path) {
    if (path == kControllers) {
        return ControllerList(server);
    }
    // Rejects "/api", "/api/v1" and "/api/v1/controllersX", since each lacks the slash after the
    // list path.
    if (path.substr(0, kControllers.size() + 1) != std::string(kControllers) + "/") {
        return {404, ErrorBody(404, "no such resource; the API has /api/v1/controllers")};
    }
    std::string_view rest = path.substr(kControllers.size() + 1);
    // With no further slash, find gives npos and substr takes the rest of the path, so indexText
    // is all of it and tail is empty.
    std::string_view indexText = rest.substr(0, rest.find('/'));
    std::string_view tail = rest.substr(indexText.size());
    if (indexText.empty() || (tail != "" && tail != kEvents)) {
        return {404, ErrorBody(404,
                               "no such resource; a controller is /api/v1/controllers/N, its events "
                               "/api/v1/controllers/N/events")};
    }
    std::optional<int> index = ParseIndex(indexText);
    if (!index) {
        return {400, ErrorBody(400, "a controller index is a decimal number without leading zeros")};
    }
    // A linear search, where the first controller with the index wins; an index that parses but
    // names no controller falls through to 404.
    for (const ControllerPtr& controller : server.GetControllers()) {
        if (controller->index == *index) {
            return tail.empty() ? ControllerDetail(*controller) : ControllerEvents(*controller);
        }
    }
    std::string message = "no controller with index ";
    message.append(std::to_string(*index));
    return {404, ErrorBody(404, message)};
}

}  // namespace api
