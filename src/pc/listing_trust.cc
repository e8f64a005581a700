/*
 * Decides whether a folder reading proves a name absent: Read fixes its finality, and until final,
 * SaysAbsent and Answered share one set of used-up names.
 */
#include "pc/listing_trust.h"

#include "pc/ascii.h"

namespace pc {

void ListingTrust::Read(const FolderStamp& stamp, TimeSource& time) {
  const std::uint64_t now = time.MonotonicNanos();
  if (!stamp_known_ || !(stamp == stamp_)) {
    stamp_ = stamp;
    stamp_known_ = true;
    stamp_seen_ = now;
  }
  // A new stamp has stood for 0 ns, so only its age can make this first reading final.
  final_ = now - stamp_seen_ >= SettleNanos(stamp) ||
           time.RealTimeNanos() / 1000000000 - stamp.mtime_sec >= kOldStampSeconds;
  read_ = now;
  said_absent_.clear();
}

bool ListingTrust::SaysAbsent(const FolderStamp& stamp, const std::string& name, TimeSource& time) {
  if (!stamp_known_ || !(stamp == stamp_)) return false;
  if (final_) return true;
  return time.MonotonicNanos() - read_ < kFreshNanos && said_absent_.insert(AsciiUpper(name)).second;
}

void ListingTrust::Answered(const std::string& name) {
  // A final reading never consults the set.
  if (!final_) said_absent_.insert(AsciiUpper(name));
}

}  // namespace pc
