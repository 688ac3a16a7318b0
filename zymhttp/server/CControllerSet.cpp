/*
 * Keeps a process-wide table of probe functions, one per controller kind, and finds controllers by
 * calling them over fixed address ranges. Each Scan method passes its kind's range to Probe.
 * ScanByFlags chooses scans by bit flags and adds up the controllers found. Each controller found
 * gets its kind set and is appended to this set.
 */
#include "CControllerSet.h"

#include <map>
#include <mutex>

namespace {
std::mutex& ProberLock() {
    static std::mutex lock;
    return lock;
}
std::map<int, CControllerSet::Prober>& Probers() {
    static std::map<int, CControllerSet::Prober> probers;
    return probers;
}

// Probe address ranges of each attachment.
constexpr int kMiniportProbes = 64;
constexpr int kNvmeProbes = 64;
constexpr int kSasProbes = 64;
constexpr int kSerialLines = 16;
// The SCSI scan tries 11 × 3 × 128 = 4224 addresses before it reaches the physical drives.
constexpr int kScsiAdapters = 11;
constexpr int kScsiBuses = 3;
constexpr int kScsiTargets = 128;
// Physical drives are probed after the adapters; they are told apart by bus -1.
constexpr int kPhysicalDrives = 11;
}  // namespace

// A later registration for the same kind replaces the earlier one.
void CControllerSet::RegisterProber(int kind, Prober prober) {
    std::lock_guard<std::mutex> guard(ProberLock());
    Probers()[kind] = std::move(prober);
}

// Returns a copy taken under the lock, so the probe itself runs after the lock is released. An
// unregistered kind yields an empty Prober.
static CControllerSet::Prober FindProber(int kind) {
    std::lock_guard<std::mutex> guard(ProberLock());
    auto found = Probers().find(kind);
    return found != Probers().end() ? found->second : CControllerSet::Prober();
}

// Calls the prober adapters × buses × targets times. A null result means nothing answered at that
// address. Returns how many controllers were appended.
int CControllerSet::Probe(int kind, int adapters, int buses, int targets) {
    Prober prober = FindProber(kind);
    if (!prober) {
        return 0;
    }
    int count = 0;
    for (int adapter = 0; adapter < adapters; ++adapter) {
        for (int bus = 0; bus < buses; ++bus) {
            for (int target = 0; target < targets; ++target) {
                if (ControllerPtr controller = prober(kind, adapter, bus, target)) {
                    controller->SetKind(kind);
                    Append(std::move(controller));
                    ++count;
                }
            }
        }
    }
    return count;
}

// Scans run in the order serial, PCI miniport, NVMe, SAS, SCSI, so controllers are appended in
// that order.
int CControllerSet::ScanByFlags(unsigned flags) {
    int count = 0;
    if (flags & kScanSerial) {
        count += ScanSerial();
    }
    if (flags & kScanPci) {
        count += ScanPciMiniport();
        count += ScanNvme();
    }
    if (flags & kScanSas) {
        count += ScanSas();
    }
    if (flags & kScanInband) {
        count += ScanScsi();
    }
    return count;
}

int CControllerSet::ScanNvme() {
    return Probe(kKindNvme, kNvmeProbes, 1, 1);
}
int CControllerSet::ScanPciMiniport() {
    return Probe(kKindPciMiniport, kMiniportProbes, 1, 1);
}
int CControllerSet::ScanSas() {
    return Probe(kKindSas, kSasProbes, 1, 1);
}
int CControllerSet::ScanSerial() {
    return Probe(kKindSerial, kSerialLines, 1, 1);
}

int CControllerSet::ScanScsi() {
    int count = Probe(kKindScsi, kScsiAdapters, kScsiBuses, kScsiTargets);
    Prober prober = FindProber(kKindScsi);
    // Each physical drive is probed with its number as the adapter, bus -1 and target 0. This
    // happens only once Probe has covered the adapters, and only when a SCSI prober is registered.
    for (int drive = 0; prober && drive < kPhysicalDrives; ++drive) {
        if (ControllerPtr controller = prober(kKindScsi, drive, -1, 0)) {
            controller->SetKind(kKindScsi);
            Append(std::move(controller));
            ++count;
        }
    }
    return count;
}
