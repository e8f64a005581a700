/*
 * Builds a demo BBS tree in a temporary folder, sets its node 1 up for a remote caller and
 * supplies the texts that a run's output can be held against. Records are read from disk for each
 * edit and written back whole, so no copy in memory can go stale. The tree has to exist before a
 * record is edited. Expected output starts as the table with colour codes, and TranslateCodes
 * turns those codes into the escape sequences for the caller's emulation.
 */
#include "e2e/remote_bbs.h"


#include "tools/bbs_builder.h"

namespace e2e {

using testing_support::ReadFile;

RemoteBbs::RemoteBbs(int redraw_pause_ms, int nodes) {
  // The tree comes first, because EditDoor reads the door record back from it. That edit also
  // fills original_door_ through WriteDoor.
  bbs::WriteDemo(root_.path(), nodes, redraw_pause_ms);
  EditDoor([](records::DoorRecord& d) {
    d.SetFlag(records::DoorRecord::kLocalSession, false);
    d.SetBaud(38400);
  });
}

void RemoteBbs::SetEmulation(const std::string& e) {
  EditDoor([&](records::DoorRecord& d) { d.SetEmulation(e); });
}

void RemoteBbs::SetLocal(bool local) {
  EditDoor([&](records::DoorRecord& d) { d.SetFlag(records::DoorRecord::kLocalSession, local); });
}

RunOptions RemoteBbs::Options(const std::string& com1) const {
  RunOptions o;
  o.args = {"1"};
  o.env = {{"DOORPC_DRIVE_C", root_.path()}, {"SYSTEM", "C:\\BBS"}, {"DOORPC_LOG", LogPath()}};
  // With no line the variable is left out altogether rather than set to an empty value.
  if (!com1.empty()) o.env["DOORPC_COM1"] = com1;
  o.cwd = DoorDir();
  return o;
}

std::string RemoteBbs::Log() const { return testing_support::Exists(LogPath()) ? ReadFile(LogPath()) : ""; }

void RemoteBbs::ClearLog() const { testing_support::WriteFile(LogPath(), ""); }

std::string RemoteBbs::DoorFile() const { return ReadFile(root_ / "BBS/NODES/VHDOOR.1"); }

records::DoorRecord RemoteBbs::WrittenDoor() const {
  return bbs::ReadImage<records::DoorRecord>(root_ / "BBS/NODES/VHDOOR.1");
}

void RemoteBbs::WriteDoor(const records::DoorRecord& d) {
  bbs::WriteImage(root_ / "BBS/NODES/VHDOOR.1", d);
  // Read back from disk, so the baseline is byte for byte what the latest edit left. An edit made
  // after a run moves the baseline and takes in whatever the run changed.
  original_door_ = DoorFile();
}

records::ConfigRecord RemoteBbs::Config() const {
  return bbs::ReadImage<records::ConfigRecord>(root_ / "BBS/CONFIG.1");
}

void RemoteBbs::WriteConfig(const records::ConfigRecord& c) { bbs::WriteImage(root_ / "BBS/CONFIG.1", c); }

const std::vector<std::string>& RemoteBbs::ShownTable() {
  static const std::vector<std::string> rows = {
      " Nd. Handle          . Location          . Action            . Misc Info",
      ".--+-----------------+-------------------+-------------------+----------------.",
      "|01| The Sysop       | Local console     | Sysop's node      | PELORIND v1.1  |",
      "|02| Night Owl       | Harbour Town      | Uploading         | UL:STARMAP.ZIP |",
      "|03| Quill           | Lower Fenwick     | Reading messages  | General chat   |",
      "|04| Hidden user     | Hidden user       | Downloading       | DL:DEMOS94.ARJ |",
      "|05| Waiting for call| -                 | Initializing      | Init:19200     |",
      "|06| Marigold        | Saltmarsh         | In a door         | Playing Trade W|",
      "|07| Marigold        | Saltmarsh         | Out of service    | Error!         |",
      "|08| Copper Kettle   | Brindle Falls     | Connected         | Connect:Local  |",
      "|__|_________________|___________________|___________________|________________|",
      " |__________________________________________ Pelorind v1.2 \u2310 velkamor/tind __|",
  };
  return rows;
}

std::vector<std::string> RemoteBbs::CodedTable() {
  std::vector<std::string> lines = {
      "@X06 Nd@X01.@X06 Handle          @X01.@X06 Location          @X01.@X06 Action            @X01.@X06 Misc Info",
      "@X01.--+-----------------+-------------------+-------------------+----------------.",
  };
  // Each row: the frame in @X01, the values in @X03, from the rows as shown.
  for (std::size_t r = 2; r < 10; ++r) {
    const std::string& shown = ShownTable()[r];
    std::string coded;
    // Starts past the row's first bar, so each bar found closes a cell: "|01| The Sysop" first
    // yields "@X01|@X03" and "01". The row's last bar closes the final cell and is added after the
    // loop.
    std::size_t from = 1;
    for (std::size_t bar; (bar = shown.find('|', from)) != std::string::npos; from = bar + 1)
      coded += "@X01|@X03" + shown.substr(from, bar - from);
    lines.push_back(coded + "@X01|");
  }
  lines.push_back("@X01|__|_________________|___________________|___________________|________________|");
  // Written out by hand because the shown row holds U+2310 in UTF-8, while the door sends the
  // single byte A9h.
  lines.push_back(" |__________________________________________ @X07Pelorind v1.2 @X03\xA9@X05 velkamor/tind @X01__|");
  return lines;
}

std::string TranslateCodes(const std::string& text, bool ans, std::string& remote_bg) {
  // Indexed by the code's digit, whose colour order is not ANSI's: 1 is blue (44) and 4 is red
  // (41). Each entry begins with a reset, so it must go out before the foreground.
  static const char* kBack[] = {"\x1B[0m",      "\x1B[0;34;44m", "\x1B[0;34;42m", "\x1B[0;34;46m",
                                "\x1B[0;34;41m", "\x1B[0;34;45m", "\x1B[0;34;43m", "\x1B[0;34;47m"};
  static const char* kFore[] = {"\x1B[30m",   "\x1B[34m",   "\x1B[32m",   "\x1B[36m",   "\x1B[31m",   "\x1B[35m",
                                "\x1B[33m",   "\x1B[37m",   "\x1B[1;30m", "\x1B[1;34m", "\x1B[1;32m", "\x1B[1;36m",
                                "\x1B[1;31m", "\x1B[1;35m", "\x1B[1;33m", "\x1B[0;1m"};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A code cut short by the end of the text fails this test and is copied as plain characters.
    if (text[i] == '@' && i + 3 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
      char b = text[i + 2], f = text[i + 3];
      i += 3;
      if (!ans) continue;
      // A background goes out only when it changes: from an empty remote_bg, "@X01" gives ESC[0m
      // ESC[34m, and "@X03" after it just ESC[36m.
      if (b >= '0' && b <= '7' && remote_bg != std::string(1, b)) {
        remote_bg = std::string(1, b);
        out += kBack[b - '0'];
      }
      int fi = f >= '0' && f <= '9' ? f - '0' : f >= 'A' && f <= 'F' ? f - 'A' + 10 : -1;
      // A blank matches no digit, so the next code with a background of 0 to 7 sends it again, and
      // its reset ends the bold: "@X0A" then "@X01" gives ESC[0m once more before ESC[34m.
      if (fi >= 10) remote_bg = std::string(1, ' ');
      if (fi >= 0) out += kFore[fi];
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace e2e
