// The kernel device backend's pure parts: SCSI generic nodes from a sysfs tree, the
// outcome of an SG_IO completion, uevent datagrams and the serial line list; and what it
// tells of nodes a user without access may not open.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "KernelDevice.h"
#include "KernelUevents.h"
#include "PassThroughRecords.h"
#include "ScsiGenericNodes.h"
#include "ScsiPassThrough.h"
#include "SerialLines.h"
#include "ServiceHost.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A sysfs tree with the links the kernel makes: class/scsi_generic/sgN -> the node's
// directory below devices/, whose "device" link names the SCSI device H:C:T:L.
class SysfsTree : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in place, so pattern then holds the created directory's name; the
    // directory is created for its owner only.
    void SetUp() override {
        char pattern[] = "/tmp/zym-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A SCSI device with its generic node; blockName "" for none.
    void AddNode(const std::string& node, const std::string& address, int type, const std::string& vendor,
                 const std::string& blockName = "") {
        // The directory's last component is the address H:C:T:L, which is where the node's device
        // link leads.
        const fs::path device = m_root / "devices/platform/host" / address;
        fs::create_directories(device / "scsi_generic" / node);
        // type and vendor are written as sysfs shows them, with a newline. Some vendors below
        // carry trailing blanks, which the listing is expected to drop.
        std::ofstream(device / "type") << type << "\n";
        std::ofstream(device / "vendor") << vendor << "\n";
        if (!blockName.empty()) {
            // A block child is what gives the device a disk name in the listing.
            fs::create_directories(device / "block" / blockName);
        }
        // The device link is absolute and points back up to the device directory; without it a
        // node is left out of the listing, as sg9 shows.
        fs::create_symlink(device, device / "scsi_generic" / node / "device");
        fs::create_directories(m_root / "class/scsi_generic");
        // The class entry is a link, as in the kernel's sysfs, so the lister must follow it to
        // reach the node's directory.
        fs::create_symlink(device / "scsi_generic" / node, m_root / "class/scsi_generic" / node);
    }

    std::string Root() const { return m_root.string(); }

    fs::path m_root;
};

std::vector<std::string> Names(const std::vector<ScsiGenericNode>& nodes) {
    std::vector<std::string> names;
    for (const ScsiGenericNode& node : nodes) {
        names.push_back(node.name);
    }
    return names;
}

// What probe returns, run in a child process as a user without the test's privileges:
// nobody (65534) when the test runs as root, the test's own user otherwise. Empty with a
// failure when the child could not run it.
std::string RunUnprivileged(const std::function<std::string()>& probe) {
    // The child reports through a pipe because an expectation failing in a forked process would
    // never reach the parent's test results.
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return "";
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string result;
        // Groups first, then the group, then the user, since once setuid drops root the other two
        // calls are no longer allowed. A test not run as root skips all three and runs the probe
        // as itself.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            result = std::string("could not become nobody: ").append(std::strerror(errno));
        } else {
            result = probe();
        }
        (void)!write(fds[1], result.data(), result.size());
        // _exit skips atexit handlers and stdio flushing, so the child does not run the test
        // framework's exit work a second time.
        _exit(0);
    }
    // The parent must close its write end, or read would never see end of file while this process
    // still holds it open.
    close(fds[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof(buffer))) > 0;) {
        result.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // A child that crashed or exited with a nonzero status is reported here, and whatever it
    // managed to write is still returned.
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the probe's process ended with " << status;
    return result;
}

// A SCSI pass-through request to path 0, target, LUN 127 (INQUIRY), as the transport sends it.
std::vector<uint8_t> InquiryRequest(uint8_t target) {
    // INQUIRY with an allocation length of 36, matching transferLength; the six-byte CDB fills
    // cdbLength.
    zym::ScsiRequest request;
    request.target = target;
    request.lun = 127;
    request.cdbLength = 6;
    request.cdb = {0x12, 0, 0, 0, 36, 0};
    request.transferLength = 36;
    return zym::EncodeScsiRequest(request);
}

}  // namespace

