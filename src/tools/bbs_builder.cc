/*
 * Builds a demo BBS in memory and puts it on the host's disk: the record builders return filled
 * configuration, door and node images, the text builders return the door's list files, and
 * WriteDemo writes them all out as one tree. Every file goes through WriteHostFile, so a path that
 * cannot be opened ends the run with an exception. WriteDemo does not ask whether the folder may
 * be written over; a caller calls MayWriteDemo first. Nothing is kept between calls: the same
 * arguments give the same records, which lets a caller rewrite single nodes later from DemoNodeAt
 * and MakeNode.
 */
#include "tools/bbs_builder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bridge/door_settings.h"
#include "bridge/nodes_setting.h"

namespace bbs {

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::filesystem::path p(path);
  // A bare file name has an empty parent path, which is no folder to create.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  // Binary mode keeps record bytes and CR LF pairs as given; truncation drops the tail of a longer
  // earlier file, which would break the exact size ReadImageBytes asks for.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

namespace {

// The whole of the stream's file.
std::string Whole(std::ifstream& in) {
  std::ostringstream s;
  // For an empty file this sets the fail bit of s, but str() still returns an empty string.
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file and an empty one look the same here; ReadImageBytes tells them apart.
  return in ? Whole(in) : std::string();
}

std::string ReadImageBytes(const std::string& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error(path + ": cannot be read, a record image of " + std::to_string(size) + " bytes expected");
  const std::string bytes = Whole(in);
  if (bytes.size() != size)
    throw std::runtime_error(path + ": " + std::to_string(bytes.size()) + " bytes, a record image of " +
                             std::to_string(size) + " bytes expected");
  return bytes;
}

records::ConfigRecord DemoConfig(const std::string& node_files_dir, const std::string& capture_dir,
                                 std::uint8_t node_count) {
  records::ConfigRecord c;
  // Bytes the door does not interpret hold the BBS's own data; a pattern
  // makes it plain when one is lost.
  for (std::size_t i = 0; i < c.bytes.size(); ++i) c.bytes[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
  // The setters have to follow the pattern fill, which covers the whole record and would wipe out
  // their values.
  c.SetNodeFilesDir(node_files_dir);
  c.SetCaptureDir(capture_dir);
  c.SetPortIrq(0);
  c.SetPortVector("");
  c.SetPortBase("");
  c.SetComPort(1);
  c.SetNodeCount(node_count);
  c.SetStatusFore(14);
  c.SetStatusBack(1);
  c.SetAlertFore(12);
  c.SetLocalNoColor(0);
  // All 20 macros are cleared first, as they would otherwise hold pattern bytes; then 0, 1 and 10
  // get a text.
  for (std::size_t k = 0; k < 20; ++k) c.SetSysopMacro(k, "");
  c.SetSysopMacro(0, "@X0FHello from the sysop!@X07\r\n");
  c.SetSysopMacro(1, "@X0EPlease hold on a moment...@X07\r\n");
  c.SetSysopMacro(10, "@X0BThanks for calling!@X07\r\n");
  return c;
}

records::DoorRecord DemoDoor() {
  records::DoorRecord d;
  // Another start and step than in DemoConfig, so the two records' filler differs: bytes 0, 1 and
  // 2 are 5A, 57 and 40 hex here.
  for (std::size_t i = 0; i < d.bytes.size(); ++i) d.bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 13));
  d.SetHandle("The Sysop");
  d.SetLocation("Local console");
  d.SetConfAccess("abc");
  d.SetRelayLong1(1001);
  d.SetSecLevel(255);
  d.SetUploadCount(12);
  d.SetDownloadCount(40);
  d.SetUploadAmount(2048.0);
  d.SetDownloadAmount(8192.0);
  d.SetTimeLeftSecs(3600);
  d.SetRelayLong2(2002);
  d.SetRelayByte(7);
  // After the fill these flags hold pattern bytes, so each one needs an explicit value.
  for (std::size_t off : {records::DoorRecord::kSysopChatted, records::DoorRecord::kCarrierLost,
                          records::DoorRecord::kFlagS, records::DoorRecord::kFlagC, records::DoorRecord::kCaptureOn,
                          records::DoorRecord::kFlagF, records::DoorRecord::kPageAlert})
    d.SetFlag(off, false);
  d.SetFlag(records::DoorRecord::kStatusBarOn, true);
  d.SetEmulation("ANS");
  d.SetFlag(records::DoorRecord::kLocalSession, true);
  d.SetBaud(0);
  d.SetHidden(0);
  return d;
}

records::DoorRecord RemoteCallerDoor() {
  // Counts, flags and emulation stay as in the local record; a change to DemoDoor shows up here
  // too.
  records::DoorRecord d = DemoDoor();
  d.SetHandle("Night Caller");
  d.SetLocation("Over the wire");
  d.SetSecLevel(20);
  d.SetTimeLeftSecs(1800);
  d.SetFlag(records::DoorRecord::kLocalSession, false);
  d.SetBaud(38400);
  return d;
}

// Does not look at n.missing: the caller must skip such a node before asking for its record. The
// one baud value serves as both connect and initial rate.
records::NodeRecord MakeNode(const DemoNode& n) {
  records::NodeRecord r;
  r.SetHandle(n.handle);
  r.SetLocation(n.location);
  r.SetConnectBaud(n.baud);
  r.SetInitBaud(n.baud);
  r.SetAction(n.action);
  r.SetActionText(n.action_text);
  r.SetTimeLeftSecs(1800);
  r.SetHidden(n.hidden);
  return r;
}

// The position is the node number less one. WriteDemo and DemoNodeAt both index with a fixed
// modulus of 8, so adding or removing an entry means changing them as well.
std::vector<DemoNode> DemoNodes() {
  return {
      {"The Sysop", "Local console", 31, "", 0, 0, false},
      {"Night Owl", "Harbour Town", 10, "STARMAP.ZIP", 14400, 0, false},
      {"Quill", "Lower Fenwick", 5, "General chat", 28800, 0, false},
      {"Shadow", "Unknown", 11, "DEMOS94.ARJ", 9600, 1, false},
      {"", "", 1, "", 19200, 0, false},
      {"Marigold", "Saltmarsh", 33, "Playing Trade Winds", 2400, 0, false},
      {"", "", 0, "", 0, 0, true},
      {"Copper Kettle", "Brindle Falls", 4, "", 0, 0, false},
  };
}

DemoNode DemoNodeAt(int node, int step) {
  auto nodes = DemoNodes();
  // Node numbers start at 1; 0 would index before the first entry. Node 9 takes the same entry as
  // node 1.
  DemoNode n = nodes[static_cast<std::size_t>((node - 1) % 8)];
  // Each node goes through a cycle of four steps, neighbours one step apart, and always from a
  // fresh copy of its entry, so changes do not add up. Node 2 is unchanged at step 2, has action
  // 25 at step 3 and lists "Area 5" at step 4.
  switch ((node + step) % 4) {
    case 0: break;
    case 1:
      if (!n.handle.empty() && !n.missing) {
        n.action = 25;
        n.action_text = "All users";
      }
      break;
    case 2:
      if (!n.handle.empty() && !n.missing) {
        n.action = 12;
        // The area runs from 1 to 20: step 19 gives 20, step 20 gives 1.
        n.action_text = "Area " + std::to_string(step % 20 + 1);
      }
      break;
    case 3:
      // A missing node has an empty handle too, so both tests are needed to pick only a node that
      // waits without a user.
      if (!n.missing && n.handle.empty()) {
        n.handle = "New caller";
        n.location = "Somewhere";
        n.action = 28;
      }
      break;
  }
  return n;
}

std::string DemoCnf(int redraw_pause) {
  // The order matters: the demo's action numbers count into this list from 0, so 10 is "Uploading"
  // and 12 "Listing files".
  static const char* const actions[34] = {
      "Waiting for caller", "Initializing", "Logging on", "Main menu", "Connected",
      "Reading messages", "Posting message", "Reading mail", "Writing mail", "Off-line",
      "Uploading", "Downloading", "Listing files", "Chatting", "Bulletins",
      "User list", "Editing profile", "Voting booth", "Feedback", "Teleconference",
      "Paging sysop", "Door games", "New files scan", "Searching files", "Message scan",
      "Sending message", "Questionnaire", "Logging off", "New user signup", "Reading news",
      "Time bank", "Sysop maintenance", "System event", "@INFO@"};
  std::string s = std::to_string(redraw_pause) + "\r\n";
  s += "Waiting for call\r\n";
  s += "-\r\n";
  s += "Hidden user\r\n";
  for (const char* a : actions) s += std::string(a) + "\r\n";
  return s;
}

std::string DemoNde() {
  return "1 Sysop's node\r\n"
         "2 Dial-in 14.4k\r\n"
         "3 Dial-in 28.8k\r\n"
         "4 Dial-in 9600\r\n"
         "5 Dial-in 19.2k\r\n"
         "6 In a door\r\n"
         "7 Out of service\r\n"
         "8 Telnet\r\n";
}

bool MayWriteDemo(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(root, ec)) return true;
  if (fs::is_directory(root, ec) && fs::is_empty(root, ec)) return true;
  // A root that is itself a file fails this test as well, as nothing can lie beneath it.
  return fs::is_regular_file(fs::path(root) / kDemoMarker, ec);
}

