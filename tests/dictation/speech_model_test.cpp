// The speech model install: exact files, incomplete and hostile archives, no second download, concurrent
// starts, corrupt models; and the status record's forms.
#include "dictation/speech_model.h"

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <set>
#include <thread>

#include "core/crypto.h"
#include "dictation/asr.h"
#include "dictation/ctc.h"
#include "dictation/recording_app.h"
#include "dictation/tar_builder.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;
using Kind = SpeechModelStatus::Kind;
using test::TarEntry;

// Runs the real install against small archives packed in memory from a fake model and served by a
// local HTTP server. A test builds entries, packs them, starts a server, points the install at it
// and then compares the reported statuses, the files on disk and the number of requests. The
// install's state belongs to the process and outlives a single call, so a test that needs a fresh
// start calls restart_program. The download source must be set before ensure_speech_model runs.
const fs::path kFakeModel = fs::path(TOVIK_TEST_MODELS) / "fake-nemo";

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, not an error.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fake transducer's files under the install's names.
std::vector<TarEntry> model_entries(const std::string& folder) {
    // The order matters: tests pick entries by position, with 0 the encoder, 1 the decoder, 2 the
    // joiner and 3, the last, tokens.txt.
    return {{folder + "/encoder.int8.onnx", file_bytes(kFakeModel / "encoder.onnx")},
            {folder + "/decoder.int8.onnx", file_bytes(kFakeModel / "decoder.onnx")},
            {folder + "/joiner.int8.onnx", file_bytes(kFakeModel / "joiner.onnx")},
            {folder + "/tokens.txt", file_bytes(kFakeModel / "tokens.txt")}};
}

// Serves one archive on a free local port and counts the requests for it. It runs from the end of
// the constructor until the destructor.
class ArchiveServer {
public:
    explicit ArchiveServer(std::string bytes, int delay_ms = 0) : bytes_(std::move(bytes)) {
        // The request is counted before the delay, so requests that overlap are all seen even
        // while the first is still waiting for its answer.
        server_.Get("/model.tar.bz2", [this, delay_ms](const httplib::Request&, httplib::Response& res) {
            ++requests;
            if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            res.set_content(bytes_, "application/octet-stream");
        });
        // Binding comes before the thread starts, so the port is known by the time source() can be
        // called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The constructor then waits until the server runs; a stop() that came before listening
        // had begun could leave the destructor's join waiting.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stopping makes the listen call return, which lets the join finish. The join must come before
    // the members go, since the thread uses server_ and the handler uses bytes_.
    ~ArchiveServer() {
        server_.stop();
        thread_.join();
    }
    // Digest and size are computed from the served bytes, so the download passes its check and a
    // failure after it comes from what the archive holds.
    core::DownloadSpec source() const {
        return {"http://127.0.0.1:" + std::to_string(port_) + "/model.tar.bz2", core::sha256_hex(bytes_),
                bytes_.size()};
    }
    // Atomic because the server's threads raise it while the test's thread reads it.
    std::atomic<int> requests{0};

private:
    // Set before the server thread starts and not changed afterwards, so it can be read from both
    // sides without a lock.
    std::string bytes_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

class SpeechModelTest : public test::DataDirTest {
protected:
    // Installs from an archive of these entries; returns the statuses the listener saw.
    std::vector<SpeechModelStatus> install(ArchiveServer& server) {
        set_speech_model_source_for_tests(server.source());
        std::vector<SpeechModelStatus> seen;
        // The listener writes to a local vector by reference, so this relies on the install being
        // finished, with no later calls, when ensure_speech_model returns.
        ensure_speech_model([&](const SpeechModelStatus& s) { seen.push_back(s); });
        return seen;
    }
    // A set, because a directory is listed in no particular order. Throws if the folder doesn't
    // exist.
    std::set<std::string> model_files() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(speech_model_dir())) out.insert(e.path().filename().string());
        return out;
    }
    // Puts the files in place as if installed, without an archive. The entry's folder is dropped:
    // "m/tokens.txt" is written as tokens.txt in the model folder.
    void put_model(const std::vector<TarEntry>& entries) {
        for (const auto& e : entries) write(speech_model_dir() / fs::path(e.name).filename(), e.data);
    }
};

