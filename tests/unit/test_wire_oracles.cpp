// Byte oracles for the codecs the library and the simulator share: command frames in their
// short and extended forms, device-channel records and the pass-through records. Every
// expected byte string is written out by hand from docs/device-channel.md and the frame
// layout (5E 01 61, length, payload, additive checksum), never produced by the code under
// test, so a misreading that both sides share still fails here. Each literal is compared
// with the encoder and fed to every decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CZymlib.h"
#include "DeviceChannel.h"
#include "FrameAssembler.h"
#include "LiteralBytes.h"
#include "PassThroughRecords.h"
#include "WebManager.h"
#include "ZymFrame.h"

namespace {

// ---- Command frames, short form --------------------------------------------------------

struct FrameCase {
    const char* what;
    Bytes payload;
    Bytes frame;
};

const FrameCase kShortFrames[] = {
    {"event head request", Hex("19"), Hex("5E 01 61 01 00 19 1A")},
    {"status reply A", Hex("41"), Hex("5E 01 61 01 00 41 42")},
    {"empty payload", {}, Hex("5E 01 61 00 00 00")},
    // 03 + 00 + 1F + FF + FF = 0x220: only the low byte is kept.
    {"checksum wraps", Hex("1F FF FF"), Hex("5E 01 61 03 00 1F FF FF 20")},
    // The length's high byte counts in the checksum: 00 + 01 + 256 x 01 = 0x101.
    {"length past one byte", Bytes(256, 0x01), Cat({Hex("5E 01 61 00 01"), Bytes(256, 0x01), Hex("01")})},
    {"inquiry reply", Cat({Text("Norla RAID Subsystem"), Text("ZYM-1880"), Text("V1.70"), Zeros(11)}),
     Cat({Hex("5E 01 61 2C 00"), Text("Norla RAID Subsystem"), Text("ZYM-1880"), Text("V1.70"), Zeros(11),
          Hex("71")})},
};

TEST(FrameOracle, ShortFramesAreBuiltAndReadAsWritten) {
    for (const FrameCase& c : kShortFrames) {
        SCOPED_TRACE(c.what);
        Bytes built = BuildFrame(c.payload.data(), c.payload.size());
        EXPECT_EQ(built, c.frame) << FirstDifference(built, c.frame);

        const uint8_t* bytes = c.frame.data();
        size_t size = c.frame.size();
        EXPECT_EQ(FrameChecksum(bytes + 3, size - 4), c.frame.back());
        EXPECT_TRUE(IsWholeFrame(bytes, size));
        EXPECT_TRUE(IsValidAnswer(bytes, size));
        EXPECT_TRUE(IsAcceptedDatagram(bytes, size));
        Bytes copy = c.frame;
        EXPECT_EQ(FrameLength(copy.data(), static_cast<int32_t>(copy.size())), static_cast<int32_t>(size));
        EXPECT_EQ(FrameTotalChecksum(bytes, static_cast<int32_t>(size)), c.frame.back());

        // The simulator's driver side cuts the same frame out of a byte stream, whatever
        // the chunks it arrives in.
        zymsim::CFrameAssembler assembler;
        Bytes stream = Cat({c.frame, c.frame});
        Bytes out;
        for (size_t at = 0; at < stream.size(); ++at) {
            assembler.Append(stream.data() + at, 1);
            if (at + 1 == size || at + 1 == 2 * size) {
                ASSERT_TRUE(assembler.NextFrame(out)) << "after byte " << at;
                EXPECT_EQ(out, c.frame) << FirstDifference(out, c.frame);
            } else {
                EXPECT_FALSE(assembler.NextFrame(out)) << "a frame after byte " << at;
            }
        }
    }
}

struct DefectCase {
    const char* what;
    Bytes bytes;
    bool whole;      // IsWholeFrame: the length field describes the bytes exactly
    bool answer;     // IsValidAnswer: a frame within the bytes, checksum right
    bool datagram;   // IsAcceptedDatagram: prefix and the last byte a checksum
    int32_t length;  // FrameLength
};

const DefectCase kDefects[] = {
    {"wrong checksum", Hex("5E 01 61 01 00 19 1B"), true, false, false, 7},
    {"length announces more", Hex("5E 01 61 02 00 19 1B"), false, false, true, 8},
    {"a byte after the checksum", Hex("5E 01 61 01 00 19 1A 00"), false, true, false, 7},
    {"wrong prefix", Hex("5E 01 62 01 00 19 1A"), false, false, false, -2},
    {"shorter than the framing", Hex("5E 01 61 00 00"), false, false, false, -1},
    // The answer's length field is signed: 0x8000 and above never describe a frame.
    {"negative answer length", Cat({Hex("5E 01 61 00 80"), Zeros(0x8000), Hex("80")}), true, false, true,
     0x8006},
};

TEST(FrameOracle, DefectiveFramesAreToldApart) {
    for (const DefectCase& c : kDefects) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsWholeFrame(c.bytes.data(), c.bytes.size()), c.whole);
        EXPECT_EQ(IsValidAnswer(c.bytes.data(), c.bytes.size()), c.answer);
        EXPECT_EQ(IsAcceptedDatagram(c.bytes.data(), c.bytes.size()), c.datagram);
        Bytes copy = c.bytes;
        EXPECT_EQ(FrameLength(copy.data(), static_cast<int32_t>(copy.size())), c.length);
    }
}