// Only four colon-separated non-negative numbers are accepted. A missing or extra part, an empty
// part, a non-digit, a sign or a value too large for its field is refused. Valid addresses also
// print back to the same text.
TEST(ScsiAddressText, ParsesFourNumbersOnly) {
    struct Case {
        const char* text;
        bool valid;
        ScsiAddress address;
    };
    const Case cases[] = {
        {"0:0:1:127", true, {0, 0, 1, 127}},
        {"12:2:300:16384", true, {12, 2, 300, 16384}},
        {"0:0:1", false, {}},
        {"0:0:1:127:5", false, {}},
        {"0:0:x:1", false, {}},
        {"0::1:1", false, {}},
        {"host0", false, {}},
        {"-1:0:0:0", false, {}},
        {"0:0:0:9999999999", false, {}},
    };
    for (const Case& c : cases) {
        // Filled with -7 so that a parser reporting success without writing every part would not
        // match.
        ScsiAddress parsed{-7, -7, -7, -7};
        EXPECT_EQ(ParseScsiAddress(c.text, parsed), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(parsed, c.address) << c.text;
            EXPECT_EQ(ScsiAddressText(parsed), c.text);
        }
    }
}

TEST_F(SysfsTree, NodesComeInAddressOrderWithTypeVendorAndDisk) {
    // Named by the kernel in another order than their addresses; 10 sorts after 2 as a number.
    AddNode("sg0", "1:0:0:0", 0, "ATA     ", "sdb");
    AddNode("sg1", "0:0:10:0", 0, "Norla   ", "sda");
    AddNode("sg2", "0:0:2:127", 3, "Norla   ");
    AddNode("sg3", "0:0:2:0", 5, "QEMU", "sr0");
    fs::create_directories(m_root / "class/scsi_generic/sg9");  // no device link: left out
    // Sorted numerically by host, channel, target and LUN: 0:0:2:0, 0:0:2:127, 0:0:10:0, 1:0:0:0,
    // giving sg3, sg2, sg1, sg0.
    std::vector<ScsiGenericNode> nodes = ListScsiGenericNodes(Root());
    EXPECT_EQ(Names(nodes), (std::vector<std::string>{"sg3", "sg2", "sg1", "sg0"}));
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[1].peripheralType, 3);
    // The vendor comes back with its trailing blanks dropped.
    EXPECT_EQ(nodes[1].vendor, "Norla");
    EXPECT_EQ(nodes[1].blockName, "");
    EXPECT_EQ(nodes[2].blockName, "sda");

    // A lookup needs all four parts to match; a different channel or host finds nothing.
    auto controller = FindScsiGenericNode(nodes, {0, 0, 2, 127});
    ASSERT_TRUE(controller.has_value());
    EXPECT_EQ(controller->name, "sg2");
    EXPECT_FALSE(FindScsiGenericNode(nodes, {0, 1, 2, 127}).has_value());
    EXPECT_FALSE(FindScsiGenericNode(nodes, {2, 0, 2, 127}).has_value());
}

// Drives are counted only among nodes with a block name and a disk type, here types 0 and 14, in
// address order. So 0:0:3:0, 0:0:10:0 and 1:0:0:0 become drives 0, 1 and 2.
TEST_F(SysfsTree, PhysicalDrivesAreTheDisksInAddressOrder) {
    AddNode("sg0", "1:0:0:0", 0, "ATA", "sdb");
    AddNode("sg1", "0:0:10:0", 0, "Norla", "sda");
    AddNode("sg2", "0:0:2:127", 3, "Norla");        // processor: no drive
    AddNode("sg3", "0:0:2:0", 5, "QEMU", "sr0");    // CD drive: a block device, but no drive
    AddNode("sg4", "0:0:3:0", 14, "Norla", "sdc");  // simplified direct access: a drive
    std::vector<ScsiGenericNode> nodes = ListScsiGenericNodes(Root());
    const char* expected[] = {"sg4", "sg1", "sg0"};
    for (int drive = 0; drive < 3; ++drive) {
        auto found = FindPhysicalDrive(nodes, drive);
        ASSERT_TRUE(found.has_value()) << drive;
        EXPECT_EQ(found->name, expected[drive]) << drive;
    }
    // An index past the last drive and a negative one both find nothing.
    EXPECT_FALSE(FindPhysicalDrive(nodes, 3).has_value());
    EXPECT_FALSE(FindPhysicalDrive(nodes, -1).has_value());
}

