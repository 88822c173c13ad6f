/*
 * Sets the capture gain of the ALSA mixer that belongs to the current capture device.
 * MixerDeviceFor maps the PCM name to a mixer device, and FindCaptureLine picks the capture
 * element. SetInputVolumeDb opens, loads, sets and closes the mixer on each call, holding no mixer
 * between calls.
 */
#include "audio/alsa_input_mixer.h"

#include <alsa/asoundlib.h>

#include <cstring>

#include "core/log.h"
#include "platform/wave_device.h"

namespace tavo::audio {
namespace {

// Input lines in the order a capture volume is looked for.
constexpr const char* kPreferredLines[] = {"Capture", "Mic", "Line", "Input"};

snd_mixer_elem_t* FindCaptureLine(snd_mixer_t* mixer, int& captureElements) {
    snd_mixer_elem_t* chosen = nullptr;
    int chosenRank = 1000;
    captureElements = 0;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_has_capture_volume(e))
            continue;
        ++captureElements;
        // Names outside the list rank 4: behind every listed name but below the starting 1000. So
        // any element with a capture volume is picked when no preferred name exists, and on equal
        // rank the first one found stays.
        int rank = static_cast<int>(std::size(kPreferredLines));
        for (size_t i = 0; i < std::size(kPreferredLines); ++i) {
            if (std::strcmp(snd_mixer_selem_get_name(e), kPreferredLines[i]) == 0)
                rank = static_cast<int>(i);
        }
        if (rank < chosenRank) {
            chosen = e;
            chosenRank = rank;
        }
    }
    return chosen;
}

}  // namespace

std::string MixerDeviceFor(const std::string& pcmName) {
    if (pcmName.empty() || platform::IsVirtualWaveDevice(pcmName))
        return {};
    if (pcmName == "default" || pcmName.rfind("sysdefault", 0) == 0)
        return "default";
    // The card name follows the colon: "hw:1,0" gives "hw:1" and "plughw:CARD=USB,DEV=0" gives
    // "hw:CARD=USB". A name without a colon or a card has no mixer.
    size_t colon = pcmName.find(':');
    if (colon == std::string::npos)
        return {};
    std::string card = pcmName.substr(colon + 1);
    card = card.substr(0, card.find(','));  // the card, without the device number
    if (card.empty())
        return {};
    return "hw:" + card;
}

bool AlsaInputMixer::SetInputVolumeDb(int db) {
    std::string device = MixerDeviceFor(pcmName_);
    if (device.empty()) {
        Log(" no mixer present");
        return false;
    }
    snd_mixer_t* mixer = nullptr;
    int err = snd_mixer_open(&mixer, 0);
    if (err < 0) {
        Log("mixerOpen error=%d", err);
        return false;
    }
    bool ok = false;
    err = snd_mixer_attach(mixer, device.c_str());
    if (err == 0)
        err = snd_mixer_selem_register(mixer, nullptr, nullptr);
    if (err == 0)
        err = snd_mixer_load(mixer);
    if (err < 0) {
        Log("mixerOpen error=%d", err);
    } else {
        Log("mixer name:%s", device.c_str());
        int captureElements = 0;
        snd_mixer_elem_t* line = FindCaptureLine(mixer, captureElements);
        Log("number of destinations=%d", captureElements);
        if (!line) {
            Log(" no mixer present");
        } else {
            Log("Input name of Line=%s", snd_mixer_selem_get_name(line));
            long minDb = 0, maxDb = 0;
            if (snd_mixer_selem_get_capture_dB_range(line, &minDb, &maxDb) == 0 && maxDb > minDb) {
                // The line's own dB scale: 0 dB of gain is its 0 dB point where it has one.
                long target = static_cast<long>(db) * 100;
                ok = snd_mixer_selem_set_capture_dB_all(line, target, 0) == 0;
            } else {
                long lo = 0, hi = 0;
                if (snd_mixer_selem_get_capture_volume_range(line, &lo, &hi) == 0 && hi > lo) {
                    // Without a dB scale, 0 to 20 dB maps linearly onto the raw range: lo 0, hi 63
                    // and db 10 give 0 + 63*10/20 = 31.
                    long value = lo + (hi - lo) * db / 20;
                    ok = snd_mixer_selem_set_capture_volume_all(line, value) == 0;
                }
            }
        }
    }
    // The mixer is closed on every path once it was opened, whether attach, load or setting
    // failed.
    snd_mixer_close(mixer);
    return ok;
}

}  // namespace tavo::audio
