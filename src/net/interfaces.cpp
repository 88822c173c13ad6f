// The interface list of a start: which local IPv4 interfaces get a socket pair, and the IPv6
// address that goes with each.
#include "net/interfaces.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/station_kind.h"

namespace tavo::net {

namespace {

// The buffer is zeroed so that a failed conversion yields an empty string.
std::string V4Text(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string V6Text(const in6_addr& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a, buf, sizeof buf);
    return buf;
}

// Entries past kMaxInterfaces are dropped without notice.
void Append(InterfaceList& list, const in_addr& v4, const in6_addr& v6) {
    if (list.count >= kMaxInterfaces)
        return;
    list.entries[list.count].v4 = v4;
    list.entries[list.count].v6 = v6;
    ++list.count;
}

// Global here means not link-local, loopback, unspecified or site-local.
bool IsGlobalV6(const in6_addr& a) {
    return !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_LOOPBACK(&a) &&
           !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_SITELOCAL(&a);
}

// The IPv6 address of the adapter that carries v4Text: its first global address, else its
// first address of any scope, else zero.
in6_addr FindIpv6For(const ifaddrs* all, const std::string& v4Text) {
    Log("\nGet ipv6 interface address");
    // Adapters in system order: by the first appearance of their name.
    std::vector<std::string> adapters;
    // getifaddrs returns one node per address, so a name appears several times; each adapter is
    // kept once, in its first-seen order.
    for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr)
            continue;
        bool seen = false;
        for (const std::string& name : adapters) seen = seen || name == a->ifa_name;
        if (!seen)
            adapters.emplace_back(a->ifa_name);
    }
    for (const std::string& name : adapters) {
        Log("Adapter:%s", name.c_str());
        // An adapter qualifies only if one of its IPv4 addresses prints exactly as v4Text. Its
        // first IPv6 address and its first global one are both remembered during the same pass.
        bool carries = false;
        bool haveAny = false;
        bool haveGlobal = false;
        in6_addr any{};
        in6_addr global{};
        for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
            if (a->ifa_name == nullptr || name != a->ifa_name || a->ifa_addr == nullptr)
                continue;
            if (a->ifa_addr->sa_family == AF_INET) {
                const std::string text =
                    V4Text(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
                Log("%s", text.c_str());
                carries = carries || text == v4Text;
            } else if (a->ifa_addr->sa_family == AF_INET6) {
                const in6_addr& addr =
                    reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
                Log("%s", V6Text(addr).c_str());
                if (!haveAny) {
                    any = addr;
                    haveAny = true;
                    Log("Saved ipv6 address");
                }
                if (!haveGlobal && IsGlobalV6(addr)) {
                    global = addr;
                    haveGlobal = true;
                }
            }
        }
        // The first adapter in the list that carries the address decides; later adapters are not
        // examined.
        if (carries) {
            const in6_addr found = haveGlobal ? global : any;
            Log("Found one:%s", V6Text(found).c_str());
            return found;
        }
    }
    return in6_addr{};
}

}  // namespace

InterfaceList BuildInterfaceList(int kind, const std::string& netInterface) {
    InterfaceList list;
    const in_addr anyV4{};
    const in6_addr anyV6{};

    // The original query ran on a temporary socket; its failure still means no networking.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        Log("Failed to get a socket. Error %d", errno);
        Append(list, anyV4, anyV6);
        Log("using interface %d:%s", 0, V4Text(list.entries[0].v4).c_str());
        return list;
    }
    ::close(probe);

    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
        Log("Failed calling getifaddrs: error %d", errno);
        Append(list, anyV4, anyV6);
        Log("using interface %d:%s", 0, V4Text(list.entries[0].v4).c_str());
        return list;
    }

    // The IPv4 interfaces that are up, at most 20.
    const ifaddrs* v4[kMaxInterfaces] = {};
    int count = 0;
    for (const ifaddrs* a = all; a != nullptr && count < kMaxInterfaces; a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
            (a->ifa_flags & IFF_UP) != 0)
            v4[count++] = a;
    }
    Log("There are %d interfaces", count);

    // Loopback is skipped only here, so the logged index i counts loopback entries too and can
    // have gaps.
    for (int i = 0; i < count; ++i) {
        if ((v4[i]->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const in_addr addr = reinterpret_cast<const sockaddr_in*>(v4[i]->ifa_addr)->sin_addr;
        const std::string text = V4Text(addr);
        Log("Interface %d:%s", i, text.c_str());
        bool take = false;
        // Without a kind that sends on every interface, an empty netInterface selects nothing, and
        // the fallback below then applies.
        if (SendsOnEveryInterface(kind))
            take = true;
        else if (!netInterface.empty())
            take = text == netInterface;
        // FindIpv6For walks the same list, so it must run before freeifaddrs releases it.
        if (take)
            Append(list, addr, FindIpv6For(all, text));
    }
    ::freeifaddrs(all);

    // When nothing matched, the wildcard address gives one entry with an all-zero IPv6 address.
    if (list.count == 0)
        Append(list, anyV4, anyV6);
    for (int i = 0; i < list.count; ++i)
        Log("using interface %d:%s", i, V4Text(list.entries[i].v4).c_str());
    return list;
}

}  // namespace tavo::net
