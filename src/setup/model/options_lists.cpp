/*
 * Builds the server-view and network-interface lists of the Options page from the program folder
 * and the machine's interfaces. It also maps between an entry's index and the Settings fields that
 * entry stands for. The first two server-view entries and the first interface entry are fixed, so
 * the selection functions search only past them.
 */
#include "setup/model/options_lists.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>

namespace tavo::setup {

std::vector<std::string> ServerViewChoices(const std::string& programFolder) {
    std::vector<std::string> folders;
    std::error_code ec;
    // Any error while opening or walking the folder ends the walk, and the list then holds only
    // "Off" and "Default".
    for (std::filesystem::directory_iterator
             it(std::filesystem::path(programFolder) / "Server", ec),
         end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec))
            folders.push_back(it->path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> choices = {kServerViewOff, kServerViewDefault};
    choices.insert(choices.end(), folders.begin(), folders.end());
    return choices;
}

int ServerViewSelection(const Settings& s, const std::vector<std::string>& choices) {
    if (s.ServerView == 0)
        return 0;
    // Folders start at entry 2. A stored folder that is no longer present, or an empty one, shows
    // "Default".
    for (size_t i = 2; i < choices.size(); ++i)
        if (choices[i] == s.ServerViewFolder)
            return static_cast<int>(i);
    return 1;
}

void ChooseServerView(Settings& s, const std::vector<std::string>& choices, int index) {
    // An index out of range turns the view off instead of failing.
    if (index <= 0 || index >= static_cast<int>(choices.size())) {
        s.ServerView = 0;
        return;
    }
    s.ServerView = 1;
    s.ServerViewFolder = index == 1 ? std::string() : choices[static_cast<size_t>(index)];
}

std::vector<std::string> NetInterfaceChoices() {
    std::vector<std::string> choices = {kNetInterfaceDefault};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return choices;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
            !(a->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        // An address already listed, as from an interface with several entries, is added once.
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) &&
            std::find(choices.begin(), choices.end(), text) == choices.end())
            choices.push_back(text);
    }
    freeifaddrs(list);
    return choices;
}

std::string NetInterfaceValue(const std::string& choice) {
    return choice == kNetInterfaceDefault ? std::string(kNetInterfaceAny) : choice;
}

int NetInterfaceSelection(const std::string& stored, const std::vector<std::string>& choices) {
    for (size_t i = 1; i < choices.size(); ++i)
        if (choices[i] == stored)
            return static_cast<int>(i);
    return 0;
}

}  // namespace tavo::setup
