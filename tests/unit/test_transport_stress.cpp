// Many callers on the simulator's controllers while their firmware turns slow, silent or
// garbled at random: every transaction ends within what its budget allows, and a caller
// only ever gets its own command's reply, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CZymlib.h"
#include "DeviceRoot.h"
#include "OpenAttachment.h"
#include "Profile.h"
#include "Simulator.h"
#include "ZymProtocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr unsigned kBudgetSeconds = 1;
constexpr int kCallersPerController = 6;
constexpr auto kRunTime = std::chrono::seconds(4);

// Three controllers, one for each kind of device channel the collecting loop serves.
const char kProfile[] =
    "[controller0]\nkind = miniport\nport = 0\nserial = Z0000000010\n"
    "[controller9]\nkind = nvme\nport = 9\nserial = Z0000000019\n"
    "[controller10]\nkind = scsi\nport = 10\nscsi_path = 1\nscsi_target = 5\nserial = Z0000000020\n";

struct Target {
    const char* attachment;
    int port;
};
const Target kTargets[] = {{"0", 0}, {"nvme:9", 9}, {"scsi:10:1:5", 10}};

int Send(CZymlib& controller, uint8_t command, Bytes& reply) {
    reply.assign(4096, 0);
    int length = 0;
    int result = controller.SendCommand(command, nullptr, 0, reply.data(), static_cast<int>(reply.size()),
                                        length, kBudgetSeconds);
    reply.resize(static_cast<size_t>(std::max(length, 0)));
    return result;
}

// One random fault on one controller; silence and garbling are undone a moment later.
void InjectFault(zymsim::CSimulator& simulator, std::mt19937& random) {
    const Target& target = kTargets[random() % std::size(kTargets)];
    std::shared_ptr<zymsim::CController> controller = simulator.Find(target.port);
    switch (random() % 6) {
        case 0:
        case 1:
            controller->SetFault("slow", std::to_string(random() % 6));
            break;
        case 2:
            controller->SetFault("noreply", "");
            break;
        case 3:
            controller->SetFault("garbage", "");
            break;
        case 4:
            controller->SetFault("badchecksum", "");
            break;
        default:
            controller->SetFault("clear", "");
            break;
    }
}

TEST(TransportStress, EveryTransactionEndsWithinItsBudgetAndGetsItsOwnReply) {
    DeviceRoot root;
    zymsim::CSimulator simulator;
    std::vector<zymsim::ControllerProfile> profiles;
    std::string error;
    ASSERT_TRUE(zymsim::LoadProfileText(kProfile, profiles, error)) << error;
    ASSERT_EQ(profiles.size(), std::size(kTargets));
    ASSERT_EQ(simulator.Add(profiles), "");

    struct Controller {
        CZymlib library;
        Bytes systemInfo;
        Bytes inquiry;
        std::atomic<int> answered{0};
    };
    std::vector<std::unique_ptr<Controller>> controllers;
    for (const Target& target : kTargets) {
        auto controller = std::make_unique<Controller>();
        ASSERT_EQ(controller->library.Attach(OpenAttachment(target.attachment)), 0) << target.attachment;
        ASSERT_EQ(Send(controller->library, zym::kCmdSystemInfo, controller->systemInfo), 0);
        ASSERT_EQ(Send(controller->library, zym::kCmdInquiry, controller->inquiry), 0);
        controllers.push_back(std::move(controller));
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::atomic<bool> running{true};
    std::mutex answeredLock;
    std::condition_variable firstAnswer;  // a controller answered for the first time
    std::mutex failureLock;
    std::vector<std::string> failures;
    auto fail = [&](std::string what) {
        std::lock_guard<std::mutex> guard(failureLock);
        if (failures.size() < 10) {
            failures.push_back(std::move(what));
        }
    };

    // A caller waits for at most the transaction before it (whose probe budget is the
    // same as its own) and then its own budget; the rest is a busy machine's slack.
    const auto bound = std::chrono::seconds(2 * kBudgetSeconds + 3);
    std::vector<std::thread> callers;
    for (size_t c = 0; c < controllers.size(); ++c) {
        for (int i = 0; i < kCallersPerController; ++i) {
            callers.emplace_back([&, c, i] {
                Controller& controller = *controllers[c];
                Bytes reply;
                for (int n = 0; running; ++n) {
                    const bool info = (n + i) % 2 == 0;
                    auto started = Clock::now();
                    int result =
                        Send(controller.library, info ? zym::kCmdSystemInfo : zym::kCmdInquiry, reply);
                    auto took = Clock::now() - started;
                    if (took > bound) {
                        fail(std::string(kTargets[c].attachment) + ": a transaction took " +
                             std::to_string(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                             " ms, result " + std::to_string(result));
                    }
                    if (result == 0) {
                        if (++controller.answered == 1) {
                            std::lock_guard<std::mutex> guard(answeredLock);
                            firstAnswer.notify_all();
                        }
                        if (reply != (info ? controller.systemInfo : controller.inquiry)) {
                            fail(std::string(kTargets[c].attachment) +
                                 ": a reply that is not the command's own");
                        }
                    }
                }
            });
        }
    }
    std::mt19937 random(seed);
    for (auto end = Clock::now() + kRunTime; Clock::now() < end;) {
        InjectFault(simulator, random);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));  // the fault's life
        if (random() % 2 == 0) {
            for (const Target& target : kTargets) {
                simulator.Find(target.port)->SetFault("clear", "");
            }
        }
    }
    for (const Target& target : kTargets) {
        simulator.Find(target.port)->SetFault("clear", "");
    }
    // On a busy machine a controller may have been faulty for most of the run: the callers
    // go on until each one has had answers of its own to check, or a minute has passed.
    auto everyOneAnswered = [&] {
        return std::all_of(
            controllers.begin(), controllers.end(),
            [](const std::unique_ptr<Controller>& controller) { return controller->answered > 0; });
    };
    {
        std::unique_lock<std::mutex> lock(answeredLock);
        firstAnswer.wait_for(lock, std::chrono::seconds(60), everyOneAnswered);
    }
    running = false;
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const std::string& failure : failures) {
        ADD_FAILURE() << failure;
    }
    for (size_t c = 0; c < controllers.size(); ++c) {
        EXPECT_GT(controllers[c]->answered, 0)
            << kTargets[c].attachment
            << " never answered, not even in a minute after the faults were cleared";
    }
    // Once the faults are gone every controller answers again.
    for (size_t c = 0; c < controllers.size(); ++c) {
        Bytes reply;
        EXPECT_EQ(Send(controllers[c]->library, zym::kCmdSystemInfo, reply), 0) << kTargets[c].attachment;
        EXPECT_EQ(reply, controllers[c]->systemInfo) << kTargets[c].attachment;
    }
}

}  // namespace
