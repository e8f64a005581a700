/*
 * Runs the display modules' own resets one after another; the session view is left out.
 */
#include "display/reset.h"

#include "display/ansi.h"
#include "display/colour_codes.h"
#include "display/output_state.h"
#include "display/video_writer.h"

namespace display {

void ResetDisplay() {
  ResetOutput();
  ResetAnsi();
  ResetCodes();
  ResetVideo();
}

}  // namespace display