// ---- Command frames, extended form (web replies past 65,534 bytes) ----------------------

std::string Response(size_t size) {
    std::string response = "HTTP/1.1 200 OK\r\n\r\n";
    response.resize(size, 'x');
    return response;
}

struct HttpFrameCase {
    size_t responseSize;
    Bytes head;        // the bytes before the response's remainder
    size_t bodyFrom;   // where in the response that remainder starts
    uint8_t checksum;  // over everything after the prefix, as sent
};

const HttpFrameCase kHttpFrames[] = {
    // The largest reply that still has a 16-bit length.
    {65534, Hex("5E 01 61 FE FF"), 0, 0xBE},
    // Past it: FF FF, then the 24-bit length over "HTT"; "P/1.1" goes on from byte 8.
    {65535, Hex("5E 01 61 FF FF FF FF 00"), 3, 0x45},
    {70000, Hex("5E 01 61 FF FF 70 11 01"), 3, 0xC1},
};

TEST(FrameOracle, WebRepliesUseTheExtendedLengthPastTheShortForm) {
    for (const HttpFrameCase& c : kHttpFrames) {
        SCOPED_TRACE(c.responseSize);
        std::string response = Response(c.responseSize);
        Bytes expected = Cat(
            {c.head, Bytes(response.begin() + static_cast<long>(c.bodyFrom), response.end()), {c.checksum}});
        Bytes built = zymsim::FrameHttpReply(response);
        EXPECT_EQ(built, expected) << FirstDifference(built, expected);

        // The library reads the total length and puts "HTTP" back where the length was.
        Bytes received = expected;
        EXPECT_EQ(FrameLength(received.data(), static_cast<int32_t>(received.size())),
                  static_cast<int32_t>(c.responseSize + 6));
        Bytes payload(received.begin() + 5, received.end() - 1);
        EXPECT_EQ(std::string(payload.begin(), payload.end()), response);
    }
}

TEST(FrameOracle, ExtendedLengthNeedsItsThreeLengthBytes) {
    Bytes start = Hex("5E 01 61 FF FF 70 11 01");
    for (int32_t count = 6; count < 9; ++count) {
        Bytes copy = start;
        EXPECT_EQ(FrameLength(copy.data(), count), -1) << count << " bytes read";
    }
}

// ---- Device-channel records ---------------------------------------------------------------

struct RequestRecordCase {
    const char* what;
    Bytes record;
    uint32_t code;
    uint32_t capacity;
    Bytes input;
};

const Bytes kProbeHeader = Hex("1C000000 5A594D4D53520000 10270000 18200090 00000000 00000000");

const RequestRecordCase kRequestRecords[] = {
    {"miniport probe", Cat({Hex("5A444351 08D00400 1C000000 1C000000"), kProbeHeader}), 0x0004D008, 28,
     kProbeHeader},
    {"no input", Hex("5A444351 00142D00 30100000 00000000"), 0x002D1400, 4144, {}},
    {"NVMe reply read",
     Cat({Hex("5A444351 C0D32D00 07040000 14000000"), Hex("F2000000 00000900 07040000 0A000000 00000000")}),
     0x002DD3C0, 1031, Hex("F2000000 00000900 07040000 0A000000 00000000")},
};

TEST(DeviceChannelOracle, RequestRecords) {
    for (const RequestRecordCase& c : kRequestRecords) {
        SCOPED_TRACE(c.what);
        Bytes encoded = platform::EncodeDeviceRequest(c.code, c.input.data(), c.input.size(), c.capacity);
        EXPECT_EQ(encoded, c.record) << FirstDifference(encoded, c.record);
        platform::DeviceRequest decoded;
        ASSERT_TRUE(platform::DecodeDeviceRequest(c.record.data(), c.record.size(), decoded));
        EXPECT_EQ(decoded.code, c.code);
        EXPECT_EQ(decoded.outputCapacity, c.capacity);
        EXPECT_EQ(decoded.input, c.input);
    }
}

