// Whole device-channel conversations written out byte for byte from
// docs/device-channel.md: every request record a transport sends and every reply record a
// device answers, for the miniport, SAS, SCSI and NVMe attachments. Each conversation is
// played twice: the library's transport against a device that checks and answers with the
// literal records, and the simulator's device server given the literal requests, whose
// answers must be the literal replies. The library and the simulator share the record
// code, so only literals written independently of both can catch a misreading they share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceChannelScript.h"
#include "TransportTransact.h"
#include "WinPassThroughInterface.h"
#include "WinZymIoctlInterface.h"

namespace {

// ---- Literal records ------------------------------------------------------------------------

const char kInvalidFunction[] = "00000000 01000000";

const Bytes kEventHeadFrame = Hex("5E 01 61 01 00 19 1A");
// A controller with no event logged answers head 0.
const Bytes kEventHeadReply = Hex("5E 01 61 01 00 00 01");

// SRB_IO_CONTROL headers: length 28, signature, timeout, control code, return code, length.
const char kMsr[] = "1C000000 5A594D4D53520000 10270000";  // ZYMMSR, timeout 10000
const char kSasProbeHead[] = "1C000000 5A594D5341530000 0A000000";
const char kSasDataHead[] = "1C000000 5A594D5341530000 2C010000";

Bytes Srb(const char* head, const char* codeReturnLength) {
    return Cat({Hex(head), Hex(codeReturnLength)});
}

std::vector<Exchange> MiniportConversation() {
    return {
        {"probe", RequestRecord("08D00400 1C000000", Srb(kMsr, "18200090 00000000 00000000")),
         ReplyRecord(kSucceeded, Srb(kMsr, "18200090 3F000000 00000000"))},
        {"first reset",
         RequestRecord("08D00400 1C000000", Cat({Srb(kMsr, "10200090 00000000 07040000"), Zeros(1031)})),
         ReplyRecord(kSucceeded, Srb(kMsr, "10200090 01000000 00000000"))},
        {"second reset",
         RequestRecord("08D00400 1C000000", Cat({Srb(kMsr, "0C200090 00000000 07040000"), Zeros(1031)})),
         ReplyRecord(kSucceeded, Srb(kMsr, "0C200090 01000000 00000000"))},
        // The answer to a write holds the header only: Length 0, the bytes are not echoed.
        {"write",
         RequestRecord("08D00400 1C000000", Cat({Srb(kMsr, "08200090 00000000 07000000"), kEventHeadFrame})),
         ReplyRecord(kSucceeded, Srb(kMsr, "08200090 01000000 00000000"))},
        // Output capacity 28 + 1031: one read carries at most 1031 reply bytes.
        {"read",
         RequestRecord("08D00400 23040000", Cat({Srb(kMsr, "04200090 00000000 07040000"), Zeros(1031)})),
         ReplyRecord(kSucceeded, Cat({Srb(kMsr, "04200090 01000000 07000000"), kEventHeadReply}))},
    };
}

std::vector<Exchange> SasConversation() {
    return {
        {"probe", RequestRecord("08D00400 1C000000", Srb(kSasProbeHead, "0C200090 00000000 00000000")),
         ReplyRecord(kSucceeded, Srb(kSasProbeHead, "0C200090 3F000000 00000000"))},
        // The frame, zero-padded to the 4,132-byte data area; output capacity 4,160.
        {"send and read",
         RequestRecord("08D00400 40100000",
                       Cat({Srb(kSasDataHead, "04200090 00000000 24100000"), kEventHeadFrame, Zeros(4125)})),
         ReplyRecord(kSucceeded, Cat({Srb(kSasDataHead, "04200090 01000000 07000000"), kEventHeadReply}))},
    };
}

// SCSI pass-through input: path 0, target 0, LUN 127, CDB length 10, the CDB padded to 16.
Bytes ScsiInput(const char* cdb, const char* directionTransferTimeout, const Bytes& dataOut = {}) {
    Bytes padded = Hex(cdb);
    padded.resize(16, 0);
    return Cat({Hex("00 00 7F 0A"), padded, Hex(directionTransferTimeout), dataOut});
}

// Status good, no sense: 32 zero sense bytes, then the data's length and the data.
Bytes ScsiGood(const Bytes& data) {
    return Cat({Hex("00000000 00000000"), Zeros(32), LittleEndian32(data.size()), data});
}

const Bytes kInquiryRecord = Cat({Text("Norla RAID Subsystem"), Text("ZYM-1880"), Text("V1.70"), Zeros(11)});
const Bytes kAccessCodeLogin = Cat({Hex("11 00 14 0F"), Text("QRT508261937461"), Hex("9F")});
const Bytes kWrongLogin = Cat({Hex("11 00 14 04"), Text("nope"), Zeros(11), Hex("DB")});

std::vector<Exchange> ScsiConversation() {
    return {
        // Transfer length 512 for the probe: output capacity 44 + 512.
        {"probe",
         RequestRecord("14D00400 2C020000",
                       ScsiInput("3C 01 F0 00 00 00 13 00 80 00", "01000000 00020000 0A000000")),
         ReplyRecord(kSucceeded, ScsiGood(Cat({Hex("2C 00"), kInquiryRecord, Hex("71")})))},
        // The reply frame without its prefix.
        {"read buffer for the event head",
         RequestRecord("14D00400 2C080000",
                       ScsiInput("3C 01 F0 00 00 00 19 08 00 00", "01000000 00080000 3C000000")),
         ReplyRecord(kSucceeded, ScsiGood(Hex("01 00 00 01")))},
        // Declared transfer length 2,048; only the frame from its length field on follows.
        {"write buffer taken",
         RequestRecord("14D00400 2C080000", ScsiInput("3B 01 F0 00 00 00 00 08 00 00",
                                                      "00000000 00080000 0A000000", kAccessCodeLogin)),
         ReplyRecord(kSucceeded, ScsiGood({}))},
        // Refused: check condition, fixed-format sense of 18 bytes, sense key 0, the status
        // character as additional sense code.
        {"write buffer refused",
         RequestRecord("14D00400 2C080000",
                       ScsiInput("3B 01 F0 00 00 00 00 08 00 00", "00000000 00080000 0A000000", kWrongLogin)),
         ReplyRecord(kSucceeded, Cat({Hex("02000000 12000000 70000000 0000000A 00000000 4E000000"), Zeros(16),
                                      Hex("00000000")}))},
    };
}

std::vector<Exchange> NvmeConversation() {
    return {
        {"identify", RequestRecord("00142D00 30100000", Hex("31000000 01000000 01000000 28000000 00100000")),
         ReplyRecord(kSucceeded,
                     Cat({Hex("30000000 30000000 03000000 01000000 01000000 00000000 28000000 00100000"),
                          Zeros(16), Hex("5A1D"), Zeros(4094)}))},
        // A write returns no data: output capacity 0, output length 0.
        {"write the frame",
         RequestRecord("C0D32D00 00000000",
                       Cat({Hex("F1000000 00000000 07000000 0A000000 07000000"), kEventHeadFrame})),
         ReplyRecord(kSucceeded, {})},
        // Exactly the 1,031 bytes asked for: the reply's length, the reply, zeros.
        {"read the reply",
         RequestRecord("C0D32D00 07040000", Hex("F2000000 00000900 07040000 0A000000 00000000")),
         ReplyRecord(kSucceeded, Cat({Hex("07 00"), kEventHeadReply, Zeros(1022)}))},
    };
}

}  // namespace

