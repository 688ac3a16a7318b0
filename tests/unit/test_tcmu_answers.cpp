// What the simulator's kernel-target device answers to each CDB: the kernel's own bring-up
// commands, the controller's READ BUFFER and WRITE BUFFER, and refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Controller.h"
#include "DriverSession.h"
#include "Profile.h"
#include "TcmuDevice.h"

namespace {

// Builds one controller from profile text of the given kind and takes its first attachment. The
// session is opened last because it is built from both. Ask hands each CDB to AnswerCdb with that
// same controller, attachment and session.
struct Device {
    explicit Device(const char* kind) {
        std::vector<zymsim::ControllerProfile> profiles;
        std::string error;
        std::string text = std::string("[controller0]\nkind = ") + kind +
                           "\nscsi_target = 1\nmodel = ZYM-1882\nfirmware = V1.71\n";
        // If the text does not load, the failure is reported here, and profiles.at(0) then throws
        // rather than indexing an empty vector.
        EXPECT_TRUE(zymsim::LoadProfileText(text, profiles, error)) << error;
        controller = std::make_shared<zymsim::CController>(profiles.at(0));
        attachment = profiles[0].Attachments().front();
        session = zymsim::MakeDriverSession(*controller, attachment);
    }
    // room is how many data-in bytes the initiator allows, 512 unless a test says otherwise;
    // dataOut is what a write carries and stays empty otherwise.
    zymsim::TcmuAnswer Ask(std::vector<uint8_t> cdb, uint32_t room = 512, std::vector<uint8_t> dataOut = {}) {
        return zymsim::AnswerCdb(*session, controller->Profile(), attachment, 2048, cdb.data(), cdb.size(),
                                 dataOut, room);
    }
    std::shared_ptr<zymsim::CController> controller;
    zymsim::Attachment attachment;
    std::unique_ptr<zymsim::IDriverSession> session;
};

constexpr uint8_t kIllegalRequest = 0x05;

// Fixed-format sense as SCSI defines it: status 2 is CHECK CONDITION, 0x70 marks current fixed
// sense, byte 2 is the sense key and byte 12 the additional code. The size is asserted first so
// byte 12 is never read past the end.
void ExpectIllegal(const zymsim::TcmuAnswer& answer, uint8_t additionalCode, const char* what) {
    EXPECT_EQ(answer.status, 2) << what;
    ASSERT_GE(answer.sense.size(), 13u) << what;
    EXPECT_EQ(answer.sense[0], 0x70) << what;
    EXPECT_EQ(answer.sense[2], kIllegalRequest) << what;
    EXPECT_EQ(answer.sense[12], additionalCode) << what;
}

}  // namespace

// The type byte follows the kind: 0x03 (processor) for scsi, 0x00 (direct access) for drive. The
// revision field shows the profile's firmware V1.71 as 1.71.
TEST(TcmuAnswers, StandardInquiryNamesTheTypeTheMakerAndTheModel) {
    for (auto [kind, type] : {std::pair{"scsi", 0x03}, std::pair{"drive", 0x00}}) {
        Device device(kind);
        zymsim::TcmuAnswer answer = device.Ask({0x12, 0, 0, 0, 36, 0});
        ASSERT_EQ(answer.status, 0) << kind;
        ASSERT_EQ(answer.dataIn.size(), 36u) << kind;
        EXPECT_EQ(answer.dataIn[0], type) << kind;
        EXPECT_EQ(std::string(answer.dataIn.begin() + 8, answer.dataIn.begin() + 16), "Norla   ");
        EXPECT_EQ(std::string(answer.dataIn.begin() + 16, answer.dataIn.begin() + 24), "ZYM-1882");
        EXPECT_EQ(std::string(answer.dataIn.begin() + 32, answer.dataIn.end()), "1.71");
        // A page code without EVPD is a mistake of the initiator.
        ExpectIllegal(device.Ask({0x12, 0, 0x80, 0, 36, 0}), 0x24, kind);
    }
}

