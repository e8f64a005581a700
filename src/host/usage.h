#pragma once
// What `pelorind --help` and `pelorind --version` print, and what it says of
// an option it does not take.  A BBS never passes these words (it passes the
// node number or a drop file), so answering them changes nothing a BBS relies
// on.

#include <string>
#include <vector>

namespace host {

// The program's version: the table's footer names it.
inline constexpr char kVersion[] = "1.2";

std::string UsageText();
std::string VersionText();
// The text to print when the arguments ask for it (the first argument is
// exactly --help, -h or --version), else empty: the door then starts.
std::string InfoRequest(const std::vector<std::string>& args);
std::string InfoRequest(int argc, char** argv);

// Options the door takes besides --help, -h and --version (those of a door
// started from a drop file); each is followed by its value, or written
// NAME=VALUE.
inline constexpr const char* kValueOptions[] = {"--dropfile", "--line", "--nodes", "--mqtt"};

// A word shaped like an option ("-x", "--word"; not "-1", which is a node
// number the start-up refuses) that the door does not take: empty when there
// is none, else what to say, ending with where the usage is.  Every other
// word is the start-up's to judge.
std::string UnknownOption(const std::vector<std::string>& args);
// The same, printed on stderr: the program's exit code then (64), else 0.
int RefuseUnknownOption(int argc, char** argv);

// For every program of the build, as GNU programs say it: a usage mistake
// ("PROGRAM: WHAT" and a line on where the usage is) and the version line.
std::string UsageMistake(const std::string& program, const std::string& what);
// UsageMistake written on stderr; returns the exit code for it, 64.
int RefuseUsage(const std::string& program, const std::string& what);
std::string VersionLine(const std::string& program);

}  // namespace host
