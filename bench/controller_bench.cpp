// Transactions per second and latency of controller commands through the device channel.
//
// Usage: controller_bench ATTACHMENT [SECONDS [tunnels|page|sysinfo]]   (ZYM_DEVICE_ROOT
// names the simulator's devices). ATTACHMENT is a miniport port ("0") or a kind with its
// numbers: "nvme:9", "scsi:10:1:5" (adapter, path, target), "drive:4", "serial:2", "sas:3".
// Runs a small command (0x23, system information) and a full event-ring read, each with
// one thread and with four threads sharing the controller, the 4 KiB page through the HTTP
// tunnel and an SNMP get through the SNMP tunnel, and prints one line per run. The last
// argument narrows the runs: "tunnels" the page and the SNMP get, "page" the page only,
// "sysinfo" the small command only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CBaseControllerInfo.h"
#include "OpenAttachment.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    long operations = 0;
    double seconds = 0;
    double medianMs = 0;
    double p99Ms = 0;
    long failures = 0;
};

Figures Run(const std::function<int()>& operation, int threads, double seconds) {
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<long> failures{0};
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    auto started = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<double> mine;
            while (Clock::now() < deadline) {
                auto begin = Clock::now();
                if (operation() != 0) {
                    ++failures;
                }
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
            std::lock_guard<std::mutex> guard(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    Figures figures;
    figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    figures.operations = static_cast<long>(latencies.size());
    figures.failures = failures;
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        figures.medianMs = latencies[latencies.size() / 2];
        figures.p99Ms = latencies[latencies.size() * 99 / 100];
    }
    return figures;
}

void Print(const char* name, int threads, const Figures& figures) {
    printf("%-28s threads=%d  ops=%6ld  ops/s=%8.1f  median=%7.3f ms  p99=%7.3f ms  failures=%ld\n", name,
           threads, figures.operations, figures.operations / figures.seconds, figures.medianMs, figures.p99Ms,
           figures.failures);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s ATTACHMENT [SECONDS [tunnels|page|sysinfo]]\n", argv[0]);
        return 2;
    }
    const char* where = argv[1];
    double seconds = argc > 2 ? atof(argv[2]) : 3.0;
    // "tunnels" gives the figures the proxy and the relay are compared with; "page" and
    // "sysinfo" one kind each, for runs that repeat it under several conditions.
    const std::string only = argc > 3 ? argv[3] : "";
    if (!only.empty() && only != "tunnels" && only != "page" && only != "sysinfo") {
        fprintf(stderr, "unknown selection %s\n", only.c_str());
        return 2;
    }
    const bool commands = only.empty() || only == "sysinfo";
    const bool ringReads = only.empty();
    const bool pages = only.empty() || only == "tunnels" || only == "page";
    const bool snmp = only.empty() || only == "tunnels";
    std::unique_ptr<ZymInterface> transport = OpenAttachment(where);
    if (transport == nullptr) {
        fprintf(stderr, "no controller at %s\n", where);
        return 1;
    }
    auto controller = std::make_shared<CBaseControllerInfo>();
    if (controller->Attach(std::move(transport)) != 0) {
        fprintf(stderr, "controller at %s did not identify itself\n", where);
        return 1;
    }
    printf("controller at %s, event queue %d records\n", where, controller->GetEventQueueSize());

    auto systemInfo = [&] {
        uint8_t record[256];
        return controller->GetSystemInfo(record);
    };
    // The event cursors belong to one reader, so ring reads run one at a time.
    std::mutex ringLock;
    auto ringRead = [&] {
        std::lock_guard<std::mutex> guard(ringLock);
        int count = 0;
        return controller->ReadEvents(false, count);
    };
    for (int threads : {1, 4}) {
        if (commands) {
            Print("system information (0x23)", threads, Run(systemInfo, threads, seconds));
        }
        if (ringReads) {
            Print("full event-ring read", threads, Run(ringRead, threads, seconds));
        }
    }
    // The page the proxy benchmark fetches, straight through the tunnel: the proxy's
    // figures divided by these are its own cost.
    auto page = [&] {
        static const char request[] = "GET /4k.htm HTTP/1.1\r\nHost: bench\r\n\r\n";
        // Allocated as the proxy does: not cleared, only the reply's bytes are written.
        auto response = std::make_unique_for_overwrite<uint8_t[]>(196602);
        int length = 0;
        int result = controller->ZymHttp(reinterpret_cast<const uint8_t*>(request), sizeof(request) - 1,
                                         response.get(), length);
        return result != 0 ? result : (length > 4096 ? 0 : 1);
    };
    for (int threads : {1, 8, 64}) {
        if (pages) {
            Print("4 KiB page through the tunnel", threads, Run(page, threads, seconds));
        }
    }
    // SNMPv1 GetRequest for sysName.0, community "public": what the relay benchmark sends.
    auto snmpGet = [&] {
        static const uint8_t request[] = {0x30, 0x26, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',
                                          'l',  'i',  'c',  0xA0, 0x19, 0x02, 0x01, 0x01, 0x02, 0x01,
                                          0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08,
                                          0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00};
        uint8_t response[2048];
        int length = 0;
        return controller->SnmpTunnel(request, sizeof(request), response, length);
    };
    if (snmp) {
        Print("SNMP get through the tunnel", 1, Run(snmpGet, 1, seconds));
    }
    return 0;
}
