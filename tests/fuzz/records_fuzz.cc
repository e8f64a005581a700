// The BBS's records as the door meets them on a real run: the node's
// configuration record and door record through the kit's start-up, then one
// drawing of the table from the node status files, a key, and the end.
//
// Input: the files, one after the other: CONFIG.1 (10000 bytes), VHDOOR.1
// (1453 bytes), then NODE.1, NODE.2, ... (106 bytes each).  An input that
// ends inside a record leaves that file short.
//
// The door writes into the folders the records name (the door record back,
// this node's status file, the capture file), so those two texts are kept
// inside the scratch tree: their dots become "_" (no ".." component) and a
// leading "/" becomes "\" (no host-absolute path).  Only drive C exists.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "display/local_window.h"
#include "display/video_writer.h"
#include "door/who_is_online.h"
#include "fuzz_support.h"
#include "records/config_record.h"
#include "records/door_record.h"
#include "records/node_record.h"
#include "session/kit.h"
#include "session/startup.h"
#include "tools/bbs_builder.h"

namespace {

using records::ConfigRecord;
using records::DoorRecord;
using records::NodeRecord;

constexpr int kMaxNodeFiles = 255;

void Confine(std::string& image, std::size_t off, std::size_t capacity) {
  if (image.size() <= off) return;
  const std::size_t end = std::min(image.size(), off + 1 + std::min<std::size_t>(
                                                               static_cast<std::uint8_t>(image[off]), capacity));
  for (std::size_t i = off + 1; i < end; ++i)
    if (image[i] == '.') image[i] = '_';
  if (off + 1 < end && image[off + 1] == '/') image[off + 1] = '\\';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string root = fuzz::Scratch() + "/bbs";
  const std::string bbs = root + "/BBS", nodes = bbs + "/NODES", door_dir = bbs + "/DOORS/PELORIND";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(nodes);
  fs::create_directories(bbs + "/CAPTURE");
  fs::create_directories(door_dir);
  fuzz::WriteFile(door_dir + "/pelorind.cnf", bbs::DemoCnf(1));
  fuzz::WriteFile(door_dir + "/Pelorind.Nde", bbs::DemoNde());

  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string config(in.substr(0, ConfigRecord::kSize));
  Confine(config, ConfigRecord::kNodeFilesDir, 255);
  Confine(config, ConfigRecord::kCaptureDir, 121);
  fuzz::WriteFile(bbs + "/CONFIG.1", config);
  std::size_t at = ConfigRecord::kSize;
  if (size > at) {
    fuzz::WriteFile(nodes + "/VHDOOR.1", in.substr(at, DoorRecord::kSize));
    at += DoorRecord::kSize;
  }
  for (int n = 1; n <= kMaxNodeFiles && size > at; ++n, at += NodeRecord::kSize)
    fuzz::WriteFile(nodes + "/NODE." + std::to_string(n), in.substr(at, NodeRecord::kSize));

  pc::MachineConfig mc;
  mc.env = {{"SYSTEM", "C:\\BBS\\"}};
  mc.args = {"1"};
  mc.drives = {{'C', root}};
  mc.cwd = door_dir;
  pc::Machine& m = fuzz::FreshMachine(mc);
  fuzz::InstallFakePort();
  // The caller's key that ends the table after its first drawing.
  m.keyboard.Push(pc::KeyForChar('x'));

  const int code = fuzz::RunProgram([] {
    display::InitVideo();
    display::InitLocalScreen();
    session::KitInit();
    door::WhoIsOnline();
  });
  fuzz::Check(code != -1, "the door returned instead of ending the program");
  return 0;
}
