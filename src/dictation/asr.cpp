/*
 * Checks the speech model's files, loads them into a sherpa-onnx recognizer and turns audio
 * samples into text. transcribe cuts the samples at quiet spots, and decode_piece pads each piece
 * with silence, decodes it and reads the JSON result. If a boost model is loaded, the text then
 * goes through boost_piece with the vocabulary from the settings. Loading, resampling and decoding
 * run inside library_calls, so an exception from the library costs one result and not the process.
 * Handles live in small owners outside those calls, which release them on every path.
 */
#include "dictation/asr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <thread>

#include "core/json.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "dictation/boost.h"
#include "dictation/ctc.h"
#include "dictation/known_word.h"
#include "dictation/sherpa_api.h"
#include "dictation/speech_model.h"
#include "settings/store.h"

namespace tovik::dictation {

namespace fs = std::filesystem;

namespace {

// --- ONNX file check: the top level of a ModelProto in protobuf's wire format ------------------------

constexpr std::uint64_t kGraphField = 7;
// The metadata_props field, which occurs once for each key.
constexpr std::uint64_t kMetadataField = 14;
// A longer entry is skipped like any other field instead of being read into memory; it doesn't
// make the file unusable.
constexpr std::uint64_t kMaxMetadataEntry = 1 << 20;

// A forward reader that seeks over large fields, so that a model's weights needn't be read to
// check its outline. Everything but ok() needs an open file, so ok() must be asked first.
class FileCursor {
public:
    explicit FileCursor(const fs::path& path) : file_(core::open_stream(path, "rb")) {}
    ~FileCursor() {
        if (file_) std::fclose(file_);
    }
    bool ok() const { return file_ != nullptr; }
    bool at_end() {
        // The end shows only when a read fails, so one byte is taken and put back.
        const int c = std::fgetc(file_);
        if (c == EOF) return true;
        std::ungetc(c, file_);
        return false;
    }
    // Reads a base-128 number, lowest seven bits first, with the high bit set on each byte but the
    // last: AC 02 is 44 + (2 << 7) = 300. Answers nothing at the end of the file or when a tenth
    // byte still asks for more.
    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const int c = std::fgetc(file_);
            if (c == EOF) return std::nullopt;
            value |= static_cast<std::uint64_t>(c & 0x7f) << shift;
            if (!(c & 0x80)) return value;
        }
        return std::nullopt;
    }
    bool skip(std::uint64_t n, std::uint64_t file_size) {
        const long here = std::ftell(file_);
        // fseek goes past the end of a file without complaint, so the length is compared with what
        // is left; this is how a model cut short is noticed.
        if (here < 0 || n > file_size - static_cast<std::uint64_t>(here)) return false;
        return std::fseek(file_, static_cast<long>(n), SEEK_CUR) == 0;
    }
    bool read(std::string& out, std::uint64_t n) {
        // Allocates n bytes at once, so the caller must limit n first.
        out.resize(static_cast<std::size_t>(n));
        return std::fread(out.data(), 1, out.size(), file_) == out.size();
    }

private:
    std::FILE* file_;
};

// Reads a length-delimited StringStringEntryProto {key = 1, value = 2}.
std::optional<std::pair<std::string, std::string>> read_entry(std::string_view bytes) {
    std::pair<std::string, std::string> out;
    std::size_t i = 0;
    auto varint = [&]() -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64 && i < bytes.size(); shift += 7) {
            const auto c = static_cast<unsigned char>(bytes[i++]);
            value |= static_cast<std::uint64_t>(c & 0x7f) << shift;
            if (!(c & 0x80)) return value;
        }
        return std::nullopt;
    };
    while (i < bytes.size()) {
        const auto tag = varint();
        // Both fields are length-delimited (wire type 2): tag 0x0A is field 1, the key, and 0x12
        // is field 2, the value. Another wire type makes the entry malformed; another field number
        // is read and ignored.
        if (!tag || (*tag & 7) != 2) return std::nullopt;
        const auto length = varint();
        // Comparing with the bytes left, instead of adding to i, keeps a huge length from wrapping
        // around.
        if (!length || *length > bytes.size() - i) return std::nullopt;
        const std::string value(bytes.substr(i, static_cast<std::size_t>(*length)));
        i += static_cast<std::size_t>(*length);
        if ((*tag >> 3) == 1) out.first = value;
        if ((*tag >> 3) == 2) out.second = value;
    }
    return out;
}

