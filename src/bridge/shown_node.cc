/*
 * Turns the shown fields of a foreign node into a native node record, and cuts and words the texts
 * that go into one.
 */
#include "bridge/shown_node.h"

namespace bridge {

records::NodeRecord ToNodeRecord(const ShownNode& shown) {
  records::NodeRecord r;
  r.SetHandle(shown.handle);
  r.SetLocation(shown.location);
  r.SetAction(33);
  std::string info = shown.activity;
  // "Paging" with "Telnet" takes 6 + 1 + 6 = 13 and fits in 15; "Main menu" would take 9 + 1 + 6 =
  // 16, so "Telnet" is dropped.
  if (info.empty()) {
    info = shown.connection;
  } else if (!shown.connection.empty() && info.size() + 1 + shown.connection.size() <= kShownInfoWidth) {
    info += ' ';
    info += shown.connection;
  }
  r.SetActionText(info);
  r.SetConnectBaud(shown.baud);
  r.SetHidden(shown.hidden ? 1 : 0);
  return r;
}

ShownNode Nobody(const Words& words, int state_word) {
  ShownNode n;
  n.activity = words[state_word];
  return n;
}

std::string FieldText(std::string_view field, char stop) {
  std::size_t end = field.find('\0');
  // npos is the largest size_t, so min picks whichever terminator comes first.
  if (stop != '\0') end = std::min(end, field.find(stop));
  if (end != std::string_view::npos) field = field.substr(0, end);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return std::string(field);
}

}  // namespace bridge
