// The sysop chat: its script of both sides' keys, the side colours, the word
// wrap, the three ends, and what reaches the caller and the capture file.

#include <deque>
#include <variant>

#include "display/colour_codes.h"
#include "display/video_writer.h"
#include "serial/port_record.h"
#include "session/chat.h"
#include "session/status_bar.h"
#include "session_fixture.h"
#include "support/fake_port.h"

namespace {

using records::DoorRecord;
using testing_support::ReadFile;
using testing_support::SessionTest;

// One step of a chat's script, taken by the polls in order: a character from
// the caller, a key on the local keyboard, or time passing.
struct Caller {
  std::uint8_t ch;
};
struct Local {
  std::uint8_t ch, scan;
};
struct Wait {
  double seconds;
};
using Step = std::variant<Caller, Local, Wait>;

// The fake port with the caller's side played from the script: local keys
// enter the keyboard as the polls reach them, so the two sides interleave
// exactly as the script says.
struct ScriptedLine {
  std::deque<Step> script;
  unsigned idle_polls = 0;
};
ScriptedLine& Line() {
  static ScriptedLine l;
  return l;
}
// What the door sent the caller.
std::string& Sent() { return testing_support::FakePort().sent; }

// A script that ran out while the door still polls would hang the test: end
// the program with a code no door end uses.
constexpr int kScriptRanOut = 99;

void Advance(double seconds) { pc::TestClock().AdvanceSeconds(seconds); }

bool ScriptCharReady(serial::PortRef) {
  ScriptedLine& l = Line();
  if (l.script.empty()) {
    if (++l.idle_polls > 20000) rtl::Halt(kScriptRanOut);
    return false;
  }
  Step& s = l.script.front();
  if (std::holds_alternative<Caller>(s)) return true;
  if (auto* w = std::get_if<Wait>(&s)) {
    // The time passes in this poll; what comes after it, in the next (the
    // poll looks at the local keyboard before the caller).
    double sec = w->seconds;
    l.script.pop_front();
    Advance(sec);
    return false;
  }
  if (!pc::M().keyboard.Waiting()) {
    Local k = std::get<Local>(s);
    l.script.pop_front();
    pc::M().keyboard.Push(pc::Key{k.ch, k.scan});
  }
  return false;
}

void InstallScriptedLine() {
  Line().idle_polls = 0;
  testing_support::InstallFakePort();
  auto& ops = serial::Table().ops;
  ops.CharReady = ScriptCharReady;
  ops.GetChar = [](serial::PortRef, std::uint8_t& ch) {
    ch = 0;
    if (!Line().script.empty() && std::holds_alternative<Caller>(Line().script.front())) {
      ch = std::get<Caller>(Line().script.front()).ch;
      Line().script.pop_front();
    }
  };
}

constexpr Local kF1{0, 59};
constexpr Local kEsc{27, 1};
constexpr Caller kCallerEnter{13};
constexpr Local kLocalEnter{13, 28};

void CallerTypes(std::deque<Step>& s, std::string_view text) {
  for (char c : text) s.push_back(Caller{static_cast<std::uint8_t>(c)});
}
void SysopTypes(std::deque<Step>& s, std::string_view text) {
  for (char c : text) s.push_back(Local{static_cast<std::uint8_t>(c), 0});
}

const std::string kGreeting = "\r\n\nThis is Sysop, How can I help you?\r\n";
const std::string kEnded = "\r\n\nEnding Chat.\r\n";
// What the colour codes send in ANSI mode (background 0 first, then only the
// foreground while the background stays).
const std::string kFirstSysopColour = "\x1b[0m\x1b[32m";
const std::string kSysopColour = "\x1b[32m";
const std::string kCallerColour = "\x1b[35m";
const std::string kExited = "\r\n\n\x1b[37mEnding Chat.\r\n";
// One erased character as the caller receives it: each BS of BS SP BS goes
// out as BS SP BS.
const std::string kErasedAtCaller = "\b \b \b \b";

class ChatTest : public SessionTest {
 protected:
  void SetUp() override {
    door.SetFlag(DoorRecord::kLocalSession, false);
    door.SetFlag(DoorRecord::kCaptureOn, true);
    door.SetFlag(DoorRecord::kPageAlert, true);
    door.SetTimeLeftSecs(3000);
    config.SetSysopMacro(0, "@X0EOne moment");
    before_kit = [] { InstallScriptedLine(); };
    Line().script.clear();
  }

