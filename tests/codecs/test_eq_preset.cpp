/*
 * Checks the reader for equaliser preset INI text. LoadEqPreset reads a file and ParseEqPreset
 * reads text directly, filling an EqPreset with the General settings and, per mode section, a trim
 * gain and numbered bands. A missing file gives the default preset, and keys and section names
 * match in any case. The first value for a key counts, and lines the parser cannot use are skipped
 * without spoiling the rest.
 */
#include <gtest/gtest.h>

#include <string>

#include "codecs/eq_preset.h"
#include "support/temp_dir.h"

namespace tavo::codecs {
namespace {

TEST(EqPresetTest, MissingFileGivesTheDefaults) {
    test::TempDir dir;
    // A path that does not exist returns EqPreset{} and raises no error.
    EqPreset preset = LoadEqPreset(dir / "none.DARUR.ini");
    EXPECT_EQ(preset, EqPreset{});
    EXPECT_EQ(preset.mode, 4);  // AAC_32KBIT_MUSIC
    EXPECT_TRUE(preset.limiter);
    EXPECT_FALSE(preset.audioOutput);
    // Band 6 of mode 20 defaults to frequency 1000 with Q 1.0, unlike the all-zero EqPresetBand{}.
    EXPECT_EQ(preset.modes[20].bands[6], (EqPresetBand{0, 1000, 0.0, 1.0}));
}

TEST(EqPresetTest, FileValuesAreReadWithInformalSpelling) {
    test::TempDir dir;
    const std::string path = dir / "x.DARUR.ini";
    test::WriteFileBytes(path,
                         "; comment line\r\n"
                         "[general]\r\n"
                         "  masterGAIN = -3.5 \r\n"
                         "Mode=usac_12kbit_talk\r\n"
                         "Limiter=OFF\r\n"
                         "AudioInputOrOutput=output\r\n"
                         "[ Bypass ]\n"
                         "TrimGain=\"1.25\"\n"
                         "eq_2_TYPE=3\n"
                         "EQ_2_freq=250\n"
                         "EQ_2_gainDB=-6\n"
                         "EQ_2_Q=0.7\n"
                         "EQ_2_freq=999\n"  // the first occurrence counts
                         "[XMPP_VOLUME_ONLY]\n"
                         "EQ_6_gainDB=2.5dB\n"
                         "EQ_6_Q=wide\n"
                         "EQ_6_freq=abc\n");
    // The file mixes spaces around keys and values, CR LF line endings, spaces inside brackets and
    // a quoted value. Bypass fills modes[0] and XMPP_VOLUME_ONLY fills modes[20].
    EqPreset preset = LoadEqPreset(path);
    EXPECT_DOUBLE_EQ(preset.masterGain, -3.5);
    EXPECT_EQ(preset.mode, 11);
    EXPECT_FALSE(preset.limiter);
    EXPECT_TRUE(preset.audioOutput);
    EXPECT_DOUBLE_EQ(preset.modes[0].trimGain, 1.25);
    EXPECT_EQ(preset.modes[0].bands[2], (EqPresetBand{3, 250, -6.0, 0.7}));
    // Band 1 does not appear in the file, so it keeps its default.
    EXPECT_EQ(preset.modes[0].bands[1], EqPresetBand{});
    // Texts read as far as they are numbers; no number at all reads as 0.
    EXPECT_EQ(preset.modes[20].bands[6], (EqPresetBand{0, 0, 2.5, 0.0}));
}

TEST(EqPresetTest, GeneralTextsAndModeNames) {
    struct Case {
        const char* text;
        int mode;
        bool limiter;
        bool output;
    };
    // Only "off", in any case, turns the limiter off; "no" and an empty value leave it on. Output
    // needs the exact word, so "Outputs" stays input. An unknown or empty mode name gives -1.
    const Case cases[] = {
        {"Mode=BYPASS\nLimiter=On\nAudioInputOrOutput=Input", 0, true, false},
        {"Mode=xmpp_volume_only\nLimiter=no\nAudioInputOrOutput=OUTPUT", 20, true, true},
        {"Mode=AAC_32KBIT\nLimiter=off\nAudioInputOrOutput=Outputs", -1, false, false},
        {"Mode=\nLimiter=\nAudioInputOrOutput=", -1, true, false},
    };
    for (const Case& c : cases) {
        EqPreset preset = ParseEqPreset(std::string("[General]\n") + c.text + "\n");
        EXPECT_EQ(preset.mode, c.mode) << c.text;
        EXPECT_EQ(preset.limiter, c.limiter) << c.text;
        EXPECT_EQ(preset.audioOutput, c.output) << c.text;
    }
}

TEST(EqPresetTest, MalformedLinesAreSkippedSafely) {
    std::string text = "Mode=BYPASS\n";  // before any section: ignored
    text += "[General\nMasterGain=2\n";   // a header without its bracket still names the section
    text += "[" + std::string(5000, 'x') + "]\n";
    // This over-long value leaves the mode at its default 4, not the -1 an unknown name gives, so
    // the whole line is dropped.
    text += "Mode=" + std::string(100000, 'A') + "\n";
    text += "no equals sign here\n=value without key\n";
    text += std::string(3, '\0') + "\n";
    text += "[GENERAL]\nLimiter=Off\n";
    EqPreset preset = ParseEqPreset(text);
    // MasterGain is read because the unclosed header still opened General, and the later [GENERAL]
    // header sets the limiter.
    EXPECT_DOUBLE_EQ(preset.masterGain, 2.0);
    EXPECT_EQ(preset.mode, 4);
    EXPECT_FALSE(preset.limiter);
}

}  // namespace
}  // namespace tavo::codecs
