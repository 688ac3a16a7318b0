// In-process stand-ins below the controller library: a transport whose firmware is a
// function of the request, for tests that check what the library sends and makes of
// the answers.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "CZymlib.h"
#include "ZymFrame.h"

struct SentCommand {
    uint8_t command;
    std::vector<uint8_t> data;
    uint32_t timeoutMs;
    uint32_t flags;
};

// What the firmware answers: a payload, a status character, or a transport code.
struct FirmwareAnswer {
    std::vector<uint8_t> payload;
    int transportCode = 0;  // negative: Transact returns it
    bool raw = false;       // payload is the whole reply, sent as is

    static FirmwareAnswer Status(uint8_t status) { return {{status}, 0, false}; }
    static FirmwareAnswer Payload(std::vector<uint8_t> bytes) { return {std::move(bytes), 0, false}; }
    static FirmwareAnswer Transport(int code) { return {{}, code, false}; }
    static FirmwareAnswer Raw(std::vector<uint8_t> bytes) { return {std::move(bytes), 0, true}; }
};

class FakeFirmwareTransport : public ZymInterface {
public:
    using Handler = std::function<FirmwareAnswer(uint8_t command, const std::vector<uint8_t>& data)>;
    explicit FakeFirmwareTransport(Handler handler, std::vector<SentCommand>* log)
        : m_handler(std::move(handler)), m_log(log) {}

    int Transact(ZymIoRequest& request) override {
        std::vector<uint8_t> sent(request.sendData, request.sendData + request.sendLength);
        uint8_t command = sent.size() > 5 ? sent[5] : 0;
        std::vector<uint8_t> data(sent.size() > 7 ? sent.begin() + 6 : sent.end(),
                                  sent.size() > 7 ? sent.end() - 1 : sent.end());
        m_log->push_back({command, data, request.timeoutMs, request.flags});
        lastSent = sent;
        FirmwareAnswer answer = m_handler(command, data);
        if (answer.transportCode < 0) {
            return answer.transportCode;
        }
        std::vector<uint8_t> reply =
            answer.raw ? answer.payload : BuildFrame(answer.payload.data(), answer.payload.size());
        int length = request.expectedLength
                         ? request.expectedLength(reply.data(), static_cast<int32_t>(reply.size()))
                         : static_cast<int>(reply.size());
        if (length < 0) {
            length = static_cast<int>(reply.size());
        }
        if (static_cast<int>(reply.size()) > request.recvCapacity) {
            return 0;
        }
        std::memcpy(request.recvData, reply.data(), reply.size());
        return static_cast<int>(reply.size());
    }
    int MaxTransferSize() const override { return 1031; }
    int NativeHandle() const override { return -1; }

    std::vector<uint8_t> lastSent;

private:
    Handler m_handler;
    std::vector<SentCommand>* m_log;
};
