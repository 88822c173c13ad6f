/*
 * Maps a connection result number to its fixed log text with a switch; each text is a string
 * literal, so the pointer stays valid for the whole run and needs no freeing.
 */
#include "streaming/shout_errors.h"

namespace tavo::streaming {

const char* ShoutErrorText(int error) {
    switch (error) {
        case kShoutSuccess:
            return "No error";
        case kShoutInsane:
            return "Nonsensical arguments";
        case kShoutNoConnect:
            return "Couldn't connect";
        case kShoutNoLogin:
            return "Login failed";
        case kShoutSocket:
            return "Socket error";
        case kShoutMalloc:
            return "Out of memory";
        case kShoutMetadata:
            return "Metadata error";
        case kShoutConnected:
            return "Cannot set parameter while connected";
        case kShoutUnconnected:
            return "Not connected";
        case kShoutUnsupported:
            return "This libshout doesn't support the requested option";
        case kShoutBusy:
            return "Socket is busy";
        // Any number outside the eleven named results, positive ones included, gets this text
        // rather than null.
        default:
            return "Unknown error";
    }
}

}  // namespace tavo::streaming
