#pragma once
// The lists of the "Options" page that come from the machine: the server view skins in the
// program folder and the local IPv4 addresses.
#include <string>
#include <vector>

#include "core/settings.h"

namespace tavo::setup {

constexpr const char* kServerViewOff = "Off";
constexpr const char* kServerViewDefault = "Default";
constexpr const char* kNetInterfaceDefault = "Default";
constexpr const char* kNetInterfaceAny = "0.0.0.0";

// "Off", "Default", then the folders in "Server/" of the program folder, sorted by name.
std::vector<std::string> ServerViewChoices(const std::string& programFolder);
// The entry a settings record shows.
int ServerViewSelection(const Settings& s, const std::vector<std::string>& choices);
// Any entry but "Off" sets ServerView; a folder entry stores its name in ServerViewFolder,
// "Default" stores none.
void ChooseServerView(Settings& s, const std::vector<std::string>& choices, int index);

// "Default", then the IPv4 address of every interface that is up and not a loopback.
std::vector<std::string> NetInterfaceChoices();
// The stored NetInterface of a choice ("Default" is "0.0.0.0") and the entry a stored value
// shows (0 for "Default" or an address the machine no longer has).
std::string NetInterfaceValue(const std::string& choice);
int NetInterfaceSelection(const std::string& stored, const std::vector<std::string>& choices);

}  // namespace tavo::setup
