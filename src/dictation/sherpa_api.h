// Our own declarations of the part of the sherpa-onnx C API (2.0.3) that Tovik uses; no header ships with
// the library. The layouts are proven against the shipped binary by tests/dictation/sherpa_layout_test.cpp.
// Ownership: every Create has its Destroy; strings and waves returned by the library are freed by the
// matching Destroy/Free call, never by free().
#pragma once
#include <stdint.h>
extern "C" {
// First member of the recognizer config and embedded by value, so a field added, dropped or
// reordered here moves everything the library reads after it.
struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};
// The star belongs to each name, not to the type: a name added to such a line without its own star
// would be a plain char and break the layout.
struct SherpaOnnxHomophoneReplacerConfig {
    const char *dict_dir, *lexicon, *rule_fsts;
};
struct SherpaOnnxOfflineTransducerModelConfig {
    const char *encoder, *decoder, *joiner;
};
// One layout shared by every model family that needs a single path, from paraformer to
// fire_red_asr_ctc. A field added here would shift all of them at once; a family that grows needs
// a struct of its own.
struct SherpaOnnxOneModel {
    const char* model;
};
// With 8-byte pointers, the four pointers take 32 bytes and the three integers 12; 4 bytes of
// padding round the struct up to 48.
struct SherpaOnnxOfflineWhisperModelConfig {
    const char *encoder, *decoder, *language, *task;
    int32_t tail_paddings, enable_token_timestamps, enable_segment_timestamps;
};
struct SherpaOnnxOfflineCanaryModelConfig {
    const char *encoder, *decoder, *src_lang, *tgt_lang;
    int32_t use_pnc;
};
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char *encoder, *decoder, *language;
    int32_t use_punct, use_itn;
};
struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char *encoder, *decoder;
};
struct SherpaOnnxOfflineMoonshineModelConfig {
    const char *preprocessor, *encoder, *uncached_decoder, *cached_decoder, *merged_decoder;
};
struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char *model, *language;
    int32_t use_itn;
};
// Field order decides the padding. With 8-byte pointers, language starts at byte 64, itn at 72,
// and hotwords at 80 after 4 bytes of padding, 88 bytes in all.
struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char *encoder_adaptor, *llm, *embedding, *tokenizer, *system_prompt, *user_prompt;
    int32_t max_new_tokens;
    float temperature, top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};
struct SherpaOnnxOfflineQwen3ASRModelConfig {
    const char *conv_frontend, *encoder, *decoder, *tokenizer;
    int32_t max_total_len, max_new_tokens;
    float temperature, top_p;
    int32_t seed;
    const char* hotwords;
};
// Every family is embedded by value, whichever one is used. Zero the whole struct before filling
// in one family, or the library reads indeterminate pointers from the others.
struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOneModel paraformer;
    SherpaOnnxOneModel nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOneModel tdnn;
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char *provider, *model_type, *modeling_unit, *bpe_vocab, *telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    // Names on one line lie in memory in the order written, so swapping two of the same type still
    // compiles but hands one model's path to another.
    SherpaOnnxOneModel dolphin, zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOneModel wenet_ctc, omnilingual, medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOneModel fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};
struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};
struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char *rule_fsts, *rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
};
// Declared but not defined, so they can be held only by pointer and their size is known to the
// library alone.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;
// The samples belong to the wave: copy what must outlive SherpaOnnxFreeWave.
struct SherpaOnnxWave {
    const float* samples;
    int32_t sample_rate;
    int32_t num_samples;
};
struct SherpaOnnxResampleOut {
    const float* samples;
    int32_t n;
};
struct SherpaOnnxLinearResampler;
// C linkage leaves parameter types out of the symbol names, so a wrong parameter list here still
// links and goes wrong only when called.
const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig*);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer*);
// One stream carries one utterance: create it, give it the samples, decode, read the result, then
// destroy it.
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer*);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream*);
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream*, int32_t sample_rate, const float* samples,
                                     int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
const char* SherpaOnnxGetOfflineStreamResultAsJson(const SherpaOnnxOfflineStream*);
void SherpaOnnxDestroyOfflineStreamResultJson(const char*);
const SherpaOnnxWave* SherpaOnnxReadWave(const char* filename);
const SherpaOnnxWave* SherpaOnnxReadWaveFromBinaryData(const char* data, int32_t n);
void SherpaOnnxFreeWave(const SherpaOnnxWave*);
// The resampler carries filter state from one call to the next, so unrelated recordings need
// separate ones. A nonzero flush marks the last chunk and brings out the samples still held back.
const SherpaOnnxLinearResampler* SherpaOnnxCreateLinearResampler(int32_t samp_rate_in_hz, int32_t samp_rate_out_hz,
                                                                 float filter_cutoff_hz, int32_t num_zeros);
void SherpaOnnxDestroyLinearResampler(const SherpaOnnxLinearResampler*);
const SherpaOnnxResampleOut* SherpaOnnxLinearResamplerResample(const SherpaOnnxLinearResampler*, const float* input,
                                                               int32_t input_dim, int32_t flush);
void SherpaOnnxLinearResamplerResampleFree(const SherpaOnnxResampleOut*);
// These two strings have no matching Destroy or Free here, so the caller leaves them alone.
const char* SherpaOnnxGetVersionStr(void);
const char* SherpaOnnxGetGitSha1(void);
}
