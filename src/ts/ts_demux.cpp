// The demuxer: our own reader of PAT, PMT and PES. The codec receives a live byte stream in
// pieces; libavformat's demuxer pulls from blocking input and probes ahead, which suits files,
// not a push-driven receive path that must never block and should add no delay. What an audio
// programme needs of the format is small: sections with their CRC, one PID's PES packets, and
// the frame boundaries inside each PES.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ts/frame_samples.h"
#include "ts/s302m.h"
#include "ts/ts.h"

namespace tavo::ts {
namespace {

constexpr uint8_t kSync = 0x47;
// Caps the section assembly buffer. A 12-bit section_length plus the 3 bytes before it always
// fits. AppendSections drops any bytes beyond the cap.
constexpr size_t kMaxSectionBytes = 4096 + 3;
// Also sizes the pcm buffer that SMPTE 302M frames are unpacked into.
constexpr size_t kMaxPesBytes = 6 + 0xFFFF + 1024;  // bounded PES, and a cap for unbounded ones
// PAT entries beyond this count are dropped, so programmes listed after the 32nd are never
// searched for audio.
constexpr size_t kMaxProgrammes = 32;
// PTS values are 33 bits wide, so raw time stamps wrap at 2^33 ticks of 90 kHz.
constexpr int64_t kPtsWrap = int64_t{1} << 33;

// Builds an MSB-first CRC-32 table for polynomial 0x04C11DB7 at compile time. Entry i is the
// remainder after pushing byte i through the top of the register.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// The sections' CRC: over a whole section including its CRC it is 0.
uint32_t SectionCrc(const uint8_t* p, size_t n) {
    // Starts at all ones and applies no final XOR. Because of that, a section with its stored CRC
    // appended runs the register down to 0, and Section tests for exactly that.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

// Indexed by the 4-bit sampling-frequency field of an ADTS header. The three zero entries make
// Frames reject those indices as damaged.
constexpr int kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                16000, 12000, 11025, 8000,  7350,  0,     0,     0};

}  // namespace

// All demuxer state, kept behind the public class. Data flows Feed → Packet, then either
// SectionPayload → AppendSections → Section → Pat/Pmt, or AudioPayload → PesDone → Frames → Emit →
// onFrame.
struct TsDemuxer::State {
    std::function<void(const TsFrame&)> onFrame;
    std::string error;
    // Cleared at the start of each Feed and set by every Fail. Feed's result therefore reports
    // only that call's problems, while error keeps the latest text until Reset.
    bool fedError = false;

    // Bytes of a packet that a Feed left unfinished.
    std::array<uint8_t, kTsPacketBytes> partial{};
    // Non-zero only while a packet is split across Feed calls. While it is non-zero, Feed copies
    // into partial instead of looking for a sync byte.
    size_t partialSize = 0;

    // Programme association.
    int patVersion = -1;
    struct Programme {
        int number = 0;
        int pmtPid = 0;
    };
    std::array<Programme, kMaxProgrammes> programmes{};
    size_t programmeCount = 0;
    // Index into programmes of the one whose PMT is being watched. Pmt advances it past programmes
    // that carry no audio.
    size_t cursor = 0;  // the programme whose map we wait for (the first with audio wins)

    // The map of the chosen programme.
    int pmtVersion = -1;
    bool hasAudio = false;
    TsAudio audio = TsAudio::Mp2;
    int audioPid = -1;
    // Set from the Opus extension descriptor in the PMT. Frames reports it as the channel count of
    // every Opus frame.
    int opusChannels = 2;

    // Section assembly (PAT or the PMT being watched).
    struct SectionBuffer {
        std::vector<uint8_t> bytes;
        int pid = -1;
        // -1 means no packet seen yet, so the first packet is neither treated as a repeat nor as a
        // gap.
        int lastCc = -1;
        // True between a payload-unit start and the point where the assembly is abandoned (a
        // continuity gap or stuffing). Continuation packets are ignored while it is false.
        bool collecting = false;
    };
    SectionBuffer patSection, pmtSection;

