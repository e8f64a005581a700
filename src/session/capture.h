#pragma once
// The capture file: a running copy of everything sent to the caller.

namespace session {

// Opens VHCAPn.CAP in the capture directory for appending, or creates it.
void StartCapture();
// Closes the capture file (failures are fatal).
void CloseCapture();

}  // namespace session
