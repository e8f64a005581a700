#pragma once
// No screen at all: the door runs for the caller alone.

#include "pc/machine.h"

namespace host {

class HeadlessConsole : public pc::Console {
 public:
  void Pump(pc::Machine&) override {}
};

}  // namespace host
