/*
 * Each maker prepares a private base folder with a mount point inside, then tries to mount there.
 * A failed mount step returns an unmounted object carrying the reason, and the destructor undoes
 * whatever was reached.
 */
#include "support/scratch_mount.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/run_program.h"

namespace testing_support {

ScratchMount::ScratchMount() {
  std::string t = (std::filesystem::temp_directory_path() / "pelorind-mount-XXXXXX").string();
  if (::mkdtemp(t.data())) {
    base_ = t;
    dir_ = t + "/mnt";
    std::filesystem::create_directory(dir_);
  } else {
    why_ = "cannot make a temporary folder";
  }
}

ScratchMount::ScratchMount(ScratchMount&& o) noexcept
    : base_(std::move(o.base_)), dir_(std::move(o.dir_)), why_(std::move(o.why_)), mounted_(o.mounted_) {
  // A moved-from string may still hold text, so it is emptied by hand: the source's destructor
  // must neither delete the folder nor unmount it.
  o.base_.clear();
  o.mounted_ = false;
}

ScratchMount::~ScratchMount() {
  // Unmounting comes first, so that remove_all meets a plain folder. MNT_DETACH takes the mount
  // out of the tree even while a file on it is open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  if (!base_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
}

ScratchMount ScratchMount::Tmpfs(int kib) {
  ScratchMount m;
  if (m.base_.empty()) return m;
  std::string opts = "size=" + std::to_string(kib) + "k,mode=0755";
  if (::mount("tmpfs", m.dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0) m.mounted_ = true;
  else m.why_ = std::string("cannot mount a tmpfs here: ") + strerror(errno);
  return m;
}

ScratchMount ScratchMount::Image(int kib, const std::vector<std::string>& mkfs) {
  ScratchMount m;
  if (m.base_.empty()) return m;
  std::string image = m.base_ + "/fs.img";
  { std::FILE* f = std::fopen(image.c_str(), "w"); if (f) std::fclose(f); }
  std::error_code ec;
  // The cast comes before the product, so large sizes don't overflow int; 1440 KiB gives 1474560
  // bytes.
  std::filesystem::resize_file(image, static_cast<std::uintmax_t>(kib) * 1024, ec);
  std::vector<std::string> argv = mkfs;
  // A bare program name is looked for here first; a hit puts a slash in argv[0], which ends the
  // search. `mkfs` must name a program.
  for (const char* dir : {"/usr/sbin/", "/sbin/"})
    if (argv[0].find('/') == std::string::npos && std::filesystem::exists(dir + argv[0])) argv[0] = dir + argv[0];
  argv.push_back(image);
  Result made = RunProgram(argv);
  if (made.status != 0) {
    m.why_ = "cannot make the image with " + mkfs[0] + ": " + (made.status == 127 ? "not installed" : made.err);
    return m;
  }
  Result mounted = RunProgram({"mount", "-o", "loop", image, m.dir_});
  if (mounted.status == 0) m.mounted_ = true;
  else m.why_ = "cannot loop-mount the image: " + mounted.err;
  return m;
}

}  // namespace testing_support
