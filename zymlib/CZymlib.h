// The controller access library: one object per controller, every operation a framed
// command sent through the controller's transport, every result a number.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommandCatalog.h"
#include "KeyFile.h"
#include "TransactionGate.h"
#include "ZymInterface.h"
#include "ZymProtocol.h"

// Controller result codes.
namespace zymresult {
constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kBadReply = 2;
constexpr int kTransportRetry = 4;
constexpr int kShortReply = 5;
constexpr int kInvalidArgument = 6;
constexpr int kPasswordRequired = 8;
constexpr int kNoMemoryTunnel = 10;
constexpr int kNoMemoryQuery = 11;
constexpr int kReplyTooLarge = 12;
constexpr int kNoTransport = 17;
constexpr int kNoSuchObject = 18;
constexpr int kNotWritten = 19;
constexpr int kNoReply = 20;
constexpr int kTransportDetail = 21;
constexpr int kTransportError = 63;
constexpr int kSnmpResponseCapacity = 2048;
constexpr int kNotAvailable = 72;
}  // namespace zymresult

// Attachment kinds.
constexpr int kKindUnknown = -1;
constexpr int kKindSerial = 0;
constexpr int kKindPciMiniport = 1;
constexpr int kKindScsi = 2;
constexpr int kKindSas = 4;
constexpr int kKindNvme = 5;

// The completeness test the transports call: -1 needs more bytes, -2 not a frame,
// otherwise the frame's total length (the extended 24-bit form writes "HTTP" over
// bytes 5-8 once read).
int32_t FrameLength(uint8_t* bytes, int32_t count);
// Sum of bytes 3 .. totalLength - 2.
uint8_t FrameTotalChecksum(const uint8_t* bytes, int32_t totalLength);

class CZymlibObj {
public:
    virtual ~CZymlibObj() = default;
};

class CZymlibBase : public CZymlibObj {
public:
    using TransactionHook = std::function<void(const ZymIoRequest&)>;
    ~CZymlibBase() override = default;
    virtual void SetTransactionHook(TransactionHook hook) { m_hook = std::move(hook); }
    // Stores the transport; the full attach of the library replaces this.
    [[nodiscard]] virtual int Attach(std::unique_ptr<ZymInterface> transport);
    ZymInterface* GetInterface() const { return m_transport.get(); }

protected:
    std::unique_ptr<ZymInterface> m_transport;
    TransactionHook m_hook;
};

// What GetInventory gathers: the inquiry record, the disk list and the volume list.
struct ControllerInventory {
    uint8_t inquiry[64] = {};
    std::vector<uint8_t> disks;
    std::vector<uint8_t> volumes;
};

// Argument of WriteSetting that moves the item's address.
struct SettingAdjustment {
    uint32_t value = 0;
    uint32_t flags = 0;  // 0x1 replace, 0x2 add, 0x4 subtract
};

class CZymlib : public CZymlibBase {
public:
    CZymlib();
    ~CZymlib() override;

    // Transactions.
    [[nodiscard]] virtual int SendCommand(uint8_t command, const uint8_t* data, int dataLength,
                                          uint8_t* reply, int replyCapacity, int& replyLength,
                                          unsigned timeoutSeconds = 0);
    [[nodiscard]] virtual int Dispatch(ZymIoRequest* request);
    [[nodiscard]] virtual int Login(const char* password);

    // Discovery and identity.
    [[nodiscard]] int Attach(std::unique_ptr<ZymInterface> transport) override;
    [[nodiscard]] virtual int GetInquiry(uint8_t* record);
    [[nodiscard]] virtual int GetSystemInfo(uint8_t* record);
    virtual int IsNorlaSubsystem();
    int GetHardwareClass();
    [[nodiscard]] virtual int SetHostAddress(uint32_t addressNetworkOrder);
    virtual int GetIPv6Info(uint8_t* record);

    // Information queries.
    [[nodiscard]] virtual int GetRaidSetInfo(int setNumber, uint8_t* record);
    [[nodiscard]] virtual int GetVolumeInfo(int volumeNumber, uint8_t* record);
    [[nodiscard]] virtual int GetRaidSetList(uint8_t* list, size_t capacity);
    [[nodiscard]] virtual int GetVolumeList(uint8_t* list, size_t capacity);
    [[nodiscard]] int ReadSettingsArea(uint8_t* buffer, size_t bufferSize, const uint32_t* address = nullptr,
                                       const uint32_t* size = nullptr);
    // Reads one settings item into buffer (at most 1024 bytes); returns the result code
    // and the item's size in length.
    [[nodiscard]] int ReadSetting(int item, uint8_t* buffer, int& length);
    [[nodiscard]] int WriteSetting(int item, const uint8_t* bytes, int length,
                                   const SettingAdjustment* adjustment = nullptr);
    [[nodiscard]] virtual int GetSystemConfig(uint8_t* record);
    [[nodiscard]] virtual int GetSnmpConfig(uint8_t* record);
    virtual void GetControllerDisplayName(char* name, size_t size);

    // Events.
    [[nodiscard]] virtual int GetEventHead(int& head, int* consumed);
    [[nodiscard]] virtual int ReadEvents(bool newOnly, int& count);
    [[nodiscard]] virtual int GetEvent(int index, uint8_t* record);
    [[nodiscard]] virtual int ClearEvents();
    [[nodiscard]] virtual int SetControllerTime(bool utc);
    [[nodiscard]] virtual int GetEventTrap(int position, int bufferSize, uint8_t* buffer, int& length);