    // PES assembly on the audio PID.
    std::vector<uint8_t> pes;
    bool pesOpen = false;
    size_t pesExpected = 0;  // whole PES bytes, 0 while unbounded
    // Continuity counter of the last accepted audio packet, or -1 when none has been accepted
    // since the programme was (re)chosen.
    int audioCc = -1;

    // Output of the 302M unpacking.
    std::vector<uint8_t> pcm;

    // Time stamps: 33-bit 90 kHz values unwrapped.
    int64_t lastRawPts = -1;
    // Unwrapped running PTS in 90 kHz ticks. Seeded from the first raw PTS after a reset and then
    // advanced by signed deltas.
    int64_t ptsBase = 0;

    void Fail(const char* text) {
        error = text;
        fedError = true;
    }
    void Fail(std::string text) {
        error = std::move(text);
        fedError = true;
    }

    // Returns to the state before any PAT. Only PID 0 passes Packet's filter afterwards, because
    // patSection.pid stays 0 while the PMT and audio PIDs become -1. The error text is left alone;
    // Reset clears it.
    void ResetStream() {
        partialSize = 0;
        patVersion = -1;
        programmeCount = 0;
        cursor = 0;
        ForgetProgramme();
        patSection.collecting = false;
        patSection.lastCc = -1;
        lastRawPts = -1;
        ptsBase = 0;
    }
    // Drops everything tied to the chosen programme's PMT and audio PID. The audio kind and
    // opusChannels are kept. Closing the PES means the next payload start clears pes.
    void ForgetProgramme() {
        pmtVersion = -1;
        hasAudio = false;
        audioPid = -1;
        pmtSection.collecting = false;
        pmtSection.lastCc = -1;
        pmtSection.pid = -1;
        pesOpen = false;
        audioCc = -1;
    }

    void Packet(const uint8_t* p);
    void SectionPayload(SectionBuffer& s, const uint8_t* p, size_t n, bool start, int cc);
    void AppendSections(SectionBuffer& s, const uint8_t* p, size_t n);
    void Section(const uint8_t* s, size_t n, bool pat);
    void Pat(const uint8_t* s, size_t n);
    void Pmt(const uint8_t* s, size_t n);
    void AudioPayload(const uint8_t* p, size_t n, bool start);
    void PesDone();
    void Frames(const uint8_t* p, size_t n, int64_t pts90k, bool hasPts);
    void Emit(TsFrame& f, int64_t pts90k, bool hasPts, int64_t offsetSamples);
};

// Buffers are reserved up front so assembly does not reallocate while a stream is received. pcm is
// resized rather than only reserved because UnpackS302m writes through its raw data pointer.
TsDemuxer::TsDemuxer(std::function<void(const TsFrame&)> onFrame)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.onFrame = std::move(onFrame);
    s.patSection.bytes.reserve(kMaxSectionBytes);
    s.patSection.pid = 0;
    s.pmtSection.bytes.reserve(kMaxSectionBytes);
    s.pes.reserve(kMaxPesBytes);
    s.pcm.resize(kMaxPesBytes);
}

TsDemuxer::~TsDemuxer() = default;

const std::string& TsDemuxer::Error() const {
    return state_->error;
}
bool TsDemuxer::HasAudio() const {
    return state_->hasAudio;
}
TsAudio TsDemuxer::Audio() const {
    return state_->audio;
}
// Unlike ResetStream alone, this also clears the last error text.
void TsDemuxer::Reset() {
    state_->ResetStream();
    state_->error.clear();
}