struct ReplyRecordCase {
    const char* what;
    Bytes record;
    bool success;
    uint32_t error;
    Bytes output;
};

const ReplyRecordCase kReplyRecords[] = {
    {"probe answered",
     Cat({Hex("5A444352 01000000 00000000 1C000000"),
          Hex("1C000000 5A594D4D53520000 10270000 18200090 3F000000 00000000")}),
     true, 0, Hex("1C000000 5A594D4D53520000 10270000 18200090 3F000000 00000000")},
    {"invalid function", Hex("5A444352 00000000 01000000 00000000"), false, 1, {}},
    {"invalid parameter", Hex("5A444352 00000000 57000000 00000000"), false, 87, {}},
    {"I/O device error", Hex("5A444352 00000000 5D040000 00000000"), false, 1117, {}},
    {"success without output", Hex("5A444352 01000000 00000000 00000000"), true, 0, {}},
};

TEST(DeviceChannelOracle, ReplyRecords) {
    for (const ReplyRecordCase& c : kReplyRecords) {
        SCOPED_TRACE(c.what);
        platform::DeviceReply reply;
        reply.success = c.success;
        reply.error = c.error;
        reply.output = c.output;
        Bytes encoded = platform::EncodeDeviceReply(reply);
        EXPECT_EQ(encoded, c.record) << FirstDifference(encoded, c.record);
        platform::DeviceReply decoded;
        ASSERT_TRUE(platform::DecodeDeviceReply(c.record.data(), c.record.size(), decoded));
        EXPECT_EQ(decoded.success, c.success);
        EXPECT_EQ(decoded.error, c.error);
        EXPECT_EQ(decoded.output, c.output);
    }
}

struct BadRecordCase {
    const char* what;
    Bytes record;
};

const BadRecordCase kBadRequests[] = {
    {"reply magic", Hex("5A444352 08D00400 1C000000 00000000")},
    {"input length past the record", Hex("5A444351 08D00400 1C000000 01000000")},
    {"input length short of the record", Hex("5A444351 08D00400 1C000000 00000000 00")},
    {"shorter than the header", Hex("5A444351 08D00400 1C000000 0000")},
};

const BadRecordCase kBadReplies[] = {
    {"request magic", Hex("5A444351 01000000 00000000 00000000")},
    {"output length past the record", Hex("5A444352 01000000 00000000 02000000 00")},
    {"output length short of the record", Hex("5A444352 01000000 00000000 00000000 00")},
    {"shorter than the header", Hex("5A444352 01000000 0000")},
};

TEST(DeviceChannelOracle, RecordsThatDisagreeWithTheirSizeAreRefused) {
    for (const BadRecordCase& c : kBadRequests) {
        platform::DeviceRequest request;
        EXPECT_FALSE(platform::DecodeDeviceRequest(c.record.data(), c.record.size(), request)) << c.what;
    }
    for (const BadRecordCase& c : kBadReplies) {
        platform::DeviceReply reply;
        EXPECT_FALSE(platform::DecodeDeviceReply(c.record.data(), c.record.size(), reply)) << c.what;
    }
    // Only 1 means success: any other value is a failure the device reports.
    Bytes two = Hex("5A444352 02000000 00000000 00000000");
    platform::DeviceReply reply;
    ASSERT_TRUE(platform::DecodeDeviceReply(two.data(), two.size(), reply));
    EXPECT_FALSE(reply.success);
}

// ---- Pass-through records --------------------------------------------------------------

TEST(PassThroughOracle, ScsiRequestRecords) {
    zym::ScsiRequest write;
    write.lun = 127;
    const uint8_t cdb[10] = {0x3B, 0x01, 0xF0, 0, 0, 0, 0, 0x08, 0x00, 0};
    std::copy(std::begin(cdb), std::end(cdb), write.cdb.begin());
    write.dataIn = false;
    write.transferLength = 2048;
    write.timeoutSeconds = 10;
    write.dataOut = Hex("01 00 19 1A");
    // The declared transfer length stays 2048 while only four bytes follow.
    Bytes literal =
        Hex("00 00 7F 0A 3B01F000 00000008 00000000 00000000 00000000 00080000 0A000000 0100191A");
    Bytes encoded = zym::EncodeScsiRequest(write);
    EXPECT_EQ(encoded, literal) << FirstDifference(encoded, literal);
    zym::ScsiRequest decoded;
    ASSERT_TRUE(zym::DecodeScsiRequest(literal, decoded));
    EXPECT_EQ(decoded.lun, 127);
    EXPECT_EQ(decoded.cdbLength, 10);
    EXPECT_FALSE(decoded.dataIn);
    EXPECT_EQ(decoded.transferLength, 2048u);
    EXPECT_EQ(decoded.dataOut, Hex("01 00 19 1A"));

    const BadRecordCase refused[] = {
        {"CDB length 0", Hex("00 00 7F 00 00000000 00000000 00000000 00000000 01000000 00020000 0A000000")},
        {"CDB length 17", Hex("00 00 7F 11 00000000 00000000 00000000 00000000 01000000 00020000 0A000000")},
        {"data with a read",
         Hex("00 00 7F 0A 00000000 00000000 00000000 00000000 01000000 00020000 0A000000 00")},
        {"more data than declared",
         Hex("00 00 7F 0A 00000000 00000000 00000000 00000000 00000000 01000000 0A000000 0000")},
    };
    for (const BadRecordCase& c : refused) {
        zym::ScsiRequest request;
        EXPECT_FALSE(zym::DecodeScsiRequest(c.record, request)) << c.what;
    }
}

