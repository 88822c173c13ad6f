#include "app/connection_parameters.h"

#include "app/network_control.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/text.h"
#include "monitor/connection_items.h"

namespace tavo {

namespace {

bool UsesAacTable(int codec) {
    return (codec >= 1 && codec <= 5) || (codec >= 18 && codec <= 20);
}

// The send format a SIP call offers, when the network is the real one.
sip::CallFormats* SipSendFormats(AppContext& ctx) {
    auto* net = dynamic_cast<NetworkControl*>(ctx.features.network.get());
    return net ? &net->sip().sendFormats() : nullptr;
}

}  // namespace

void ApplyConnectionParameter(AppContext& ctx, const std::string& item) {
    for (const monitor::ConnectionItem& it : monitor::ParseConnectionItems(item))
        ApplyConnectionItem(ctx, it.name, it.value);
}

void ApplyConnectionItem(AppContext& ctx, const std::string& name, const std::string& value) {
    Log("name: %s , value: %s", name.c_str(), value.c_str());
    Settings& s = ctx.settings;
    sip::CallFormats* sipSend = SipSendFormats(ctx);
    if (EqualsNoCase(name, "A")) {
        const codecs::CodecCapsArray& caps = codecs::CodecCapsFor(s.iCompatibility);
        for (size_t type = 0; type < caps.size(); ++type) {
            if (!EqualsNoCase(caps[type].name, value))
                continue;
            if (caps[type].channels[0] != 0) {
                s.iEncoder = static_cast<uint8_t>(type);
                if (sipSend)
                    sipSend->sendCodec = static_cast<int>(type);
            }
            break;
        }
    } else if (EqualsNoCase(name, "D")) {
        s.Server = value;
        ctx.features.network->DestinationChanged(value);
    } else if (EqualsNoCase(name, "M")) {
        s.iChannels = EqualsNoCase(value, "M") ? 1 : 2;
        if (sipSend)
            sipSend->sendChannels = s.iChannels;
    } else if (EqualsNoCase(name, "S")) {
        int32_t rate = 0;
        if (!monitor::ParseDecimal(value, rate) || rate <= 0) {
            Log("sample rate \"%s\" not applied", value.c_str());
            return;
        }
        // The network rate follows the active rate when the transmit-again sequence sets the
        // encoder up (the audio sizes change only there).
        ctx.active.sampleRate = rate;
        if (sipSend)
            sipSend->sendSampleRate = rate;
    } else if (EqualsNoCase(name, "B")) {
        int32_t bitrate = 0;
        const bool number = monitor::ParseDecimal(value, bitrate);
        if (number && sipSend)
            sipSend->sendBitrate = bitrate;
        const int codec = s.iEncoder;
        if (codec != 0 && !UsesAacTable(codec))
            return;
        const int index = number ? ctx.features.codecs->BitrateIndexFor(codec, bitrate) : -1;
        if (index >= 0)
            s.BitrateIndex = static_cast<uint8_t>(index);
        ctx.features.codecs->ComputeBitrate();
    }
}

}  // namespace tavo