// The model's metadata when the file is a well-formed ModelProto with a graph; the error otherwise.
std::expected<std::map<std::string, std::string>, std::string> read_onnx_metadata(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::string bad = name + " is not a usable model";
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(bad);
    FileCursor in(path);
    if (!in.ok()) return std::unexpected(bad);
    std::map<std::string, std::string> metadata;
    bool graph = false;
    // Only the top-level fields are walked. The graph's contents aren't examined, just that its
    // length fits in the file.
    while (!in.at_end()) {
        const auto tag = in.varint();
        // Field number 0 is not allowed in protobuf, so a run of zero bytes is refused here.
        if (!tag || (*tag >> 3) == 0) return std::unexpected(bad);
        // The low three bits say how the value is stored: 0 a varint, 1 eight bytes, 5 four bytes,
        // 2 a length and that many bytes.
        switch (*tag & 7) {
            case 0:
                if (!in.varint()) return std::unexpected(bad);
                break;
            case 1:
                if (!in.skip(8, size)) return std::unexpected(bad);
                break;
            case 5:
                if (!in.skip(4, size)) return std::unexpected(bad);
                break;
            case 2: {
                const auto length = in.varint();
                if (!length) return std::unexpected(bad);
                if ((*tag >> 3) == kMetadataField && *length <= kMaxMetadataEntry) {
                    std::string bytes;
                    if (!in.read(bytes, *length)) return std::unexpected(bad);
                    const auto entry = read_entry(bytes);
                    if (!entry) return std::unexpected(bad);
                    metadata[entry->first] = entry->second;
                } else {
                    // A graph field of length 0 doesn't count as a graph.
                    if (*length > 0 && (*tag >> 3) == kGraphField) graph = true;
                    if (!in.skip(*length, size)) return std::unexpected(bad);
                }
                break;
            }
            default:
                return std::unexpected(bad);
        }
    }
    if (!graph) return std::unexpected(bad);
    return metadata;
}

// Each line that isn't empty must be a token, a blank or tab, and a decimal number, as in "<blk>
// 1024". The file must also have the "<blk>" token, the transducer's blank symbol.
std::expected<void, std::string> check_tokens(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("tokens.txt can't be read");
    std::string line;
    std::size_t count = 0;
    bool blank = false;
    while (std::getline(in, line)) {
        // The file is opened in binary mode, so the CR of a CRLF line end is still there.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // The last blank is the separator, so a token may itself contain blanks.
        const auto space = line.find_last_of(" \t");
        if (space == std::string::npos || space + 1 == line.size()) return std::unexpected("tokens.txt is not usable");
        for (char c : line.substr(space + 1)) {
            if (c < '0' || c > '9') return std::unexpected("tokens.txt is not usable");
        }
        if (line.substr(0, space) == "<blk>") blank = true;
        ++count;
    }
    if (count == 0 || !blank) return std::unexpected("tokens.txt is not usable");
    return {};
}

// Runs calls into the recognition library. The library is C++ behind its C API and can throw through it
// (a NaN in its features, an allocation that fails): that is logged and answers false, so the caller
// takes its own failure path instead of the process ending.
template <typename Calls>
bool library_calls(std::string_view what, Calls&& calls) {
    try {
        calls();
        return true;
    } catch (const std::exception& e) {
        core::log_line("  parakeet: " + std::string(what) + " failed (" + core::log_safe(e.what()) + ")");
    } catch (...) {
        core::log_line("  parakeet: " + std::string(what) + " failed (unknown error)");
    }
    return false;
}

// Declared outside the lambda given to library_calls, so that a stream created before an exception
// is still released.
struct StreamHandle {
    const SherpaOnnxOfflineStream* stream;
    ~StreamHandle() {
        if (stream) SherpaOnnxDestroyOfflineStream(stream);
    }
};

struct JsonText {
    const char* text;
    ~JsonText() {
        if (text) SherpaOnnxDestroyOfflineStreamResultJson(text);
    }
};

