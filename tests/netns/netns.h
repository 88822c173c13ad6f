#pragma once
// The network namespace every test of this binary runs in (entered by main before any
// thread starts) and the commands that build interfaces inside it.
#include <string>

namespace tavo::test {

// True when main could enter a fresh network namespace; tests skip otherwise.
bool NetnsAvailable();
// Why it could not (for the skip message).
const std::string& NetnsUnavailableReason();
// Runs "ip ARGS" inside the namespace; true on exit code 0.
bool Ip(const std::string& args);

}  // namespace tavo::test