// Whole packets are parsed straight from the caller's bytes. Only a packet split across calls is
// staged in partial. All bytes are always consumed; false means some Fail happened during this
// call.
bool TsDemuxer::Feed(std::span<const uint8_t> bytes) {
    State& s = *state_;
    s.fedError = false;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        if (s.partialSize == 0) {
            // Looking for a packet start.
            if (*p != kSync) {
                // A sync byte counts when the next packet's is where it belongs (or not here
                // yet): a 0x47 inside a payload seldom passes.
                s.Fail("MPEG-TS: lost sync, bytes skipped");
                // Scans for a 0x47 whose successor 188 bytes on is also 0x47, or lies beyond this
                // chunk. If no byte qualifies, k reaches n and the rest of the chunk is dropped.
                // The next call then starts its own sync search.
                size_t k = 1;
                while (k < n && !(p[k] == kSync &&
                                  (k + kTsPacketBytes >= n || p[k + kTsPacketBytes] == kSync)))
                    ++k;
                p += k;
                n -= k;
                continue;
            }
            // With fewer than 188 bytes left, control falls through and the tail (which starts
            // with a sync byte) begins a partial packet.
            if (n >= kTsPacketBytes) {
                s.Packet(p);
                p += kTsPacketBytes;
                n -= kTsPacketBytes;
                continue;
            }
        }
        // Copies at most what completes the staged packet. For example, with 100 bytes staged, 88
        // are taken and the rest are parsed as the next packets.
        const size_t take = std::min(n, kTsPacketBytes - s.partialSize);
        std::memcpy(s.partial.data() + s.partialSize, p, take);
        s.partialSize += take;
        p += take;
        n -= take;
        if (s.partialSize == kTsPacketBytes) {
            s.partialSize = 0;
            s.Packet(s.partial.data());
        }
    }
    return !s.fedError;
}

// Parses the 4-byte packet header and hands the payload to section or PES assembly. Packets on
// other PIDs are dropped before any error check, so damage on them is never reported.
void TsDemuxer::State::Packet(const uint8_t* p) {
    const bool start = (p[1] & 0x40) != 0;
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const int scrambling = p[3] >> 6;
    const int adaptation = (p[3] >> 4) & 3;
    const int cc = p[3] & 0x0F;
    if (pid == 0x1FFF)
        return;
    // Unset PIDs are -1 and never match, so before a PAT only PID 0 passes.
    if (pid != 0 && pid != pmtSection.pid && pid != audioPid)
        return;
    if (p[1] & 0x80)
        return Fail("MPEG-TS: packet marked as damaged");
    if (adaptation == 0)
        return Fail("MPEG-TS: packet without payload or adaptation field");
    size_t offset = 4;
    bool discontinuity = false;
    // The adaptation field length sits at byte 4, and its flags byte (with the discontinuity bit
    // 0x80) exists only when the length is above 0. For example, a length of 183 gives offset 188:
    // the packet is all adaptation field and returns below without payload.
    if (adaptation & 2) {
        const size_t length = p[4];
        discontinuity = length > 0 && (p[5] & 0x80);
        offset = 5 + length;
        if (offset > kTsPacketBytes)
            return Fail("MPEG-TS: adaptation field too long");
    }
    if (!(adaptation & 1) || offset == kTsPacketBytes)
        return;
    // Scrambling is judged only for packets that actually carry payload for a watched PID.
    if (scrambling != 0)
        return Fail("MPEG-TS: scrambled stream");
    const uint8_t* payload = p + offset;
    const size_t size = kTsPacketBytes - offset;
    if (pid == 0) {
        SectionPayload(patSection, payload, size, start, cc);
    } else if (pid == pmtSection.pid) {
        SectionPayload(pmtSection, payload, size, start, cc);
    }
    // Audio continuity is tracked here, after section handling, and only for packets that carry
    // payload.
    if (pid == audioPid && hasAudio) {
        // A repeated packet is dropped; a gap spoils the PES being collected.
        if (audioCc >= 0 && cc == audioCc)
            return;
        // A jump in the counter abandons the current PES and reports loss, unless the adaptation
        // field flagged a discontinuity. Counters wrap through & 0x0F, so 15 → 0 counts as
        // consecutive.
        if (audioCc >= 0 && cc != ((audioCc + 1) & 0x0F) && !discontinuity) {
            pesOpen = false;
            Fail("MPEG-TS: audio packets lost");
        }
        audioCc = cc;
        AudioPayload(payload, size, start);
    }
}

