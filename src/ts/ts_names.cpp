/*
 * Maps each TsAudio codec to a short display name, and returns "?" for any value outside the
 * listed enumerators.
 */
#include "ts/ts.h"

namespace tavo::ts {

const char* TsAudioName(TsAudio audio) {
    switch (audio) {
        case TsAudio::AacAdts:
            return "AAC";
        case TsAudio::Mp2:
            return "MP2";
        case TsAudio::Opus:
            return "Opus";
        case TsAudio::S302m:
            return "SMPTE 302M";
    }
    return "?";
}

}  // namespace tavo::ts
