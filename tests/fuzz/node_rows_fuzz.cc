// Node status files written by the other nodes of the BBS, turned into rows
// of the who's-online table and drawn.  Whatever another node wrote, every
// row must reach the caller free of control characters but the colour
// sequences and its line end, must take exactly one screen line (never
// clearing the screen), and the action shown must be one the list file names.
//
// Input: the status files of nodes 1, 2, ... one record (106 bytes) each; a
// last piece shorter than a record is that node's file caught mid-rewrite,
// and the node after it has no file at all.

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
#include "records/node_record.h"
#include "tools/bbs_builder.h"
#include "session/kit.h"

namespace {

constexpr int kMaxNodes = 255;

struct Tree {
  std::string dir, nodes;
};

const Tree& Demo() {
  static const Tree t = [] {
    Tree t{fuzz::Scratch() + "/rows", fuzz::Scratch() + "/rows/nodes"};
    std::filesystem::create_directories(t.nodes);
    fuzz::WriteFile(t.dir + "/pelorind.cnf", bbs::DemoCnf(2000));
    fuzz::WriteFile(t.dir + "/Pelorind.Nde", bbs::DemoNde());
    return t;
  }();
  return t;
}

std::string NodePath(int node) { return Demo().nodes + "/NODE." + std::to_string(node); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int files_before = 0;
  const Tree& tree = Demo();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kRecord = records::NodeRecord::kSize;
  const int files = static_cast<int>(std::min<std::size_t>((size + kRecord - 1) / kRecord, kMaxNodes - 1));
  for (int n = 1; n <= files; ++n) fuzz::WriteFile(NodePath(n), bytes.substr((n - 1) * kRecord, kRecord));
  for (int n = files + 1; n <= files_before; ++n) ::unlink(NodePath(n).c_str());
  files_before = files;

  pc::MachineConfig config;
  config.cwd = tree.dir;
  fuzz::FreshMachine(config);
  fuzz::InstallFakePort();
  serial::PortRef port = nullptr;
  serial::Table().ops.InitPort(port, 0, 0, 0);
  session::Kit().PortHandle = port;
  session::Kit().GraphicsMode = "ANS";
  display::SetKeyPoll(fuzz::SpaceEverySecondPoll);

  door::InfoEntry*& list = door::Who().InfoList;
  const int code = fuzz::RunProgram([&] {
    door::LoadActionNames();
    door::LoadInfoList(list);
    for (int node = 1; node <= files + 1; ++node) {
      const door::NodeRow row = door::BuildNodeRow(node, tree.nodes, list);
      const records::NodeRecord& b = door::Rows().Buffer;
      fuzz::Check(b.Action() <= door::kCustomAction, "action beyond the list file's names");
      const bool whole = static_cast<std::size_t>(node) * kRecord <= size;
      if (!whole)
        fuzz::Check(b.Action() == door::kCustomAction && b.ActionText() == "Error!",
                    "short or missing status file not shown as an error");
      display::Out().LocalCol = 1;
      display::Out().LocalRow = 1;
      const std::size_t sent_before = fuzz::Sent().size();
      display::WritePiecesLn(row.Pieces());
      fuzz::Check(display::Out().LocalRow == 2 && display::Out().LocalCol == 1, "a row took other than one line");
      const std::string sent = fuzz::Sent().substr(sent_before);
      for (std::size_t i = 0; i + 2 < sent.size(); ++i) {
        if (sent[i] == '\x1b') {
          const std::size_t end = sent.find('m', i);
          fuzz::Check(end != std::string::npos && sent.find_first_not_of("[0123456789;", i + 1) == end,
                      "an escape other than a colour sequence reached the caller");
          i = end;
          continue;
        }
        fuzz::Check(static_cast<unsigned char>(sent[i]) >= 0x20, "control character from a status file sent");
      }
    }
  });
  fuzz::Check(code == -1, "status files ended the program");
  door::FreeInfoList(list);
  return 0;
}
