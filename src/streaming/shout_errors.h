#pragma once
// Result numbers of the source connection. They keep the numbers and texts of the widely used
// source library, so log lines read the same as those of other streaming sources.
namespace tavo::streaming {

constexpr int kShoutSuccess = 0;
constexpr int kShoutInsane = -1;     // a setting that can not go on the wire
constexpr int kShoutNoConnect = -2;  // lookup failed or the port refused
constexpr int kShoutNoLogin = -3;    // the server refused the login
constexpr int kShoutSocket = -4;     // the socket failed while sending
constexpr int kShoutMalloc = -5;
constexpr int kShoutMetadata = -6;
constexpr int kShoutConnected = -7;  // the login was accepted: live
constexpr int kShoutUnconnected = -8;
constexpr int kShoutUnsupported = -9;  // a format or protocol this client does not speak
constexpr int kShoutBusy = -10;        // still connecting, or the send queue is full

// The text of a result number ("Login failed" ...).
const char* ShoutErrorText(int error);

}  // namespace tavo::streaming
