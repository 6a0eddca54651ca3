// download_file against a loopback HTTP server that resumes, ignores Range, drops connections,
// answers error statuses and serves wrong bytes.
#include "core/download.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/files.h"
#include "support/test_support.h"

namespace tovik::core {
namespace {

namespace fs = std::filesystem;

// Runs download_file against a real HTTP server on a loopback port and checks the result, the file
// left on disk, the Range headers sent, the waits between tries and the progress calls.
// ScriptedServer logs the Range header of each request and uses the number of earlier requests to
// pick the next Act, so a short list of acts describes a whole series of retries. Hooks record the
// waits instead of sleeping and, for write errors, replace the file writer. The later tests cover
// write errors, a port nobody listens on, refused addresses and the reading of Content-Range.
enum class Act {
    Serve,        // honours Range with 206 and a matching Content-Range
    IgnoreRange,  // 200 with the whole file
    WrongRange,   // 206 whose Content-Range starts at 0 while the body is the whole file
    Drop,         // sends the headers and half of what it should, then closes the connection
    WrongBytes,   // the whole file with its first byte changed
    TooLong,      // the whole file and 10 more bytes
    Status404,
    Status416,
    Status503,
};

// A loopback server that answers requests by a script; the last act repeats.
class ScriptedServer {
public:
    // The script needs at least one act, because answer looks it up with the script's size minus
    // one.
    ScriptedServer(std::string content, std::vector<Act> script)
        : content_(std::move(content)), script_(std::move(script)) {
        server_.Get("/file.tar.bz2", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        // Binding comes before the thread starts, so the port is known by the time url() is used.
        // The loop below then holds the constructor until the server runs, so neither a request
        // nor the destructor's stop can come too early.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedServer() {
        // stop makes the listening call return; without it the join would wait forever, and a
        // thread still joinable when destroyed would end the program.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file.tar.bz2"; }
    // Returns a copy made under the lock, since the server's threads may still be adding entries.
    std::vector<std::string> ranges() {
        std::lock_guard guard(lock_);
        return ranges_;
    }

private:
    // Logs the Range header first and acts afterwards, so refused requests count too. A request
    // without the header is logged as an empty string, which is what the tables below expect for a
    // fresh start.
    void answer(const httplib::Request& req, httplib::Response& res) {
        std::size_t index;
        {
            std::lock_guard guard(lock_);
            // The number of earlier requests is this one's place in the script; reading it and
            // adding the entry under one lock gives each request its own place. With {Drop,
            // Status503}, request 0 gets Drop and requests 1 to 4 get Status503.
            index = ranges_.size();
            ranges_.push_back(req.get_header_value("Range"));
        }
        // This server decides about ranges itself.
        const_cast<httplib::Request&>(req).ranges.clear();
        const Act act = script_[std::min(index, script_.size() - 1)];
        std::size_t from = 0;
        // substr(6) cuts off "bytes=" and stoull stops at the dash, so "bytes=1000-" gives 1000.
        if (req.has_header("Range")) from = std::stoull(req.get_header_value("Range").substr(6));
        switch (act) {
            case Act::Serve:
                // At offset 0 the status is left alone and the whole content goes out as a plain
                // 200. An offset past the end would make substr throw.
                if (from > 0) {
                    res.status = 206;
                    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                        std::to_string(content_.size() - 1) + "/" +
                                                        std::to_string(content_.size()));
                }
                res.set_content(content_.substr(from), "application/octet-stream");
                break;
            case Act::IgnoreRange: res.set_content(content_, "application/octet-stream"); break;
            case Act::WrongRange:
                // The body starts at byte 0 although a later start was asked for, so adding it to
                // the bytes already on disk would spoil the file.
                res.status = 206;
                res.set_header("Content-Range", "bytes 0-" + std::to_string(content_.size() - 1) + "/" +
                                                    std::to_string(content_.size()));
                res.set_content(content_, "application/octet-stream");
                break;
            case Act::Drop: {
                // The announced length is everything that remains while the provider hands over
                // only half, so the client can tell that the body was cut short.
                const std::size_t length = content_.size() - from;
                if (from > 0) {
                    res.status = 206;
                    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                        std::to_string(content_.size() - 1) + "/" +
                                                        std::to_string(content_.size()));
                }
                // The provider runs after answer has returned, so from and length are captured by
                // value; content_ is reached through this and outlives the request.
                res.set_content_provider(length, "application/octet-stream",
                                         [this, from, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             // A fresh request announces 5,000,123 bytes. The
                                             // first call writes 2,500,061 of them, and the next
                                             // call, at that offset, returns false, which makes
                                             // httplib give up the connection.
                                             if (offset >= length / 2) return false;
                                             sink.write(content_.data() + from + offset, length / 2 - offset);
                                             return true;
                                         });
                break;
            }
            case Act::WrongBytes: {
                std::string bad = content_;
                // XOR with a nonzero value is sure to change the byte, and the length stays right,
                // so only the digest can show the damage.
                bad[0] = static_cast<char>(bad[0] ^ 0x55);
                res.set_content(bad, "application/octet-stream");
                break;
            }
            case Act::TooLong: res.set_content(content_ + "0123456789", "application/octet-stream"); break;
            case Act::Status404: res.status = 404; break;
            case Act::Status416: res.status = 416; break;
            case Act::Status503: res.status = 503; break;
        }
    }