TEST(MiniportConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Entry("scsi0"), MiniportConversation());
    WinZymMSRIoctlInterface transport;
    ASSERT_TRUE(transport.Open(0));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    EXPECT_EQ(result, 7);
    device.ExpectScriptFollowed();
}

TEST(MiniportConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = miniport\n", "scsi0", MiniportConversation());
}

TEST(MiniportConversation, AMiniportDeviceRefusesTheNvmeIdentify) {
    std::vector<Exchange> refusal = {
        {"identify", RequestRecord("00142D00 30100000", Hex("31000000 01000000 01000000 28000000 00100000")),
         ReplyRecord(kInvalidFunction, {})},
    };
    ExpectSimulatorAnswers("[controller0]\nkind = miniport\n", "scsi0", refusal);
    DeviceRoot root;
    ScriptedDevice device(root.Entry("scsi0"), refusal);
    WinNvmeInterface transport;
    EXPECT_FALSE(transport.Open(0));
    device.ExpectScriptFollowed();
}

TEST(SasConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Entry("scsi0"), SasConversation());
    WinZymSASIoctlInterface transport;
    ASSERT_TRUE(transport.Open(0));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    EXPECT_EQ(result, 7);
    device.ExpectScriptFollowed();
}

TEST(SasConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = sas\n", "scsi0", SasConversation());
}

TEST(ScsiConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Entry("scsi0"), ScsiConversation());
    WinScsiInterface transport;
    ASSERT_TRUE(transport.Open(0, 0, 0, 127));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    // A written command's status comes back as a status reply frame.
    EXPECT_EQ(Transact(transport, Cat({Hex("5E 01 61"), kAccessCodeLogin}), result),
              Hex("5E 01 61 01 00 41 42"));
    EXPECT_EQ(Transact(transport, Cat({Hex("5E 01 61"), kWrongLogin}), result), Hex("5E 01 61 01 00 4E 4F"));
    device.ExpectScriptFollowed();
}

TEST(ScsiConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = scsi\n", "scsi0", ScsiConversation());
}

TEST(NvmeConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Entry("scsi0"), NvmeConversation());
    WinNvmeInterface transport;
    ASSERT_TRUE(transport.Open(0));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    EXPECT_EQ(result, 7);
    device.ExpectScriptFollowed();
}

TEST(NvmeConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = nvme\n", "scsi0", NvmeConversation());
}