// Both an empty root and a root that does not exist list nothing rather than failing.
TEST_F(SysfsTree, MissingClassDirectoryListsNothing) {
    EXPECT_TRUE(ListScsiGenericNodes(Root()).empty());
    EXPECT_TRUE(ListScsiGenericNodes(Root() + "/nowhere").empty());
}

// The cases give each completion as the ioctl's error number, SCSI status, host status, driver
// status, sense bytes written and residual. Returned data is transferLength minus the residual,
// clamped to 0..transferLength: residual 5 of 8 leaves 3. No data is returned under a check
// condition, and sense is capped at the 32-byte buffer.
TEST(SgCompletion, MapsStatusSenseResidualAndFailures) {
    ScsiCommand read;
    read.direction = ScsiDirection::kFromDevice;
    read.transferLength = 8;
    const uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A 32-byte sense buffer whose byte 12 is checked below to arrive unchanged.
    uint8_t sense[32] = {0x70, 0, 0x00, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x4D};
    struct Case {
        const char* what;
        SgCompletion completion;
        bool delivered;
        uint32_t error;
        uint8_t status;
        size_t dataLength;
        size_t senseLength;
    };
    const Case cases[] = {
        {"good, full transfer", {0, 0, 0, 0, 0, 0}, true, 0, 0, 8, 0},
        {"good, residual 5", {0, 0, 0, 0, 0, 5}, true, 0, 0, 3, 0},
        {"residual past the transfer", {0, 0, 0, 0, 0, 99}, true, 0, 0, 0, 0},
        {"negative residual", {0, 0, 0, 0, 0, -4}, true, 0, 0, 8, 0},
        {"check condition with sense", {0, 2, 0, 0x08, 18, 8}, true, 0, 2, 0, 18},
        {"sense longer than the room", {0, 2, 0, 0x08, 60, 8}, true, 0, 2, 0, 32},
        {"host timeout", {0, 0, 0x03, 0, 0, 0}, false, kPassThroughTimeout, 0, 0, 0},
        {"driver timeout", {0, 0, 0, 0x06, 0, 0}, false, kPassThroughTimeout, 0, 0, 0},
        {"no connection", {0, 0, 0x01, 0, 0, 0}, false, kPassThroughIoFailure, 0, 0, 0},
        {"driver error", {0, 0, 0, 0x04, 0, 0}, false, kPassThroughIoFailure, 0, 0, 0},
        {"suggestion bits only", {0, 0, 0, 0x10, 0, 0}, true, 0, 0, 8, 0},
        {"ioctl refused", {EACCES, 0, 0, 0, 0, 0}, false, kPassThroughAccessDenied, 0, 0, 0},
        {"device gone", {ENODEV, 0, 0, 0, 0, 0}, false, kPassThroughIoFailure, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ScsiOutcome outcome = OutcomeOfCompletion(c.completion, read, buffer, sense);
        EXPECT_EQ(outcome.delivered, c.delivered) << c.what;
        EXPECT_EQ(outcome.error, c.error) << c.what;
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.dataIn.size(), c.dataLength) << c.what;
        EXPECT_EQ(outcome.sense.size(), c.senseLength) << c.what;
        if (c.dataLength > 0) {
            EXPECT_EQ(outcome.dataIn.front(), 1) << c.what;
        }
    }
    // The controller's status character rides in the additional sense code.
    ScsiOutcome refused = OutcomeOfCompletion({0, 2, 0, 0x08, 18, 8}, read, buffer, sense);
    EXPECT_EQ(refused.sense[12], 0x4D);

    // Data to the device returns none, whatever the residual says.
    ScsiCommand write;
    // For a transfer to the device nothing is copied back, so even a residual of 2000 against 2048
    // leaves dataIn empty.
    write.direction = ScsiDirection::kToDevice;
    write.transferLength = 2048;
    EXPECT_TRUE(OutcomeOfCompletion({0, 0, 0, 0, 0, 2000}, write, buffer, sense).dataIn.empty());
}

