/*
 * Builds the plain item lists for the audio I/O chooser, orders them, finds the item matching a
 * saved name and writes the chosen items into Settings. Each device item keeps the device's
 * position as its parameter and each channel item its pair number. That parameter stays tied to
 * its source entry after SortAudioIoItems reorders the items.
 */
#include "ui/model/audio_io_lists.h"

#include <algorithm>

#include "ui/model/utf8_cut.h"

namespace tavo::ui {

namespace {

// Only ASCII A to Z fold; every other byte, including those of UTF-8 sequences, compares by raw
// value.
unsigned char Fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return Fold(static_cast<unsigned char>(x)) < Fold(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::vector<AudioIoItem> WaveDeviceItems(const std::vector<AudioDevice>& devices) {
    std::vector<AudioIoItem> items;
    items.reserve(devices.size());
    for (size_t i = 0; i < devices.size(); ++i)
        items.push_back({devices[i].name, static_cast<int>(i), devices[i].description});
    return items;
}

std::vector<AudioIoItem> ChannelPairItems(const std::vector<std::string>& channels) {
    std::vector<AudioIoItem> items;
    // Steps by two: channels a, b, c give "a , b" with parameter 0 and "c" alone with parameter 1,
    // each name cut to kChannelNameChars characters.
    for (size_t i = 0; i < channels.size(); i += 2) {
        std::string text = CutUtf8Chars(channels[i], kChannelNameChars);
        if (i + 1 < channels.size())
            text += " , " + CutUtf8Chars(channels[i + 1], kChannelNameChars);
        items.push_back({std::move(text), static_cast<int>(i / 2), {}});
    }
    return items;
}

void SortAudioIoItems(std::vector<AudioIoItem>& items) {
    // stable_sort keeps texts that differ only in case in their original order.
    std::stable_sort(items.begin(), items.end(), [](const AudioIoItem& a, const AudioIoItem& b) {
        return LessNoCase(a.text, b.text);
    });
}

int SelectedAudioIoItem(const std::vector<AudioIoItem>& items, const std::string& savedName,
                        bool channelPairs) {
    // An empty saved name selects nothing; otherwise the prefix pass would match the first item.
    if (savedName.empty())
        return -1;
    if (channelPairs) {
        // Both the saved name and each item text are cut to kPairMatchChars characters before
        // comparing.
        const std::string want = CutUtf8Chars(savedName, kPairMatchChars);
        for (size_t i = 0; i < items.size(); ++i)
            if (CutUtf8Chars(items[i].text, kPairMatchChars) == want)
                return static_cast<int>(i);
        return -1;
    }
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].text == savedName)
            return static_cast<int>(i);
    // Reached only when no text equals the saved name: the first text beginning with it wins.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].text.compare(0, savedName.size(), savedName) == 0)
            return static_cast<int>(i);
    return -1;
}

void StoreAudioIoChoice(Settings& settings, const AudioIoItem* input, const AudioIoItem* output) {
    if (input) {
        settings.InputDevice = input->param;
        // Names are cut to kDeviceNameBytes bytes; the parameter is stored as is.
        settings.InputDeviceName = CutUtf8Bytes(input->text, kDeviceNameBytes);
    }
    if (output) {
        settings.OutputDevice = output->param;
        settings.OutputDeviceName = CutUtf8Bytes(output->text, kDeviceNameBytes);
    }
}

}  // namespace tavo::ui
