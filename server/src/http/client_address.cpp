/*
 * Uses the connection's own peer address and reads no forwarding headers.
 */
#include "http/client_address.h"

namespace tolvana {

std::string clientAddress(const httplib::Request &req) { return req.remote_addr; }

}  // namespace tolvana
