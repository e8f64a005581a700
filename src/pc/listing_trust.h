#pragma once
// When a folder listing may say that a name it does not hold is absent: the
// decision behind the DOS layer's folder cache, taken from the folder's
// stamps and the host's time alone.
//
// A listing read while the folder's change stamp has stood long enough, by
// our own clock, says so for good (while the stamp stays): a change made
// later in the same tick of the file system's clock would leave the stamp as
// it was, so the wait must outlast such a tick.  Before that, a listing read
// a moment ago still answers for a name, once per name: while the stamp
// stands, the answer is as good as a lookup made when the folder was read.
// One reading thus serves a whole pass over the node files, and a file made
// in the same tick as the folder's last change is missed only until the next
// look for its name or the end of that moment, never for good.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "pc/clock.h"

namespace pc {

// A folder's identity and change time, as stat gives them.
struct FolderStamp {
  unsigned long long ino = 0;
  long long mtime_sec = 0, mtime_nsec = 0;
  friend bool operator==(const FolderStamp&, const FolderStamp&) = default;
};

class ListingTrust {
 public:
  // How long after it was read a listing may still say that a name is
  // absent while its stamp is too recent to be trusted.
  static constexpr std::uint64_t kFreshNanos = 250000000ULL;
  // A stamp this old by the host's real time has settled too: only a file
  // server whose clock is that far behind could stamp a change made now with
  // it, and the node folders of a running BBS rarely change.
  static constexpr std::int64_t kOldStampSeconds = 600;
  // How long a stamp must stand by our own clock before a listing read then
  // is final.  Stamps of whole seconds come from file systems that keep
  // seconds, or two (FAT), and from shares of them.  Only durations of our
  // own clock are compared, so a file server whose clock is off does not
  // matter.
  static std::uint64_t SettleNanos(const FolderStamp& stamp) {
    return stamp.mtime_nsec == 0 ? 3000000000ULL : 100000000ULL;
  }

  // The folder was read now; its stamp was `stamp` when it was.
  void Read(const FolderStamp& stamp, TimeSource& time);
  // Whether this reading answers that `name`, which it does not hold, is
  // absent, the folder's stamp now being `stamp`.  An answer that is not
  // final is given once per name (in any case): a second look reads afresh.
  bool SaysAbsent(const FolderStamp& stamp, const std::string& name, TimeSource& time);
  // A reading made for `name` did not hold it: it has answered for the name.
  void Answered(const std::string& name);
  bool final() const { return final_; }

 private:
  FolderStamp stamp_;
  bool stamp_known_ = false;
  std::uint64_t stamp_seen_ = 0;  // when this stamp was first seen
  std::uint64_t read_ = 0;        // when the folder was read
  bool final_ = false;
  // Upper-cased names this reading has said are absent while its word was
  // not final.
  std::unordered_set<std::string> said_absent_;
};

}  // namespace pc
