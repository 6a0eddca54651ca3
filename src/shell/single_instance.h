// Single instance: one running Tovik per user session; a later start hands its arguments to it and ends.
// The claim is made per system (single_instance_linux.cpp: a Unix socket; single_instance_win32.cpp: a
// named mutex and a message window).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::shell {

// The outcome of claiming the instance.
enum class InstanceRole {
    First,       // this process is the running instance; its listener is started
    HandedOver,  // another instance runs and took our arguments
    NoAnswer,    // another instance holds the claim but did not take our arguments within 10 s
    TooLong,     // another instance holds the claim; our arguments are more than one message holds
};

// Claims the instance named by `identifier` ("app.tovik.windows"). When first, a detached thread
// "instance" accepts connections for the life of the process (it ends with the process) and serves each
// peer on its own detached thread "instance-peer" (at most 16 at once; more, or one no thread can be
// made for, are turned away), which ends once the peer is served and has 2 s in all to send its
// message: for each peer of the same user that sends a well-formed message it calls `on_message` with
// its arguments (program path first) on that peer's thread. Peers of another user and malformed
// messages are dropped. When another instance holds the claim, sends it `args` and waits up to 10 s
// for it to take them, trying again while it is still starting or turns us away (many peers at once);
// arguments that don't fit one message (fits_instance_message) are not sent: TooLong at once.
std::expected<InstanceRole, std::string> claim_single_instance(
    std::string_view identifier, const std::vector<std::string>& args,
    std::function<void(std::vector<std::string>)> on_message);

// Hands `args` to the running instance named by `identifier` without ever becoming it (a command for
// the running program, such as "--talk down"): true once it took them (waiting up to 10 s, as a second
// start does), false when no instance runs. Errors: the instance folder can't be used, or the running
// instance didn't take them.
std::expected<bool, std::string> hand_to_running_instance(std::string_view identifier,
                                                          const std::vector<std::string>& args);

// Claims the data folder for this process until it ends: an exclusive lock on "tovik.lock" in it, so
// that two full programs never run on one data folder, whatever became of the instance socket. True
// when claimed; false when another process holds it; an error when the lock file can't be opened.
std::expected<bool, std::string> claim_data_folder(const std::filesystem::path& data_folder);

}  // namespace tovik::shell
