#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "display/colour_codes.h"
#include "display/output.h"
#include "door/who_is_online.h"
#include "rtl/heap.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "session/keys.h"
#include "session/kit.h"
#include "session/node_activity.h"
#include "support/fake_port.h"
#include "support/fresh_machine.h"

namespace fuzz {
namespace {

// Polls of SpaceEverySecondPoll since FreshMachine, so that a replay sees the same keys.
unsigned polls = 0;
// The caller's side keeps only the latest bytes: enough to read a finding,
// bounded however long an input runs.
constexpr std::size_t kSentKept = 1 << 20;

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(Scratch(), ec);
}

}  // namespace

const std::string& Scratch() {
  // Never destroyed: the exit handler that removes the folder runs after
  // the destructors of statics made before it was registered.
  // In memory when the host has a tmpfs there: the door syncs every record
  // it replaces, and on a disk those syncs would set the pace.
  static const std::string* dir = [] {
    std::filesystem::path base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "pelorind-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch folder");
    auto* kept = new std::string(tmpl);
    std::atexit(RemoveScratch);
    return kept;
  }();
  return *dir;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(("cannot write " + path).c_str());
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w <= 0) Fail(("cannot write " + path).c_str());
    off += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

pc::Machine& FreshMachine(pc::MachineConfig config) {
  pc::Machine& m = testing_support::FreshMachine(std::move(config));
  m.SetLogSink([](std::string_view) {});
  serial::InitPortTable();
  polls = 0;
  testing_support::FakePort() = testing_support::FakePortLine{};
  return m;
}

void InstallFakePort() {
  testing_support::InstallFakePort();
  testing_support::FakePort().sent_kept = kSentKept;
  testing_support::FakePort().out_free = 4096;
}

const std::string& Sent() { return testing_support::FakePort().sent; }

display::PolledKey SpaceEverySecondPoll() { return {static_cast<std::uint8_t>(++polls % 2 == 0 ? ' ' : 0), false}; }

void Fail(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