void WriteDemo(const std::string& root, int node_count, int redraw_pause, bool remote) {
  namespace fs = std::filesystem;
  // No file is written to the capture folder, so only this call creates it.
  fs::create_directories(root + "/BBS/CAPTURE");
  // The marker goes in before the records, so a run that fails later leaves a folder that
  // MayWriteDemo still accepts.
  WriteHostFile(root + "/" + kDemoMarker,
                "A demo BBS written by mkbbs.  mkbbs and scripts/demo.sh may write over or delete this folder.\n");
  // The count is stored in one byte, so node_count has to stay within 255.
  records::ConfigRecord config = DemoConfig("C:\\BBS\\NODES", "C:\\BBS\\CAPTURE", static_cast<std::uint8_t>(node_count));
  for (int n = 1; n <= node_count; ++n) WriteImage(root + "/BBS/CONFIG." + std::to_string(n), config);
  for (int n = 1; n <= node_count; ++n) {
    records::DoorRecord d = remote ? RemoteCallerDoor() : DemoDoor();
    WriteImage(root + "/BBS/NODES/VHDOOR." + std::to_string(n), d);
  }
  // The demo's users as they stand at the start: among them a hidden user
  // (4), an upload (2) and a node without a status file (7).
  const std::vector<DemoNode> users = DemoNodes();
  for (int n = 1; n <= node_count; ++n) {
    // Beyond eight nodes the users repeat, so node 15 is without a status file just as node 7 is.
    const DemoNode& dn = users[static_cast<std::size_t>((n - 1) % 8)];
    if (dn.missing) continue;
    WriteImage(root + "/BBS/NODES/NODE." + std::to_string(n), MakeNode(dn));
  }
  WriteHostFile(root + "/BBS/DOORS/PELORIND/pelorind.cnf", DemoCnf(redraw_pause));
  WriteHostFile(root + "/BBS/DOORS/PELORIND/Pelorind.Nde", DemoNde());
  // What a drop-file launch of this door reads, all at its defaults.
  WriteHostFile(root + "/BBS/DOORS/PELORIND/" + bridge::kSettingsFileName, bridge::ExampleSettings());
  // Each BBS's words for its nodes (--nodes), for the sysop to edit.
  for (const auto& [name, text] : bridge::BuiltInWordsFiles()) WriteHostFile(root + "/BBS/DOORS/PELORIND/" + name, text);
}

}  // namespace bbs
