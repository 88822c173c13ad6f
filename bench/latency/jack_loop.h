#pragma once
// tavo_latency --low-latency: the JACK loop through two codecs, measured by the server's delay
// meter, in the default mode and in the low-latency mode, with the processor time the two
// codecs take per second of audio.
#include <string>
#include <vector>

namespace tavo::latency {

struct JackLoopOptions {
    std::string studio;               // the codec program
    std::vector<int> periods;         // server periods, frames
    std::vector<std::string> codecs;  // names; empty: L16 and ULCC
    int seconds = 20;                 // measured, after the meter has settled
    int port = 29600;
    bool keep = false;
};

// Prints the table; returns the number of loops that could not be measured.
int RunJackLoop(const JackLoopOptions& options);

}  // namespace tavo::latency
