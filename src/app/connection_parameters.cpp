#include "app/connection_parameters.h"

#include <chrono>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/network_control.h"
#include "app/window_proc.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/station_kind.h"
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

unsigned ApplyConnectionParameter(AppContext& ctx, const std::string& item) {
    unsigned effect = kItemNone;
    for (const monitor::ConnectionItem& it : monitor::ParseConnectionItems(item))
        effect |= ApplyConnectionItem(ctx, it.name, it.value);
    return effect;
}

unsigned ApplyConnectionItem(AppContext& ctx, const std::string& name, const std::string& value) {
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
                return kItemFormat;
            }
            break;
        }
    } else if (EqualsNoCase(name, "D")) {
        s.Server = value;
        ctx.features.network->DestinationChanged(value);
        return kItemDestination;
    } else if (EqualsNoCase(name, "M")) {
        s.iChannels = EqualsNoCase(value, "M") ? 1 : 2;
        if (sipSend)
            sipSend->sendChannels = s.iChannels;
        return kItemFormat;
    } else if (EqualsNoCase(name, "S")) {
        int32_t rate = 0;
        if (!monitor::ParseDecimal(value, rate) || rate <= 0) {
            Log("sample rate \"%s\" not applied", value.c_str());
            return kItemNone;
        }
        // The network rate follows the active rate when the transmit-again sequence sets the
        // encoder up (the audio sizes change only there).
        ctx.active.sampleRate = rate;
        if (sipSend)
            sipSend->sendSampleRate = rate;
        return kItemFormat;
    } else if (EqualsNoCase(name, "B")) {
        int32_t bitrate = 0;
        const bool number = monitor::ParseDecimal(value, bitrate);
        if (number && sipSend)
            sipSend->sendBitrate = bitrate;
        const int codec = s.iEncoder;
        if (codec != 0 && !UsesAacTable(codec))
            return number ? kItemFormat : kItemNone;
        const int index = number ? ctx.features.codecs->BitrateIndexFor(codec, bitrate) : -1;
        if (index >= 0)
            s.BitrateIndex = static_cast<uint8_t>(index);
        ctx.features.codecs->ComputeBitrate();
        return kItemFormat;
    }
    return kItemNone;
}

void RunConnectionCommand(AppContext& ctx, const std::string& text) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    for (const std::string& part : parts) Log("%s\n", part.c_str());
    Log("Connect to:%s", text.c_str());
    unsigned effect = kItemNone;
    for (const std::string& part : parts) effect |= ApplyConnectionParameter(ctx, part);

    Features& f = ctx.features;
    const int kind = ctx.settings.Protocol;
    const bool sip = IsSipKind(kind);
    bool relinked = false;
    if ((effect & kItemDestination) && IsUdpTransportKind(kind)) {
        // The link goes to the new destination. A SIP station that is up keeps its
        // registration: the call is placed to the new address when transmit goes on.
        if (!f.live->IsConnected()) {
            Log("connecting to the new destination");
            f.live->ConnectOn();
            relinked = true;
        } else if (!sip) {
            Log("moving the link to the new destination");
            f.live->Reconnect();
            relinked = true;
        }
    }
    // A running capture (a link that is up) is stopped first, so the new format takes effect;
    // its queued buffers come back before the restart.
    if ((effect & kItemFormat) && !relinked && f.audio->IsCapturing()) {
        f.audio->StopCaptureAndPlayout();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ctx.loop.Post(WM_APP_TAKE_OVER_FORMAT, 1);
        return;
    }
    TransmitAgain(ctx);
}

}  // namespace tavo