TEST(TcmuAnswers, OnlyTheDiskOffersTheControllerPageAndDiskCommands) {
    Device processor("scsi");
    Device disk("drive");
    // EVPD page 0 lists the supported pages: the processor's holds page 0 alone, the disk's holds
    // 0 and 0xC7. The replies are 5 and 6 bytes against an allowance of 255.
    EXPECT_EQ(processor.Ask({0x12, 1, 0x00, 0, 255, 0}).dataIn, (std::vector<uint8_t>{0x03, 0, 0, 1, 0x00}));
    EXPECT_EQ(disk.Ask({0x12, 1, 0x00, 0, 255, 0}).dataIn, (std::vector<uint8_t>{0x00, 0, 0, 2, 0x00, 0xC7}));
    // The allocation length is 0x0180 (384), yet page 0xC7 comes back as 64 bytes.
    zymsim::TcmuAnswer page = disk.Ask({0x12, 0x01, 0xC7, 0x01, 0x80, 0x00});
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.dataIn.size(), 64u);
    EXPECT_EQ(processor.Ask({0x12, 0x01, 0xC7, 0x01, 0x80, 0x00}).status, 2);

    zymsim::TcmuAnswer capacity = disk.Ask({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    // Last block 0x7FF (2047) and block length 0x200 (512) give 2048 blocks of 512 bytes.
    EXPECT_EQ(capacity.dataIn, (std::vector<uint8_t>{0, 0, 0x07, 0xFF, 0, 0, 0x02, 0x00}));
    // READ(10) of 2 blocks returns 2 × 512 = 1024 zero bytes.
    EXPECT_EQ(disk.Ask({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 1024).dataIn, std::vector<uint8_t>(1024, 0));
    EXPECT_EQ(disk.Ask({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, std::vector<uint8_t>(512, 7)).status, 0);
    // An opcode the device does not take gets 0x20; the known opcode 0x9E with a service action
    // the disk refuses gets 0x24 instead.
    ExpectIllegal(processor.Ask({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8), 0x20, "processor capacity");
    ExpectIllegal(disk.Ask({0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32), 0x24,
                  "other action");
    for (Device* device : {&processor, &disk}) {
        EXPECT_EQ(device->Ask({0x00, 0, 0, 0, 0, 0}).status, 0);
        ExpectIllegal(device->Ask({0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0x20, "report luns");
        ExpectIllegal(device->Ask({0xC1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0x20,
                      "vendor opcode");
    }
}

TEST(TcmuAnswers, ReadBufferCarriesTheControllerReplyAndWriteBufferItsStatus) {
    Device device("scsi");
    // The inquiry reply frame without its prefix: length 44, the record, a checksum.
    zymsim::TcmuAnswer inquiry = device.Ask({0x3C, 0x01, 0xF0, 0, 0, 0, 0x13, 0x00, 0x80, 0x00});
    ASSERT_EQ(inquiry.status, 0);
    ASSERT_EQ(inquiry.dataIn.size(), 47u);
    EXPECT_EQ(inquiry.dataIn[0], 44);
    EXPECT_EQ(std::string(inquiry.dataIn.begin() + 2, inquiry.dataIn.begin() + 22), "Norla RAID Subsystem");
    // Cut to the room the initiator made.
    EXPECT_EQ(device.Ask({0x3C, 0x01, 0xF0, 0, 0, 0, 0x13, 0x00, 0x80, 0x00}, 10).dataIn.size(), 10u);
    // A login with a wrong password is the controller's status in the sense data.
    std::vector<uint8_t> login = {0x11, 0x00, 0x14, 5, 'w', 'r', 'o', 'n', 'g', 0,
                                  0,    0,    0,    0, 0,   0,   0,   0,   0,   0};
    // The frame ends in the byte-wise sum of its bytes modulo 256: 0x11 + 0x14 + 5 + 'w' + 'r' +
    // 'o' + 'n' + 'g' = 0x257, so 0x57 is appended.
    uint8_t sum = 0;
    for (uint8_t byte : login) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    login.push_back(sum);
    zymsim::TcmuAnswer written = device.Ask({0x3B, 0x01, 0xF0, 0, 0, 0, 0, 0x08, 0x00, 0}, 0, login);
    // The refusal carries sense key 0, not ILLEGAL REQUEST, with the controller's status in byte
    // 12.
    EXPECT_EQ(written.status, 2);
    ASSERT_GE(written.sense.size(), 13u);
    EXPECT_NE(written.sense[12], 0);
    EXPECT_EQ(written.sense[2], 0);
}
