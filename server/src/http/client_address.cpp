#include "http/client_address.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvana {

namespace {

using Address = std::array<unsigned char, 16>;

// IPv4 as IPv4-mapped IPv6, so that 127.0.0.1 and ::ffff:127.0.0.1 are the same peer.
std::optional<Address> parseAddress(std::string text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    Address a {};
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
        a[10] = a[11] = 0xff;
        std::memcpy(a.data() + 12, v4, 4);
        return a;
    }
    if (inet_pton(AF_INET6, text.c_str(), a.data()) == 1)
        return a;
    return std::nullopt;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

std::mutex trustedMutex;
std::shared_ptr<const std::vector<std::string>> trustedList = std::make_shared<std::vector<std::string>>();
// Without trusted proxies (the usual case) every request is answered by its peer's address, and
// the list and its lock are not touched.
std::atomic<bool> anyTrusted {false};

} // namespace

void trustProxies(const std::vector<std::string> &addresses)
{
    auto list = std::make_shared<const std::vector<std::string>>(addresses);
    std::lock_guard<std::mutex> lock(trustedMutex);
    anyTrusted = !list->empty();
    trustedList = std::move(list);
}

std::string clientAddress(const std::string &peer, const std::string &forwardedFor,
                          const std::vector<std::string> &trusted)
{
    std::vector<Address> proxies;
    for (const auto &t : trusted)
        if (auto a = parseAddress(t))
            proxies.push_back(*a);
    auto isTrusted = [&](const std::optional<Address> &a) {
        if (!a)
            return false;
        for (const auto &p : proxies)
            if (p == *a)
                return true;
        return false;
    };
    if (forwardedFor.empty() || !isTrusted(parseAddress(peer)))
        return peer;
    // From the right: each trusted proxy appended the address it saw; the first hop that is not
    // one of ours is the client. Everything left of it came from the client and proves nothing.
    std::string nearest = peer;
    std::size_t end = forwardedFor.size();
    for (;;) {
        const auto comma = forwardedFor.rfind(',', end == 0 ? 0 : end - 1);
        const std::size_t start = comma == std::string::npos || end == 0 ? 0 : comma + 1;
        std::string hop = trimmed(forwardedFor.substr(start, end - start));
        auto address = parseAddress(hop);
        // A hop that is not an address at all: the nearest proxy is all that is known.
        if (!address)
            return nearest;
        if (!isTrusted(address))
            return hop;
        nearest = hop;
        if (start == 0)
            return nearest;
        end = start - 1;
    }
}

std::string clientAddress(const std::string &peer, const std::string &forwardedFor)
{
    if (forwardedFor.empty() || !anyTrusted.load(std::memory_order_acquire))
        return peer;
    std::shared_ptr<const std::vector<std::string>> trusted;
    {
        std::lock_guard<std::mutex> lock(trustedMutex);
        trusted = trustedList;
    }
    return clientAddress(peer, forwardedFor, *trusted);
}

std::string clientAddress(const httplib::Request &request)
{
    if (!anyTrusted.load(std::memory_order_acquire))
        return request.remote_addr;
    std::shared_ptr<const std::vector<std::string>> trusted;
    {
        std::lock_guard<std::mutex> lock(trustedMutex);
        trusted = trustedList;
    }
    if (trusted->empty())
        return request.remote_addr;
    std::string forwarded;
    const std::size_t count = request.get_header_value_count("X-Forwarded-For");
    for (std::size_t i = 0; i < count; ++i) {
        if (!forwarded.empty())
            forwarded += ',';
        forwarded += request.get_header_value("X-Forwarded-For", i);
    }
    return clientAddress(request.remote_addr, forwarded, *trusted);
}

} // namespace tolvana
