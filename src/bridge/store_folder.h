#pragma once
// A foreign node store shown as the node files folder: each NODE.n is made
// from the store as it is read.  A pass over the nodes (a redraw: NODE.1,
// NODE.2, ... in order) takes one new look at the store, so every row of it
// comes from one reading.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/node_store.h"
#include "pc/dos.h"

namespace bridge {

class StoreFolder : public pc::MadeFiles {
 public:
  // `within_pass`: how old a look may grow before a pass still under way
  // takes another (a table going out slowly on a slow line); zero: never.
  StoreFolder(NodeStore& store, std::chrono::milliseconds within_pass);
  // The node number of a node file's name ("NODE.12", any case, no leading
  // zeros), or 0 for any other name.
  static int NodeOfName(std::string_view name);
  // Words for the store, got when the first node file is made: on the
  // running machine, where a sysop's malformed file ends the door as the
  // door's own list files do.
  void WordsAtFirstUse(std::function<Words()> load) { load_words_ = std::move(load); }
  // The record of the node file `name` as of now; false for a name that is
  // no node file.
  bool Make(std::string_view name, std::string& content) override;

 private:
  NodeStore& store_;
  std::chrono::milliseconds within_pass_;
  std::function<Words()> load_words_;
  int last_node_ = 0;
  std::chrono::steady_clock::time_point looked_{};
};

}  // namespace bridge
