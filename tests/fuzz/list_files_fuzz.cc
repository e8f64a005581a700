// The door's list files, "pelorind.cnf" and "Pelorind.Nde", read with the
// run-time's text rules, then the rows of the demo's eight nodes drawn with
// what they hold (substitute texts, "@INFO@", the action names).  A fatal
// I/O error ends the program with its number; the info list must go back
// to the heap whole, however reading ended.
//
// Input: one byte of set-up, two bytes (little-endian) giving the length of
// the "pelorind.cnf" part, that part, then "Pelorind.Nde".
//   bit 0  a heap of 1 KiB (heap overflow while reading the info list)
//   bit 1  the caller's terminal takes ANSI
//   bit 2  no "pelorind.cnf"
//   bit 3  no "Pelorind.Nde"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "display/colour_codes.h"
#include "display/output.h"
#include "door/list_files.h"
#include "door/node_rows.h"
#include "door/who_is_online.h"
#include "fuzz_support.h"
#include "rtl/heap.h"
#include "tools/bbs_builder.h"
#include "session/kit.h"

namespace {

constexpr std::uint32_t kSmallHeap = 1024;

struct Tree {
  std::string dir, nodes;
};

// The list files' folder (the current directory) and the demo's node files.
const Tree& Demo() {
  static const Tree t = [] {
    Tree t{fuzz::Scratch() + "/door", fuzz::Scratch() + "/door/nodes"};
    std::filesystem::create_directories(t.nodes);
    auto users = bbs::DemoNodes();
    for (std::size_t i = 0; i < users.size(); ++i)
      if (!users[i].missing) bbs::WriteImage(t.nodes + "/NODE." + std::to_string(i + 1), bbs::MakeNode(users[i]));
    return t;
  }();
  return t;
}

void Place(const std::string& path, bool present, std::string_view bytes) {
  if (present) fuzz::WriteFile(path, bytes);
  else ::unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t setup = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t cnf_size = std::min<std::size_t>(data[1] | (data[2] << 8), rest.size());
  const Tree& tree = Demo();
  Place(tree.dir + "/pelorind.cnf", (setup & 4) == 0, rest.substr(0, cnf_size));
  Place(tree.dir + "/Pelorind.Nde", (setup & 8) == 0, rest.substr(cnf_size));

  pc::MachineConfig config;
  config.cwd = tree.dir;
  fuzz::FreshMachine(config);
  fuzz::InstallFakePort();
  serial::PortRef port = nullptr;
  serial::Table().ops.InitPort(port, 0, 0, 0);
  session::Kit().PortHandle = port;
  session::Kit().GraphicsMode = (setup & 2) != 0 ? "ANS" : "ASC";
  display::SetKeyPoll(fuzz::SpaceEverySecondPoll);
  const std::uint32_t budget = (setup & 1) != 0 ? kSmallHeap : rtl::kHeapBudget;
  rtl::ResetHeap(budget);

  door::InfoEntry*& list = door::Who().InfoList;
  const int code = fuzz::RunProgram([&] {
    door::LoadActionNames();
    door::LoadInfoList(list);
    for (int node = 1; node <= 8; ++node) door::WriteNodeRow(node, tree.nodes, list);
  });
  // A missing info list (1) or action names file (2), an invalid number, a
  // heap overflow: the only ways these files can end the program.
  fuzz::Check(code == -1 || code == 1 || code == 2 || code == 106 || code == 203,
              "list files ended the program with an unexpected code");
  door::FreeInfoList(list);
  fuzz::Check(list == nullptr, "info list head not emptied");
  fuzz::Check(rtl::MemAvail() == budget, "info list not returned to the heap whole");
  return 0;
}
