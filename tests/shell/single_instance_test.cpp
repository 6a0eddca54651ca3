#include "shell/single_instance_linux.h"
#include "shell/instance_message.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/scoped_env.h"
#include "support/test_support.h"

namespace tovik::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Messages the running instance took, for the test thread to wait on.
struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> messages;

    std::optional<std::vector<std::string>> wait_for_one(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, limit, [&] { return !messages.empty(); })) return std::nullopt;
        return messages.front();
    }

    // How many messages were taken, once that is `count` or after `limit`.
    std::size_t wait_for_count(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, limit, [&] { return messages.size() >= count; });
        return messages.size();
    }
};

int connect_to(const fs::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { env_.set("XDG_RUNTIME_DIR", dir_.path().string()); }

    test::TempDir dir_;
    test::ScopedEnv env_;
};

// Idle peers that connect and never send must not hold up a second start's hand-over.
TEST_F(SingleInstanceTest, IdlePeersNeverDelayASecondStart) {
    auto inbox = std::make_shared<Inbox>();
    auto first = claim_single_instance("test.instance", {"/bin/tovik"}, [inbox](std::vector<std::string> args) {
        std::lock_guard guard(inbox->lock);
        inbox->messages.push_back(std::move(args));
        inbox->changed.notify_all();
    });
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, InstanceRole::First);

    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) {
        const int fd = connect_to(dir_.path() / "tovik" / "test.instance.sock");
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    auto second = claim_single_instance("test.instance", {"/bin/tovik", "tovik://open"}, [](auto) {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, InstanceRole::HandedOver);
    auto message = inbox->wait_for_one(1500ms);
    ASSERT_TRUE(message) << "the message did not arrive";
    EXPECT_EQ(*message, (std::vector<std::string>{"/bin/tovik", "tovik://open"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    for (int fd : idle) ::close(fd);
}

// More idle peers than the instance serves at once: second starts that are turned away try again
// and are all handed over once the idle peers' time is up.
TEST_F(SingleInstanceTest, SecondStartsTurnedAwayTryAgain) {
    auto inbox = std::make_shared<Inbox>();
    auto first = claim_single_instance("test.busy", {"/bin/tovik"}, [inbox](std::vector<std::string> args) {
        std::lock_guard guard(inbox->lock);
        inbox->messages.push_back(std::move(args));
        inbox->changed.notify_all();
    });
    ASSERT_TRUE(first) << first.error();
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        const int fd = connect_to(dir_.path() / "tovik" / "test.busy.sock");
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);  // all sixteen are being served
    std::vector<std::optional<std::expected<InstanceRole, std::string>>> roles(3);
    std::vector<std::thread> starts;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        starts.emplace_back([&, i] {
            roles[i] = claim_single_instance("test.busy", {"/bin/tovik", "link-" + std::to_string(i)}, [](auto) {});
        });
    }
    for (auto& start : starts) start.join();
    for (const auto& role : roles) {
        ASSERT_TRUE(role && *role) << (role ? role->error() : "no answer");
        EXPECT_EQ(**role, InstanceRole::HandedOver);
    }
    // A start is handed over once the instance has the message; the instance's handler may run after.
    EXPECT_EQ(inbox->wait_for_count(3, 5000ms), 3u);
    for (int fd : idle) ::close(fd);
}

// Arguments more than one message holds are not sent: the second start says so at once, whether the
// instance answers or not.
TEST_F(SingleInstanceTest, ArgumentsTooLongToHandOverSaySo) {
    auto inbox = std::make_shared<Inbox>();
    auto first = claim_single_instance("test.long", {"/bin/tovik"}, [inbox](std::vector<std::string> message) {
        std::lock_guard guard(inbox->lock);
        inbox->messages.push_back(std::move(message));
        inbox->changed.notify_all();
    });
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, InstanceRole::First);
    const auto started = std::chrono::steady_clock::now();
    auto long_one = claim_single_instance("test.long", {"/bin/tovik", std::string(kMaxMessageBytes, 'x')}, [](auto) {});
    ASSERT_TRUE(long_one) << long_one.error();
    EXPECT_EQ(*long_one, InstanceRole::TooLong);
    std::vector<std::string> many(kMaxArguments + 1, "a");
    auto many_one = claim_single_instance("test.long", many, [](auto) {});
    ASSERT_TRUE(many_one) << many_one.error();
    EXPECT_EQ(*many_one, InstanceRole::TooLong);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Just within the limit: handed over.
    const std::string fitting(kMaxMessageBytes - 4 - 4 - 4 - 10, 'y');
    auto fits = claim_single_instance("test.long", {"/bin/tovik", fitting}, [](auto) {});
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(*fits, InstanceRole::HandedOver);
    const auto got = inbox->wait_for_one(5000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[1], fitting);
}

// An instance that holds the claim but never takes the message: the second start is told so.
TEST_F(SingleInstanceTest, ASecondStartWithoutAnAnswerSaysSo) {
    const fs::path folder = dir_.path() / "tovik";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const int held = ::open((folder / "test.mute.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto started = std::chrono::steady_clock::now();
    auto second = claim_single_instance("test.mute", {"/bin/tovik"}, [](auto) {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, InstanceRole::NoAnswer);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
    ::close(held);
}

TEST_F(SingleInstanceTest, ALooseInstanceFolderIsRefused) {
    const fs::path folder = dir_.path() / "tovik";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    auto claimed = claim_single_instance("test.loose", {"/bin/tovik"}, [](auto) {});
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().find("is not a private folder of this user"), std::string::npos) << claimed.error();
}

// The data folder lock decides when the socket can't: a second claim on the same folder is refused.
TEST_F(SingleInstanceTest, OneDataFolderIsClaimedOnce) {
    const fs::path data = dir_.path() / "data";
    fs::create_directories(data);
    auto first = claim_data_folder(data);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(*first);
    auto second = claim_data_folder(data);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    const fs::path other = dir_.path() / "other";
    fs::create_directories(other);
    EXPECT_TRUE(claim_data_folder(other).value_or(false));
    EXPECT_FALSE(claim_data_folder(dir_.path() / "missing").has_value());
    // A folder in the lock file's place can't be locked: an error, never a claim.
    const fs::path blocked = dir_.path() / "blocked";
    fs::create_directories(blocked / "tovik.lock");
    EXPECT_FALSE(claim_data_folder(blocked).has_value());
}

// A command for the running program reaches it, and never makes this process the running instance.
TEST_F(SingleInstanceTest, HandingToTheRunningInstance) {
    auto none = hand_to_running_instance("test.talk", {"/bin/tovik", "--talk", "down"});
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    // Nothing was claimed by asking: the first start is still the first.
    auto inbox = std::make_shared<Inbox>();
    auto first = claim_single_instance("test.talk", {"/bin/tovik"}, [inbox](std::vector<std::string> args) {
        std::lock_guard guard(inbox->lock);
        inbox->messages.push_back(std::move(args));
        inbox->changed.notify_all();
    });
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, InstanceRole::First);

    auto handed = hand_to_running_instance("test.talk", {"/bin/tovik", "--talk", "down"});
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_TRUE(*handed);
    auto message = inbox->wait_for_one(2s);
    ASSERT_TRUE(message) << "the command did not arrive";
    EXPECT_EQ(*message, (std::vector<std::string>{"/bin/tovik", "--talk", "down"}));
}

}  // namespace
}  // namespace tovik::shell