// All or nothing: leaving out one bad item would move the later ones to the wrong index.
std::optional<std::vector<float>> float_list(const core::Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<float> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_number()) return std::nullopt;
        out.push_back(item.get<float>());
    }
    return out;
}

}  // namespace

Recognizer::~Recognizer() {
    if (handle_) SherpaOnnxDestroyOfflineRecognizer(handle_);
}

std::expected<void, std::string> check_speech_model_files(const fs::path& folder) {
    for (std::string_view name : kSpeechModelFiles) {
        std::error_code ec;
        const fs::path path = folder / name;
        // On an error file_size gives the largest possible value, not 0, so ec has to be looked at
        // as well.
        if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) {
            return std::unexpected(std::string(name) + " is missing or empty");
        }
    }
    if (auto tokens = check_tokens(folder / "tokens.txt"); !tokens) return tokens;
    for (std::string_view name : {"decoder.int8.onnx", "joiner.int8.onnx"}) {
        if (auto model = read_onnx_metadata(folder / name); !model) return std::unexpected(model.error());
    }
    auto encoder = read_onnx_metadata(folder / "encoder.int8.onnx");
    if (!encoder) return std::unexpected(encoder.error());
    // Only the presence of these keys is checked, not their values.
    for (const char* key : {"vocab_size", "subsampling_factor", "pred_rnn_layers", "pred_hidden"}) {
        if (!encoder->contains(key)) return std::unexpected("encoder.int8.onnx is not a usable model");
    }
    return {};
}

int recognizer_threads() {
    const unsigned count = std::thread::hardware_concurrency();
    // 0 means the number of processors isn't known. Otherwise the answer is 1 to 8: 2 processors
    // give 2, 16 give 8.
    if (count == 0) return 4;
    return static_cast<int>(std::min(count, 8u));
}

std::expected<std::shared_ptr<Recognizer>, std::string> create_recognizer(const fs::path& folder) {
    if (auto checked = check_speech_model_files(folder); !checked) return std::unexpected(checked.error());
    // The config holds bare pointers into these four strings, so they must live until the
    // recognizer has been created.
    const std::string encoder = core::utf8_of_path(folder / "encoder.int8.onnx");
    const std::string decoder = core::utf8_of_path(folder / "decoder.int8.onnx");
    const std::string joiner = core::utf8_of_path(folder / "joiner.int8.onnx");
    const std::string tokens = core::utf8_of_path(folder / "tokens.txt");
    // Zeroed room after the record guards against fields a newer library might read past our layout.
    alignas(16) static thread_local unsigned char buffer[sizeof(SherpaOnnxOfflineRecognizerConfig) + 4096];
    // The buffer belongs to the thread and outlives the call, so the pointers of an earlier load
    // must be wiped.
    std::memset(buffer, 0, sizeof buffer);
    auto* config = new (buffer) SherpaOnnxOfflineRecognizerConfig{};
    config->feat_config.sample_rate = 16000;
    config->feat_config.feature_dim = 80;
    config->model_config.transducer.encoder = encoder.c_str();
    config->model_config.transducer.decoder = decoder.c_str();
    config->model_config.transducer.joiner = joiner.c_str();
    config->model_config.tokens = tokens.c_str();
    config->model_config.num_threads = recognizer_threads();
    config->model_config.debug = 0;
    config->model_config.provider = "cpu";
    config->model_config.model_type = "nemo_transducer";
    config->decoding_method = "greedy_search";
    const SherpaOnnxOfflineRecognizer* handle = nullptr;
    if (!library_calls("loading the recognizer", [&] { handle = SherpaOnnxCreateOfflineRecognizer(config); }))
        handle = nullptr;
    // The C API can also refuse a config by returning null without throwing.
    if (!handle) return std::unexpected("the recognizer couldn't be created");
    // The Recognizer owns the handle from here and destroys it when the last shared_ptr goes.
    return std::make_shared<Recognizer>(handle);
}

