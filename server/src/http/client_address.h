// The network address a request comes from, as the rules see it (sign-in attempts are counted
// per address). The one place that decides it, so that an address forwarded by a trusted proxy
// can take the connection's place.
#pragma once

#include <httplib.h>

#include <string>

namespace tolvana {

std::string clientAddress(const httplib::Request &req);

}  // namespace tolvana