// Drops repeated packets and stops collecting after a continuity gap. Unlike audio, no
// discontinuity flag excuses the gap. Collection resumes at the next packet with the start flag
// set.
void TsDemuxer::State::SectionPayload(SectionBuffer& s, const uint8_t* p, size_t n, bool start,
                                      int cc) {
    if (s.lastCc >= 0 && cc == s.lastCc)
        return;  // repeated packet
    if (s.lastCc >= 0 && cc != ((s.lastCc + 1) & 0x0F))
        s.collecting = false;
    s.lastCc = cc;
    if (start) {
        // The pointer field counts the bytes that finish the previous section. For example, with n
        // = 184 and pointer 10, bytes 1..10 end the old section and the new ones start at offset
        // 11 with 173 bytes.
        const size_t pointer = p[0];
        if (1 + pointer > n) {
            s.collecting = false;
            return Fail("MPEG-TS: section pointer out of the packet");
        }
        // The tail of the section in progress ends here; new sections follow the pointer.
        if (s.collecting) {
            AppendSections(s, p + 1, pointer);
            s.bytes.clear();
        }
        s.collecting = true;
        p += 1 + pointer;
        n -= 1 + pointer;
    } else if (!s.collecting) {
        return;
    }
    AppendSections(s, p, n);
}

