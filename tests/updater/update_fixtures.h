// Test fixtures of the updater: minisign keys and signatures made with the minisign tool, a TLS
// loopback server with a test-only CA made with openssl, and a recording main window.
#pragma once

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "support/test_support.h"
#include "core/main_window.h"

namespace tovik::test {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a command through the shell (test tools only, fixed arguments); fails the test when it fails.
inline void run_tool(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(rc, 0) << command;
}

// A minisign key pair in its own folder (no password).
class MinisignKeys {
public:
    MinisignKeys() {
        run_tool("minisign -G -W -p '" + (dir_.path() / "key.pub").string() + "' -s '" +
                 (dir_.path() / "key.sec").string() + "'");
    }
    // The public-key file's text, and its Base64 as the updater settings carry it.
    std::string public_key_file() const { return slurp(dir_.path() / "key.pub"); }
    std::string pubkey_setting() const { return core::base64_encode(public_key_file()); }
    // The signature file's text for these bytes (pre-hashed unless legacy).
    std::string sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const {
        const auto file = dir_.path() / "data.bin";
        spit(file, bytes);
        const auto sig = dir_.path() / "data.bin.minisig";
        std::filesystem::remove(sig);
        run_tool("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir_.path() / "key.sec").string() +
                 "' -m '" + file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
        return slurp(sig);
    }
    std::string signature_setting(std::string_view bytes, const std::string& trusted_comment) const {
        return core::base64_encode(sign(bytes, trusted_comment));
    }
    // Whether `minisign -V` accepts this signature file for these bytes with this key.
    bool tool_accepts(std::string_view bytes, std::string_view sig_file) const {
        const auto file = dir_.path() / "checked.bin";
        const auto sig = dir_.path() / "checked.bin.minisig";
        spit(file, bytes);
        spit(sig, sig_file);
        const std::string command = "minisign -V -q -p '" + (dir_.path() / "key.pub").string() + "' -m '" +
                                    file.string() + "' -x '" + sig.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // Whether minisign verifies with this text as its public key file.
    bool tool_accepts_key(std::string_view key_file, std::string_view bytes, std::string_view sig_file) const {
        const auto key = dir_.path() / "checked.pub";
        const auto file = dir_.path() / "checked.bin";
        const auto sig = dir_.path() / "checked.bin.minisig";
        spit(key, key_file);
        spit(file, bytes);
        spit(sig, sig_file);
        const std::string command = "minisign -V -q -p '" + key.string() + "' -m '" + file.string() + "' -x '" +
                                    sig.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    TempDir dir_;
};

// A test-only CA and a certificate for 127.0.0.1 signed by it, made once per test run.
struct TestCertificates {
    std::filesystem::path ca, cert, key;
};
inline const TestCertificates& test_certificates() {
    static TempDir dir;
    static const TestCertificates certs = [] {
        const auto d = dir.path();
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run_tool("openssl req -x509 " + ec + " -keyout '" + (d / "ca.key").string() + "' -out '" +
                 (d / "ca.pem").string() + "' -days 2 -subj '/CN=Tovik Test CA'");
        run_tool("openssl req " + ec + " -keyout '" + (d / "server.key").string() + "' -out '" +
                 (d / "server.csr").string() + "' -subj '/CN=127.0.0.1'");
        spit(d / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
        run_tool("openssl x509 -req -in '" + (d / "server.csr").string() + "' -CA '" + (d / "ca.pem").string() +
                 "' -CAkey '" + (d / "ca.key").string() + "' -CAcreateserial -out '" + (d / "server.pem").string() +
                 "' -days 2 -extfile '" + (d / "ext.cnf").string() + "'");
        return TestCertificates{d / "ca.pem", d / "server.pem", d / "server.key"};
    }();
    return certs;
}

// A cpp-httplib TLS server on a free 127.0.0.1 port with the test certificate.
class TlsLoopbackServer {
public:
    TlsLoopbackServer() : server_(test_certificates().cert.c_str(), test_certificates().key.c_str()) {}
    httplib::SSLServer& server() { return server_; }
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TlsLoopbackServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
};

// The main window as the updater sees it: records what the updater asks of it.
class RecordingMainWindow : public core::MainWindow {
public:
    void emit_to_main(std::string_view event, const core::OrderedJson& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
    }
    std::optional<bool> main_window_visible() override { return visible; }
    void show_main_window() override {
        std::lock_guard lock(mutex);
        shown++;
    }
    void exit_program(int code) override {
        std::lock_guard lock(mutex);
        exits.push_back(code);
    }
    std::vector<std::pair<std::string, core::Json>> taken_events() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, core::Json>> events;
    std::optional<bool> visible = false;
    int shown = 0;
    std::vector<int> exits;
};

}  // namespace tovik::test