    // Tunnels to the firmware's web manager and SNMP agent.
    [[nodiscard]] virtual int ZymHttp(const uint8_t* request, int requestLength, uint8_t* response,
                                      int& responseLength);
    [[nodiscard]] virtual int SnmpTunnel(const uint8_t* request, int requestLength, uint8_t* response,
                                         int& responseLength);
    // One-variable SNMPv1 Get (or GetNext) through the tunnel; the value stays valid until
    // the next call.
    [[nodiscard]] virtual int SnmpQuery(const uint32_t* oid, int& oidLength, const char* community,
                                        uint32_t* resultOid, int& valueType, const uint8_t*& value,
                                        int& valueLength, bool getRequest);

    // Disks, enclosures and the hardware monitor. Generation 3 addresses disks by
    // enclosure and slot and has sensors per enclosure; older hardware addresses disks by
    // index and has one monitor reply for the whole controller.
    [[nodiscard]] virtual int GetEnclosureInfo(int enclosure, uint8_t* record);
    // One section's names; length gets the reply's length when given.
    [[nodiscard]] virtual int GetEnclosureSection(int enclosure, int section, uint8_t* buffer, int bufferSize,
                                                  int* length = nullptr);
    [[nodiscard]] virtual int GetEnclosureSensors(int enclosure, uint8_t* record);
    [[nodiscard]] virtual int GetDiskInfo(int enclosure, int slot, uint8_t* record);
    [[nodiscard]] virtual int GetDiskByIndex(int index, uint8_t* record);
    [[nodiscard]] virtual int GetDiskList(uint8_t* list, size_t capacity);
    [[nodiscard]] virtual int GetHardwareMonitor(int type, uint8_t* record);
    [[nodiscard]] virtual int GetLegacyHardwareMonitor(uint8_t* record);
    [[nodiscard]] virtual int DiskPassThrough(int enclosure, int slot, uint8_t* request);

    // Management commands (CommandCatalog.h). A direct command's reply payload goes to
    // reply when given.
    [[nodiscard]] int RunDirectCommand(const zym::DirectCommand& command,
                                       const std::vector<zym::CommandArg>& args,
                                       std::vector<uint8_t>* reply = nullptr);
    [[nodiscard]] int RunDirectCommand(const char* name, const std::vector<zym::CommandArg>& args,
                                       std::vector<uint8_t>* reply = nullptr);
    // Setters check the value against the item's range (6 outside it); mask picks the
    // setter of some bits of an item.
    [[nodiscard]] int SetItem(int item, uint32_t value, uint32_t mask = 0);
    [[nodiscard]] int SetItemText(int item, const char* text);
    // Several items of one setter: all are checked before any is written.
    [[nodiscard]] int SetItemTexts(const std::vector<std::pair<int, const char*>>& texts);
    [[nodiscard]] int SetItems(const std::vector<std::pair<int, uint32_t>>& values);
    // Trap destination 0-2: an address text on controllers with the extended layout, a
    // dotted IPv4 address otherwise.
    [[nodiscard]] int SetTrapDestination(int index, const char* address);
    [[nodiscard]] int SetTrapPort(int index, uint32_t port);
    [[nodiscard]] int SetControllerPassword(const char* password);
    [[nodiscard]] int SetControllerMode(int mode);
    // Fills the group's record; fields of items the hardware class lacks stay as they were.
    [[nodiscard]] int ReadItemGroup(const zym::ItemGroup& group, uint8_t* record, size_t capacity);
    [[nodiscard]] int GetInventory(ControllerInventory& inventory);
    // Sends a firmware image file in blocks; firmware V1.42 and older cannot take one.
    [[nodiscard]] int UpdateFirmware(const char* fileName);
    // The key file for the encrypted volumes among the listed ones (positions in the
    // volume list; empty: all). Keys come from the kernel's random generator.
    [[nodiscard]] int ExportEncryptionKeys(const std::vector<int>& positions, int keyType, uint8_t* buffer,
                                           int capacity, int& length);
    [[nodiscard]] int ExportEncryptionKeys(const std::vector<int>& positions, int keyType, uint8_t* buffer,
                                           int capacity, int& length, const zym::RandomSource& random);

    int GetKind() const { return m_kind; }
    void SetKind(int kind) { m_kind = kind; }
    bool IsJbod() const { return m_jbodMode != 0; }
    int GetEventQueueSize() const;
    // One byte of the cached system-information record.
    uint8_t SysInfoByte(size_t offset) const;
    std::vector<uint8_t> CachedSysInfo() const;

protected:
    // The signed data block (0x08, signature, sub-command) padded to length bytes.
    static std::vector<uint8_t> SignedData(const char* signature, uint8_t subCommand, size_t length);
    bool FirmwareAbove(const char* version) const;
    bool FirmwareBelow(const char* version) const;
    [[nodiscard]] int ReadSettingsPage(int page, uint8_t* page512);
    void RunJbodTest();

    int m_kind = kKindUnknown;
    mutable std::mutex m_sysInfoLock;
    uint8_t m_sysInfo[zym::kSysInfoSize] = {};
    std::atomic<uint32_t> m_jbodMode{0};
    int m_eventReadIndex = 0;
    int m_eventWriteIndex = 0;
    int m_eventCount = 0;
    std::vector<uint8_t> m_eventPage;
    std::vector<uint8_t> m_eventCache;
    int m_maxTransfer = 1031;
    std::atomic<int> m_hardwareClass{-1};
    std::vector<uint8_t> m_snmpQueryValue;
    // Keeps callers from queueing behind a controller that stopped answering.
    CTransactionGate m_gate;
};

class CZymlibSMART : public CZymlib {};
class CZymlibALL : public CZymlibSMART {};

class CBaseController : public CZymlibALL {
public:
    // Model number: the inquiry's model digits read as hexadecimal (0x4400 for "ZYM-4400").
    [[nodiscard]] int GetModelNumber(int& model);
};