TEST_F(SpeechModelTest, PathsUnderTheDataFolder) {
    EXPECT_EQ(speech_model_dir(), data() / "Models" / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");
    EXPECT_EQ(partial_archive_path(), data() / "Models" / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2.part");
    const auto source = speech_model_download_spec();
    EXPECT_TRUE(source.url.ends_with(
        "/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2"));
    EXPECT_EQ(source.size, 487'211'443u);
    EXPECT_EQ(source.sha256, "1495e91b59d7fc53ddca91f3431758ec99f8fa253fdb0e1e851be0f72b14b0f9");
}

TEST_F(SpeechModelTest, ReleaseHostFromTheEnvironment) {
    // The sources are kept as functions, not results, because each must be asked again after the
    // environment changes.
    const struct {
        const char* name;
        std::function<core::DownloadSpec()> source;
        const char* archive;
    } cases[] = {
        {"speech", speech_model_download_spec, "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2"},
        {"ctc", ctc_model_download_spec, "sherpa-onnx-nemo-parakeet_tdt_ctc_110m-en-36000-int8.tar.bz2"},
    };
    ASSERT_EQ(::setenv("TOVIK_MODEL_HOST", "http://127.0.0.1:9", 1), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(c.source().url,
                  std::string("http://127.0.0.1:9/k2-fsa/sherpa-onnx/releases/download/asr-models/") + c.archive)
            << c.name;
    }
    ::unsetenv("TOVIK_MODEL_HOST");
    // The same functions now give another host, so the variable is read at each call and not
    // remembered.
    for (const auto& c : cases) EXPECT_FALSE(c.source().url.starts_with("http://127.0.0.1")) << c.name;
}

// Progress appears in the downloading form alone and the message in the failed form alone; the
// other kinds carry just their name.
TEST_F(SpeechModelTest, StatusForms) {
    const struct {
        SpeechModelStatus status;
        const char* json;
        const char* debug;
    } cases[] = {
        {{Kind::Missing, 0, ""}, R"({"kind":"missing"})", "Missing"},
        {{Kind::Downloading, 0.42, ""}, R"({"kind":"downloading","progress":0.42})", "Downloading { progress: 0.42 }"},
        {{Kind::Loading, 0, ""}, R"({"kind":"loading"})", "Loading"},
        {{Kind::Ready, 0, ""}, R"({"kind":"ready"})", "Ready"},
        {{Kind::Failed, 0, "Couldn't load the speech model"},
         R"({"kind":"failed","message":"Couldn't load the speech model"})",
         R"(Failed { message: "Couldn't load the speech model" })"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::json_compact(speech_model_status_json(c.status)), c.json);
        EXPECT_EQ(speech_model_status_debug(c.status), c.debug);
    }
}

TEST_F(SpeechModelTest, FirstUseStatusFollowsTheFiles) {
    // This first call fixes the status for the process, which is why adding the files below
    // doesn't change it until the restart.
    EXPECT_EQ(speech_model_status().kind, Kind::Missing);
    put_model(model_entries("m"));
    EXPECT_EQ(speech_model_status().kind, Kind::Missing);  // the slot was made already
    test::restart_program();
    EXPECT_EQ(speech_model_status().kind, Kind::Loading);
    EXPECT_TRUE(speech_model_present());
    EXPECT_FALSE(has_partial_download());
}

TEST_F(SpeechModelTest, InstallsExactlyTheFourFilesAndLoads) {
    auto entries = model_entries("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");
    // These two extra entries must not reach the model folder; the exact file set below would show
    // them.
    entries.push_back({"sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/test_wavs/0.wav", "RIFF"});
    entries.push_back({"sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8/README.md", "read me"});
    ArchiveServer server(test::bzip2(test::tar_bytes(entries)));
    write(speech_model_dir() / "stale.txt", "old");  // three of four files: the folder is replaced whole
    const auto seen = install(server);
    ASSERT_FALSE(seen.empty());
    // The number of progress reports in between isn't fixed, so the test looks at the first status
    // and the last two.
    EXPECT_EQ(seen.front(), (SpeechModelStatus{Kind::Downloading, 0.0, ""}));
    EXPECT_EQ(seen.back().kind, Kind::Ready) << seen.back().message;
    EXPECT_EQ(seen[seen.size() - 2].kind, Kind::Loading);
    EXPECT_EQ(model_files(),
              (std::set<std::string>{"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}));
    EXPECT_FALSE(fs::exists(partial_archive_path()));
    EXPECT_FALSE(fs::exists(data() / "Models" / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.partial"));
    EXPECT_TRUE(loaded_recognizer() != nullptr);
    EXPECT_EQ(server.requests, 1);

    // Ready is final: another install does nothing.
    const auto again = install(server);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(server.requests, 1);
}

TEST_F(SpeechModelTest, IncompleteArchiveFailsAndKeepsThePart) {
    auto entries = model_entries("m");
    // The archive itself arrives whole and matches its digest; the failure comes from the missing
    // entry, found on unpacking.
    entries.pop_back();  // no tokens.txt
    ArchiveServer server(test::bzip2(test::tar_bytes(entries)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto seen = install(server);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), (SpeechModelStatus{Kind::Failed, 0.0,
                                                  "Couldn't download the speech model: the download was incomplete"}));
        EXPECT_TRUE(fs::exists(partial_archive_path()));
        EXPECT_TRUE(has_partial_download());
        EXPECT_FALSE(fs::exists(speech_model_dir()));
    }
    EXPECT_EQ(server.requests, 1);  // the second attempt verified the kept archive
}

TEST_F(SpeechModelTest, HostileEntriesStayInside) {
    auto entries = model_entries("m");
    // In a tar header type '2' is a symbolic link and '1' a hard link, with the last value as the
    // target. The hard link below repeats the name of the regular encoder entry.
    entries[3] = {"m/tokens.txt", "", '2', "/etc/passwd"};
    entries.push_back({"../../../escaped.txt", "x"});
    entries.push_back({"m/encoder.int8.onnx", "", '1', "/etc/passwd"});
    ArchiveServer server(test::bzip2(test::tar_bytes(entries)));
    const auto seen = install(server);
    // A wanted file that is only a link is refused by name, never followed.
    EXPECT_EQ(seen.back().message,
              "Couldn't download the speech model: the archive holds encoder.int8.onnx only as a link");
    EXPECT_FALSE(fs::exists(dir_.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(data() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(data() / "Models" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(data() / "Models" / "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.partial"));
}

TEST_F(SpeechModelTest, PresentModelNeedsNoNetwork) {
    put_model(model_entries("m"));
    // These bytes are no archive, so the install could not reach Ready by downloading them.
    ArchiveServer server("unused");
    const auto seen = install(server);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, Kind::Loading);
    EXPECT_EQ(seen[1].kind, Kind::Ready);
    EXPECT_EQ(server.requests, 0);
}

TEST_F(SpeechModelTest, ConcurrentStartsDownloadOnce) {
    // The 200 ms delay keeps the first download open long enough for the other threads to arrive
    // during it.
    ArchiveServer server(test::bzip2(test::tar_bytes(model_entries("m"))), 200);
    set_speech_model_source_for_tests(server.source());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] { ensure_speech_model({}); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(speech_model_status().kind, Kind::Ready);
}

TEST_F(SpeechModelTest, CorruptModelsFailWithoutEndingTheProcess) {
    const auto good = model_entries("m");
    struct Case {
        const char* name;
        std::size_t file;  // index into the entries
        std::string bytes;
    };
    const Case cases[] = {
        {"decoder as encoder", 0, good[1].data},        {"truncated encoder", 0, good[0].data.substr(0, 100)},
        {"random joiner", 2, std::string(500, '\x7f')}, {"empty tokens", 3, ""},
        {"tokens without blank", 3, "a 0\nb 1\n"},      {"garbage tokens", 3, "garbage\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome of the previous case would otherwise still stand in the process.
        test::restart_program();
        fs::remove_all(speech_model_dir());
        // Starts from a copy of the good set, so each case has exactly one bad file.
        auto entries = good;
        entries[c.file].data = c.bytes;
        put_model(entries);
        ensure_speech_model({});
        // The message speaks of loading, not downloading: four files count as a present model
        // whatever they hold, even with an empty tokens.txt.
        EXPECT_EQ(speech_model_status(), (SpeechModelStatus{Kind::Failed, 0.0, "Couldn't load the speech model"}));
        EXPECT_TRUE(loaded_recognizer() == nullptr);
    }
}

TEST_F(SpeechModelTest, BuildWithoutDigestRefusesToDownload) {
    ArchiveServer server(test::bzip2(test::tar_bytes(model_entries("m"))));
    auto source = server.source();
    // Address and size stay valid, so the missing digest is the one reason to refuse, and the zero
    // requests show that it is checked before any contact.
    source.sha256.clear();
    set_speech_model_source_for_tests(source);
    ensure_speech_model({});
    EXPECT_EQ(speech_model_status().message, "Couldn't download the speech model: this build can't check the download");
    EXPECT_EQ(server.requests, 0);
}

TEST_F(SpeechModelTest, EmitsModelStateAndSettles) {
    test::RecordingApp rec;
    emit_model_state(*rec.app, {Kind::Downloading, 0.5, ""});
    emit_model_state(*rec.app, {Kind::Failed, 0, "x"});
    // Set after the first two calls, so the failed state settles without " blocked" and the ready
    // one with it.
    fakes_.audio->blocked = true;
    emit_model_state(*rec.app, {Kind::Ready, 0, ""});
    // Downloading gives one line, while failed and ready also settle and give two, five in all.
    // The "-" is the recorder's mark for no problem.
    EXPECT_EQ(rec.take(),
              (std::vector<std::string>{R"(emit main model-state {"kind":"downloading","progress":0.5})",
                                        R"(emit main model-state {"kind":"failed","message":"x"})",
                                        "model_settled Speech model: x", R"(emit main model-state {"kind":"ready"})",
                                        "model_settled - blocked"}));
}

}  // namespace
}  // namespace tovik::dictation