  // Starts the kit, forgets what start-up sent, and plays the script through
  // the polls of a door's wait loop until it is used up.  The exit code when
  // the program ended, else -1.
  int Play(std::deque<Step> script) {
    if (!started_) {
      EXPECT_EQ(Start(), -1);
      started_ = true;
      Sent().clear();
      capture_start_ = ReadCapture().size();
    }
    Line().script = std::move(script);
    Line().idle_polls = 0;
    return Run([] {
      while (!Line().script.empty() || pc::M().keyboard.Waiting()) {
        std::uint8_t k = session::DoorReadKey();
        if (k != 0) Sent() += "<door got " + std::to_string(k) + ">";
        last_acted = session::Keys().SysopActed;
      }
    });
  }
  // The capture file since start-up, flushed.
  std::string Captured() { return ReadCapture().substr(capture_start_); }
  std::string ReadCapture() {
    if (session::Kit().CaptureFile.is_open()) session::Kit().CaptureFile.Flush();
    return ReadFile(CapturePath());
  }

  static inline bool last_acted = false;
  bool started_ = false;
  std::size_t capture_start_ = 0;
};

// ---- A whole chat

TEST_F(ChatTest, BothSidesTypeInTheirColoursAndExitEndsIt) {
  std::deque<Step> s{kF1};
  SysopTypes(s, "hi");
  CallerTypes(s, "yo");
  SysopTypes(s, "!");
  s.push_back(kLocalEnter);
  CallerTypes(s, "exit");
  s.push_back(kCallerEnter);
  ASSERT_EQ(Play(s), -1);
  // One shared line: each side's colour goes out once per change of side.
  EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + "hi" + kCallerColour + "yo" + kSysopColour + "!\r\n" +
                        kCallerColour + "exit\r\n" + kExited);
  EXPECT_FALSE(session::Keys().ChatActive);
  EXPECT_TRUE(session::Door().SysopChatted());
  EXPECT_FALSE(session::Door().PageAlert());
  // The capture file holds the same text, ANSI sequences and all.
  EXPECT_EQ(Captured(), Sent());
  // The chat's text is on the local screen too, below the bar.
  EXPECT_NE(ScreenText().find("hiyo!   "), std::string::npos);
  EXPECT_NE(ScreenText().find("\nexit   "), std::string::npos);
  EXPECT_NE(ScreenText().find("Ending Chat."), std::string::npos);
}

TEST_F(ChatTest, TheDoorRecordGoesBackWithSysopChattedSetAndPageAlertClear) {
  std::deque<Step> s{kF1};
  SysopTypes(s, "bye");
  s.push_back(kF1);
  s.push_back(Local{0, 45});  // Alt-X
  EXPECT_EQ(Play(s), 0);
  records::DoorRecord written = WrittenDoor();
  EXPECT_EQ(written.Flag(DoorRecord::kSysopChatted), 1);
  EXPECT_EQ(written.Flag(DoorRecord::kPageAlert), 0);
}

TEST_F(ChatTest, InAsciiModeNoColourIsSentButTheSidesStillTurn) {
  door.SetEmulation("TTY");
  std::deque<Step> s{kF1};
  SysopTypes(s, "hi");
  CallerTypes(s, "yo");
  s.push_back(kCallerEnter);
  SysopTypes(s, "EXIT");
  s.push_back(kLocalEnter);
  ASSERT_EQ(Play(s), -1);
  EXPECT_EQ(Sent(), kGreeting + "hiyo\r\nEXIT\r\n" + kEnded);
  EXPECT_EQ(Sent().find('\x1b'), std::string::npos);
  EXPECT_TRUE(session::Chat().SysopSide);  // the sysop typed last
}

// ---- The three ends

TEST_F(ChatTest, EachEndHasItsTextAndTheOuterPollActs) {
  struct Case {
    const char* what;
    std::function<void(std::deque<Step>&)> end;
    std::string closing;
  } cases[] = {
      {"F1 again", [](std::deque<Step>& s) { s.push_back(kF1); }, kEnded},
      {"ESC by the sysop", [](std::deque<Step>& s) { s.push_back(kEsc); }, kEnded},
      {"exit by the caller",
       [](std::deque<Step>& s) {
         CallerTypes(s, "eXiT");
         s.push_back(kCallerEnter);
       },
       kCallerColour + "eXiT\r\n" + kExited},
      {"EXIT by the sysop",
       [](std::deque<Step>& s) {
         SysopTypes(s, "Exit");
         s.push_back(kLocalEnter);
       },
       "Exit\r\n" + kExited},
  };
  for (auto& c : cases) {
    started_ = false;
    std::deque<Step> s{kF1};
    c.end(s);
    ASSERT_EQ(Play(s), -1) << c.what;
    EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + c.closing) << c.what;
    EXPECT_FALSE(session::Keys().ChatActive) << c.what;
    // The poll that ran the chat returns 0 with the sysop's action marked,
    // which ends a pending pause prompt.
    EXPECT_TRUE(last_acted) << c.what;
  }
}

