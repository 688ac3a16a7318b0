/*
 * Builds the text of one metrics scrape from state already held in memory. BuildMetricsPage
 * declares every family from a fixed table, takes one clock reading and a snapshot of the
 * controller list, then adds each controller's series: identity, poll health, the latest readings,
 * event counts, and proxy and SNMP relay instruments. Service-wide counters and process figures
 * follow. Everything goes into one CExposition, whose Text() is the answer. Every age on the page
 * is measured against the single steady-clock instant taken at the start.
 */
#include "MetricsPage.h"

#include <chrono>
#include <map>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "ControllerIdentity.h"
#include "EventTexts.h"
#include "Exposition.h"
#include "ProcessStats.h"
#include "ServiceCounters.h"

namespace metrics {

namespace {

using Clock = std::chrono::steady_clock;

// Fractional seconds from one steady-clock point to another; points 1500 ms apart give 1.5. The
// result is negative when to lies before from.
double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Declares every family once, in the order they are written.
void DeclareFamilies(CExposition& page) {
    // One table entry: a family name, its metric type and its help line, all literal text that
    // lives for the whole program.
    struct Row {
        const char* name;
        MetricType type;
        const char* help;
    };
    // Static const, so it is built once and reused by every scrape. The names here are the strings
    // the helpers below pass to Add and AddHistogram, so renaming a family means changing both
    // places.
    static const Row kRows[] = {
        {"zym_controllers", MetricType::kGauge, "Controllers the service runs."},
        {"zym_controller_info", MetricType::kGauge, "Identity of a controller; always 1."},
        {"zym_controller_up", MetricType::kGauge, "1 when the controller answered its last event poll."},
        {"zym_controller_last_poll_age_seconds", MetricType::kGauge,
         "Seconds since the controller last answered an event poll (since it was started, when it never "
         "did)."},
        {"zym_controller_polls_total", MetricType::kCounter, "Event polls by outcome."},
        {"zym_controller_snapshot_age_seconds", MetricType::kGauge,
         "Age of the RAID set, volume, drive and sensor readings shown."},
        {"zym_raidset_info", MetricType::kGauge, "Name of a RAID set; always 1."},
        {"zym_raidset_state", MetricType::kGauge,
         "State of a RAID set: 1 for the current state, 0 for the others."},
        {"zym_raidset_capacity_bytes", MetricType::kGauge, "Raw capacity of a RAID set."},
        {"zym_volume_info", MetricType::kGauge, "Name, RAID set and level of a volume set; always 1."},
        {"zym_volume_state", MetricType::kGauge,
         "State of a volume set: 1 for the current state, 0 for the others."},
        {"zym_volume_capacity_bytes", MetricType::kGauge, "Capacity of a volume set."},
        {"zym_volume_progress_ratio", MetricType::kGauge,
         "Progress of a running initialisation, migration, rebuild, check or clone (0 to 1)."},
        {"zym_drive_info", MetricType::kGauge, "Model, serial number and kind of a drive; always 1."},
        {"zym_drive_state", MetricType::kGauge,
         "State of a drive: 1 for the current state, 0 for the others."},
        {"zym_drive_capacity_bytes", MetricType::kGauge, "Capacity of a drive."},
        {"zym_drive_temperature_celsius", MetricType::kGauge, "Temperature a drive reports."},
        {"zym_sensor_temperature_celsius", MetricType::kGauge, "Hardware monitor temperature."},
        {"zym_fan_speed_rpm", MetricType::kGauge, "Hardware monitor fan speed in revolutions per minute."},
        {"zym_voltage_volts", MetricType::kGauge, "Hardware monitor voltage."},
        {"zym_current_amperes", MetricType::kGauge, "Hardware monitor current."},
        {"zym_power_supply_up", MetricType::kGauge,
         "1 for a power supply that reports good, 0 for a failed one."},
        {"zym_backup_state", MetricType::kGauge,
         "State of the battery or capacitor backup module: 1 for the current state, 0 for the others."},
        {"zym_backup_charge_ratio", MetricType::kGauge, "Charge of the backup battery (0 to 1)."},
        {"zym_events_total", MetricType::kCounter, "Controller events read, by level."},
        {"zym_newest_event_timestamp_seconds", MetricType::kGauge,
         "When the service read the controller's newest event (Unix time)."},
        {"zym_alert_mail_total", MetricType::kCounter,
         "Alert mail delivery attempts by outcome; a mail retried from the outbox counts each attempt."},
        {"zym_traps_sent_total", MetricType::kCounter, "SNMP trap datagrams sent, one per receiver."},
        {"zym_trap_send_failures_total", MetricType::kCounter,
         "SNMP traps that could not be sent to a receiver."},
        {"zym_support_reports_total", MetricType::kCounter, "Support reports by outcome."},
        {"zym_proxy_request_duration_seconds", MetricType::kHistogram,
         "Time to answer a request to a controller's web manager through the proxy."},
        {"zym_proxy_failures_total", MetricType::kCounter,
         "Proxy requests answered 502 because the controller did not answer."},
        {"zym_proxy_open_connections", MetricType::kGauge, "Proxy connections being answered now."},
        {"zym_snmp_relay_duration_seconds", MetricType::kHistogram,
         "Round trip of an SNMP request relayed to a controller's agent."},
        {"zym_snmp_relay_unanswered_total", MetricType::kCounter,
         "SNMP requests relayed that the controller's agent did not answer."},
        {"process_cpu_seconds_total", MetricType::kCounter,
         "Total user and system CPU time spent in seconds."},
        {"process_resident_memory_bytes", MetricType::kGauge, "Resident memory size in bytes."},
        {"process_virtual_memory_bytes", MetricType::kGauge, "Virtual memory size in bytes."},
        {"process_start_time_seconds", MetricType::kGauge,
         "Start time of the process since unix epoch in seconds."},
        {"process_open_fds", MetricType::kGauge, "Number of open file descriptors."},
        {"process_max_fds", MetricType::kGauge, "Maximum number of open file descriptors."},
    };
    for (const Row& row : kRows) {
        page.Declare(row.name, row.type, row.help);
    }
}

// One series per state, 1 for the current one.
void AddStateSet(CExposition& page, const std::string& name, Labels labels,
                 const std::vector<std::string>& states, const std::string& current) {
    // labels is a copy, so the extra "state" pair never reaches the caller's list. The value of
    // that one pair is overwritten for each state instead of a new pair being appended every time.
    labels.emplace_back("state", "");
    for (const std::string& state : states) {
        labels.back().second = state;
        // One series is 1 when current appears in states: with states
        // {"ok","failed","not_installed"} and current "failed" the values are 0, 1, 0. A current
        // value missing from the list leaves every series at 0.
        page.Add(name, labels, state == current ? 1 : 0);
    }
}

// kPowerSupply breaks out of the switch, and so does any value outside the named cases, so both
// end on the power supply family.
const char* SensorFamily(SensorKind kind) {
    switch (kind) {
        case SensorKind::kTemperature:
            return "zym_sensor_temperature_celsius";
        case SensorKind::kFan:
            return "zym_fan_speed_rpm";
        case SensorKind::kVoltage:
            return "zym_voltage_volts";
        case SensorKind::kCurrent:
            return "zym_current_amperes";
        case SensorKind::kPowerSupply:
            break;
    }
    return "zym_power_supply_up";
}

void AddSnapshot(CExposition& page, const std::string& controller, const ControllerSnapshot& snapshot) {
    for (const RaidSetReading& set : snapshot.raidSets) {
        // These identifying labels are shared by the state and capacity series. Only the info
        // series also carries the name, so a renamed RAID set changes only zym_raidset_info.
        Labels labels{{"controller", controller}, {"raidset", std::to_string(set.number)}};
        Labels info = labels;
        info.emplace_back("name", set.name);
        page.Add("zym_raidset_info", info, 1);
        AddStateSet(page, "zym_raidset_state", labels, RaidSetStates(), set.state);
        page.Add("zym_raidset_capacity_bytes", labels, static_cast<double>(set.capacityBytes));
    }
    for (const VolumeReading& volume : snapshot.volumes) {
        Labels labels{{"controller", controller}, {"volume", std::to_string(volume.number)}};
        Labels info = labels;
        // Volume info adds the name, RAID set number and level after the controller and volume
        // labels. The state, capacity and progress series keep only those two labels.
        info.insert(info.end(), {{"name", volume.name},
                                 {"raidset", std::to_string(volume.raidSet)},
                                 {"raid_level", volume.raidLevel}});
        page.Add("zym_volume_info", info, 1);
        AddStateSet(page, "zym_volume_state", labels, VolumeStates(), volume.state);
        page.Add("zym_volume_capacity_bytes", labels, static_cast<double>(volume.capacityBytes));
        // Progress is written only while the reading has a value, so the series disappears when no
        // operation runs instead of showing 0.
        if (volume.progressRatio) {
            page.Add("zym_volume_progress_ratio", labels, *volume.progressRatio);
        }
    }
    for (const DriveReading& drive : snapshot.drives) {
        // Drives are keyed by their slot text. Model, serial and kind go only on the info series.
        Labels labels{{"controller", controller}, {"slot", drive.slot}};
        Labels info = labels;
        info.insert(info.end(), {{"model", drive.model}, {"serial", drive.serial}, {"kind", drive.kind}});
        page.Add("zym_drive_info", info, 1);
        AddStateSet(page, "zym_drive_state", labels, DriveStates(), drive.state);
        page.Add("zym_drive_capacity_bytes", labels, static_cast<double>(drive.capacityBytes));
        // A drive that reports no temperature gets no temperature series.
        if (drive.temperatureCelsius) {
            page.Add("zym_drive_temperature_celsius", labels, *drive.temperatureCelsius);
        }
    }
    // Two sensors of one name in one place would be one series twice: later ones get a number.
    std::map<std::string, int> seen;
    for (const SensorReading& sensor : snapshot.sensors) {
        std::string family = SensorFamily(sensor.kind);
        // The key joins family, location and name with newlines, so the same name in another
        // location or family is counted on its own. Three fans named "FAN" in one location come
        // out as "FAN", "FAN #2" and "FAN #3".
        int& count = seen[family + '\n' + sensor.location + '\n' + sensor.name];
        std::string name = ++count == 1 ? sensor.name : sensor.name + " #" + std::to_string(count);
        page.Add(family, {{"controller", controller}, {"location", sensor.location}, {"sensor", name}},
                 sensor.value);
    }
    // Without a backup reading, neither backup family gets a series for this controller.
    if (snapshot.backup) {
        // The three states are fixed here, so a backup state string outside them sets all three to
        // 0.
        AddStateSet(page, "zym_backup_state", {{"controller", controller}}, {"ok", "failed", "not_installed"},
                    snapshot.backup->state);
        if (snapshot.backup->chargeRatio) {
            page.Add("zym_backup_charge_ratio", {{"controller", controller}}, *snapshot.backup->chargeRatio);
        }
    }
}

void AddController(CExposition& page, CBaseControllerInfo& controller, Clock::time_point now) {
    // The controller's index, as text, is the controller label on every series it produces, and
    // the same label AddSnapshot uses.
    const std::string index = std::to_string(controller.index);
    const Labels labels{{"controller", index}};
    ControllerIdentity identity = DescribeController(controller);
    page.Add("zym_controller_info",
             {{"controller", index},
              {"model", identity.model},
              {"serial", identity.serial},
              {"firmware", identity.firmware},
              {"attachment", identity.attachment}},
             1);
    // One read of the monitor's view. The up flag, poll counts, snapshot and event counts below
    // all come from this same view.
    CControllerMonitor::View view = controller.monitor.Read(false);
    page.Add("zym_controller_up", labels, view.up ? 1 : 0);
    page.Add("zym_controller_last_poll_age_seconds", labels,
             SecondsBetween(view.lastAnswered.value_or(view.started), now));
    // Answered polls are derived as polls minus failedPolls: 10 polls with 3 failed give 7
    // answered and 3 failed.
    page.Add("zym_controller_polls_total", {{"controller", index}, {"result", "answered"}},
             static_cast<double>(view.polls - view.failedPolls));
    page.Add("zym_controller_polls_total", {{"controller", index}, {"result", "failed"}},
             static_cast<double>(view.failedPolls));
    // Before the first snapshot there is no snapshot age and no RAID set, volume, drive, sensor or
    // backup series.
    if (view.snapshot != nullptr) {
        page.Add("zym_controller_snapshot_age_seconds", labels, SecondsBetween(view.snapshotTaken, now));
        AddSnapshot(page, index, *view.snapshot);
    }
    // There is one series per level from kLevelUrgent through kLevelInformational inclusive, read
    // from eventsByLevel at the level value itself. Levels with no events still show 0.
    for (int level = kLevelUrgent; level <= kLevelInformational; ++level) {
        page.Add("zym_events_total", {{"controller", index}, {"level", EventLevelLabel(level)}},
                 static_cast<double>(view.eventsByLevel[level]));
    }
    // A read time of zero means no event has been read yet, and the series is left out rather than
    // showing the Unix epoch.
    if (view.newestEventReadAt != 0) {
        page.Add("zym_newest_event_timestamp_seconds", labels, static_cast<double>(view.newestEventReadAt));
    }
    // The proxy and SNMP relay instruments are read straight from the monitor, not from the view
    // read above.
    page.AddHistogram("zym_proxy_request_duration_seconds", labels,
                      controller.monitor.proxyDuration.Values());
    page.Add("zym_proxy_failures_total", labels,
             static_cast<double>(controller.monitor.proxyFailures.Value()));
    page.Add("zym_proxy_open_connections", labels, static_cast<double>(controller.monitor.proxyOpen.Value()));
    page.AddHistogram("zym_snmp_relay_duration_seconds", labels, controller.monitor.snmpDuration.Values());
    page.Add("zym_snmp_relay_unanswered_total", labels,
             static_cast<double>(controller.monitor.snmpUnanswered.Value()));
}

void AddService(CExposition& page) {
    ServiceCounters& counters = SharedServiceCounters();
    // One series for each MailResult below kCount, labelled by MailResultName, so every outcome
    // appears even at 0.
    for (int result = 0; result < static_cast<int>(MailResult::kCount); ++result) {
        page.Add("zym_alert_mail_total", {{"result", MailResultName(static_cast<MailResult>(result))}},
                 static_cast<double>(counters.mail[result].Value()));
    }
    // Service-wide counters carry no labels and are not split by controller.
    page.Add("zym_traps_sent_total", {}, static_cast<double>(counters.trapsSent.Value()));
    page.Add("zym_trap_send_failures_total", {}, static_cast<double>(counters.trapsFailed.Value()));
    page.Add("zym_support_reports_total", {{"result", "written"}},
             static_cast<double>(counters.reportsWritten.Value()));
    page.Add("zym_support_reports_total", {{"result", "failed"}},
             static_cast<double>(counters.reportsFailed.Value()));
    // When the process figures cannot be read, all six process families are left without series.
    if (std::optional<platform::ProcessStats> stats = platform::ReadProcessStats()) {
        page.Add("process_cpu_seconds_total", {}, stats->cpuSeconds);
        page.Add("process_resident_memory_bytes", {}, stats->residentBytes);
        page.Add("process_virtual_memory_bytes", {}, stats->virtualBytes);
        page.Add("process_start_time_seconds", {}, stats->startTimeSeconds);
        page.Add("process_open_fds", {}, stats->openDescriptors);
        page.Add("process_max_fds", {}, stats->maxDescriptors);
    }
}

}  // namespace

std::string BuildMetricsPage(CBaseHttpProxyServer& server) {
    CExposition page;
    DeclareFamilies(page);
    // Read once so that every age on the page is measured to the same instant.
    const Clock::time_point now = Clock::now();
    // A snapshot of the running set. The controllers in it stay alive while this function holds
    // them, even if the running set changes meanwhile.
    std::vector<ControllerPtr> controllers = server.GetControllers();
    // Counted from that same snapshot, so it always matches the number of controllers whose series
    // follow.
    page.Add("zym_controllers", {}, static_cast<double>(controllers.size()));
    for (const ControllerPtr& controller : controllers) {
        AddController(page, *controller, now);
    }
    AddService(page);
    // The scrape is counted only after the page has been built.
    SharedServiceCounters().scrapes.Add();
    return page.Text();
}

}  // namespace metrics