// Fixed-format sense (0x70 or 0x71, with or without the valid bit) keeps the key in the low four
// bits of byte 2, and descriptor format 0x72 keeps it in byte 1. A status other than 2, empty or
// too-short sense, or an unknown response code each give -1.
TEST(SgCompletion, SenseKeyReadsBothFormatsAndOnlyCheckConditions) {
    auto outcome = [](uint8_t status, std::vector<uint8_t> sense) {
        ScsiOutcome o;
        o.delivered = true;
        o.status = status;
        o.sense = std::move(sense);
        return o;
    };
    EXPECT_EQ(SenseKey(outcome(2, {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3F, 0x0E})),
              kSenseKeyUnitAttention);
    EXPECT_EQ(SenseKey(outcome(2, {0xF1, 0, 0x05})), 0x05);  // valid bit set, deferred
    EXPECT_EQ(SenseKey(outcome(2, {0x72, 0x06, 0x3F, 0x0E})), kSenseKeyUnitAttention);
    EXPECT_EQ(SenseKey(outcome(2, {0x70, 0, 0xF0})), 0x00);  // the controller's own mark: key 0
    EXPECT_EQ(SenseKey(outcome(0, {0x70, 0, 0x06})), -1);
    EXPECT_EQ(SenseKey(outcome(2, {})), -1);
    EXPECT_EQ(SenseKey(outcome(2, {0x70, 0})), -1);
    EXPECT_EQ(SenseKey(outcome(2, {0x12, 0, 0x06})), -1);
}

namespace {
// Writing fields with '|' keeps the test strings readable, while the bytes end in a NUL after the
// last field, as the kernel's do.
std::vector<uint8_t> Datagram(const std::string& text) {
    // Fields separated by '|' stand for the NULs the kernel puts after each.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    for (uint8_t& byte : bytes) {
        if (byte == '|') {
            byte = 0;
        }
    }
    return bytes;
}
}  // namespace

TEST(Uevents, ParsesKernelDatagramsAndRefusesOthers) {
    const std::string sgAdd =
        "add@/devices/platform/host0/0:0:1:127/scsi_generic/sg0|ACTION=add|"
        "DEVPATH=/devices/platform/host0/0:0:1:127/scsi_generic/sg0|SUBSYSTEM=scsi_generic|MAJOR=21|MINOR=0|"
        "DEVNAME=sg0|SEQNUM=1423|";
    Uevent event;
    std::vector<uint8_t> bytes = Datagram(sgAdd);
    // The header before the first NUL is action@devpath, and the later KEY=value fields supply the
    // subsystem and device name.
    ASSERT_TRUE(ParseUevent(bytes.data(), bytes.size(), event));
    EXPECT_EQ(event.action, "add");
    EXPECT_EQ(event.subsystem, "scsi_generic");
    EXPECT_EQ(event.devName, "sg0");
    EXPECT_EQ(event.devPath, "/devices/platform/host0/0:0:1:127/scsi_generic/sg0");

    // A datagram cut in the middle of its last field keeps what was whole.
    std::vector<uint8_t> cut = Datagram("remove@/devices/x/tty/ttyUSB0|SUBSYSTEM=tty|DEVNAME=ttyU");
    ASSERT_TRUE(ParseUevent(cut.data(), cut.size(), event));
    EXPECT_EQ(event.action, "remove");
    EXPECT_EQ(event.devName, "ttyU");

    // Refused: headers without '@', a header with an empty action, a datagram without SUBSYSTEM,
    // and an empty one.
    for (const char* refused : {"libudev|\xfe\xed\xca\xfe", "no separator|SUBSYSTEM=tty|",
                                "@/devices/x|SUBSYSTEM=tty|", "add@/devices/x|DEVNAME=sg0|", ""}) {
        std::vector<uint8_t> other = Datagram(refused);
        EXPECT_FALSE(ParseUevent(other.data(), other.size(), event)) << refused;
    }
}

