// Which address a request came from. Behind a proxy every connection comes from the proxy; the
// proxy names the client in X-Forwarded-For, appending the address it saw to what the client
// sent. So the header is believed only from proxies the operator named (--trusted-proxy), and
// only the part those proxies wrote: the last hop that is not a trusted proxy.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

namespace tolvana {

// The proxies to believe, as IP addresses; set when the server starts.
void trustProxies(const std::vector<std::string> &addresses);

// The client's address, for the access log and for anything that limits or records per client.
std::string clientAddress(const httplib::Request &request);

// The same for a request the transport has only as bytes: the connection's address and the
// X-Forwarded-For values joined with commas, judged against the proxies set with trustProxies().
std::string clientAddress(const std::string &peer, const std::string &forwardedFor);

// The rule itself: `peer` is the connection's address, `forwardedFor` every X-Forwarded-For
// value in the order received, joined with commas.
std::string clientAddress(const std::string &peer, const std::string &forwardedFor,
                          const std::vector<std::string> &trusted);

} // namespace tolvana
