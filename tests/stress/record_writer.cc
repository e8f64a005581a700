// Writes a node record and a door record in place, again and again, two
// images in turn, until it is killed: the writer of the kill stress run.
//   record_writer FOLDER

#include <string>

#include "pc/machine.h"
#include "records/door_record.h"
#include "records/node_record.h"
#include "records/record_io.h"
#include "rtl/halt.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  pc::MachineConfig config;
  config.drives['C'] = argv[1];
  pc::PowerOnForTest(config);
  records::NodeRecord node[2];
  records::DoorRecord door[2];
  for (int i = 0; i < 2; ++i) {
    node[i].bytes.fill(static_cast<std::uint8_t>('A' + i));
    door[i].bytes.fill(static_cast<std::uint8_t>('a' + i));
  }
  try {
    for (unsigned long i = 0;; ++i) {
      records::WriteRecord("C:\\NODES\\NODE.1", node[i % 2]);
      records::WriteRecord("c:\\nodes\\vhdoor.1", door[i % 2]);
    }
  } catch (const rtl::ProgramEnd& end) {
    return end.code;
  }
}