// The pieces cover the samples in order, without gaps or overlaps. While more than 45 seconds
// remain, a cut is made at the start of the quietest 20 ms frame in the 5 seconds before the
// 30-second mark. For 60 seconds at 16 kHz the search runs from sample 400000 to 480000; a cut at
// 440000 leaves 32.5 seconds, which become the last piece.
std::vector<Piece> cut_pieces(std::span<const float> samples, std::uint32_t rate) {
    const std::size_t n = samples.size();
    const std::size_t r = rate;
    std::vector<Piece> pieces;
    std::size_t s = 0;
    if (rate > 0) {
        // At least 1, because p advances by this much and a rate under 50 would otherwise never
        // get on.
        const std::size_t frame = std::max<std::size_t>(r / 50, 1);
        while (n - s > 45 * r) {
            const std::size_t mark = s + 30 * r;
            std::size_t cut = mark;
            float best = std::numeric_limits<float>::infinity();
            bool any = false;
            for (std::size_t p = mark - 5 * r; p + frame < mark; p += frame) {
                float energy = 0.0f;
                for (std::size_t i = p; i < p + frame; ++i) energy += samples[i] * samples[i];
                // The first frame is taken whatever its energy, even NaN; among equally quiet
                // frames the earliest wins.
                if (!any || energy < best) {
                    best = energy;
                    cut = p;
                    any = true;
                }
            }
            // A cut lies 25 to 30 seconds after s, so the loop moves on each time and leaves more
            // than 15 seconds for the rest.
            pieces.push_back({s, cut - s});
            s = cut;
        }
    }
    // Short audio, a rate of 0 and empty input all end up here as one piece, which may have length
    // 0.
    pieces.push_back({s, n - s});
    return pieces;
}