// Appends up to the size cap, dropping any excess, then hands every complete section at the front
// of the buffer to Section. An incomplete last section stays buffered for the next packet.
void TsDemuxer::State::AppendSections(SectionBuffer& s, const uint8_t* p, size_t n) {
    const size_t room = kMaxSectionBytes - s.bytes.size();
    s.bytes.insert(s.bytes.end(), p, p + std::min(n, room));
    // Every whole section in the buffer is read now; a stuffing byte ends the packet's list.
    size_t used = 0;
    bool stuffing = false;
    while (s.bytes.size() - used >= 3) {
        if (s.bytes[used] == 0xFF) {
            stuffing = true;
            break;
        }
        // The total length is the 12-bit section_length plus its 3 leading bytes. For example,
        // bytes 0xB0 0x0D give 3 + 13 = 16.
        const size_t length =
            3 + static_cast<size_t>((s.bytes[used + 1] & 0x0F) << 8 | s.bytes[used + 2]);
        if (s.bytes.size() - used < length)
            break;
        // Which table is allowed is decided by the buffer: PAT from the PID 0 buffer, PMT from the
        // other one.
        Section(s.bytes.data() + used, length, &s == &patSection);
        used += length;
    }
    // A 0xFF table id marks the rest of the packet as stuffing, so the buffer is cleared and
    // collecting waits for the next start flag. Otherwise consumed sections are removed from the
    // front.
    if (stuffing) {
        s.bytes.clear();
        s.collecting = false;
    } else if (used > 0) {
        s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

// Accepts total lengths 12..1027 only. It then requires the syntax bit and a zero CRC remainder,
// and skips sections whose current_next bit is 0. Table id 0x00 is taken only from PID 0 and 0x02
// only from the watched PMT PID; other tables are ignored.
void TsDemuxer::State::Section(const uint8_t* s, size_t n, bool pat) {
    if (n < 12 || n > 1024 + 3)
        return Fail("MPEG-TS: section of a wrong length");
    if (!(s[1] & 0x80))
        return Fail("MPEG-TS: section without syntax");
    if (SectionCrc(s, n) != 0)
        return Fail("MPEG-TS: section CRC wrong");
    if (!(s[5] & 0x01))
        return;  // not yet applicable
    if (pat && s[0] == 0x00)
        return Pat(s, n);
    if (!pat && s[0] == 0x02)
        return Pmt(s, n);
}

// A PAT with an unchanged version is ignored, so repeated tables cost nothing. A new version
// restarts the audio search at its first programme.
void TsDemuxer::State::Pat(const uint8_t* s, size_t n) {
    const int version = (s[5] >> 1) & 0x1F;
    if (version == patVersion)
        return;
    // Bytes 6 and 7 are section_number and last_section_number; both must be 0.
    if (s[6] != 0 || s[7] != 0)
        return Fail("MPEG-TS: programme association in several sections is not read");
    // The version is recorded before the emptiness check, so an empty PAT is reported once, not on
    // every repetition.
    patVersion = version;
    programmeCount = 0;
    // Entries are 4 bytes and run from byte 8 up to the 4 CRC bytes. For example, n = 16 yields
    // exactly one entry at byte 8.
    for (size_t i = 8; i + 4 <= n - 4; i += 4) {
        const int number = s[i] << 8 | s[i + 1];
        const int pid = (s[i + 2] & 0x1F) << 8 | s[i + 3];
        if (number == 0)
            continue;  // network information
        if (programmeCount < kMaxProgrammes)
            programmes[programmeCount++] = Programme{number, pid};
    }
    cursor = 0;
    ForgetProgramme();
    if (programmeCount == 0)
        return Fail("MPEG-TS: no programme in the stream");
    pmtSection.pid = programmes[0].pmtPid;
}

// Only the PMT of the programme at cursor is read, and only when its version changes. The loop
// takes the first elementary stream it can decode and stops there.
void TsDemuxer::State::Pmt(const uint8_t* s, size_t n) {
    if (cursor >= programmeCount)
        return;
    const int number = s[3] << 8 | s[4];
    if (number != programmes[cursor].number)
        return;
    const int version = (s[5] >> 1) & 0x1F;
    if (version == pmtVersion)
        return;
    const size_t end = n - 4;  // before the CRC
    const size_t infoLength = (s[10] & 0x0F) << 8 | s[11];
    // Skips the programme-level descriptors to the first elementary stream entry, which has 5
    // header bytes: type, PID and ES_info_length.
    size_t i = 12 + infoLength;
    if (i > end)
        return Fail("MPEG-TS: programme map damaged");
    bool found = false, unknownAudio = false;
    int unknownType = 0;
    TsAudio kind = TsAudio::Mp2;
    int pid = -1;
    int opus = 2;
    while (i + 5 <= end && !found) {
        const int type = s[i];
        const int esPid = (s[i + 1] & 0x1F) << 8 | s[i + 2];
        const size_t esInfo = (s[i + 3] & 0x0F) << 8 | s[i + 4];
        const size_t d0 = i + 5;
        const size_t dEnd = d0 + esInfo;
        if (dEnd > end)
            return Fail("MPEG-TS: programme map damaged");
        // The descriptors that name private audio.
        bool opusReg = false, bssd = false, otherAudio = false;
        int opusCh = 2;
        for (size_t d = d0; d + 2 <= dEnd;) {
            const int tag = s[d];
            const size_t len = s[d + 1];
            if (d + 2 + len > dEnd)
                return Fail("MPEG-TS: programme map descriptor damaged");
            const uint8_t* v = s + d + 2;
            // A registration descriptor's 4-byte format identifier decides private stream type
            // 0x06.
            if (tag == 0x05 && len >= 4) {
                if (std::memcmp(v, "Opus", 4) == 0)
                    opusReg = true;
                else if (std::memcmp(v, "BSSD", 4) == 0)
                    bssd = true;
                else if (std::memcmp(v, "AC-3", 4) == 0 || std::memcmp(v, "EAC3", 4) == 0 ||
                         std::memcmp(v, "DTS", 3) == 0)
                    otherAudio = true;
            } else if (tag == 0x7F && len >= 2 && v[0] == 0x80) {
                const int code = v[1];
                // Codes 1..8 are taken as the channel count; 0 and anything above 8 give 2.
                opusCh = code == 0 ? 2 : (code <= 8 ? code : 2);
            } else if (tag == 0x6A || tag == 0x7A || tag == 0x7B || tag == 0x7C) {
                otherAudio = true;  // AC-3, E-AC-3, DTS, AAC descriptors
            }
            d += 2 + len;
        }
        switch (type) {
            case 0x03:
            case 0x04:
                found = true;
                kind = TsAudio::Mp2;
                break;
            case 0x0F:
                found = true;
                kind = TsAudio::AacAdts;
                break;
            case 0x06:
                if (opusReg) {
                    found = true;
                    kind = TsAudio::Opus;
                    opus = opusCh;
                } else if (bssd) {
                    found = true;
                    kind = TsAudio::S302m;
                } else if (otherAudio && !unknownAudio) {
                    unknownAudio = true;
                    unknownType = type;
                }
                break;
            case 0x11:
            case 0x1C:
            case 0x80:
            case 0x81:
            case 0x82:
            case 0x83:
            case 0x84:
            case 0x85:
            case 0x86:
            case 0x87:
                if (!unknownAudio) {
                    unknownAudio = true;
                    unknownType = type;
                }
                break;
            default:
                break;
        }
        if (found)
            pid = esPid;
        i = dEnd;
    }
    if (!found) {
        // An undecodable audio stream ends the search in this programme without trying later ones.
        // Recording the version keeps the same PMT from failing again on each repetition.
        if (unknownAudio) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "MPEG-TS: audio stream type 0x%02X is not one the codec decodes",
                          unknownType);
            pmtVersion = version;
            hasAudio = false;
            audioPid = -1;
            return Fail(std::string(text));
        }
        // No audio in this programme: the next one's map decides.
        if (cursor + 1 < programmeCount) {
            ++cursor;
            ForgetProgramme();
            pmtSection.pid = programmes[cursor].pmtPid;
            return;
        }
        pmtVersion = version;
        return Fail("MPEG-TS: no audio programme in the stream");
    }
    pmtVersion = version;
    // PES assembly restarts only when the stream actually changes. A new PMT version naming the
    // same PID and kind keeps the PES in progress.
    if (!hasAudio || pid != audioPid || kind != audio) {
        pesOpen = false;
        audioCc = -1;
    }
    hasAudio = true;
    audio = kind;
    audioPid = pid;
    opusChannels = opus;
}

