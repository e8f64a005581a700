#pragma once
// A small file system of its own for a test: a tmpfs of a given size, or a
// loop-mounted image made with mkfs.  Needs the right to mount (root); where
// that is missing, ok() is false and why() says what failed, for the skip
// message.  Unmounted and removed at the end.

#include <string>
#include <vector>

namespace testing_support {

class ScratchMount {
 public:
  // A tmpfs of `kib` KiB at a fresh folder.
  static ScratchMount Tmpfs(int kib);
  // An image of `kib` KiB made by `mkfs` (program and its options, the
  // image's path is added last), mounted through a loop device.
  static ScratchMount Image(int kib, const std::vector<std::string>& mkfs);

  ScratchMount(ScratchMount&& other) noexcept;
  ~ScratchMount();
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return dir_; }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  ScratchMount();
  std::string base_, dir_, why_;
  bool mounted_ = false;
};

}  // namespace testing_support
