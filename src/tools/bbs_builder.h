#pragma once
// Writes BBS trees on the host: the records a BBS keeps for its nodes and the
// door's list files.  Used by mkbbs for the demo BBS and by the tests.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "records/config_record.h"
#include "records/door_record.h"
#include "records/node_record.h"

namespace bbs {

// Writes an image (or any bytes) to a host path, creating folders on the way.
void WriteHostFile(const std::string& path, const std::string& bytes);
template <std::size_t N>
void WriteImage(const std::string& path, const records::ByteImage<N>& image) {
  WriteHostFile(path, std::string(reinterpret_cast<const char*>(image.bytes.data()), N));
}
// The whole of a host file (empty when it cannot be read).
std::string ReadHostFile(const std::string& path);
// The bytes of a host file that holds one image of `size` bytes.  A file that
// cannot be read, or holds fewer or more bytes, throws std::runtime_error
// naming it: a record cut short must not pass for one with zeros at its end.
std::string ReadImageBytes(const std::string& path, std::size_t size);
// The image in a host file (ReadImageBytes' check first).
template <typename Image>
Image ReadImage(const std::string& path) {
  Image image;
  const std::string bytes = ReadImageBytes(path, image.bytes.size());
  std::copy_n(bytes.begin(), image.bytes.size(), image.bytes.begin());
  return image;
}
// Reads the image at path, lets f change it, and writes it back.
template <typename Image, typename F>
void EditImage(const std::string& path, F f) {
  Image image = ReadImage<Image>(path);
  f(image);
  WriteImage(path, image);
}

// A configuration record with sensible values; the directories are DOS paths.
records::ConfigRecord DemoConfig(const std::string& node_files_dir, const std::string& capture_dir,
                                 std::uint8_t node_count);
// A local session for the sysop.
records::DoorRecord DemoDoor();
// A caller on the node's line (COM1 of the node's configuration) at 38400
// bit/s: what the BBS writes for a remote session.
records::DoorRecord RemoteCallerDoor();

struct DemoNode {
  std::string handle, location;
  std::uint8_t action = 0;
  std::string action_text;
  std::int32_t baud = 0;
  std::uint8_t hidden = 0;
  bool missing = false;  // no status file at all
};
records::NodeRecord MakeNode(const DemoNode& n);
// The demo's users on nodes 1..8.
std::vector<DemoNode> DemoNodes();
// The demo's node users as they change over time: variant k of node m.
DemoNode DemoNodeAt(int node, int step);

// The door's list files with the demo's wording.
std::string DemoCnf(int redraw_pause);
std::string DemoNde();

// The file that marks a folder as a demo BBS that mkbbs wrote, and that
// mkbbs and the demo script may therefore write over or delete.
inline constexpr char kDemoMarker[] = ".pelorind-demo-bbs";
// True when root is missing, empty, or holds the marker.
bool MayWriteDemo(const std::string& root);

// The whole demo under root, which stands for drive C: root/BBS holds
// CONFIG.1..8, root/BBS/NODES the door records and node files, root/BBS/CAPTURE
// the capture folder and root/BBS/DOORS/PELORIND the list files; root gets the
// marker.  With remote, every node's door record is a remote caller's.
void WriteDemo(const std::string& root, int node_count = 8, int redraw_pause = 2000, bool remote = false);

}  // namespace bbs