// Adds half a second of silence, or more if the piece would still be shorter than one second. At
// 16 kHz, 4000 samples grow by 12000 to 16000, and 40000 grow by 8000 to 48000.
std::vector<float> pad_piece(std::span<const float> samples, std::uint32_t rate) {
    const std::size_t n = samples.size();
    const std::size_t half = rate / 2;
    const std::size_t to_second = n >= rate ? 0 : rate - n;
    std::vector<float> out;
    out.reserve(n + std::max(half, to_second));
    out.assign(samples.begin(), samples.end());
    out.resize(n + std::max(half, to_second), 0.0f);
    return out;
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate) {
    if (rate == 16000) return std::vector<float>(samples.begin(), samples.end());
    if (rate == 0 || rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return {};
    // Just under half of the lower of the two rates, so that frequencies the output can't hold are
    // filtered out: 7920 Hz for 48 kHz input, 3960 Hz for 8 kHz.
    const float cutoff = static_cast<float>(std::min<std::uint32_t>(rate, 16000)) * 0.495f;
    struct Resampler {
        const SherpaOnnxLinearResampler* handle = nullptr;
        ~Resampler() {
            if (handle) SherpaOnnxDestroyLinearResampler(handle);
        }
    } resampler;
    std::vector<float> out;
    const bool ran = library_calls("resampling", [&] {
        resampler.handle = SherpaOnnxCreateLinearResampler(static_cast<std::int32_t>(rate), 16000, cutoff, 6);
        if (!resampler.handle) return;
        out.reserve(samples.size() * 16000 / rate + 16);
        // The library takes a 32-bit count, so long audio goes in as chunks of 4194304 samples.
        // The resampler carries its state from one chunk to the next.
        constexpr std::size_t kChunk = 1 << 22;
        std::size_t at = 0;
        // Runs once even for empty input. The last chunk sets the flush flag, which makes the
        // resampler give out the samples it was holding back.
        do {
            const std::size_t n = std::min(kChunk, samples.size() - at);
            const bool last = at + n == samples.size();
            const SherpaOnnxResampleOut* piece = SherpaOnnxLinearResamplerResample(
                resampler.handle, samples.data() + at, static_cast<std::int32_t>(n), last ? 1 : 0);
            if (piece) {
                if (piece->samples && piece->n > 0) out.insert(out.end(), piece->samples, piece->samples + piece->n);
                SherpaOnnxLinearResamplerResampleFree(piece);
            }
            at += n;
        } while (at < samples.size());
    });
    // What was gathered before an exception is dropped, so the caller never gets audio that stops
    // midway.
    if (!ran) return {};
    return out;
}

std::optional<PieceResult> read_piece_result(std::string_view json) {
    // With exceptions switched off, bad JSON comes back as a discarded value, which is tested
    // next. Only "text" is required; times that are missing or malformed stay absent.
    const core::Json value = core::Json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto text = value.find("text");
    if (text == value.end() || !text->is_string()) return std::nullopt;
    PieceResult out;
    out.text = text->get<std::string>();
    if (const auto tokens = value.find("tokens"); tokens != value.end() && tokens->is_array()) {
        for (const auto& token : *tokens) {
            if (token.is_string()) out.tokens.push_back(token.get<std::string>());
        }
    }
    if (const auto t = value.find("timestamps"); t != value.end()) out.timestamps = float_list(*t);
    if (const auto d = value.find("durations"); d != value.end()) out.durations = float_list(*d);
    return out;
}

namespace {

// Whether recognition takes this rate; a refused one is logged.
bool rate_taken(std::uint32_t rate) {
    if (rate >= kMinRecognitionRate && rate <= kMaxRecognitionRate) return true;
    core::log_line("  parakeet: decoding failed (a sample rate of " + std::to_string(rate) + " Hz)");
    return false;
}

}  // namespace

std::optional<std::string> decode_piece(const Recognizer& recognizer, std::span<const float> samples,
                                        std::uint32_t rate) {
    if (!rate_taken(rate)) return std::nullopt;
    // Kept outside the lambda because boosting needs the same padded audio after decoding.
    std::vector<float> padded;
    StreamHandle stream{nullptr};
    JsonText json{nullptr};
    const bool decoded = library_calls("decoding", [&] {
        padded = pad_piece(samples, rate);  // in here: running out of memory fails this piece only
        if (padded.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return;
        stream.stream = SherpaOnnxCreateOfflineStream(recognizer.handle());
        if (!stream.stream) return;
        SherpaOnnxAcceptWaveformOffline(stream.stream, static_cast<std::int32_t>(rate), padded.data(),
                                        static_cast<std::int32_t>(padded.size()));
        SherpaOnnxDecodeOfflineStream(recognizer.handle(), stream.stream);
        json.text = SherpaOnnxGetOfflineStreamResultAsJson(stream.stream);
    });
    // An early return inside the lambda still counts as a completed call, so the missing text is
    // what reveals it.
    if (!decoded || !json.text) return std::nullopt;
    const auto result = read_piece_result(json.text);
    if (!result) return std::nullopt;
    std::string text(core::trim(result->text));
    const std::shared_ptr<const BoostModel> boost = loaded_boost_model();
    // Without a boost model the trimmed text is the answer, and the settings aren't read.
    if (!boost) return text;
    const std::vector<std::string> vocabulary = settings::current_config().vocabulary;
    return boost_piece(text, *result, padded, rate, vocabulary, boost.get(), known_word_test());
}

std::vector<std::string> transcribe_pieces(std::span<const float> samples, const std::vector<Piece>& pieces,
                                           const Recognizer& recognizer, std::uint32_t rate) {
    std::vector<std::string> texts;
    // Checked here as well as in decode_piece, so that a refused rate is logged once and not for
    // every piece.
    if (!rate_taken(rate)) return texts;
    for (const Piece& piece : pieces) {
        auto text = decode_piece(recognizer, samples.subspan(piece.start, piece.length), rate);
        // A piece that fails or holds no speech is left out and the others are kept, so there may
        // be fewer texts than pieces.
        if (text && !text->empty()) texts.push_back(std::move(*text));
    }
    return texts;
}

std::optional<std::string> transcribe(std::span<const float> samples, std::uint32_t rate) {
    // Holding the shared_ptr keeps the recognizer alive until the end, even if it is unloaded
    // elsewhere meanwhile.
    const std::shared_ptr<Recognizer> recognizer = loaded_recognizer();
    // No loaded recognizer is the one case without a value; if no piece yields text, the answer is
    // an empty string.
    if (!recognizer) return std::nullopt;
    const auto texts = transcribe_pieces(samples, cut_pieces(samples, rate), *recognizer, rate);
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

// Looks only at whether the files exist, not at their contents; a file-system error counts as
// absent.
bool ctc_files_present(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "model.int8.onnx", ec) && fs::is_regular_file(folder / "tokens.txt", ec);
}

}  // namespace tovik::dictation
