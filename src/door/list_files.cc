#include "door/list_files.h"

#include "display/output.h"
#include "rtl/files.h"
#include "rtl/halt.h"
#include "rtl/heap.h"

namespace door {
namespace {

constexpr char kCnfName[] = "pelorind.cnf";
constexpr char kNdeName[] = "Pelorind.Nde";

// A number of the text-file reading rules, kept to its low 16 bits.
std::int16_t ReadNumber(rtl::TextReader& in) {
  std::int32_t v = 0;
  if (int err = in.TryReadInt(v)) rtl::RunError(err, "invalid number", in.path());
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// A text, then on to the next line.
rtl::Str ReadLine(rtl::TextReader& in) {
  rtl::Str s(in.ReadText());
  in.SkipLine();
  return s;
}

}  // namespace

ListSettings& ListFiles() {
  static ListSettings s;
  return s;
}

void ResetListFiles() { ListFiles() = ListSettings{}; }

void LoadActionNames() {
  ListSettings& s = ListFiles();
  rtl::TextReader in;
  in.Open(kCnfName);
  s.RedrawPause = ReadNumber(in);
  in.SkipLine();
  s.NoHandleText = ReadLine(in);
  s.NoLocationText = ReadLine(in);
  s.HiddenText = ReadLine(in);
  for (auto& name : s.ActionNames) name = ReadLine(in);
  in.Close();
}

void LoadInfoList(InfoEntry*& head) {
  rtl::TextReader in;
  if (in.TryOpen(kNdeName) != 0) {
    display::DoorWriteLn("* ERROR * Pelorind.Nde not found. Please leave mail to sysop.");
    rtl::Halt(1, std::string(kNdeName) + " not found");
  }
  while (!in.Eof()) {
    InfoEntry* e = rtl::New<InfoEntry>();
    if (!e) rtl::RunError(rtl::ioerr::kHeapOverflow, "heap overflow", kNdeName);
    // Linked at once, so that a fatal error below still leaves every entry
    // reachable from the head.
    e->Next = head;
    head = e;
    e->Node = ReadNumber(in);
    rtl::Str text = ReadLine(in);
    std::size_t lead = 0;
    while (lead < text.size() && text[lead] == ' ') ++lead;
    e->Text = text.substr(lead);
  }
  in.Close();
}

void FreeInfoList(InfoEntry*& head) {
  while (head) {
    InfoEntry* e = head;
    head = e->Next;
    rtl::Dispose(e);
  }
}

}  // namespace door
