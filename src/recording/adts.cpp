#include "recording/adts.h"

#include "core/text.h"

namespace tavo::recording {
namespace {

class BitReader {
  public:
    explicit BitReader(const std::string& hex) : hex_(hex) {}
    // -1 when the text runs out or is not hexadecimal.
    int Read(int bits) {
        int v = 0;
        for (int i = 0; i < bits; ++i) {
            const size_t nibble = pos_ / 4;
            if (nibble >= hex_.size())
                return -1;
            const int d = HexDigitValue(hex_[nibble]);
            if (d < 0)
                return -1;
            v = (v << 1) | ((d >> (3 - pos_ % 4)) & 1);
            ++pos_;
        }
        return v;
    }

  private:
    const std::string& hex_;
    size_t pos_ = 0;
};

int ObjectType(BitReader& r) {
    int type = r.Read(5);
    if (type == 31) {
        const int ext = r.Read(6);
        type = ext < 0 ? -1 : 32 + ext;
    }
    return type;
}

}  // namespace

bool AdtsFromConfigText(const std::string& hex, AdtsParameters* out) {
    BitReader r(hex);
    int type = ObjectType(r);
    const int frequency = r.Read(4);
    const int channels = r.Read(4);
    if (type < 0 || frequency < 0 || frequency >= 13 || channels < 1 || channels > 7)
        return false;
    // SBR and PS signalled explicitly: the core coder follows; ADTS carries the core and the
    // decoder finds the extension in the stream.
    if (type == 5 || type == 29) {
        const int extension = r.Read(4);
        if (extension < 0 || extension >= 13)
            return false;
        type = ObjectType(r);
    }
    if (type < 1 || type > 4)
        return false;
    out->profile = type - 1;
    out->frequencyIndex = frequency;
    out->channelConfig = channels;
    return true;
}

bool BuildAdtsHeader(const AdtsParameters& p, size_t auBytes, uint8_t out[kAdtsHeaderBytes]) {
    const size_t length = auBytes + kAdtsHeaderBytes;
    if (length > 0x1FFF)
        return false;
    out[0] = 0xFF;
    out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    out[2] = static_cast<uint8_t>((p.profile << 6) | (p.frequencyIndex << 2) |
                                  ((p.channelConfig >> 2) & 1));
    out[3] = static_cast<uint8_t>(((p.channelConfig & 3) << 6) | ((length >> 11) & 3));
    out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);  // buffer fullness 0x7FF
    out[6] = 0xFC;                                              // one raw data block
    return true;
}

}  // namespace tavo::recording