TEST_F(SysfsTree, UeventsBecomeDeviceEventsNamedOnceForArrivalAndRemoval) {
    AddNode("sg0", "0:0:1:127", 3, "Norla   ");
    AddNode("sg1", "0:0:1:0", 0, "QEMU    ", "sda");
    // A controller under a PCI path whose vendor file holds a hexadecimal ID; the class link makes
    // it a present node.
    const fs::path pci = m_root / "devices/pci0000:00/0000:00:04.0";
    fs::create_directories(pci / "nvme/nvme0");
    std::ofstream(pci / "vendor") << "0x1D5A\n";
    fs::create_directories(m_root / "class/nvme");
    fs::create_symlink(pci / "nvme/nvme0", m_root / "class/nvme/nvme0");

    // LearnPresentNodes records the nodes present now, so a later removal can still be named after
    // sysfs has lost their directories.
    CUeventDeviceEvents events(Root());
    events.LearnPresentNodes();
    auto of = [&](const std::string& action, const std::string& subsystem, const std::string& devPath,
                  const std::string& name) {
        return events.EventOf({action, devPath, subsystem, name});
    };

    // Present before: removal named as its arrival would have been, sysfs gone or not.
    fs::remove_all(m_root / "devices/platform/host/0:0:1:127");
    auto removal = of("remove", "scsi_generic", "/devices/platform/host/0:0:1:127/scsi_generic/sg0", "sg0");
    ASSERT_TRUE(removal.has_value());
    EXPECT_EQ(removal->first, kDeviceRemoveComplete);
    EXPECT_EQ(removal->second, "scsi_generic#sg0&VEN_1D5A");

    auto disk = of("add", "scsi_generic", "/devices/platform/host/0:0:1:0/scsi_generic/sg1", "sg1");
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->first, kDeviceArrival);
    EXPECT_EQ(disk->second, "scsi_generic#sg1");  // another vendor's disk

    auto nvme = of("remove", "nvme", "/devices/pci0000:00/0000:00:04.0/nvme/nvme0", "nvme0");
    ASSERT_TRUE(nvme.has_value());
    EXPECT_EQ(nvme->second, "nvme#nvme0&VEN_1D5A");

    // Never seen: the bare name.
    auto unknown = of("remove", "tty", "/devices/pnp0/00:05/tty/ttyS1", "ttyS1");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->second, "tty#ttyS1");

    // Other subsystems and actions, and nodes without a name, are no device events.
    EXPECT_FALSE(of("add", "block", "/devices/x/block/sda", "sda").has_value());
    EXPECT_FALSE(of("change", "scsi_generic", "/devices/x/scsi_generic/sg1", "sg1").has_value());
    EXPECT_FALSE(of("bind", "nvme", "/devices/x/nvme/nvme1", "nvme1").has_value());
    EXPECT_FALSE(of("add", "tty", "/devices/virtual/tty/tty", "").has_value());
}

