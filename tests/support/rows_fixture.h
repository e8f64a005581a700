#pragma once
// A fresh machine with the list files' settings filled in and node files in a
// temporary folder, for the table rows of one node at a time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/colour_codes.h"
#include "display/output.h"
#include "door/list_files.h"
#include "door/node_rows.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "rtl/heap.h"
#include "session/kit.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace testing_support {

class RowsTest : public testing::Test {
 protected:
  void SetUp() override {
    pc::MachineConfig config;
    config.cwd = dir.path();
    testing_support::FreshMachine(config);
    session::Door().SetFlag(records::DoorRecord::kLocalSession, true);
    auto& s = door::ListFiles();
    s.NoHandleText = "Nobody @INFO@";
    s.NoLocationText = "Nowhere";
    s.HiddenText = "Hidden @INFO@";
    for (int k = 0; k < 34; ++k) s.ActionNames[k] = "Name " + std::to_string(k);
    s.ActionNames[33] = "Custom";
  }
  void TearDown() override { door::FreeInfoList(list); }

  void Node(int m, const bbs::DemoNode& n) { bbs::WriteImage(dir / ("NODE." + std::to_string(m)), bbs::MakeNode(n)); }
  void AddInfo(int node, const char* text) {
    auto* e = rtl::New<door::InfoEntry>();
    e->Node = static_cast<std::int16_t>(node);
    e->Text = text;
    e->Next = list;
    list = e;
  }
  door::NodeRow Row(int m) { return door::BuildNodeRow(m, dir.path(), list); }

  // The row's pieces joined: the frame's colour codes and the values.
  static std::string Joined(const door::NodeRow& row) {
    std::string s;
    for (const display::TextPiece& p : row.Pieces()) s += p.text;
    return s;
  }
  // The row's five values as the screen shows them, each after the space
  // that follows its bar.
  static std::vector<std::string> Columns(const door::NodeRow& row) {
    display::Out().LocalCol = 1;
    display::Out().LocalRow = 1;
    display::WritePiecesLn(row.Pieces());
    const std::string s = RowChars(1);
    const std::size_t n = row.Number.size();
    return {s.substr(1, n), s.substr(n + 2, 17), s.substr(n + 20, 19), s.substr(n + 40, 19), s.substr(n + 60, 16)};
  }

  TempDir dir;
  door::InfoEntry* list = nullptr;
};

}  // namespace testing_support
