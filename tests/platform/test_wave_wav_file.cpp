// WAV files from outside: what is read from them and how malformed ones are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wav_file.h"
#include "support/temp_dir.h"

namespace tavo::platform {
namespace {

// Same little-endian encoding as in the device tests, but returning a new string.
std::string Le(uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// An odd body gets one zero pad byte, while the size field keeps the unpadded length; e.g. "abc"
// gives size 3 and 12 bytes in all.
std::string Chunk(const std::string& id, const std::string& body) {
    std::string s = id + Le(static_cast<uint32_t>(body.size()), 4) + body;
    if (body.size() % 2)
        s.push_back('\0');
    return s;
}

// Takes block align separately, so inconsistent formats can be built; byte rate is rate × align,
// e.g. 48000 × 4 = 192000.
std::string Fmt(int tag, int channels, int rate, int bits, int align) {
    return Le(static_cast<uint32_t>(tag), 2) + Le(static_cast<uint32_t>(channels), 2) +
           Le(static_cast<uint32_t>(rate), 4) + Le(static_cast<uint32_t>(rate * align), 4) +
           Le(static_cast<uint32_t>(align), 2) + Le(static_cast<uint32_t>(bits), 2);
}

std::string Riff(const std::string& chunks) {
    // RIFF size is 4 for "WAVE" plus the chunks.
    return "RIFF" + Le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

const std::string kPcm = "ABCDEFGHIJKLMNOP";  // 4 stereo frames
const std::string kFmt = Fmt(1, 2, 48000, 16, 4);

// WAVE_FORMAT_EXTENSIBLE carrying PCM.
std::string ExtensibleFmt(int subTag) {
    // Appends the extension after the 16-byte base: a size field of 22, valid bits 16, a 4-byte
    // field, then subTag as the first two of 16 sub-format bytes, followed by a fixed 14-byte
    // tail.
    return Fmt(0xFFFE, 2, 48000, 16, 4) + Le(22, 2) + Le(16, 2) + Le(3, 4) +
           Le(static_cast<uint32_t>(subTag), 2) +
           std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
}

TEST(WavReaderTest, ReadsWellFormedFilesAndRefusesTheRest) {
    struct Case {
        const char* what;
        std::string bytes;
        WavError error;
        std::string samples;  // what Read gives when it opens
    };
    const std::string withData = Chunk("data", kPcm);
    // A size of 0xFFFFFFFF: the reader takes data up to the end of the file.
    std::string sizeLeftOpen = Riff(Chunk("fmt ", kFmt) + "data" + Le(0xFFFFFFFF, 4) + kPcm);
    // A size of 0 followed by two stray bytes: read to the end, and "xy", half a frame, is
    // dropped.
    std::string sizeZero = Riff(Chunk("fmt ", kFmt) + "data" + Le(0, 4) + kPcm + "xy");
    // Claims 1000 bytes where only 19 follow; the 16 present are read, and the 3-byte "xyz" is
    // dropped as a partial frame.
    std::string sizeTooLong = Riff(Chunk("fmt ", kFmt) + "data" + Le(1000, 4) + kPcm + "xyz");
    const std::vector<Case> cases = {
        {"canonical", Riff(Chunk("fmt ", kFmt) + withData), WavError::kNone, kPcm},
        {"odd chunk padded", Riff(Chunk("LIST", "abc") + Chunk("fmt ", kFmt) + withData),
         WavError::kNone, kPcm},
        {"data size says less", Riff(Chunk("fmt ", kFmt) + Chunk("data", kPcm.substr(0, 8)) + kPcm),
         WavError::kNone, kPcm.substr(0, 8)},
        {"data size left open", sizeLeftOpen, WavError::kNone, kPcm},
        {"data size zero, partial frame at end", sizeZero, WavError::kNone, kPcm},
        {"data cut short", sizeTooLong, WavError::kNone, kPcm},
        {"fmt chunk longer than 16", Riff(Chunk("fmt ", kFmt + Le(0, 2)) + withData),
         WavError::kNone, kPcm},
        {"extensible PCM", Riff(Chunk("fmt ", ExtensibleFmt(1)) + withData), WavError::kNone, kPcm},
        {"empty file", "", WavError::kMalformed, ""},
        {"RIFF header cut", "RIFF\x10\0\0", WavError::kMalformed, ""},
        {"not RIFF", "RIFX" + Le(4, 4) + "WAVE" + Chunk("fmt ", kFmt) + withData,
         WavError::kMalformed, ""},
        {"not WAVE", "RIFF" + Le(4, 4) + "AVI " + Chunk("fmt ", kFmt) + withData,
         WavError::kMalformed, ""},
        {"no chunks", Riff(""), WavError::kMalformed, ""},
        {"no data chunk", Riff(Chunk("fmt ", kFmt)), WavError::kMalformed, ""},
        {"data before fmt", Riff(withData + Chunk("fmt ", kFmt)), WavError::kMalformed, ""},
        {"fmt too short", Riff(Chunk("fmt ", kFmt.substr(0, 14)) + withData), WavError::kMalformed,
         ""},
        {"fmt cut by end of file", Riff("fmt " + Le(16, 4) + kFmt.substr(0, 10)),
         WavError::kMalformed, ""},
        {"chunk size past the end",
         Riff(Chunk("fmt ", kFmt) + "LIST" + Le(0xFFFFFFF0, 4) + withData), WavError::kMalformed,
         ""},
        {"zero channels", Riff(Chunk("fmt ", Fmt(1, 0, 48000, 16, 0)) + withData),
         WavError::kMalformed, ""},
        {"zero rate", Riff(Chunk("fmt ", Fmt(1, 2, 0, 16, 4)) + withData), WavError::kMalformed,
         ""},
        {"block align wrong", Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16, 3)) + withData),
         WavError::kMalformed, ""},
        {"extensible fmt too short", Riff(Chunk("fmt ", Fmt(0xFFFE, 2, 48000, 16, 4)) + withData),
         WavError::kMalformed, ""},
        {"float", Riff(Chunk("fmt ", Fmt(3, 2, 48000, 32, 8)) + withData), WavError::kUnsupported,
         ""},
        {"extensible float", Riff(Chunk("fmt ", ExtensibleFmt(3)) + withData),
         WavError::kUnsupported, ""},
        {"24-bit", Riff(Chunk("fmt ", Fmt(1, 2, 48000, 24, 6)) + withData), WavError::kUnsupported,
         ""},
        {"8-bit", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8, 1)) + withData), WavError::kUnsupported,
         ""},
        {"too many channels", Riff(Chunk("fmt ", Fmt(1, 9, 48000, 16, 18)) + withData),
         WavError::kUnsupported, ""},
    };
    // One path is rewritten for each case.
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFileBytes(dir / "t.wav", c.bytes);
        WavReader reader;
        std::string reason;
        // The reason text is printed when the code does not match.
        ASSERT_EQ(reader.Open(dir / "t.wav", &reason), c.error) << reason;
        if (c.error != WavError::kNone) {
            // Every refusal must explain itself in reason.
            EXPECT_FALSE(reason.empty());
            continue;
        }
        // Every accepted case is stereo at 48000 Hz.
        EXPECT_EQ(reader.Info().channels, 2);
        EXPECT_EQ(reader.Info().sampleRate, 48000);
        // Odd-sized reads still come back as whole frames.
        std::string got;
        // Seven bytes hold one 4-byte frame, so each nonzero Read must return a multiple of 4; the
        // loop ends when Read returns 0.
        uint8_t block[7];
        for (size_t n; (n = reader.Read(block, sizeof block)) > 0;) {
            EXPECT_EQ(n % 4, 0u);
            got.append(reinterpret_cast<char*>(block), n);
        }
        EXPECT_EQ(got, c.samples);
    }
    WavReader reader;
    std::string reason;
    // A missing file and a directory both give kOpenFailed, not kMalformed.
    EXPECT_EQ(reader.Open(dir / "missing.wav", &reason), WavError::kOpenFailed);
    EXPECT_EQ(reader.Open(dir.path(), &reason), WavError::kOpenFailed);
}

