// Our declarations of the recognizer configuration against the shipped library: the library prints the
// configuration it read (debug on), and every marker must sit in the field of the same name.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "dictation/sherpa_api.h"

namespace tovik::dictation {
namespace {

// Writes markers into fields across our recognizer record, hands the record to the library with
// debug on, and looks for the markers under the library's own labels in what it printed. A field
// at another offset in the library's record would show up under the wrong label or not at all. The
// record is built to be refused, so there is no recognizer to destroy. The second test checks the
// wave and resampler declarations by calling the functions and reading the result.
TEST(SherpaLayout, LibraryReadsEveryFieldWhereWeWriteIt) {
    // The labels searched for below are those this version prints, so a library with another
    // version needs the declarations and the expected text checked again.
    EXPECT_STREQ(SherpaOnnxGetVersionStr(), "2.0.3");
    // The record sits at the front of a larger zeroed buffer. If the library's record were longer
    // than ours, its reads past our end would land in the 16384 spare bytes and find zeros and
    // null pointers instead of unrelated memory.
    alignas(16) static unsigned char buffer[sizeof(SherpaOnnxOfflineRecognizerConfig) + 16384];
    std::memset(buffer, 0, sizeof buffer);
    auto* c = new (buffer) SherpaOnnxOfflineRecognizerConfig{};
    c->feat_config.sample_rate = 16000;
    c->feat_config.feature_dim = 80;
    auto& m = c->model_config;
    m.transducer.encoder = "M_TR_ENC";
    m.transducer.decoder = "M_TR_DEC";
    m.transducer.joiner = "M_TR_JOIN";
    m.paraformer.model = "M_PARAFORMER";
    m.nemo_ctc.model = "M_NEMO_CTC";
    m.whisper.encoder = "M_WH_ENC";
    m.whisper.tail_paddings = 4242;
    m.tdnn.model = "M_TDNN";
    m.tokens = "M_TOKENS";
    m.num_threads = 3;
    m.debug = 1;
    m.provider = "cpu";
    m.model_type = "nemo_transducer";
    m.modeling_unit = "M_UNIT";
    m.bpe_vocab = "M_BPE";
    m.telespeech_ctc = "M_TELE";
    m.sense_voice.model = "M_SV";
    m.moonshine.merged_decoder = "M_MOON_MERGED";
    m.fire_red_asr.decoder = "M_FR_DEC";
    m.dolphin.model = "M_DOLPHIN";
    m.zipformer_ctc.model = "M_ZCTC";
    m.canary.tgt_lang = "M_CANARY_TGT";
    m.wenet_ctc.model = "M_WENET";
    m.omnilingual.model = "M_OMNI";
    m.medasr.model = "M_MEDASR";
    m.funasr_nano.hotwords = "M_FUNASR_HOT";
    m.fire_red_asr_ctc.model = "M_FRCTC";
    m.qwen3_asr.hotwords = "M_QWEN3_HOT";
    m.cohere_transcribe.language = "M_COHERE_LANG";
    c->lm_config.model = "M_LM";
    // 0.75 here, and 1.25 and 0.5 below, are exact in binary, so they print with just these
    // digits.
    c->lm_config.scale = 0.75f;
    c->decoding_method = "greedy_search";
    c->max_active_paths = 7;
    c->hotwords_file = "M_HOTWORDS_FILE";  // with greedy search the library refuses the record: no files needed
    c->hotwords_score = 1.25f;
    c->rule_fsts = "M_RULE_FSTS";
    c->rule_fars = "M_RULE_FARS";
    c->blank_penalty = 0.5f;
    c->hr.lexicon = "M_HR_LEX";
    c->hr.rule_fsts = "M_HR_RULES";

    // Capturing has to start before the create call, because the configuration is printed during
    // it.
    testing::internal::CaptureStderr();
    const SherpaOnnxOfflineRecognizer* recognizer = SherpaOnnxCreateOfflineRecognizer(c);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(recognizer, nullptr);

    // A label such as model= occurs in many sub-records, so those lines also name the record
    // around it. The long lines keep neighbouring fields together, which ties small numbers such
    // as num_threads=3 to their place.
    const char* expected[] = {
        "sampling_rate=16000, feature_dim=80",
        "encoder_filename=\"M_TR_ENC\", decoder_filename=\"M_TR_DEC\", joiner_filename=\"M_TR_JOIN\"",
        "paraformer=OfflineParaformerModelConfig(model=\"M_PARAFORMER\")",
        "nemo_ctc=OfflineNemoEncDecCtcModelConfig(model=\"M_NEMO_CTC\")",
        "encoder=\"M_WH_ENC\"",
        "tail_paddings=4242",
        "tdnn=OfflineTdnnModelConfig(model=\"M_TDNN\")",
        "zipformer_ctc=OfflineZipformerCtcModelConfig(model=\"M_ZCTC\")",
        "wenet_ctc=OfflineWenetCtcModelConfig(model=\"M_WENET\")",
        "sense_voice=OfflineSenseVoiceModelConfig(model=\"M_SV\"",
        "merged_decoder=\"M_MOON_MERGED\"",
        "fire_red_asr=OfflineFireRedAsrModelConfig(encoder=\"\", decoder=\"M_FR_DEC\")",
        "dolphin=OfflineDolphinModelConfig(model=\"M_DOLPHIN\")",
        "tgt_lang=\"M_CANARY_TGT\"",
        "language=\"M_COHERE_LANG\"",
        "omnilingual=OfflineOmnilingualAsrCtcModelConfig(model=\"M_OMNI\")",
        "hotwords=\"M_FUNASR_HOT\"",
        "medasr=OfflineMedAsrCtcModelConfig(model=\"M_MEDASR\")",
        "fire_red_asr_ctc=OfflineFireRedAsrCtcModelConfig(model=\"M_FRCTC\")",
        "hotwords=\"M_QWEN3_HOT\"",
        "telespeech_ctc=\"M_TELE\", tokens=\"M_TOKENS\", num_threads=3, debug=True, provider=\"cpu\", "
        "model_type=\"nemo_transducer\", modeling_unit=\"M_UNIT\", bpe_vocab=\"M_BPE\"",
        "lm_config=OfflineLMConfig(model=\"M_LM\", scale=0.75",
        "decoding_method=\"greedy_search\", max_active_paths=7, hotwords_file=\"M_HOTWORDS_FILE\", "
        "hotwords_score=1.25, blank_penalty=0.5, rule_fsts=\"M_RULE_FSTS\", rule_fars=\"M_RULE_FARS\"",
        "hr=HomophoneReplacerConfig(lexicon=\"M_HR_LEX\", rule_fsts=\"M_HR_RULES\")",
    };
    for (const char* text : expected) EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
}

TEST(SherpaLayout, WaveAndResamplerRecords) {
    EXPECT_EQ(SherpaOnnxReadWave("/nonexistent.wav"), nullptr);
    const SherpaOnnxLinearResampler* resampler = SherpaOnnxCreateLinearResampler(48000, 16000, 7920.0f, 6);
    ASSERT_NE(resampler, nullptr);
    const float input[4800] = {};
    // 4800 samples at 48000 Hz last a tenth of a second, which is 1600 samples at 16000 Hz. The
    // final 1 flushes the tail; the count may still be off by a sample or two.
    const SherpaOnnxResampleOut* out = SherpaOnnxLinearResamplerResample(resampler, input, 4800, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(out->n, 1600, 2);
    SherpaOnnxLinearResamplerResampleFree(out);
    SherpaOnnxDestroyLinearResampler(resampler);
}

}  // namespace
}  // namespace tovik::dictation