    // content_ and script_ don't change after construction, so the server's threads read them
    // without the lock.
    std::string content_;
    std::vector<Act> script_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards ranges_, which the server's threads fill and the test's thread reads.
    std::mutex lock_;
    std::vector<std::string> ranges_;
};

// Makes the same varied bytes on every call, so part of a file put at the wrong offset shows up in
// a comparison, which a file of equal bytes would hide. The size passes two marks of 2,000,000 for
// the progress test, and being odd it makes the halves round down.
std::string test_content() {
    std::string out(5'000'123, '\0');
    std::uint32_t x = 12345;
    for (char& c : out) {
        // Unsigned arithmetic wraps at 32 bits by definition; the top byte of each state becomes
        // the next character.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

class DownloadTest : public test::DataDirTest {
protected:
    void SetUp() override {
        test::DataDirTest::SetUp();
        fs::create_directories(data());
    }
};

// One row of the table: what is on disk and how the server acts, then what must come out.
struct Case {
    const char* name;
    // May exceed the real size; the bytes past the end are then filler.
    std::size_t prefix;            // bytes of the right file already at the path
    std::vector<Act> script;
    std::optional<std::string> error;          // none: success
    std::vector<std::string> ranges;           // Range header of each request ("" = none)
    std::vector<int> waits;                    // seconds slept between tries
    bool file_after;                           // the file exists afterwards
};

TEST_F(DownloadTest, ServerBehaviours) {
    const std::string content = test_content();
    // Where a resume starts after a dropped fresh download: 5,000,123 / 2 rounds down to
    // 2,500,061.
    const std::string half_fresh = "bytes=" + std::to_string(content.size() / 2) + "-";
    // With 1000 bytes on disk the server drops after half of the other 4,999,123, so the next try
    // starts at 1000 + 2,499,561 = 2,500,561.
    const std::string after_1000 = "bytes=" + std::to_string(1000 + (content.size() - 1000) / 2) + "-";
    // The rows fix these rules: a dropped connection, 416 and 503 are tried again, up to five
    // requests with growing waits, while 404, a wrong digest and a wrong size end at once. A 404
    // keeps the partial file, but damaged or oversized data is deleted. After 416, or with a file
    // longer than expected, the next request has no Range.
    const Case cases[] = {
        {"fresh", 0, {Act::Serve}, std::nullopt, {""}, {}, true},
        {"resume", 1000, {Act::Serve}, std::nullopt, {"bytes=1000-"}, {}, true},
        {"ignores range", 1000, {Act::IgnoreRange}, std::nullopt, {"bytes=1000-"}, {}, true},
        {"wrong content-range", 1000, {Act::WrongRange}, std::nullopt, {"bytes=1000-"}, {}, true},
        {"drop then resume", 0, {Act::Drop, Act::Serve}, std::nullopt, {"", half_fresh}, {4}, true},
        {"drop during resume", 1000, {Act::Drop, Act::Serve}, std::nullopt, {"bytes=1000-", after_1000}, {4}, true},
        {"404", 1000, {Act::Status404}, "the download server said 404", {"bytes=1000-"}, {}, true},
        {"416 starts over", 1000, {Act::Status416, Act::Serve}, std::nullopt, {"bytes=1000-", ""}, {4}, true},
        {"503 five times", 0, {Act::Status503}, "the download server is busy (503)", {"", "", "", "", ""},
         {4, 6, 8, 10}, false},
        {"damaged", 0, {Act::WrongBytes}, "the download was damaged on the way", {""}, {}, false},
        {"too long", 0, {Act::TooLong}, "the download came out the wrong size", {""}, {}, false},
        {"already complete", content.size(), {Act::Status404}, std::nullopt, {}, {}, true},
        {"longer than expected", content.size() + 7, {Act::Serve}, std::nullopt, {""}, {}, true},
        {"always drops", 0, {Act::Drop, Act::Status503}, "the download server is busy (503)",
         {"", half_fresh, half_fresh, half_fresh, half_fresh}, {4, 6, 8, 10}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(content, c.script);
        const fs::path path = data() / "file.tar.bz2.part";
        fs::create_directories(data());
        // The rows share one path, so what the row before left must go first.
        fs::remove(path);
        if (c.prefix > 0) {
            std::string prefix = content.substr(0, std::min(c.prefix, content.size()));
            // Cuts nothing for a normal prefix; for the row of 5,000,130 bytes it adds seven
            // filler bytes after the full content.
            prefix.resize(c.prefix, 'x');
            write(path, prefix);
        }
        std::vector<int> waits;
        std::vector<std::uint64_t> progress;
        DownloadHooks hooks;
        // Without this hook the rows with five tries would really wait 4 + 6 + 8 + 10 = 28
        // seconds.
        hooks.sleep = [&](std::chrono::seconds s) { waits.push_back(static_cast<int>(s.count())); };
        const DownloadSpec source{server.url(), core::sha256_hex(content), content.size()};
        const auto result = download_file(source, path, [&](std::uint64_t n) { progress.push_back(n); }, hooks);

        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error();
            // Compared inside EXPECT_TRUE, because a failing EXPECT_EQ would print both strings of
            // 5 MB.
            EXPECT_TRUE(read(path) == content);
        }
        EXPECT_EQ(server.ranges(), c.ranges);
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(fs::exists(path), c.file_after);
        // Progress may step back only when there was more than one request, as when a 416 makes
        // the download start over.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()) || c.ranges.size() > 1);
        if (!c.error && !c.ranges.empty()) {
            ASSERT_FALSE(progress.empty());
            // Progress counts the whole file, not just this request's bytes: a resume from 1000
            // also ends at 5,000,123.
            EXPECT_EQ(progress.back(), content.size());
        }
        if (c.ranges.empty()) {
            EXPECT_TRUE(progress.empty());
        }
    }
}

// Chunk sizes depend on the transport, so the first two reports are checked as lower bounds. The
// last comes at the end of the file although less than a full step has passed since the second.
TEST_F(DownloadTest, ProgressEveryTwoMillionBytes) {
    const std::string content = test_content();
    ScriptedServer server(content, {Act::Serve});
    std::vector<std::uint64_t> progress;
    const auto result = download_file({server.url(), core::sha256_hex(content), content.size()},
                                      data() / "f.part", [&](std::uint64_t n) { progress.push_back(n); });
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(progress.size(), 3u);  // past 2,000,000, past 4,000,000, the end
    EXPECT_GE(progress[0], 2'000'000u);
    EXPECT_GE(progress[1] - progress[0], 2'000'000u);
    EXPECT_EQ(progress[2], content.size());
}

// The size on disk already matches, so the digest decides without the network. The server would
// have sent the right bytes, which is why the empty request log matters.
TEST_F(DownloadTest, CompleteFileWithWrongDigestIsDeletedWithoutRequest) {
    const std::string content = test_content();
    ScriptedServer server(content, {Act::Serve});
    const fs::path path = data() / "f.part";
    write(path, content);
    const auto result = download_file({server.url(), std::string(64, '0'), content.size()}, path, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the download was damaged on the way");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(server.ranges().empty());
}

// The content arrives intact, yet the digest is compared as exact text, so callers must pass it in
// lower case.
TEST_F(DownloadTest, UpperCaseDigestNeverMatches) {
    const std::string content = "abc";
    ScriptedServer server(content, {Act::Serve});
    std::string upper = core::sha256_hex(content);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto result = download_file({server.url(), upper, content.size()}, data() / "f.part", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "the download was damaged on the way");
}

// Stands in for the writer on disk: each write reports the given errno value, while close reports
// 0, so the failure can come only from write.
class FailingWriter final : public DownloadWriter {
public:
    explicit FailingWriter(int error) : error_(error) {}
    int write(const char*, std::size_t) override { return error_; }
    int close() override { return 0; }

private:
    int error_;
};

// A local failure is not worth another try: one request, no wait. ENOSPC has a fixed text, with
// the same 1.2 GB even for this 5 MB source; the other codes carry the system's text.
TEST_F(DownloadTest, WriteFailuresStopAtOnce) {
    struct WriteCase {
        int error;
        bool fail_open;
        std::string text;
    };
    const WriteCase cases[] = {
        {ENOSPC, false, "not enough free space. It needs about 1.2 GB"},
        {EIO, false, "couldn't save it (" + core::os_error_text(EIO) + ")"},
        {EACCES, true, "couldn't save it (" + core::os_error_text(EACCES) + ")"},
        {ENOSPC, true, "not enough free space. It needs about 1.2 GB"},
    };
    const std::string content = test_content();
    for (const auto& c : cases) {
        ScriptedServer server(content, {Act::Serve});
        DownloadHooks hooks;
        std::vector<int> waits;
        hooks.sleep = [&](std::chrono::seconds s) { waits.push_back(static_cast<int>(s.count())); };
        hooks.open_writer = [&](const fs::path&, bool) -> std::expected<std::unique_ptr<DownloadWriter>, int> {
            // A failed open hands over its code through the expected and no writer exists;
            // otherwise the same code comes from the first write.
            if (c.fail_open) return std::unexpected(c.error);
            return std::make_unique<FailingWriter>(c.error);
        };
        const auto result =
            download_file({server.url(), core::sha256_hex(content), content.size()}, data() / "f.part", {}, hooks);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.text);
        // Holds for the rows where opening fails too, so the request goes out before the writer is
        // opened.
        EXPECT_EQ(server.ranges().size(), 1u);
        EXPECT_TRUE(waits.empty());
    }
}

TEST_F(DownloadTest, TransportFailures) {
    // A port that was just free: nobody listens there.
    int port = 0;
    {
        // Port 0 in the zeroed address lets the system choose a free port, getsockname reads it
        // back, and closing the socket frees it, so connecting there is refused.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t length = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
        port = ntohs(addr.sin_port);
        ::close(fd);
    }
    std::vector<int> waits;
    DownloadHooks hooks;
    hooks.sleep = [&](std::chrono::seconds s) { waits.push_back(static_cast<int>(s.count())); };
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/f";
    auto result = download_file({url, std::string(64, 'a'), 10}, data() / "f.part", {}, hooks);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "couldn't reach the download server");
    // Four waits mean five tries, the same schedule as for a 503.
    EXPECT_EQ(waits, (std::vector<int>{4, 6, 8, 10}));
}

TEST_F(DownloadTest, OnlyHttpsOrLoopback) {
    // Plain http to another host, another scheme on loopback, a host name that merely begins with
    // the loopback address, and a local file. The third fails only if the whole host is compared,
    // not its beginning.
    const char* urls[] = {"http://example.com/f", "ftp://127.0.0.1/f", "http://127.0.0.1.example.com/f", "file:///etc/passwd"};
    for (const char* url : urls) {
        const auto result = download_file({url, std::string(64, 'a'), 10}, data() / "f.part", {});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "the download address isn't secure") << url;
    }
}

// Extra spaces, a plus sign and a missing end or total are accepted, but the unit must be "bytes"
// and the start a clean number equal to have. The rows with no number and with one too large for
// 64 bits use have = 0, so a failed reading that fell back to 0 would be caught.
TEST(ContentRange, Reading) {
    struct C {
        const char* value;
        std::uint64_t have;
        bool starts;
    };
    const C cases[] = {
        {"bytes 100-199/200", 100, true},  {"  bytes 100-199/200 ", 100, true}, {"bytes +100-199/200", 100, true},
        {"bytes  100 -199/200", 100, true}, {"bytes 100", 100, true},           {"bytes 0-199/200", 100, false},
        {"bytes -100", 100, false},         {"bytes ", 0, false},               {"byte 100-", 100, false},
        {"items 100-199/200", 100, false},  {"bytes 99999999999999999999-", 0, false}, {"bytes 1x0-", 100, false},
    };
    for (const auto& c : cases) EXPECT_EQ(content_range_starts_at(c.value, c.have), c.starts) << c.value;
}

}  // namespace
}  // namespace tovik::core
