#pragma once
// What `pelorind --help` and `pelorind --version` print.  A BBS never passes
// these words (it passes the node number or a drop file), so answering them
// changes nothing a BBS relies on.

#include <string>
#include <vector>

namespace host {

// The program's version: the table's footer names it.
inline constexpr char kVersion[] = "1.2";

std::string UsageText();
std::string VersionText();
// The text to print when the arguments ask for it (the first argument is
// exactly --help or --version), else empty: the door then starts, and every
// other argument is the start-up's to judge.
std::string InfoRequest(const std::vector<std::string>& args);
std::string InfoRequest(int argc, char** argv);

}  // namespace host
