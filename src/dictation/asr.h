// Speech recognition of one recording: cutting long audio at quiet moments, padding, and decoding each
// piece with the offline transducer recognizer of sherpa-onnx.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SherpaOnnxOfflineRecognizer;

namespace tovik::dictation {

// The speech model's four files, in the order they are looked for.
inline constexpr std::string_view kSpeechModelFiles[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                                         "tokens.txt"};

// A loaded offline recognizer. Owns the library's handle; shared between threads through
// std::shared_ptr, and decoding may run on any one thread at a time per stream.
class Recognizer {
public:
    explicit Recognizer(const SherpaOnnxOfflineRecognizer* handle) : handle_(handle) {}
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;
    const SherpaOnnxOfflineRecognizer* handle() const { return handle_; }

private:
    const SherpaOnnxOfflineRecognizer* handle_;
};

// Checks the four model files before the library sees them (the library ends the process on some
// malformed models instead of reporting them): each a non-empty regular file, tokens.txt lines of
// "symbol id" with the blank "<blk>", each model a well-formed ONNX file with a graph, and the encoder
// carrying the metadata the transducer needs. The error text names the first problem found.
std::expected<void, std::string> check_speech_model_files(const std::filesystem::path& folder);

// min(processor count, 8); 4 when the count can't be read.
int recognizer_threads();

// Creates the recognizer ("nemo_transducer", "greedy_search", cpu, 16 kHz, 80 features) from the
// checked files of folder. The error is the check's text or "the recognizer couldn't be created" (also
// when the library throws).
std::expected<std::shared_ptr<Recognizer>, std::string> create_recognizer(const std::filesystem::path& folder);

// A contiguous run of a recording's samples.
struct Piece {
    std::size_t start = 0;
    std::size_t length = 0;
    bool operator==(const Piece&) const = default;
};

// Recordings longer than 45 s are cut at the quietest 20 ms frame of the 5 s before each 30 s mark;
// together the pieces cover the recording once, in order. rate 0 gives one piece.
std::vector<Piece> cut_pieces(std::span<const float> samples, std::uint32_t rate);

// The piece followed by max(rate / 2, rate - n) zeros: at least 1 s long, ending in at least 0.5 s of silence.
std::vector<float> pad_piece(std::span<const float> samples, std::uint32_t rate);

// A copy at 16 kHz (the library's linear resampler, cutoff min(rate, 16000) x 0.495, 6 zero crossings);
// a plain copy at 16 kHz; empty when the rate is 0, the resampler can't be made or the library throws.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// The recognizer's result for one piece, read from its JSON form.
struct PieceResult {
    std::string text;
    std::vector<std::string> tokens;
    std::optional<std::vector<float>> timestamps;
    std::optional<std::vector<float>> durations;
};
// None when the JSON can't be read or has no text "text".
std::optional<PieceResult> read_piece_result(std::string_view json);

// The capture rates recognition takes: the recognizer resamples from each at a bounded cost.
inline constexpr std::uint32_t kMinRecognitionRate = 8'000;
inline constexpr std::uint32_t kMaxRecognitionRate = 384'000;

// Pads and decodes one piece; the text is trimmed. None when the recognizer gives no result, for a rate
// outside kMinRecognitionRate to kMaxRecognitionRate, or when the library throws on the piece or the
// padding can't be had (logged as "  parakeet: decoding failed ({reason})").
std::optional<std::string> decode_piece(const Recognizer& recognizer, std::span<const float> samples,
                                        std::uint32_t rate);

// decode_piece on each piece in order; pieces with no result or an empty text are left out. None for a
// rate recognition does not take.
std::vector<std::string> transcribe_pieces(std::span<const float> samples, const std::vector<Piece>& pieces,
                                           const Recognizer& recognizer, std::uint32_t rate);

// The whole recording's text (pieces joined with one space), or none when no recognizer is loaded.
// Runs on the calling thread; the speech slot's lock is held only to take the recognizer.
std::optional<std::string> transcribe(std::span<const float> samples, std::uint32_t rate);

// Whether "model.int8.onnx" and "tokens.txt" are both regular files in folder.
bool ctc_files_present(const std::filesystem::path& folder);

}  // namespace tovik::dictation
