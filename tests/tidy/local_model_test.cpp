/*
 * Exercises the local model at three depths: pure text and thread helpers, a LlamaSession driven
 * directly on the test's thread, and the whole LocalModel engine with its own thread, state slot
 * and listener. Engine tests replace the network with ScriptedDownload, which copies the tiny
 * model, and read the outcome from the slot, from Recorder and from the log in the test's data
 * directory. Work is queued to the engine's thread, so a test has to wait for a state before it
 * checks what that work left behind. Fixtures own the slot and the recorder, and engines are
 * locals of the tests, so an engine ends before the objects it reports to.
 */
#include "tidy/local_model.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/text.h"
#include "support/test_support.h"
#include "tidy/local_model_llama.h"
#include "tidy/retry.h"

namespace tovik::tidy {
namespace {

namespace fs = std::filesystem;
using Kind = LocalModelState::Kind;

const fs::path kTinyModel = TOVIK_TINY_QWEN_MODEL;
// Two decoder threads: test machines run many jobs at once, and spinning threads starve each other.
constexpr unsigned kProcessors = 2;

// The tiny model's bytes with its own size and digest, as the engine's pinned file.
LocalModelFile tiny_file(const fs::path& path) {
    // The digest is computed on the first call and kept, because hashing the model for each test
    // would be repeated work. The URL is a mere placeholder in these tests: ScriptedDownload
    // ignores the file description it is given.
    static const std::string digest = core::sha256_file_hex(kTinyModel).value_or("");
    return {.path = path, .url = "http://127.0.0.1:9/model.gguf", .sha256 = digest, .size = fs::file_size(kTinyModel)};
}

// Downloads by copying the tiny model, or fails with a scripted text; can hold each download until
// released, and counts them.
class ScriptedDownload {
public:
    std::optional<std::string> error;
    bool hold = false;