TEST(PassThroughOracle, ScsiResultRecords) {
    // A refused written command: fixed-format sense, 18 bytes, the status character as the
    // additional sense code.
    zym::ScsiResult refused;
    refused.status = 2;
    refused.senseLength = 18;
    refused.sense[0] = 0x70;
    refused.sense[7] = 10;
    refused.sense[12] = 'N';
    Bytes literal =
        Cat({Hex("02000000 12000000 70000000 0000000A 00000000 4E000000"), Zeros(16), Hex("00000000")});
    Bytes encoded = zym::EncodeScsiResult(refused);
    EXPECT_EQ(encoded, literal) << FirstDifference(encoded, literal);
    zym::ScsiResult decoded;
    ASSERT_TRUE(zym::DecodeScsiResult(literal, decoded));
    EXPECT_EQ(decoded.status, 2);
    EXPECT_EQ(decoded.senseLength, 18u);
    EXPECT_EQ(decoded.sense[12], 'N');
    EXPECT_TRUE(decoded.dataIn.empty());

    const BadRecordCase bad[] = {
        {"data length past the record", Cat({Hex("00000000 00000000"), Zeros(32), Hex("01000000")})},
        {"sense longer than 32", Cat({Hex("02000000 21000000"), Zeros(32), Hex("00000000")})},
        {"shorter than the header", Zeros(43)},
    };
    for (const BadRecordCase& c : bad) {
        zym::ScsiResult result;
        EXPECT_FALSE(zym::DecodeScsiResult(c.record, result)) << c.what;
    }
}

TEST(PassThroughOracle, NvmeRecords) {
    Bytes query = Hex("31000000 01000000 01000000 28000000 00100000");
    Bytes encoded = zym::EncodeNvmeQuery({});
    EXPECT_EQ(encoded, query) << FirstDifference(encoded, query);
    zym::NvmeQuery decoded;
    ASSERT_TRUE(zym::DecodeNvmeQuery(query, decoded));
    EXPECT_EQ(decoded.propertyId, 49u);
    EXPECT_EQ(decoded.dataOffset, 40u);
    EXPECT_EQ(decoded.dataLength, 4096u);

    // Version and size, eight words of the protocol-specific part, bytes 40-47 zero, then
    // the identify data from byte 48: the PCI vendor id first.
    Bytes answer = Cat({Hex("30000000 30000000 03000000 01000000 01000000 00000000 28000000 00100000"),
                        Zeros(8), Zeros(8), Hex("5A1D"), Zeros(4094)});
    Bytes built = zym::EncodeNvmeQueryReply(0x1D5A);
    EXPECT_EQ(built, answer) << FirstDifference(built, answer);

    zym::NvmeCommand write;
    write.opcode = 0xF1;
    write.cdw11 = 7;
    write.data = Hex("5E 01 61 01 00 19 1A");
    Bytes writeRecord = Hex("F1000000 00000000 07000000 0A000000 07000000 5E01610100191A");
    encoded = zym::EncodeNvmeCommand(write);
    EXPECT_EQ(encoded, writeRecord) << FirstDifference(encoded, writeRecord);
    zym::NvmeCommand command;
    ASSERT_TRUE(zym::DecodeNvmeCommand(writeRecord, command));
    EXPECT_EQ(command.opcode, 0xF1);
    EXPECT_EQ(command.cdw11, 7u);
    EXPECT_EQ(command.timeoutSeconds, 10u);
    EXPECT_EQ(command.data, write.data);
    Bytes lengthPastRecord = Hex("F1000000 00000000 07000000 0A000000 08000000 5E01610100191A");
    EXPECT_FALSE(zym::DecodeNvmeCommand(lengthPastRecord, command));
}

}  // namespace