// A start flag closes the previous PES. An unbounded one is complete at that point, while a
// bounded one that never reached its length is reported and dropped. Packets arriving before any
// start are skipped.
void TsDemuxer::State::AudioPayload(const uint8_t* p, size_t n, bool start) {
    if (start) {
        if (pesOpen && pesExpected == 0)
            PesDone();  // an unbounded PES ends where the next begins
        else if (pesOpen)
            Fail("MPEG-TS: audio PES shorter than announced");
        pes.clear();
        pesOpen = true;
        pesExpected = 0;
    } else if (!pesOpen) {
        return;  // joined in the middle of a PES
    }
    if (pes.size() + n > kMaxPesBytes) {
        pesOpen = false;
        return Fail("MPEG-TS: audio PES too long");
    }
    pes.insert(pes.end(), p, p + n);
    // Once the 6-byte PES start is in, the 16-bit length fixes the total. For example, 0x0100
    // expects 6 + 256 = 262 bytes, while 0 leaves the PES unbounded until the next start.
    if (pesExpected == 0 && pes.size() >= 6) {
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) {
            pesOpen = false;
            return Fail("MPEG-TS: audio PES without start code");
        }
        const size_t length = static_cast<size_t>(pes[4] << 8 | pes[5]);
        pesExpected = length ? 6 + length : 0;
    }
    if (pesExpected && pes.size() >= pesExpected) {
        pes.resize(pesExpected);  // the rest of the packet is stuffing
        PesDone();
    }
}

