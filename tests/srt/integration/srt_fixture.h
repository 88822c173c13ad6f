#pragma once
// Codec processes on SRT stations, ffmpeg and srt-live-transmit as the far side, on loopback.
// Ports come from 19000-19099, which no other test uses; each case takes its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/station_kind.h"
#include "integration/ffmpeg_peer.h"
#include "support/skip.h"

namespace tavo::test {

constexpr int kSrtBasePort = 19000;
constexpr const char* kSrtLiveTransmit = "/usr/bin/srt-live-transmit";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

class SrtTest : public FfmpegPeer {
  protected:
    std::string Sup(const std::string& name) { return tmp / ("cfg/" + name + ".sup"); }
    std::string LogOf(const std::string& name) {
        return tmp / ("cfg/settings/" + name + "/TavoLog.txt");
    }
    std::string ErrOf(const std::string& name) { return tmp / (name + ".stderr"); }

    // An SRT station going live at start; `adjust` sets the passphrase, stream id and so on.
    void WriteSrtStation(const std::string& name, const std::string& server, int codec,
                         int bitrateIndex, int channels,
                         const std::function<void(Settings&)>& adjust = {}) {
        WriteStation(Sup(name), server, Stored(StationKind::Srt), codec, bitrateIndex, channels,
                     [&](Settings& s) {
                         s.Stations[0].Description = "Tavo SRT test";
                         if (adjust)
                             adjust(s);
                     });
    }

    std::unique_ptr<ChildProcess> StartCodec(const std::string& name, int toneHz,
                                             const std::string& out) {
        return Start({"--input-device", "tone:" + std::to_string(toneHz), "--output-device",
                      out.empty() ? std::string("null") : "file:" + out, Sup(name)},
                     name);
    }

    // The codec's own log and its stderr, for a failure message.
    std::string CodecDiagnostics(const std::string& name) {
        return "--- " + name + " log:\n" + ReadFileBytes(LogOf(name)) + "--- " + name +
               " stderr:\n" + ReadFileBytes(ErrOf(name));
    }
};

}  // namespace tavo::test
