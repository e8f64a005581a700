#pragma once
// The capture file: a running copy of everything sent to the caller.

namespace session {

// Opens VHCAPn.CAP in the capture directory for appending, or creates it.
void StartCapture();
// Closes the capture file (failures are fatal).
void CloseCapture();
// Puts a routine on the exit chain that flushes and closes a capture file
// still open when the program ends without the kit's shutdown, so that the
// sysop's copy of the session is complete.
void CloseCaptureAtExit();

}  // namespace session
