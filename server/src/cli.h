#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tolvana {

// The command line of tolvana-server (without the program name). Returns the exit status.
int runCli(const std::vector<std::string> &args, std::istream &in, std::ostream &out, std::ostream &err);

} // namespace tolvana
