#pragma once
// The time supervision of every key poll.

namespace session {

// At the end of every poll: time out, the two-minute warning and its
// re-arming, the inactivity end, the once-a-second refresh.
void SuperviseTime();

}  // namespace session
