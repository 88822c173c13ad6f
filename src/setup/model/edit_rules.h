#pragma once
// How the number edits of the pages read and limit what is typed. Each edit holds at most the
// characters it reads, so what is shown is what is stored.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo::setup {

enum class NumberEdit {
    Jitter,           // "Extra jitter buffer (ms)", "Extra jitter-buffer:" -> Jitter10ms
    Ttl,              // "TTL/HOPS"
    ExtraDelay,       // "Extra audio delay (ms)" -> ExtraDelayMs
    MicFade,          // "Mic fade out time", "Mic fade in time"
    AudioBuffer,      // "Audio buffer length:" -> AudioBufferMs
    ErrorSignalling,  // the error signalling fields and "Time out as server"
    RtpPort,          // "RTP-port:"
};

// The characters an edit reads and holds.
int EditCharacters(NumberEdit edit);

// The decimal number at the start of the first `characters` characters (leading blanks
// skipped); 0 when there is none. Saturates instead of overflowing.
int64_t ReadEditNumber(std::string_view text, int characters);

struct EditValue {
    bool accepted = true;  // false: the stored value stays, message says why
    int32_t stored = 0;
    std::string message;
};

// The value an edit's text stores, with the edit's limits applied.
EditValue StoreEdit(NumberEdit edit, std::string_view text);

// The text an edit shows for a stored value.
std::string ShowEdit(NumberEdit edit, int32_t stored);

}  // namespace tavo::setup
