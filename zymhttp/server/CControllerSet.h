// Ordered set of controllers and the scans that fill it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CBaseControllerInfo.h"

// Scan flags.
constexpr unsigned kScanSerial = 0x1;
constexpr unsigned kScanPci = 0x2;
constexpr unsigned kScanInband = 0x4;
constexpr unsigned kScanEmpty = 0x8;
constexpr unsigned kScanSas = 0x10;

class CControllerSet {
public:
    // Opens the transport of one kind at one probe address and attaches it to a new
    // controller; nullptr when nothing answers there. The attachments register
    // themselves; without any, every probe finds nothing.
    using Prober = std::function<ControllerPtr(int kind, int adapter, int bus, int target)>;
    static void RegisterProber(int kind, Prober prober);

    virtual ~CControllerSet() = default;

    int ScanByFlags(unsigned flags);
    int ScanNvme();
    int ScanPciMiniport();
    int ScanScsi();
    int ScanSerial();
    int ScanSas();

    size_t Count() const { return m_controllers.size(); }
    const ControllerPtr& At(size_t index) const { return m_controllers[index]; }
    void Append(ControllerPtr controller) { m_controllers.push_back(std::move(controller)); }
    void Clear() { m_controllers.clear(); }
    const std::vector<ControllerPtr>& All() const { return m_controllers; }

private:
    // Probes addresses in increasing order and appends what answers; returns how many.
    int Probe(int kind, int adapters, int buses, int targets);

    std::vector<ControllerPtr> m_controllers;
};