// Validates the PES header, extracts and unwraps the PTS if present, and passes the payload after
// the header to Frames. Without a PTS the unwrap state is left untouched and frames get only
// in-PES offsets.
void TsDemuxer::State::PesDone() {
    pesOpen = false;
    if (pes.size() < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
        return Fail("MPEG-TS: audio PES damaged");
    if ((pes[6] & 0xC0) != 0x80)
        return Fail("MPEG-TS: audio PES header damaged");
    // Bits 7-6 of byte 7 are PTS_DTS_flags. Bit 1 of that pair means a PTS is present, and it
    // needs 5 header bytes.
    const int flags = pes[7] >> 6;
    const size_t header = 9 + pes[8];
    if (header > pes.size())
        return Fail("MPEG-TS: audio PES header too long");
    int64_t pts = 0;
    const bool hasPts = (flags & 2) != 0;
    if (hasPts) {
        if (pes[8] < 5)
            return Fail("MPEG-TS: audio PES time stamp damaged");
        const uint8_t* t = pes.data() + 9;
        // The PTS is 3 + 15 + 15 bits, with a marker bit after each group.
        pts = static_cast<int64_t>((t[0] >> 1) & 7) << 30 | static_cast<int64_t>(t[1]) << 22 |
              static_cast<int64_t>(t[2] >> 1) << 15 | static_cast<int64_t>(t[3]) << 7 | (t[4] >> 1);
        // Unwrap the 33-bit clock into a running count.
        if (lastRawPts >= 0) {
            // The forward difference is taken modulo 2^33 and folded into [-2^32, 2^32). For
            // example, last raw 2^33 - 900 and new raw 600 give delta 1500, so ptsBase rises by
            // 1500 across the wrap.
            int64_t delta = (pts - lastRawPts) & (kPtsWrap - 1);
            if (delta >= kPtsWrap / 2)
                delta -= kPtsWrap;
            ptsBase += delta;
        } else {
            ptsBase = pts;
        }
        lastRawPts = pts;
        pts = ptsBase;
    }
    Frames(pes.data() + header, pes.size() - header, pts, hasPts);
}

// Converts the 90 kHz time stamp to samples at the frame's own rate and adds the frame's sample
// offset within its PES. For example, pts 90000 at 48000 Hz with offset 1152 gives 49152. Frames
// without a rate are dropped.
void TsDemuxer::State::Emit(TsFrame& f, int64_t pts90k, bool hasPts, int64_t offsetSamples) {
    if (f.sampleRate <= 0)
        return;
    f.ptsSamples = (hasPts ? pts90k * f.sampleRate / 90000 : 0) + offsetSamples;
    if (onFrame)
        onFrame(f);
}

// Splits a PES payload into coded frames and emits each one with the count of samples that precede
// it in the PES. The first damaged frame stops the loop, but frames already emitted stay emitted.
// f.data points into pes or pcm.
void TsDemuxer::State::Frames(const uint8_t* p, size_t n, int64_t pts, bool hasPts) {
    TsFrame f;
    f.audio = audio;
    int64_t offset = 0;
    switch (audio) {
        case TsAudio::AacAdts:
            while (n > 0) {
                // Needs the 12-bit 0xFFF sync and a zero layer field. The mask ignores the MPEG
                // version and protection_absent bits.
                if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
                    return Fail("MPEG-TS: ADTS frame damaged");
                // The 13-bit frame_length spans bytes 3..5. For example, p[3] & 3 = 0, p[4] = 0x2E
                // and p[5] >> 5 = 0 give 368 bytes, including the header.
                const size_t length = static_cast<size_t>((p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5);
                const int rate = kAdtsRates[(p[2] >> 2) & 0x0F];
                const int channels = (p[2] & 1) << 2 | p[3] >> 6;
                const int blocks = (p[6] & 3) + 1;
                if (length < 7 || length > n || rate == 0)
                    return Fail("MPEG-TS: ADTS frame damaged");
                f.sampleRate = rate;
                // Channel configuration 0 is reported as stereo.
                f.channels = channels == 0 ? 2 : channels;
                f.data = {p, length};
                Emit(f, pts, hasPts, offset);
                // Each raw data block holds 1024 samples, so a frame with 2 blocks advances the
                // offset by 2048.
                offset += 1024 * blocks;
                p += length;
                n -= length;
            }
            return;
        case TsAudio::Mp2:
            while (n > 0) {
                static constexpr int kMpeg1[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                                   128, 160, 192, 224, 256, 320, 384};
                static constexpr int kMpeg2[15] = {0,  8,  16, 24,  32,  40,  48, 56,
                                                   64, 80, 96, 112, 128, 144, 160};
                static constexpr int kRates1[3] = {44100, 48000, 32000};
                if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
                    return Fail("MPEG-TS: MPEG audio frame damaged");
                const int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2
                const int layer = (p[1] >> 1) & 3;    // 2 = Layer II
                const int rateIndex = (p[2] >> 2) & 3;
                const int bitrateIndex = p[2] >> 4;
                if (layer != 2)
                    return Fail("MPEG-TS: MPEG audio other than Layer II is not decoded");
                if ((version != 3 && version != 2) || rateIndex == 3 || bitrateIndex == 0 ||
                    bitrateIndex == 15)
                    return Fail("MPEG-TS: MPEG audio frame damaged");
                // MPEG-2 uses half the MPEG-1 rates and its own bitrate table.
                const int rate = version == 3 ? kRates1[rateIndex] : kRates1[rateIndex] / 2;
                const int kbps = version == 3 ? kMpeg1[bitrateIndex] : kMpeg2[bitrateIndex];
                // Layer II frame size in bytes plus the padding bit. For example, 192 kbps at
                // 48000 Hz gives 144000 * 192 / 48000 = 576 bytes.
                const size_t length = static_cast<size_t>(144000 * kbps / rate + ((p[2] >> 1) & 1));
                if (length > n)
                    return Fail("MPEG-TS: MPEG audio frame cut short");
                f.sampleRate = rate;
                // Channel mode 3 is mono; every other mode is reported as 2 channels.
                f.channels = (p[3] >> 6) == 3 ? 1 : 2;
                f.data = {p, length};
                Emit(f, pts, hasPts, offset);
                offset += 1152;
                p += length;
                n -= length;
            }
            return;
        case TsAudio::Opus:
            f.sampleRate = 48000;
            f.channels = opusChannels;
            while (n > 0) {
                // Control header: 0x7FE, trim and extension flags, the size in 255-steps.
                if (n < 2 || p[0] != 0x7F || (p[1] & 0xE0) != 0xE0)
                    return Fail("MPEG-TS: Opus access unit damaged");
                const bool trimStart = p[1] & 0x10, trimEnd = p[1] & 0x08, ext = p[1] & 0x04;
                // The payload size is a run of bytes summed until one below 0xFF. For example,
                // 0xFF 0x2D gives 255 + 45 = 300.
                size_t i = 2, size = 0;
                for (;;) {
                    if (i >= n)
                        return Fail("MPEG-TS: Opus access unit damaged");
                    const uint8_t b = p[i++];
                    size += b;
                    if (b != 0xFF)
                        break;
                }
                // Each trim field present takes 2 bytes. The extension takes a length byte
                // followed by that many bytes.
                i += (trimStart ? 2 : 0) + (trimEnd ? 2 : 0);
                if (ext) {
                    if (i >= n)
                        return Fail("MPEG-TS: Opus access unit damaged");
                    i += 1 + p[i];
                }
                if (i > n || size > n - i || size == 0)
                    return Fail("MPEG-TS: Opus access unit damaged");
                f.data = {p + i, size};
                Emit(f, pts, hasPts, offset);
                offset += OpusPacketSamples(p + i, size);
                p += i + size;
                n -= i + size;
            }
            return;
        // The whole PES payload is one 302M frame, unpacked into pcm and emitted with offset 0.
        // Any bit depth other than 16 is reported as 24.
        case TsAudio::S302m: {
            S302mInfo info;
            if (!ReadS302mHeader(p, n, info))
                return Fail("MPEG-TS: SMPTE 302M frame damaged");
            const size_t bytes = UnpackS302m(p, info, pcm.data());
            f.sampleRate = 48000;
            f.channels = 2;
            f.bitsPerSample = info.bits == 16 ? 16 : 24;
            f.data = {pcm.data(), bytes};
            Emit(f, pts, hasPts, 0);
            return;
        }
    }
}

}  // namespace tavo::ts