TEST_F(ChatTest, LinesThatOnlyResembleExitAndTheCallersEscDoNotEndIt) {
  std::deque<Step> s{kF1};
  CallerTypes(s, "exit ");
  s.push_back(kCallerEnter);
  CallerTypes(s, " exit");
  s.push_back(kCallerEnter);
  CallerTypes(s, "\x1b[Z");  // the caller's ESC, with its pair
  CallerTypes(s, "\x1b[A");  // a cursor key
  CallerTypes(s, "ok");
  ASSERT_EQ(Play(s), kScriptRanOut);  // still chatting when the script ends
  EXPECT_TRUE(session::Keys().ChatActive);
  EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + kCallerColour + "exit \r\n exit\r\nok");
  EXPECT_EQ(session::Chat().ChatLine, "ok");
}

// ---- Tab, backspace, Ctrl-X

TEST_F(ChatTest, TabFillsToTheNextMultipleOfEight) {
  struct Case {
    std::size_t length;
    std::size_t spaces;
  } cases[] = {{0, 8}, {1, 7}, {7, 1}, {8, 8}, {15, 1}, {72, 8}, {78, 2}, {79, 0}};
  for (auto c : cases) {
    started_ = false;
    std::deque<Step> s{kF1};
    SysopTypes(s, std::string(c.length, 'a'));
    s.push_back(Local{9, 15});
    s.push_back(kF1);
    ASSERT_EQ(Play(s), -1) << c.length;
    EXPECT_EQ(session::Chat().ChatLine, std::string(c.length, 'a') + std::string(c.spaces, ' ')) << c.length;
    EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + std::string(c.length, 'a') + std::string(c.spaces, ' ') + kEnded)
        << c.length;
  }
}

TEST_F(ChatTest, BackspaceAndCtrlXEraseOnBothScreens) {
  std::deque<Step> s{kF1};
  s.push_back(Local{8, 14});  // on an empty line: still one erase
  SysopTypes(s, "abc");
  s.push_back(Local{8, 14});
  CallerTypes(s, "de");
  s.push_back(Caller{24});  // Ctrl-X: the four characters of the line
  CallerTypes(s, "f");
  s.push_back(kF1);
  ASSERT_EQ(Play(s), -1);
  std::string erase4;
  for (int i = 0; i < 4; ++i) erase4 += kErasedAtCaller;
  EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + kErasedAtCaller + "abc" + kErasedAtCaller + kCallerColour + "de" +
                        erase4 + "f" + kEnded + kSysopColour);
  EXPECT_EQ(session::Chat().ChatLine, "f");
  // The capture file keeps each backspace as one BS.
  EXPECT_EQ(Captured(), kGreeting + kFirstSysopColour + "\b \b" + "abc" + "\b \b" + kCallerColour + "de" +
                            "\b \b\b \b\b \b\b \b" + "f" + kEnded + kSysopColour);
  // Locally the line reads "f" where "abde" stood.
  std::string screen = ScreenText();
  EXPECT_EQ(screen.find("ab"), std::string::npos);
  EXPECT_NE(screen.find("\nf   "), std::string::npos);
}

// ---- Word wrap

class WordWrapTest : public ChatTest {
 protected:
  // WordWrap of a line, with what it sent to the caller's capture copy.
  bool Wrap(rtl::Str& line, std::string& sent) {
    Sent().clear();
    bool carried = false;
    EXPECT_EQ(Run([&] { carried = session::WordWrap(line); }), -1);
    sent = Sent();
    return carried;
  }
};

TEST_F(WordWrapTest, CarriesTheLastWordOfAnEightyCharacterLine) {
  ASSERT_EQ(Start(), -1);
  std::string erase10;
  for (int i = 0; i < 10; ++i) erase10 += kErasedAtCaller;
  struct Case {
    std::string line;
    bool carried;
    std::string after;
    std::string sent;
  } cases[] = {
      // 79 characters or fewer: left alone.
      {std::string(78, 'a') + " ", false, std::string(78, 'a') + " ", ""},
      {std::string(79, 'a'), false, std::string(79, 'a'), ""},
      // The last space at position 70: ten erases, the nine characters
      // after it and the new "d" carried.
      {std::string(69, 'a') + " " + "bcdefghi" + "j" + "d", true, "bcdefghijd", erase10},
      // No space at all: the line restarts empty.
      {std::string(80, 'x'), false, "", ""},
      // The new character is a space: the line restarts empty.
      {std::string(40, 'x') + " " + std::string(38, 'y') + " ", false, "", ""},
      // A space at position 1: 79 erases.
      {std::string(" ").append(79, 'z'), true, std::string(79, 'z'), [] {
         std::string e;
         for (int i = 0; i < 79; ++i) e += kErasedAtCaller;
         return e;
       }()},
      // Past 80 only after a tab filled the row to column 80: the row is
      // full, nothing is erased, the new character starts the next row.
      {std::string(72, 'a') + std::string(8, ' ') + "q", false, "q", ""},
  };
  for (auto& c : cases) {
    rtl::Str line = c.line;
    std::string sent;
    EXPECT_EQ(Wrap(line, sent), c.carried) << c.line.size() << ": " << c.line;
    EXPECT_EQ(line, c.after) << c.line;
    EXPECT_EQ(sent, c.sent) << c.line;
  }
}

