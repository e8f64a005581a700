// The sysop's settings file of a drop-file launch: defaults, every key's
// values, and the faults, each naming its line and key.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/door_settings.h"
#include "support/temp_dir.h"

namespace {

using bridge::DoorSettings;
using bridge::ParseDoorSettings;
using bridge::SettingsError;

// Reads a text that should have no fault. A fault is reported with ADD_FAILURE, which lets the
// test go on, and defaults are returned; the test has failed by then, so a comparison with the
// defaults can't hide the fault.
DoorSettings Parsed(const std::string& text) {
  auto r = ParseDoorSettings(text);
  if (auto* e = std::get_if<SettingsError>(&r)) ADD_FAILURE() << e->line << " " << e->key << ": " << e->text;
  return std::get_if<DoorSettings>(&r) ? std::get<DoorSettings>(r) : DoorSettings{};
}

// Compares the values alone and leaves out lines, which tells where each key stood and differs
// between an empty text and one that writes out a default. A new setting has to be added here, or
// the tests below won't notice a wrong default for it.
bool SameValues(const DoorSettings& a, const DoorSettings& b) {
  return a.state_folder == b.state_folder && a.node_folder == b.node_folder && a.capture_folder == b.capture_folder &&
         a.node_count == b.node_count && a.status_bar == b.status_bar && a.status_foreground == b.status_foreground &&
         a.status_background == b.status_background && a.alert_foreground == b.alert_foreground &&
         a.local_colour == b.local_colour && a.macros == b.macros && a.nodes == b.nodes && a.mqtt == b.mqtt &&
         a.mqtt_user == b.mqtt_user && a.mqtt_password_file == b.mqtt_password_file && a.mqtt_ca_file == b.mqtt_ca_file;
}

// Keeps the example file and the built-in defaults in step, first with the example as it stands,
// then key by key.
TEST(DoorSettingsTest, TheExampleReadsAsTheDefaults) {
  const DoorSettings defaults;
  EXPECT_TRUE(SameValues(Parsed(""), defaults));
  const std::string example = bridge::ExampleSettings();
  EXPECT_TRUE(SameValues(Parsed(example), defaults));
  // Each key's line, its ; taken away, gives that same default back.
  int keys = 0;
  std::size_t at = 0;
  // Takes the example line by line. Text after the last newline isn't looked at, so a key there
  // would be missed by the count below.
  for (std::size_t nl; (nl = example.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = example.substr(at, nl - at);
    // A setting is told from prose by the character after the semicolon: ";key = value" is a
    // setting, while "; words" has a blank there and is passed over.
    if (line.size() < 2 || line[0] != ';' || line[1] == ' ' || line.find(" =") == std::string::npos) continue;
    ++keys;
    SCOPED_TRACE(line);
    EXPECT_TRUE(SameValues(Parsed(line.substr(1)), defaults));
  }
  // The 20 macros and the 14 other settings. An exact number, so that a key dropped from the
  // example, or one whose line no longer has the expected form, is noticed; it changes whenever a
  // key is added.
  EXPECT_EQ(keys, 14 + 20);
}

TEST(DoorSettingsTest, TheManualListsEveryKey) {
  // The source folder comes from the build, so the test finds the manual from whatever folder it
  // is run in.
  const std::string manual = testing_support::ReadFile(std::string(PELORIND_SOURCE_DIR) + "/docs/manual.md");
  const std::string example = bridge::ExampleSettings();
  int keys = 0;
  for (std::size_t at = 0, nl; (nl = example.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = example.substr(at, nl - at);
    std::size_t eq = line.find(" =");
    if (line.size() < 2 || line[0] != ';' || line[1] == ' ' || eq == std::string::npos) continue;
    std::string key = line.substr(1, eq - 1);
    // The manual need only name the first and last macro; the 18 between them are skipped.
    if (key.rfind("macro", 0) == 0 && key != "macro1" && key != "macro20") continue;
    ++keys;
    // The backquotes belong to the search: without them "mqtt" would be found inside "mqtt_user"
    // and its own entry could be missing unseen.
    EXPECT_NE(manual.find("`" + key + "`"), std::string::npos) << key;
  }
  // If no line were recognised the loop would check nothing and the test would pass, so a least
  // number of keys is asked for.
  EXPECT_GE(keys, 10);
}

struct Value {
  const char* text;
  // Says whether the settings read from text are right. A function rather than a value, because
  // the settings have different types.
  std::function<bool(const DoorSettings&)> holds;
};

// Each text is a settings file of its own, so what one case sets can't reach the next.
TEST(DoorSettingsTest, EveryKeyTakesItsValues) {
  // Keys, switches and colour names go by any case, and a colour name with or without its blank.
  // Macros count from 1 in the file and from 0 in the array. In a macro \r and \n become control
  // characters, a doubled backslash becomes one, and a backslash before another letter stays:
  // C:\BBS keeps its own. Quotes keep blanks at the ends. Folders come back as written; the parser
  // doesn't resolve them.
  const std::vector<Value> cases = {
      {"state_folder = /var/lib/pelorind", [](auto& s) { return s.state_folder == "/var/lib/pelorind"; }},
      {"node_folder = ../nodes", [](auto& s) { return s.node_folder == "../nodes"; }},
      {"capture_folder = capture", [](auto& s) { return s.capture_folder == "capture"; }},
      {"node_count = 255", [](auto& s) { return s.node_count == 255; }},
      {"node_count = 1", [](auto& s) { return s.node_count == 1; }},
      {"node_count =", [](auto& s) { return !s.node_count; }},
      {"nodes = synchronet:/sbbs", [](auto& s) { return s.nodes == "synchronet:/sbbs"; }},
      {"nodes = enigma:http://127.0.0.1:8080", [](auto& s) { return s.nodes == "enigma:http://127.0.0.1:8080"; }},
      {"nodes =", [](auto& s) { return s.nodes.empty(); }},
      {"status_bar = off", [](auto& s) { return !s.status_bar; }},
      {"STATUS_BAR = No", [](auto& s) { return !s.status_bar; }},
      {"status_bar = yes", [](auto& s) { return s.status_bar; }},
      {"status_foreground = 15", [](auto& s) { return s.status_foreground == 15; }},
      {"status_foreground = Light Cyan", [](auto& s) { return s.status_foreground == 11; }},
      {"status_background = black", [](auto& s) { return s.status_background == 0; }},
      {"alert_foreground = lightgrey", [](auto& s) { return s.alert_foreground == 7; }},
      {"local_colour = off", [](auto& s) { return !s.local_colour; }},
      {"macro1 = Hello!\\r\\n", [](auto& s) { return s.macros[0] == "Hello!\r\n"; }},
      {"macro20 = \"  kept blanks  \"", [](auto& s) { return s.macros[19] == "  kept blanks  "; }},
      {"macro2 = C:\\BBS and \\\\n", [](auto& s) { return s.macros[1] == "C:\\BBS and \\n"; }},
      // UTF-8 in the file, code page 437 in the record.
      {"macro3 = caf\xC3\xA9 \xE2\x96\x91", [](auto& s) { return s.macros[2] == "caf\x82 \xB0"; }},
      {"macro4 = @X0Ehi@X07 ; a comment after blanks", [](auto& s) { return s.macros[3] == "@X0Ehi@X07"; }},
      {"; a comment\n# another\n\nstatus_bar = off\r\n", [](auto& s) { return !s.status_bar; }},
      {"mqtt = 10.0.0.5:1883/VERT", [](auto& s) { return s.mqtt == "10.0.0.5:1883/VERT"; }},
      {"mqtt_user = door\nmqtt_password_file = /etc/pelorind/broker.pw\nmqtt_ca_file = ca.pem",
       [](auto& s) {
         return s.mqtt_user == "door" && s.mqtt_password_file == "/etc/pelorind/broker.pw" && s.mqtt_ca_file == "ca.pem";
       }},
  };
  for (const Value& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.holds(Parsed(c.text)));
  }
}

struct Fault {
  const char* text;
  // Counted from 1, with blank and comment lines included.
  int line;
  // Empty when the line is faulty before a key can be told.
  const char* key;
  // A part of the message, so that the wording around it may change.
  const char* says;
};

TEST(DoorSettingsTest, EachFaultNamesItsLineAndKey) {
  // These two strings must outlive the table below, which holds only pointers into them. 66
  // characters is one more than a macro takes.
  const std::string long_macro = "macro1 = " + std::string(66, 'x');
  const std::string long_line = "; " + std::string(1200, 'x');
  // The place reported is where the reader stumbles: a repeated key is blamed on its second line
  // with the first one named in the text, and a section header on the setting that follows it.
  const std::vector<Fault> cases = {
      {"status_bar = on\nnode_cuont = 4\n", 2, "node_cuont", "unknown key"},
      {"status_bar = maybe", 1, "status_bar", "'maybe' is not on or off"},
      {"\n\nnode_count = 0", 3, "node_count", "0 is not 1 to 255"},
      {"node_count = 256", 1, "node_count", "256 is not 1 to 255"},
      {"node_count = eight", 1, "node_count", "'eight' is not a whole number"},
      {"node_count = 8 nodes", 1, "node_count", "not a whole number"},
      {"nodes = renegade:/bbs", 1, "nodes", "is not synchronet:DIR, mystic:DATADIR, wwiv:DIR or enigma:URL"},
      {"nodes = enigma:bbs.example", 1, "nodes", "not an http:// or https:// address"},
      {"status_foreground = purple", 1, "status_foreground", "'purple' is not a colour"},
      {"status_background = 16", 1, "status_background", "16 is not 0 to 15"},
      {long_macro.c_str(), 1, "macro1", "66 characters long; a macro holds 65"},
      {"macro21 = x", 1, "macro21", "unknown key"},
      {"state_folder =", 1, "state_folder", "an empty folder name"},
      {"status_bar = on\nstatus_bar = off", 2, "status_bar", "given twice (first on line 1)"},
      {"[door]\nstatus_bar = on", 2, "status_bar", "sections are not used"},
      {"status_bar on", 1, "", "not a setting"},
      {long_line.c_str(), 1, "", "longer than 1000 characters"},
      {"mqtt = broker:1883", 1, "mqtt", "'broker:1883' is not HOST:PORT/SYSID"},
      {"mqtt = broker:99999/VERT", 1, "mqtt", "a port that is not 1 to 65535"},
      // A password never sits in the settings.
      {"mqtt_password = secret", 1, "mqtt_password", "put it in a file of its own, named by mqtt_password_file"},
  };
  for (const Fault& c : cases) {
    // Cut to 60 characters so that the line of 1200 doesn't flood a failure's output.
    SCOPED_TRACE(std::string(c.text).substr(0, 60));
    auto r = ParseDoorSettings(c.text);
    // std::get throws when the variant holds the other type, so the test has to stop here if the
    // text was accepted.
    ASSERT_TRUE(std::holds_alternative<SettingsError>(r));
    const SettingsError& e = std::get<SettingsError>(r);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.key, c.key);
    EXPECT_NE(e.text.find(c.says), std::string::npos) << e.text;
  }
  // The length is given because a plain literal would end at the NUL and leave a valid setting.
  // "status_bar = on" is 15 characters, so 16 takes in the NUL, which must be refused.
  auto nul = ParseDoorSettings(std::string("status_bar = on\0", 16));
  ASSERT_TRUE(std::holds_alternative<SettingsError>(nul));
  EXPECT_EQ(bridge::SettingsErrorText("/door/pelorind.ini", SettingsError{4, "node_count", "0 is not 1 to 255"}),
            "/door/pelorind.ini line 4, key node_count: 0 is not 1 to 255");
}

// A file that isn't there is an ordinary state and no fault: the door runs on its defaults.
TEST(DoorSettingsTest, AMissingFileIsTheDefaultsAndAFileIsReadWhole) {
  testing_support::TempDir dir;
  auto none = bridge::ReadDoorSettings(dir / "pelorind.ini");
  ASSERT_TRUE(std::holds_alternative<DoorSettings>(none));
  EXPECT_TRUE(SameValues(std::get<DoorSettings>(none), DoorSettings{}));
  std::string text = "; the sysop's\r\n";
  // 400 lines of 51 bytes make some 20,000 bytes, with the one real setting after them. A reader
  // that stopped at its first buffer would lose it.
  for (int i = 0; i < 400; ++i) text += "; a long comment to take the file past one buffer\r\n";
  text += "node_count = 12\r\n";
  testing_support::WriteFile(dir / "pelorind.ini", text);
  auto read = bridge::ReadDoorSettings(dir / "pelorind.ini");
  ASSERT_TRUE(std::holds_alternative<DoorSettings>(read));
  EXPECT_EQ(std::get<DoorSettings>(read).node_count, 12);
  EXPECT_EQ(std::get<DoorSettings>(read).lines.at("node_count"), 402);
}

}  // namespace
