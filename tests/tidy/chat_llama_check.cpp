// Sends one chat completion to a real llama-server on a free loopback port (the stand-in for the cloud
// chat service). Exit code 0 on a reply, 77 when the server or the model file is missing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "settings/config.h"
#include "support/loopback_server.h"
#include "tidy/chat_client.h"

// Passed to posix_spawn so the server inherits this process's environment.
extern char** environ;

namespace {

// The server process, stopped and reaped when this goes out of scope.
class Server {
public:
    // The pointers in args refer to the strings of the by-value argv, which live until the
    // constructor returns, after the spawn call is done with them. The closing nullptr marks the
    // end of the list. args[0] is used as a path as it stands, without a search of PATH.
    explicit Server(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    // Blocks until the child has ended, so no zombie is left behind. The guard on pid_ matters
    // because kill() reads 0 as the caller's process group and -1 as every process it may signal.
    ~Server() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool started() const { return pid_ > 0; }
    bool exited() {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has been
        // reaped. pid_ then becomes -1, which keeps the destructor from signalling a number the
        // system may have given to another process.
        return waitpid(pid_, &status, WNOHANG) == pid_ ? (pid_ = -1, true) : false;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

int main() {
    const std::filesystem::path server_binary = TOVIK_LLAMA_SERVER;
    const std::filesystem::path model = TOVIK_TINY_LLAMA_MODEL;
    if (!std::filesystem::exists(server_binary) || !std::filesystem::exists(model)) {
        std::printf("SKIP: %s or %s is missing (run setup.sh)\n", server_binary.c_str(), model.c_str());
        return 77;
    }
    const int port = tovik::test::unused_loopback_port();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Being a local of main, this stops the server on each return below, failures included.
    Server server({server_binary.string(), "-m", model.string(), "--host", "127.0.0.1", "--port", std::to_string(port),
                   "-c", "512", "-t", "2", "-ngl", "0"});
    if (!server.started()) {
        std::fprintf(stderr, "FAIL: couldn't start %s\n", server_binary.c_str());
        return 1;
    }

    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool healthy = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked before each probe, so a server that dies while starting ends the check at once
        // instead of after the full 120 s.
        if (server.exited()) {
            std::fprintf(stderr, "FAIL: llama-server exited before it was ready\n");
            return 1;
        }
        auto health = tovik::core::http_get(base + "/health", {}, 1s, 2s, 64 * 1024);
        if (health && health->status == 200) {
            healthy = true;
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    if (!healthy) {
        std::fprintf(stderr, "FAIL: llama-server did not report healthy within 120 s\n");
        return 1;
    }

    tovik::settings::Config config = tovik::settings::default_config();
    config.velmoURL = base + "/v1/chat/completions";
    config.velmoModel = "tiny";
    config.llmTimeout = 60.0;
    auto reply = tovik::tidy::chat_completion(config, "You are a dictation formatter.",
                                              "<transcript>\nhello world\n</transcript>", 16, 0.2);
    if (!reply) {
        std::fprintf(stderr, "FAIL: chat_completion: %s\n", reply.error().c_str());
        return 1;
    }
    std::printf("chat completion: ok (%zu bytes)\n", reply->size());
    return 0;
}