TEST_F(ChatTest, TheEightiethCharacterCarriesTheWordToANewLineOnBothScreens) {
  const std::string first = std::string(69, 'a') + " bcdefghij";  // 79 characters
  std::deque<Step> s{kF1};
  CallerTypes(s, first);
  CallerTypes(s, "d");
  CallerTypes(s, "k");
  s.push_back(kF1);
  ASSERT_EQ(Play(s), -1);
  std::string erase10;
  for (int i = 0; i < 10; ++i) erase10 += kErasedAtCaller;
  EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + kCallerColour + first + erase10 + "\r\nbcdefghijd" + "k" + kEnded +
                        kSysopColour);
  EXPECT_EQ(session::Chat().ChatLine, "bcdefghijdk");
  // Locally: the word has left the first row and opens the next.
  std::string screen = ScreenText();
  EXPECT_NE(screen.find(std::string(69, 'a') + std::string(11, ' ') + "\nbcdefghijdk"), std::string::npos) << screen;
}

TEST_F(ChatTest, AfterATabToColumnEightyTheNextCharacterOpensTheNextRow) {
  std::deque<Step> s{kF1};
  SysopTypes(s, std::string(75, 'a'));
  s.push_back(Local{9, 15});  // to 80
  SysopTypes(s, "bc");
  s.push_back(kF1);
  ASSERT_EQ(Play(s), -1);
  EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + std::string(75, 'a') + "     " + "bc" + kEnded);
  EXPECT_EQ(session::Chat().ChatLine, "bc");
  // The local row was full, so "bc" starts the next one.
  std::string screen = ScreenText();
  EXPECT_NE(screen.find(std::string(75, 'a') + "     \nbc"), std::string::npos) << screen;
}

// ---- Time and the other keys inside the chat

TEST_F(ChatTest, AChatNeverEndsForInactivityButTheTimeLimitRunsOn) {
  // 600 s without a key, then the sysop types: the chat is still on.  Then
  // the time runs out and ends the door in the middle of the chat.
  std::deque<Step> s{kF1, Wait{200}, Wait{200}, Wait{200}};
  SysopTypes(s, "still here");
  s.push_back(Wait{2400});
  EXPECT_EQ(Play(s), 0);
  EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + "still here");
  EXPECT_TRUE(session::Keys().ChatActive);
  records::DoorRecord written = WrittenDoor();
  EXPECT_TRUE(written.SysopChatted());
  EXPECT_LE(written.TimeLeftSecs(), 0);
}

TEST_F(ChatTest, TheWarningMacrosAndTimeKeysWorkInsideTheChat) {
  door.SetTimeLeftSecs(400);
  std::deque<Step> s{kF1, Local{0, 84}};  // Shift-F1: macro 1
  s.push_back(Local{0, 81});              // PgDn: five minutes less, so the warning comes
  s.push_back(kF1);
  ASSERT_EQ(Play(s), -1);
  EXPECT_EQ(session::Door().TimeLeftSecs(), 100);
  EXPECT_EQ(Sent(), kGreeting + kFirstSysopColour + "\x1b[1;33mOne moment" +
                        "\r\nWarning only 2 minutes left!!!\r\n\n" + kEnded);
  EXPECT_EQ(Captured(), Sent());
}

// ---- The status bar at the chat's start

TEST_F(ChatTest, TheHandleStopsBlinkingWhenTheChatStarts) {
  ASSERT_EQ(Play({}), -1);
  EXPECT_EQ(pc::M().video.AttrAt(1, 1), 0x9C);  // paged: blinking
  std::deque<Step> s{kF1, kF1};
  ASSERT_EQ(Play(s), -1);
  EXPECT_EQ(pc::M().video.AttrAt(1, 1), 0x1E);
}

TEST_F(ChatTest, WithoutAHandleTheBarIsNotRedrawn) {
  door.SetHandle("");
  ASSERT_EQ(Play({}), -1);
  pc::M().video.SetCell(2, 1, '#', 0x77);
  std::deque<Step> s{kF1, kF1};
  ASSERT_EQ(Play(s), -1);
  EXPECT_EQ(pc::M().video.CharAt(2, 1), '#');
}

}  // namespace
