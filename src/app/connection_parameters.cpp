#include "app/connection_parameters.h"

#include <cstdlib>

#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/text.h"

namespace tavo {

namespace {

std::string Unquoted(std::string text) {
    if (!text.empty() && text.front() == '"')
        text.erase(0, 1);
    if (!text.empty() && text.back() == '"')
        text.pop_back();
    return text;
}

bool UsesAacTable(int codec) {
    return (codec >= 1 && codec <= 5) || (codec >= 18 && codec <= 20);
}

}  // namespace

void ApplyConnectionParameter(AppContext& ctx, const std::string& item) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos)
        return;
    const std::string name = Unquoted(item.substr(0, colon));
    const std::string value = Unquoted(item.substr(colon + 1));
    if (value.empty())
        return;
    Log("name: %s , value: %s", name.c_str(), value.c_str());
    Settings& s = ctx.settings;
    if (EqualsNoCase(name, "A")) {
        const codecs::CodecCapsArray& caps = codecs::CodecCapsFor(s.iCompatibility);
        for (size_t type = 0; type < caps.size(); ++type) {
            if (!EqualsNoCase(caps[type].name, value))
                continue;
            if (caps[type].channels[0] != 0)
                s.iEncoder = static_cast<uint8_t>(type);
            break;
        }
    } else if (EqualsNoCase(name, "D")) {
        s.Server = value;
        ctx.features.network->DestinationChanged(value);
    } else if (EqualsNoCase(name, "M")) {
        s.iChannels = EqualsNoCase(value, "M") ? 1 : 2;
    } else if (EqualsNoCase(name, "S")) {
        ctx.active.sampleRate = std::atoi(value.c_str());
    } else if (EqualsNoCase(name, "B")) {
        const int codec = s.iEncoder;
        if (codec != 0 && !UsesAacTable(codec))
            return;
        const int index = ctx.features.codecs->BitrateIndexFor(codec, std::atoi(value.c_str()));
        if (index >= 0)
            s.BitrateIndex = static_cast<uint8_t>(index);
        ctx.features.codecs->ComputeBitrate();
    }
}

}  // namespace tavo