    // Runs on the engine's thread. It counts the call before waiting, so wait_started() can return
    // while the download is still held, and it looks at error after the wait, so a text set during
    // the hold still takes effect.
    std::expected<void, std::string> download(const LocalModelFile&, const fs::path& part,
                                              const std::function<void(std::uint64_t)>& progress) {
        std::unique_lock lock(mutex_);
        ++downloads_;
        started_.notify_all();
        // The wait gives up mutex_ while it sleeps, which lets release() and downloads() in.
        // Because the predicate is tested first, an unheld download passes straight through and an
        // earlier release() is not missed.
        released_.wait(lock, [&] { return !hold; });
        if (error) return std::unexpected(*error);
        const auto size = fs::file_size(kTinyModel);
        progress(size / 3);
        progress(size / 3 + 1);  // the same whole percentage: no new state
        // Overwriting lets a new attempt replace a part file left by an earlier one.
        fs::copy_file(kTinyModel, part, fs::copy_options::overwrite_existing);
        progress(size);
        return {};
    }
    void wait_started() {
        std::unique_lock lock(mutex_);
        // The count does not go down again, so this returns at once after the first download has
        // begun.
        started_.wait(lock, [&] { return downloads_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Changed under the mutex, so the waiting download can't miss it between testing the
        // predicate and going to sleep.
        hold = false;
        released_.notify_all();
    }
    int downloads() {
        std::lock_guard lock(mutex_);
        return downloads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable started_, released_;
    int downloads_ = 0;
};

// Every state the slot's listener saw, in order.
struct Recorder {
    std::mutex mutex;
    std::vector<LocalModelState> states;
    // The returned function keeps a pointer to this recorder, so the recorder has to outlive the
    // engine it is handed to. The lock is needed because states arrive from the engine's thread
    // while the test reads them.
    LocalModelStateSlot::Listener listener() {
        return [this](const LocalModelState& s) {
            std::lock_guard lock(mutex);
            states.push_back(s);
        };
    }
    std::vector<Kind> kinds() {
        std::lock_guard lock(mutex);
        std::vector<Kind> out;
        for (const auto& s : states) out.push_back(s.kind);
        return out;
    }
};

class LocalModelTest : public test::DataDirTest {
protected:
    void SetUp() override {
        test::DataDirTest::SetUp();
        if (!fs::exists(kTinyModel)) GTEST_SKIP() << "no tiny model at " << kTinyModel << " (run setup.sh)";
    }
    std::string log() { return read(data() / "tovik.log"); }
    fs::path model_path() { return data() / "Models" / kLocalModelFileName; }
    // copy_file without options reports an error when the target exists, so this fits a test that
    // has not yet put a file at model_path().
    void place_model() {
        fs::create_directories(model_path().parent_path());
        fs::copy_file(kTinyModel, model_path());
    }
    // Poll intervals of 5 ms keep the tests quick. A test that passes its own timings replaces the
    // whole set, so it has to name ready_poll again, as idle_poll then falls back to its default.
    std::unique_ptr<LocalModel> engine(LocalModelTimings timings = {.ready_poll = std::chrono::milliseconds(5),
                                                                    .idle_poll = std::chrono::milliseconds(5)}) {
        return std::make_unique<LocalModel>(tiny_file(model_path()), scripted(), slot_, timings, kProcessors);
    }
    // Looks at the slot every 5 ms, so it suits a state that lasts, such as Ready. A brief one
    // could come and go between two looks.
    void wait_for(Kind kind) {
        while (slot_.get().kind != kind) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // The engine's download: download_'s.
    LocalModelDownload scripted() {
        // Captures a copy of the shared pointer, not the fixture, so the scripted download lives
        // as long as the function that calls it.
        return [d = download_](const LocalModelFile& file, const fs::path& part,
                               const std::function<void(std::uint64_t)>& progress) {
            return d->download(file, part, progress);
        };
    }

    std::shared_ptr<ScriptedDownload> download_ = std::make_shared<ScriptedDownload>();
    LocalModelStateSlot slot_;
    Recorder recorder_;
};

TEST(LocalModelText, PromptsThreadsErrorsAndStates) {
    EXPECT_EQ(model_system_prefix("Be brief."), "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\n");
    EXPECT_EQ(model_full_prompt("S", "hi"),
              "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n");

    struct ThreadCase {
        unsigned processors;
        std::int32_t threads, batch;
    };
    // The rows fit half the processors held between 2 and 8 for n_threads, and the processors
    // themselves held between 2 and 16 for the batch count. 3 gives 2 and 3, and 24 gives 8 and
    // 16. Zero, an unknown count, gives 2 and 4, just as four processors would.
    for (const auto& c : {ThreadCase{0, 2, 4}, ThreadCase{1, 2, 2}, ThreadCase{3, 2, 3}, ThreadCase{8, 4, 8},
                          ThreadCase{24, 8, 16}, ThreadCase{64, 8, 16}}) {
        const ModelThreads t = model_threads(c.processors);
        EXPECT_EQ(t.n_threads, c.threads) << c.processors;
        EXPECT_EQ(t.n_threads_batch, c.batch) << c.processors;
    }

    EXPECT_EQ(decode_error_text(1), "Decode Error 1: NoKvCacheSlot");
    EXPECT_EQ(decode_error_text(-1), "Decode Error -1: n_tokens == 0");
    EXPECT_EQ(decode_error_text(-3), "Decode Error -3: unknown");

    struct StateCase {
        LocalModelState state;
        std::string json, debug;
    };
    // A default state is Idle and prints no fields. The other rows show that the fields printed
    // depend on the kind, and that quotes inside a message are escaped in both forms.
    const StateCase states[] = {
        {{}, R"({"kind":"idle"})", "Idle"},
        {{.kind = Kind::Downloading, .progress = 0.25, .size = "about 2.5 GB"},
         R"({"kind":"downloading","progress":0.25,"size":"about 2.5 GB"})",
         R"(Downloading { progress: 0.25, size: "about 2.5 GB" })"},
        {{.kind = Kind::Loading}, R"({"kind":"loading"})", "Loading"},
        {{.kind = Kind::Ready}, R"({"kind":"ready"})", "Ready"},
        {{.kind = Kind::Failed, .message = "no \"net\""},
         R"({"kind":"failed","message":"no \"net\""})",
         R"(Failed { message: "no \"net\"" })"},
    };
    for (const auto& c : states) {
        EXPECT_EQ(local_model_state_json(c.state).dump(), c.json);
        EXPECT_EQ(local_model_state_debug(c.state), c.debug);
    }
}

TEST_F(LocalModelTest, PinnedFile) {
    const LocalModelFile file = pinned_local_model_file();
    EXPECT_EQ(file.path.filename(), "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
    EXPECT_EQ(file.path.parent_path().filename(), "Models");
    EXPECT_TRUE(file.url.starts_with("https://"));
    EXPECT_TRUE(
        file.url.ends_with("/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/"
                           "a06e946bb6b655725eafa393f4a9745d460374c9/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"))
        << file.url;
    EXPECT_EQ(file.sha256, "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597");
    EXPECT_EQ(file.size, 2'497'281'120u);
    // The variable replaces the scheme and host and leaves the path alone. It is read when
    // pinned_local_model_file() is called, so the URL is stored first and the variable removed
    // before the comparison, which keeps it out of later tests in this process.
    ASSERT_EQ(::setenv("TOVIK_LOCAL_MODEL_HOST", "http://127.0.0.1:9", 1), 0);
    const std::string loopback = pinned_local_model_file().url;
    ::unsetenv("TOVIK_LOCAL_MODEL_HOST");
    EXPECT_EQ(loopback,
              "http://127.0.0.1:9/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/"
              "a06e946bb6b655725eafa393f4a9745d460374c9/Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
}

// Opens a session without the engine around it, so calls run on the test's own thread and return
// their errors directly.
class LlamaSessionTest : public LocalModelTest {
protected:
    void SetUp() override {
        LocalModelTest::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function alone. Without this check the
        // code below would go on and try to open a model that isn't there.
        if (IsSkipped()) return;
        ASSERT_TRUE(init_llama_backend().has_value());
        auto opened = LlamaSession::open(kTinyModel, kProcessors);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        session_ = std::move(*opened);
    }
    std::unique_ptr<LlamaSession> session_;
};

TEST_F(LlamaSessionTest, SpecialTokensAreSingleTokens) {
    // The turn markers have to become one special token each. Split into ordinary text pieces,
    // they would no longer mark the turns for the model.
    EXPECT_EQ(session_->tokenize("<|im_start|>").size(), 1u);
    EXPECT_EQ(session_->tokenize("<|im_end|>").size(), 1u);
    EXPECT_GT(session_->tokenize("hello there").size(), 1u);
    // No beginning-of-text token is added.
    EXPECT_EQ(session_->tokenize("<|im_start|>system\n")[0], session_->tokenize("<|im_start|>")[0]);
}

TEST_F(LlamaSessionTest, SecondWarmDecodesOneTokenAndLogsNothing) {
    // warm() returns how many tokens it decoded. On an empty cache that is the whole system
    // prefix, which is why the count is compared with the tokenized prefix.
    auto first = session_->warm("You tidy dictated text.");
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::size_t prefix = session_->tokenize(model_system_prefix("You tidy dictated text.")).size();
    EXPECT_EQ(*first, prefix);
    auto second = session_->warm("You tidy dictated text.");
    ASSERT_TRUE(second.has_value()) << second.error();
    // The prompt is already cached, yet its last token is decoded again. The cache keeps its
    // length, so that token takes its old place instead of being appended.
    EXPECT_EQ(*second, 1u);
    EXPECT_EQ(session_->cache().size(), prefix);
    // A different system prompt keeps only the shared start ("<|im_start|>system\n").
    auto other = session_->warm("Something else entirely.");
    ASSERT_TRUE(other.has_value());
    // Strictly fewer tokens decoded than the cache now holds proves that the shared start was kept
    // and not read again.
    EXPECT_LT(*other, session_->cache().size());
}

TEST_F(LlamaSessionTest, GenerateReadsOnlyWhatTheCacheLacks) {
    ASSERT_TRUE(session_->warm("S").has_value());
    // Taken before generate(), which lengthens the cache. The full prompt starts with the same
    // text that warm() decoded, so n - prefix is what remains to be read: the user's text and the
    // markers that follow it.
    const std::size_t prefix = session_->cache().size();
    auto reply = session_->generate("S", "um so this is a test", 8);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const std::size_t n = session_->tokenize(model_full_prompt("S", "um so this is a test")).size();
    EXPECT_NE(log().find("local model: read " + std::to_string(n - prefix) + " of " + std::to_string(n) + " tokens"),
              std::string::npos)
        << log();
    // The cache may hold the prompt and the reply, and the reply is limited to 8 tokens here.
    EXPECT_LE(session_->cache().size(), n + 8);
}

// Pins both sides of two limits. A bare prompt may have 8190 tokens but not 8191, and prompt plus
// reply may reach 8191 but not 8192. If the prompt took 10 tokens, a reply limit of 8181 would
// pass and 8182 would be refused. An empty prompt gets the same error as one that is too long.
TEST_F(LlamaSessionTest, Limits) {
    const std::string system = "S";
    const std::string user = "hello";
    const std::uint64_t n = session_->tokenize(model_full_prompt(system, user)).size();
    EXPECT_EQ(session_->decode_prompt({}).error(), "too long for the model");
    EXPECT_EQ(session_->decode_prompt(std::vector<std::int32_t>(8191, 15)).error(), "too long for the model");
    EXPECT_EQ(session_->generate(system, user, 8192 - n).error(), "too long for the model");
    // Added to n in 64 bits, this limit would wrap round to n - 1 and look small, so the check has
    // to hold without relying on that sum.
    EXPECT_EQ(session_->generate(system, user, UINT64_MAX).error(), "too long for the model");
    // At the limits the length checks pass; the stop flag then ends each job before its long decode.
    std::atomic<bool> stop{true};
    session_->set_stop_flag(&stop);
    EXPECT_EQ(session_->decode_prompt(std::vector<std::int32_t>(8190, 15)).error(), "cancelled");
    EXPECT_EQ(session_->generate(system, user, 8191 - n).error(), "cancelled");
    // The session keeps a pointer to the local flag and outlives it, so the pointer is taken back
    // before the test returns.
    session_->set_stop_flag(nullptr);
}

TEST_F(LlamaSessionTest, StopFlagCancels) {
    // Raised before the job begins, so the outcome doesn't depend on how fast the model runs.
    std::atomic<bool> stop{true};
    session_->set_stop_flag(&stop);
    EXPECT_EQ(session_->generate("S", "hello", 64).error(), "cancelled");
    session_->set_stop_flag(nullptr);
    // The next job starts from whatever the cache holds.
    EXPECT_TRUE(session_->generate("S", "hello", 4).has_value());
}

// A model whose greedy reply is fixed, token by token: "Hi", " there", the lone byte 0xE2, " <|", "im",
// "_end", "|", ">", then " tail" for ever (tools/models/make_tiny_llama_gguf.py --scripted).
class ScriptedReplyTest : public test::DataDirTest {
protected:
    void SetUp() override {
        test::DataDirTest::SetUp();
        // A missing scripted model fails the test here, unlike the tiny model, whose absence skips
        // its tests.
        ASSERT_TRUE(fs::exists(kScriptedModel)) << "no scripted model at " << kScriptedModel << " (run setup.sh)";
        ASSERT_TRUE(init_llama_backend().has_value());
        auto opened = LlamaSession::open(kScriptedModel, kProcessors);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        session_ = std::move(*opened);
    }
    static inline const fs::path kScriptedModel = TOVIK_SCRIPTED_QWEN_MODEL;
    std::unique_ptr<LlamaSession> session_;
};

TEST_F(ScriptedReplyTest, ReplyIsCutAtTheEndOfTurnAndBadBytesReplaced) {
    // max_tokens picks how far along the fixed reply each case gets. After 3 tokens the text ends
    // in the lone byte 0xE2, which opens a three-byte character that isn't completed, hence the
    // replacement character. After 8 the pieces " <|", "im", "_end", "|" and ">" have joined into
    // the end-of-turn text. Cutting there leaves a trailing blank, which the trim removes, so 8
    // and 20 give the same reply.
    const struct {
        std::uint64_t max_tokens;
        const char* reply;
    } cases[] = {
        {1, "Hi"},
        {2, "Hi there"},
        {3, "Hi there\uFFFD"},            // a lone lead byte reads as U+FFFD
        {5, "Hi there\uFFFD <|im"},       // the limit ends the reply: what was written, trimmed
        {7, "Hi there\uFFFD <|im_end|"},  // not yet the whole end-of-turn text
        {8, "Hi there\uFFFD"},            // cut at "<|im_end|>", then trimmed
        {20, "Hi there\uFFFD"},           // what follows it is dropped
    };
    for (const auto& c : cases) {
        // The session is shared by the cases, so a reply must not depend on what the previous one
        // left in the cache.
        auto reply = session_->generate("S", "hello", c.max_tokens);
        ASSERT_TRUE(reply.has_value()) << c.max_tokens << ": " << reply.error();
        EXPECT_EQ(*reply, c.reply) << c.max_tokens;
        EXPECT_TRUE(core::valid_utf8(*reply)) << c.max_tokens;
        // The count in the log is of tokens written, not of tokens kept: the case of 20 logs 20
        // although its reply was cut at the eighth. The log grows from case to case, and the word
        // after the number keeps 2 from matching 20.
        EXPECT_NE(read(data() / "tovik.log").find("wrote " + std::to_string(c.max_tokens) + " tokens in "),
                  std::string::npos)
            << c.max_tokens;
    }
}

TEST_F(LocalModelTest, StatesFromIdleToReadyAndBack) {
    place_model();
    auto model = engine();
    // Building the engine opens no channel to its thread. That happens once there is work to send.
    EXPECT_FALSE(model->channel_exists());
    model->unload();  // no channel yet: nothing is sent and no thread starts
    EXPECT_FALSE(model->channel_exists());
    // A job is refused at once while the model isn't ready, instead of being queued until it is.
    EXPECT_EQ(model->generate("S", "hi", 4).error(), "not ready");

    model->start(recorder_.listener());
    wait_for(Kind::Ready);
    // The first listener stays in place: the Idle state caused by the unload below still reaches
    // the recorder.
    model->start([](const LocalModelState&) { FAIL() << "a second listener must be dropped"; });
    auto reply = model->generate("S", "hi", 4);
    EXPECT_TRUE(reply.has_value()) << reply.error();
    model->unload();
    // unload() just queues the request, so the test waits for Idle before it compares states and
    // reads the log.
    model->wait_idle();
    // No Downloading comes first, because the file in place has the right size and digest.
    EXPECT_EQ(recorder_.kinds(), (std::vector<Kind>{Kind::Loading, Kind::Ready, Kind::Idle}));
    EXPECT_EQ(download_->downloads(), 0);
    EXPECT_NE(log().find("local model: ready in "), std::string::npos);
    EXPECT_NE(log().find("local model: unloaded"), std::string::npos);
}

TEST_F(LocalModelTest, MissingFileIsDownloadedWithProgress) {
    fs::create_directories(model_path().parent_path());
    write(model_path(), "short");  // another size: fetched again
    auto model = engine();
    const LocalModelState state = model->wait_ready(recorder_.listener());
    EXPECT_EQ(state.kind, Kind::Ready) << state.message;
    EXPECT_EQ(download_->downloads(), 1);
    EXPECT_EQ(fs::file_size(model_path()), fs::file_size(kTinyModel));
    EXPECT_FALSE(fs::exists(fs::path(model_path()) += ".part"));
    // The engine is still alive here, so the list is read under the recorder's lock.
    std::lock_guard lock(recorder_.mutex);
    // The first state is announced before the download reports anything. The reports then give a
    // third and the full size. For 1000 bytes the middle value is 333 / 1000 = 0.333, and the next
    // report, 334, is still 33 percent and adds no state. With Loading and Ready that makes five.
    // The factor 1.0 turns the second division into a floating-point one after the integer
    // division by 3.
    const std::vector<double> progress = {0.0, 1.0 * (fs::file_size(kTinyModel) / 3) / fs::file_size(kTinyModel), 1.0};
    ASSERT_EQ(recorder_.states.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recorder_.states[i].kind, Kind::Downloading);
        EXPECT_DOUBLE_EQ(recorder_.states[i].progress, progress[i]);
        EXPECT_EQ(recorder_.states[i].size, "about 2.5 GB");
    }
    EXPECT_EQ(recorder_.states[3].kind, Kind::Loading);
    EXPECT_EQ(recorder_.states[4].kind, Kind::Ready);
}

TEST_F(LocalModelTest, FailedDownloadFailsAndStartTriesAgain) {
    // Set before the engine starts, so its thread finds the text on the first attempt.
    download_->error = "no internet connection";
    auto model = engine();
    const LocalModelState state = model->wait_ready(recorder_.listener());
    EXPECT_EQ(state, (LocalModelState{.kind = Kind::Failed, .message = "no internet connection"}));
    EXPECT_NE(log().find("local model: download failed (no internet connection)"), std::string::npos) << log();
    EXPECT_EQ(model->generate("S", "hi", 4).error(), "not ready");

    // Changed once wait_ready() has returned, when the failed attempt has finished with it.
    download_->error.reset();
    // Failed is not final: a start from it sends a new load, which is why the count below reaches
    // 2.
    model->start(recorder_.listener());  // from Failed: a new attempt
    wait_for(Kind::Ready);
    EXPECT_EQ(download_->downloads(), 2);
}

TEST_F(LocalModelTest, DamagedFileOfTheRightSizeIsFetchedAgain) {
    fs::create_directories(model_path().parent_path());
    // With the size right, the quick size comparison can't tell this file from the model. The
    // digest does, and the file is fetched once more.
    write(model_path(), std::string(fs::file_size(kTinyModel), 'x'));
    auto model = engine();
    const LocalModelState state = model->wait_ready(recorder_.listener());
    EXPECT_EQ(state.kind, Kind::Ready) << state.message;
    EXPECT_EQ(download_->downloads(), 1);
    EXPECT_NE(log().find("local model: the model file is damaged, downloading it again"), std::string::npos);
    EXPECT_EQ(core::sha256_file_hex(model_path()).value_or(""), core::sha256_file_hex(kTinyModel).value_or("-"));
}

TEST_F(LocalModelTest, UnloadableFileKeepsTheLoadersReason) {
    // The right size and the expected digest, but no model: the loader's own reason is shown.
    fs::create_directories(model_path().parent_path());
    const std::string junk(4096, 'x');
    write(model_path(), junk);
    LocalModelFile file = tiny_file(model_path());
    // Size and digest now describe the junk itself, so the file passes both checks, nothing is
    // downloaded and the loader is the first to refuse it.
    file.size = junk.size();
    file.sha256 = core::sha256_hex(junk);
    LocalModel model(file, scripted(), slot_, {.ready_poll = std::chrono::milliseconds(5)}, kProcessors);
    const LocalModelState state = model.wait_ready(recorder_.listener());
    ASSERT_EQ(state.kind, Kind::Failed);
    EXPECT_TRUE(state.message.starts_with("couldn't load the model (")) << state.message;
    EXPECT_EQ(state.message.find("unknown error"), std::string::npos) << state.message;
    // Longer than the bare wrapper means there is some reason between the brackets.
    EXPECT_GT(state.message.size(), std::string("couldn't load the model ()").size());
    EXPECT_NE(log().find("local model: " + state.message), std::string::npos);
    EXPECT_EQ(download_->downloads(), 0);
}

TEST_F(LocalModelTest, UnloadQueuedDuringALoadDoesNotWinOverATurnOn) {
    // Set before the start, so the download is sure to stop at the wait and the calls below are
    // made while it runs.
    download_->hold = true;
    auto model = engine();
    model->start(recorder_.listener());
    download_->wait_started();
    // Whether a start sends anything depends on what was queued last. Here that is the load now
    // running, so a second one would be pointless. After the unload below, the last thing queued
    // is an unload, so the next start does send a load.
    model->start(recorder_.listener());  // downloading, nothing queued after it: nothing is sent
    model->unload();                     // switched off while it downloads...
    model->start(recorder_.listener());  // ...and on again: the model must end up loaded
    download_->release();
    // The unload is served after the first load, and the load sent after it loads the model again.
    const std::vector<Kind> expected = {Kind::Downloading, Kind::Downloading, Kind::Downloading, Kind::Loading,
                                        Kind::Ready,       Kind::Idle,        Kind::Loading,     Kind::Ready};
    // Waits at most 6000 times 10 ms, about a minute. If states are missing by then, the
    // comparison below fails and shows which ones arrived.
    for (int i = 0; i < 6000 && recorder_.kinds().size() < expected.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(recorder_.kinds(), expected);
    // The second load finds the file left by the first, so it goes straight to Loading.
    EXPECT_EQ(download_->downloads(), 1);
}

TEST_F(LocalModelTest, AbandonedGenerateIsCancelled) {
    place_model();
    // Without a cancel, this reply runs to 8000 tokens (the stand-in model writes no end token here).
    auto model = engine({.generate_wait = std::chrono::milliseconds(200), .ready_poll = std::chrono::milliseconds(5)});
    ASSERT_EQ(model->wait_ready(recorder_.listener()).kind, Kind::Ready);
    // The caller gives up after the 200 ms of generate_wait. 8000 tokens plus the short prompt
    // stay within the length limit, so the job does start and has to be stopped while it writes.
    EXPECT_EQ(model->generate("S", "hello", 8000).error(), "took too long");
    // Jobs sent later are served soon after: the abandoned one stopped instead of writing 8000 tokens.
    bool answered = false;
    // A try may itself time out after 200 ms while the abandoned job winds down, so up to 50 tries
    // allow about 10 s.
    for (int i = 0; i < 50 && !answered; ++i) answered = model->generate("S", "hello", 1).has_value();
    EXPECT_TRUE(answered);
    // Dropping the engine ends its work first, so the log read next is complete and the slot is
    // back at Idle.
    model.reset();
    const std::string text = log();
    EXPECT_EQ(text.find("wrote 8000 tokens"), std::string::npos) << text;
    EXPECT_EQ(slot_.get().kind, Kind::Idle);
}

TEST_F(LocalModelTest, AJobThatCantBeSentTookTooLong) {
    // The model's thread can't be started (no address space left for its stack), so the job is never sent.
    slot_.set({.kind = Kind::Ready});
    // The slot was set to Ready by hand, so generate() gets past its readiness check and on to
    // sending the job, although no model is loaded.
    auto model = engine();
    const auto generate_without_room = [&model] {
        unsigned long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        // The first number in statm is the process's whole address space in pages. Times the page
        // size it gives bytes: 50,000 pages of 4096 bytes are 204,800,000.
        const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        struct rlimit cap {};
        // One MiB above present use leaves room for small allocations but not for a thread stack
        // of the usual size, so starting the thread fails.
        cap.rlim_cur = cap.rlim_max = now + (1 << 20);
        // Exit code 2 tells a failed setup from a finished run, as the expectation below accepts 0
        // alone.
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
        const auto reply = model->generate("S", "hi", 4);
        // Written to stderr because EXPECT_EXIT matches its pattern against that stream.
        std::fprintf(stderr, "reply: %s\n", reply ? "answered" : reply.error().c_str());
        std::_Exit(0);
    };
    // A fresh process: one forked from this one could take a stack kept from an ended thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(generate_without_room(), ::testing::ExitedWithCode(0), "reply: took too long");
}

TEST_F(LocalModelTest, WarmAndGenerateWithTheLocalLabel) {
    place_model();
    auto model = std::shared_ptr<LocalModel>(engine());
    ASSERT_EQ(model->wait_ready(recorder_.listener()).kind, Kind::Ready);
    // Primed twice with the same text: the first call fills the cache and the second finds it
    // filled.
    model->prime("You tidy dictated text.");
    model->prime("You tidy dictated text.");
    // Makes the engine reachable for tidy_with_local_model, which is passed below as a plain
    // function and isn't given the engine.
    install_local_tidy_engine(model);
    settings::Config config = settings::default_config();
    config.betaFeatures = true;
    // The cloud function is replaced by one that just fails, so a successful reply can have come
    // from the local model alone. The label checked below confirms it.
    auto reply = tidy_with_retry(config, "You tidy dictated text.", "<transcript>hello</transcript>", 16, "hello",
                                 {tidy_with_local_model, [](auto&&...) -> std::expected<std::string, std::string> {
                                      return std::unexpected("the cloud must not be asked");
                                  }});
    // Removed before the assertion, which would return early on failure and leave the engine
    // installed for later tests.
    install_local_tidy_engine(nullptr);
    ASSERT_TRUE(reply.has_value()) << reply.error() << log();
    EXPECT_EQ(reply->label, "Qwen3 4B on this PC");
    const std::string text = log();
    const auto first = text.find("local model: warmed ");
    EXPECT_NE(first, std::string::npos) << text;
    // The search resumes one character past the first match, so it finds a second warm message if
    // there is one.
    EXPECT_EQ(text.find("local model: warmed ", first + 1), std::string::npos) << "the second warm logs nothing";
}

}  // namespace
}  // namespace tovik::tidy
