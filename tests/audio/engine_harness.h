#pragma once
// A wave engine on virtual devices in fast mode, driven through a real message loop, with
// recording stand-ins for the subsystems it feeds.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/wave_engine.h"
#include "core/notice.h"
#include "platform/message_loop.h"

namespace tavo::audio::test {

struct RecordingWriter : StreamWriter {
    int starts = 0;
    int blocks = 0;
    std::vector<int32_t> samples;
    void Start(const std::string&) override { ++starts; }
    void WriteBlock(const int32_t* block, int count) override {
        ++blocks;
        if (samples.size() < 200000)
            samples.insert(samples.end(), block, block + count);
    }
};

struct NoticeCatcher : NoticeSink {
    std::vector<std::string> texts;
    NoticeCatcher() { SetNoticeSink(this); }
    ~NoticeCatcher() override { SetNoticeSink(nullptr); }
    void ShowBox(const std::string& text, const std::string&, NoticeIcon) override {
        texts.push_back(text);
    }
};

struct Harness {
    platform::MessageLoop loop;
    RecordingWriter writer;
    NoticeCatcher notices;
    std::unique_ptr<WaveEngine> engine;
    std::vector<platform::Message> posted;  // everything but the device messages
    int wimCount = 0;
    int womCount = 0;
    std::function<void()> afterWim;  // runs after each capture message

    explicit Harness(WaveEngineParts parts = {}) {
        parts.loop = &loop;
        if (!parts.streamWriter)
            parts.streamWriter = &writer;
        engine = std::make_unique<WaveEngine>(parts);
        loop.SetHandler([this](const platform::Message& m) {
            if (m.msg == MM_WIM_DATA) {
                ++wimCount;
                engine->WimDataMsg(reinterpret_cast<platform::WaveHeader*>(m.lParam));
                if (afterWim)
                    afterWim();
            } else if (m.msg == MM_WOM_DONE) {
                ++womCount;
                engine->WomDoneMsg(reinterpret_cast<platform::WaveHeader*>(m.lParam));
            } else {
                posted.push_back(m);
            }
        });
    }
    ~Harness() {
        if (engine->running())
            engine->StopWavInOut();
        Drain();
    }

    // Dispatches until pred holds; false if it did not within the bound (a hang guard, not a
    // speed check).
    bool PumpUntil(const std::function<bool()>& pred, int maxPasses = 20000) {
        for (int i = 0; i < maxPasses; ++i) {
            if (pred())
                return true;
            loop.RunFor(1);
        }
        return pred();
    }
    void Drain() {
        for (int empty = 0; empty < 20;) {
            if (loop.DispatchPending() == 0) {
                ++empty;
                loop.RunFor(1);
            }
        }
    }
    int CountPosted(uint32_t msg, uintptr_t w, intptr_t l) const {
        int n = 0;
        for (const auto& m : posted) n += (m.msg == msg && m.wParam == w && m.lParam == l);
        return n;
    }
};

// Sizes of one 1152-frame buffer at 48 kHz.
inline codecs::AudioSizes Sizes(int streamChannels) {
    codecs::AudioSizes s;
    s.inputRate = s.outputRate = s.networkRate = 48000;
    s.Convert_WSIZE = 1152;
    s.WAVEDATABUFFERSIZE = 1152 * 4 * streamChannels;
    s.receiveFrame = 1152;
    return s;
}

}  // namespace tavo::audio::test