// Entries are split at commas and white space, and empty ones drop out. An entry that is not a
// serial node path, such as /dev/sda, /dev/ttyS without a number or a path with "..", keeps its
// slot as an empty string so later entries keep their index.
TEST(SerialLines, OnlySerialNodesKeepTheirPlace) {
    EXPECT_EQ(ParseSerialLines("/dev/ttyS1,/dev/ttyUSB0 /dev/ttyACM12"),
              (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM12"}));
    EXPECT_EQ(ParseSerialLines(" /dev/sda, /dev/ttyS0,,/dev/ttyS, /dev/ttyS0/../sda\t/dev/ttyUSB1 "),
              (std::vector<std::string>{"", "/dev/ttyS0", "", "", "/dev/ttyUSB1"}));
    EXPECT_TRUE(ParseSerialLines("").empty());
}

// With ZYM_DEVICES set to kernel, COMn takes entry n-1 of ZYM_SERIAL_LINES. The rejected
// /etc/passwd leaves COM2 empty, yet COM3 still maps to the third entry.
TEST(SerialLines, ComNumbersPickFromTheListWithKernelDevices) {
    setenv("ZYM_DEVICES", "kernel", 1);
    setenv("ZYM_SERIAL_LINES", "/dev/ttyS1,/etc/passwd,/dev/ttyUSB0", 1);
    EXPECT_EQ(SerialLinePath("COM1"), "/dev/ttyS1");
    EXPECT_EQ(SerialLinePath("COM2"), "");  // not a serial line: nothing opened
    EXPECT_EQ(SerialLinePath("COM3"), "/dev/ttyUSB0");
    // Number 0 or one past the list, a missing or non-digit suffix, trailing text, another prefix
    // or a huge number all give no path.
    for (const char* none : {"COM0", "COM4", "COM", "COMx", "COM1x", "LPT1", "COM99999999"}) {
        EXPECT_EQ(SerialLinePath(none), "") << none;
    }
    unsetenv("ZYM_SERIAL_LINES");
    EXPECT_EQ(SerialLinePath("COM1"), "");  // unset: no real line is probed
    // In simulator mode the name is joined to ZYM_DEVICE_ROOT instead, without consulting the
    // list.
    setenv("ZYM_DEVICES", "simulator", 1);
    setenv("ZYM_DEVICE_ROOT", "/tmp/zym-test-root", 1);
    EXPECT_EQ(SerialLinePath("COM1"), "/tmp/zym-test-root/COM1");
    // The variables are cleared so later tests in the same process see the defaults.
    unsetenv("ZYM_DEVICES");
    unsetenv("ZYM_DEVICE_ROOT");
}

TEST_F(SysfsTree, NodeThatMayNotBeOpenedIsToldOnceWhateverHowOftenItIsProbed) {
    AddNode("sg0", "0:0:1:127", 3, "Norla");
    AddNode("sg1", "0:0:1:0", 0, "Norla", "sda");
    AddNode("sg2", "0:0:2:127", 3, "Norla");  // no node under /dev: another reason
    const fs::path dev = m_root / "dev";
    fs::create_directories(dev);
    // Root's nodes for root only, as a node without a udev rule is. A test not run as root
    // owns its fixture, so it takes its own access away instead.
    const mode_t mode = getuid() == 0 ? 0600 : 0000;
    // sg0 and sg1 get files under dev that the child may not open, while sg2 gets none.
    for (const char* node : {"sg0", "sg1"}) {
        std::ofstream(dev / node) << "";
        ASSERT_EQ(chmod((dev / node).c_str(), mode), 0) << node;
    }
    // mkdtemp made the root owner-only; opening it to group and others lets the child reach dev
    // below it, so sg0 and sg1 fail on their own modes rather than on the root.
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // These are set before the fork so the child inherits them; the device code reads its sysfs
    // and dev roots from them.
    setenv("ZYM_SYSFS_ROOT", Root().c_str(), 1);
    setenv("ZYM_DEV_ROOT", dev.c_str(), 1);

    const std::string told = RunUnprivileged([] {
        std::string lines;
        // Every access line the device code reports is collected, so the expectation can count how
        // often each node is told.
        SetDeviceAccessReporter([&lines](const std::string& line) { lines += line; });
        std::string errors;
        // Appends "ok" or the returned error number for each pass-through, in call order.
        auto probe = [&errors](CKernelDevice& device, const std::vector<uint8_t>& request) {
            uint8_t reply[256];
            size_t returned = 0;
            uint32_t error = 0;
            bool done = device.IoControl(zym::kIoctlScsiPassThroughDirect, request.data(), request.size(),
                                         reply, sizeof(reply), returned, error);
            errors.append(" ").append(done ? "ok" : std::to_string(error));
        };
        // Two scans, each with a handle of its own, asking each address twice.
        for (int scan = 0; scan < 2; ++scan) {
            CKernelDevice port;
            if (!port.Open("scsi0")) {
                return std::string("scsi0 did not open");
            }
            // With scsi0 as host 0 and path 0, targets 1 and 2 at LUN 127 are sg0 and sg2, and
            // each is asked twice.
            for (uint8_t target : {1, 1, 2, 2}) {
                probe(port, InquiryRequest(target));
            }
            CKernelDevice drive;
            // physicaldrive0 is the only disk-type node with a block name, sg1.
            if (!drive.Open("physicaldrive0")) {
                return std::string("physicaldrive0 did not open");
            }
            probe(drive, InquiryRequest(0));
        }
        return lines.append("errors:").append(errors);
    });
    unsetenv("ZYM_SYSFS_ROOT");
    unsetenv("ZYM_DEV_ROOT");

    const std::string denied = ": Permission denied; the service needs read and write access to it\n";
    std::string expected;
    // One line per node, in the order first met: sg0, sg2, then sg1 through the drive. None
    // repeats on the repeated asks or in the second scan.
    expected.append("cannot open ").append((dev / "sg0").string()).append(" (SCSI 0:0:1:127)").append(denied);
    expected.append("cannot open ").append((dev / "sg2").string());
    expected.append(" (SCSI 0:0:2:127): No such file or directory\n");
    expected.append("cannot open ").append((dev / "sg1").string()).append(" (SCSI 0:0:1:0)").append(denied);
    // Per scan, two asks of sg0 give 5, two of sg2 give 1117, and the drive gives 5. The second
    // scan repeats this, so a denied node and a missing one keep distinct error numbers every
    // time.
    expected.append("errors: 5 5 1117 1117 5 5 5 1117 1117 5");
    EXPECT_EQ(told, expected);
}