TEST(WavWriterTest, SizesAreFixedUpOnClose) {
    test::TempDir dir;
    struct Case {
        int channels;
        int rate;
        std::vector<std::string> writes;
    };
    // The first case writes nothing: the file must still be complete, with a data size of 0.
    const std::vector<Case> cases = {
        {1, 8000, {}},
        {2, 44100, {"abcd", "efghijkl"}},
        {6, 96000, {std::string(12 * 100, 'z')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        std::string data;
        {
            WavWriter writer;
            // Open returns 0 on success and an errno value otherwise, as ENOENT below shows.
            ASSERT_EQ(writer.Open(dir / "w.wav", c.channels, c.rate), 0);
            for (const auto& w : c.writes) {
                ASSERT_TRUE(writer.Write(reinterpret_cast<const uint8_t*>(w.data()), w.size()));
                data += w;
            }
        }  // closed by its destructor
        const std::string file = test::ReadFileBytes(dir / "w.wav");
        const int align = c.channels * 2;
        // The writer must produce exactly the canonical layout: a 16-byte fmt chunk followed by
        // the data chunk.
        EXPECT_EQ(file,
                  Riff(Chunk("fmt ", Fmt(1, c.channels, c.rate, 16, align)) + Chunk("data", data)));
        WavReader reader;
        ASSERT_EQ(reader.Open(dir / "w.wav", nullptr), WavError::kNone);
        // Reading the file back must report the same number of data bytes as were written.
        EXPECT_EQ(reader.Info().dataBytes, data.size());
    }
    WavWriter writer;
    // A missing folder gives ENOENT, and Write on a writer whose Open failed returns false.
    EXPECT_EQ(writer.Open(dir / "no/folder/w.wav", 2, 48000), ENOENT);
    const uint8_t byte = 0;
    EXPECT_FALSE(writer.Write(&byte, 1));
}

}  // namespace
}  // namespace tavo::platform
