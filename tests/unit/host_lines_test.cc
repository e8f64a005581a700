// The host lines behind a UART: a stream on a socket pair or a pseudo-
// terminal, with the caller's end held by the test.  Bytes both ways, the
// carrier, hang-ups, bounded buffers, telnet and UTF-8, termios.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/diagnostics.h"
#include "host/end_signals.h"
#include "host/line_codec.h"
#include "host/line_setup.h"
#include "host/stream_line.h"
#include "host/tty_line.h"
#include "host/wiring.h"
#include "pc/cp437.h"
#include "pc/machine.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace {

using host::StreamLine;

// Kept as a char, not as 255, so that comparing it with a char of a string also holds where char
// is signed.
constexpr char kIac = '\xFF';

// Everything the caller's end can read now (waiting up to ms for the first
// byte).
std::string ReadAvailable(int fd, int ms = 200) {
  std::string out;
  char buf[65536];
  // Only the first poll waits; once something has been read, the loop goes on just while more is
  // ready. A closed line and a silent one both end it, so a test that must tell them apart has to
  // read for itself.
  for (int wait = ms;; wait = 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) return out;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) return out;
    out.append(buf, static_cast<std::size_t>(r));
  }
}

// One write, which must take everything: a short write fails the test. It suits texts that fit the
// socket's buffer; the flooding tests write in a loop of their own.
void WriteAll(int fd, const std::string& s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Takes the bytes out of the line, so a second call returns only what has come since. The string
// is made as long as what is pending and then cut to what Receive really gave.
std::string Received(StreamLine& line) {
  std::string s(line.ReceivePending(), '\0');
  s.resize(line.Receive(reinterpret_cast<std::uint8_t*>(s.data()), s.size()));
  return s;
}

// Send's answer is ignored here, so the text must be short enough for the line's buffer or the
// test must not care about the rest.
void SendText(StreamLine& line, const std::string& s) {
  for (char c : s) line.Send(static_cast<std::uint8_t>(c));
}

class StreamLineTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  // The line goes first, and only the caller's end is closed here: fds_[0] was handed to the line.
  // Closing it here as well could hit a descriptor that has since been given out again.
  void TearDown() override {
    line_.reset();
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  StreamLine& Make(StreamLine::Options o = {}) {
    // The same socket serves as the line's input and its output. A test that calls this twice
    // needs a new socket pair in between, since the old line took fds_[0] with it.
    line_ = std::make_unique<StreamLine>("DOORPC_COM1", fds_[0], fds_[0], o);
    return *line_;
  }
  // Pumps until the caller's bytes have arrived (the pair is immediate, but
  // telnet may need its answers to go round).
  void PumpAt(std::uint64_t micros) { line_->Pump(micros); }
  int caller() const { return fds_[1]; }
  void HangUpCaller() {
    ::close(fds_[1]);
    // Marks the end as closed, so that TearDown does not close the same number a second time.
    fds_[1] = -1;
  }

  // fds_[0] is the line's end and fds_[1] the caller's; -1 means that there is nothing to close.
  int fds_[2] = {-1, -1};
  std::unique_ptr<StreamLine> line_;
};

TEST_F(StreamLineTest, BytesGoBothWaysUnchangedWithoutCodecs) {
  StreamLine& line = Make();
  std::string all;
  // All 256 values, NUL, CR and 0xFF among them: the ones that a telnet or UTF-8 line would change
  // must pass a plain line as they are.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  ASSERT_TRUE(line.CanSend());
  SendText(line, all);
  PumpAt(1000);
  EXPECT_EQ(ReadAvailable(caller()), all);
  WriteAll(caller(), all);
  PumpAt(2000);
  EXPECT_EQ(line.ReceivePending(), 256u);
  EXPECT_EQ(Received(line), all);
  EXPECT_EQ(line.Inputs(), (pc::LineInputs{true, true, true, false}));
}

TEST_F(StreamLineTest, CarrierFollowsTheConnection) {
  StreamLine& line = Make();
  line.SetOutputs(true, true);
  EXPECT_TRUE(line.Inputs().dcd);
  HangUpCaller();
  // The line looks at its socket when it is pumped, so the caller's going shows in Inputs only
  // after this.
  PumpAt(1000);
  EXPECT_FALSE(line.Inputs().dcd);
  EXPECT_TRUE(line.Inputs().dsr) << "the modem itself is still on";
  // Without a carrier the chip can always send, and the bytes go nowhere.
  EXPECT_TRUE(line.CanSend());
  SendText(line, "lost");
  EXPECT_EQ(line.waiting_out(), 0u);
  std::vector<int> r, w;
  line.WakeFds(r, w);
  EXPECT_TRUE(r.empty() && w.empty()) << "a dead line wakes nobody";
}

// A hang-up is DTR going from on to off. The UART starts with DTR off, so the first setting must
// not count as a drop, or every call would end at power-on.
TEST_F(StreamLineTest, DroppingDtrHangsUpButItsFirstSettingDoesNot) {
  StreamLine& line = Make();
  line.SetOutputs(false, false);  // the UART at power-on
  PumpAt(1000);
  EXPECT_TRUE(line.Inputs().dcd);
  line.SetOutputs(true, true);
  line.SetOutputs(true, false);  // RTS alone is no hang-up
  EXPECT_TRUE(line.Inputs().dcd);
  line.SetOutputs(false, false);
  EXPECT_FALSE(line.Inputs().dcd);
  char c;
  // A read of 0 is the end of the stream; an open but silent line would leave this read waiting.
  EXPECT_EQ(::read(caller(), &c, 1), 0) << "the caller sees the line close";
}

TEST_F(StreamLineTest, ACallerWhoReadsNothingIsHungUpOnAfterThirtySeconds) {
  StreamLine& line = Make();
  // Machine time stands still while the buffers fill, so the thirty seconds without progress are
  // counted from t: at t + 29 s the carrier is still there, at t + 30 s it is gone.
  std::uint64_t t = 1'000'000;
  // Fill the socket and the line's own buffer.
  std::size_t sent = 0;
  for (int round = 0; round < 10000 && line.CanSend(); ++round) {
    // The inner loop stops when the line's own buffer is full, and the pump then moves what it can
    // into the socket. CanSend is still false after a pump only when both are full, which ends the
    // outer loop.
    for (int i = 0; i < 1024 && line.CanSend(); ++i, ++sent) line.Send('x');
    PumpAt(t);
  }
  ASSERT_FALSE(line.CanSend()) << "the line's buffer is bounded";
  EXPECT_LE(line.waiting_out(), 16u * 1024);
  PumpAt(t + 29'000'000);
  EXPECT_TRUE(line.Inputs().dcd);
  PumpAt(t + 30'000'000);
  EXPECT_FALSE(line.Inputs().dcd);
  EXPECT_TRUE(line.CanSend());
  // The caller gets what the socket held, then the end.
  std::string got = ReadAvailable(caller());
  EXPECT_GT(got.size(), 0u);
  // What was still waiting in the line's own buffer is thrown away by the hang-up, so the caller
  // gets less than the chip sent.
  EXPECT_LT(got.size(), sent);
}

TEST_F(StreamLineTest, ACallerWhoReadsSlowlyIsNotHungUpOn) {
  StreamLine& line = Make();
  std::uint64_t t = 0;
  std::size_t sent = 0, got = 0;
  // Minutes of machine time, the caller taking a little every ten seconds.
  for (int step = 0; step < 30; ++step, t += 10'000'000) {
    while (line.CanSend()) line.Send('y'), ++sent;
    PumpAt(t);
    char buf[8192];
    ssize_t r = ::recv(caller(), buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) got += static_cast<std::size_t>(r);
    // The read has just made room in the socket; this pump lets waiting bytes move into it, which
    // is the progress the line has to see.
    PumpAt(t + 1);
  }
  EXPECT_TRUE(line.Inputs().dcd);
  EXPECT_GT(got, 0u);
}

TEST_F(StreamLineTest, AFloodingCallerIsHeldBackByTheLineAndLosesNothing) {
  StreamLine::Options o;
  o.in_limit = 1024;
  StreamLine& line = Make(o);
  // The test plays both ends in one thread, so a blocking write into a full socket would never
  // return. Without blocking, it fails instead, and that failure is what sets held_back.
  ASSERT_EQ(::fcntl(caller(), F_SETFL, O_NONBLOCK), 0);
  std::string flood;
  for (int i = 0; i < 4 * 1024 * 1024; ++i) flood += static_cast<char>('a' + i % 26);
  std::size_t written = 0;
  std::string got;
  bool held_back = false;
  // At 100 bytes a round, 4 MiB take about 42,000 rounds, so the bound of 100,000 is only there to
  // end a run in which bytes were lost.
  for (int round = 0; got.size() < flood.size() && round < 100000; ++round) {
    if (written < flood.size()) {
      ssize_t w = ::write(caller(), flood.data() + written, flood.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      else held_back = true;
    }
    // 10 ms a round: the line's speed (115200 bit/s) lets in more than the
    // chip takes.
    PumpAt(static_cast<std::uint64_t>(round) * 10'000);
    EXPECT_LE(line.ReceivePending(), 1024u);
    // The chip takes a little at a time.
    std::uint8_t buf[100];
    got.append(reinterpret_cast<char*>(buf), line.Receive(buf, sizeof buf));
  }
  EXPECT_TRUE(held_back) << "the caller's writes were stopped by the connection";
  EXPECT_EQ(got, flood);
}

TEST_F(StreamLineTest, TheInputBufferHoldsNoMoreThanItsLimitWhileTheChipLagsBehind) {
  // The chip never quite catches up: a byte is always left waiting, so the
  // buffer is never empty, and what the chip has taken must still go.
  StreamLine::Options o;
  o.in_limit = 1024;
  StreamLine& line = Make(o);
  ASSERT_EQ(::fcntl(caller(), F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(4096, 'n');
  std::size_t most = 0, taken = 0;
  for (int round = 0; round < 3000; ++round) {
    (void)!::write(caller(), chunk.data(), chunk.size());
    // At 86 us a character, 20 ms let in about 232 bytes, some 697,000 over the 3000 rounds. That
    // leaves the 500,000 asked for below well within reach, if the space of taken bytes is used
    // again.
    PumpAt(static_cast<std::uint64_t>(round) * 20'000);
    std::uint8_t buf[1024];
    // Takes all but one byte, so that a buffer which frees its space only when empty would grow
    // past its limit and be caught by input_held.
    if (line.ReceivePending() > 1) taken += line.Receive(buf, line.ReceivePending() - 1);
    most = std::max(most, line.input_held());
  }
  EXPECT_GT(taken, 500'000u);
  EXPECT_LE(most, 1024u);
}

TEST_F(StreamLineTest, InputIsReadNoFasterThanTheLinesSpeed) {
  StreamLine& line = Make();
  // The divisor counts down from 115200, so 12 gives 9600 bit/s. A character of 8N1 is 10 bits
  // with its start and stop bit: 10 / 9600 s is 1041.67 us, cut to 1041.
  line.SetFormat({12, 0x03});  // 9600 8N1: 1041 us a character
  ASSERT_EQ(line.char_micros(), 1041u);
  ASSERT_EQ(::fcntl(caller(), F_SETFL, O_NONBLOCK), 0);
  const std::string flood(20000, 'f');
  ASSERT_EQ(::write(caller(), flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
  PumpAt(0);
  // At once what the buffer holds (a paste arrives whole), then a character
  // a character time.
  EXPECT_EQ(Received(line).size(), 4096u);
  std::vector<int> r, w;
  line.WakeFds(r, w);
  EXPECT_TRUE(r.empty()) << "held back by the speed: no wake on the readable socket";
  EXPECT_GT(line.ReadableAtMicros(), 0u);
  EXPECT_LE(line.ReadableAtMicros(), 25'000u) << "but soon, by time";
  PumpAt(1'000'000);
  // 1,000,000 / 1041 is 960 characters for the second that has passed. The part of a character
  // left over is too small to bring an eleventh in the next step.
  EXPECT_EQ(Received(line).size(), 1'000'000u / 1041);
  PumpAt(1'000'000 + 10 * 1041);
  EXPECT_EQ(Received(line).size(), 10u);
}

TEST_F(StreamLineTest, TheEndDeliversWhatTheChipHadSent) {
  StreamLine& line = Make();
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string got;
  // The caller reads in a thread of its own, since Close has to hand over what is still queued
  // while somebody takes it. The main thread looks at got only after the join.
  std::thread reader([&] {
    // A slow caller, who still reads to the end.
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(caller(), buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
      ::usleep(200);
    }
  });
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && line.CanSend()) line.Send(static_cast<std::uint8_t>(text[i++]));
    // The count of bytes sent serves as the clock: it ends at 31,890 us, far from the thirty
    // seconds after which a slow caller is hung up on.
    PumpAt(i);
  }
  // Close has to come before the join: the reader leaves its loop only when the line's end of the
  // socket is closed.
  line.Close();
  reader.join();
  EXPECT_EQ(got, text);
}

TEST_F(StreamLineTest, DroppedCarrierStillDeliversWhatWasSentBefore) {
  StreamLine& line = Make();
  SendText(line, "before");
  line.DropCarrier("SIGTERM");
  EXPECT_FALSE(line.Inputs().dcd);
  SendText(line, "after");
  // The socket itself is still open after DropCarrier, so this write succeeds; it is the line that
  // no longer reads. That is also why Close can still deliver "before", while "after" was dropped
  // at once.
  WriteAll(caller(), "key");
  PumpAt(1000);
  EXPECT_EQ(line.ReceivePending(), 0u) << "no input after the carrier dropped";
  line.Close();
  EXPECT_EQ(ReadAvailable(caller()), "before");
}

// --- telnet ---------------------------------------------------------------

std::string Iac(std::initializer_list<int> bytes) {
  std::string s;
  // The values come as ints because 255 and its like do not fit a signed char in a braced list;
  // the cast makes the wire byte.
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

class TelnetLineTest : public StreamLineTest {
 protected:
  // Pumps once and takes the line's opening offers off the socket, so that later reads see only
  // what the test itself brought about.
  StreamLine& MakeTelnet(bool utf8 = false) {
    StreamLine::Options o;
    o.telnet = true;
    o.utf8 = utf8;
    StreamLine& l = Make(o);
    PumpAt(0);
    opening = ReadAvailable(caller());
    return l;
  }
  std::string opening;
};

TEST_F(TelnetLineTest, OffersBinaryBothWaysEchoAndNoGoAhead) {
  MakeTelnet();
  // 251 is WILL and 253 is DO; option 0 is BINARY, 3 SUPPRESS-GO-AHEAD and 1 ECHO. Echo is offered
  // one way only: the door's side echoes, the caller's does not.
  EXPECT_EQ(opening, Iac({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 1}));
}

TEST_F(TelnetLineTest, DoublesIacOutAndStripsCommandsIn) {
  StreamLine& line = MakeTelnet();
  WriteAll(caller(), Iac({255, 253, 0, 255, 251, 0}));  // DO BINARY, WILL BINARY
  PumpAt(1000);
  ReadAvailable(caller(), 50);
  // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would be
  // read as one number. The same split is in the line expected below.
  SendText(line, std::string("a\xFF" "b\r", 4));
  PumpAt(2000);
  EXPECT_EQ(ReadAvailable(caller()), std::string("a\xFF\xFF" "b\r", 5)) << "binary: a bare CR stays bare";

  // Commands, negotiation and subnegotiation leave only the caller's keys.
  WriteAll(caller(), "x" + Iac({255, 241}) + "y" + Iac({255, 251, 24}) + Iac({255, 250, 31, 0, 80, 0, 24, 255, 240}) +
                         Iac({255, 255}) + "z");
  // The line has to drop a NOP (241), an offer of option 24, a whole window size (option 31, from
  // 250 to 240), and make one 0xFF of the doubled one.
  PumpAt(3000);
  EXPECT_EQ(Received(line), std::string("xy\xFFz"));
  // 254 is DONT, the refusal of the caller's WILL 24. The window size needs no answer, so nothing
  // else may come back.
  EXPECT_EQ(ReadAvailable(caller()), Iac({255, 254, 24})) << "an option we do not speak is refused";
}

TEST_F(TelnetLineTest, CrNulAndCrLfArriveAsCr) {
  StreamLine& line = MakeTelnet();
  // The length is given because the text holds a NUL, at which a plain literal would end. The last
  // CR is the first half of a pair whose NUL opens the next write, so the line must remember the
  // CR across pumps.
  WriteAll(caller(), std::string("a\r\0b\r\nc\r", 8));
  PumpAt(1000);
  WriteAll(caller(), std::string("\0d\rx", 4));  // a pair split between reads
  PumpAt(2000);
  EXPECT_EQ(Received(line), "a\rb\rc\rd\rx");
}

TEST_F(TelnetLineTest, ABareCrGetsItsNulUntilTheCallerTakesBinary) {
  StreamLine& line = MakeTelnet();
  SendText(line, "1\r2\r\n3\r");
  PumpAt(1000);
  // CR LF stays as it is, and a CR before anything else is followed by NUL; the last CR gets its
  // NUL although nothing comes after it. The literal is split so that "\0" and "2" are not read as
  // one octal escape.
  EXPECT_EQ(ReadAvailable(caller()), std::string("1\r\0" "2\r\n3\r\0", 9));
}

// Every chip byte, in every way a line can speak, against the wire bytes
// worked out here from the code page and the protocol.
TEST_F(TelnetLineTest, EveryChipByteLeavesAsItsMeaningOnTheWire) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // binary means that the caller has agreed to it with DO BINARY; until then a telnet line keeps
  // the NVT's rule for CR.
  struct Case {
    bool telnet, binary, utf8;
  } cases[] = {{true, true, false}, {true, false, false}, {false, false, true}, {true, true, true}, {true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.telnet ? (c.binary ? "telnet binary" : "telnet NVT") : "plain") + (c.utf8 ? " utf8" : ""));
    // Each case needs a fresh call: the old line is destroyed first, then the caller's end is
    // closed, and a new pair takes their place.
    line_.reset();
    if (fds_[1] >= 0) ::close(fds_[1]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    StreamLine::Options o;
    o.utf8 = c.utf8;
    StreamLine& line = c.telnet ? MakeTelnet(c.utf8) : Make(o);
    if (c.binary) {
      WriteAll(caller(), Iac({255, 253, 0}));  // DO BINARY
      PumpAt(1000);
      ReadAvailable(caller(), 50);
    }
    // Sent twice, so that 0xFF is also followed by another byte. Without UTF-8, telnet NVT makes
    // 516 wire bytes of the 512: each round adds one doubled IAC and one NUL after CR.
    SendText(line, all + all);
    PumpAt(2000);
    // The code page comes first and telnet's escapes after it, on the bytes of the result. With
    // UTF-8 the chip's 0xFF becomes C2 A0, so it leaves no IAC to double.
    const std::string glyphs = c.utf8 ? pc::Cp437TextToUtf8(all + all) : all + all;
    std::string want;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      if (c.telnet && glyphs[i] == kIac) want += kIac;
      want += glyphs[i];
      if (c.telnet && !c.binary && glyphs[i] == '\r' && (i + 1 == glyphs.size() || glyphs[i + 1] != '\n')) want += '\0';
    }
    EXPECT_EQ(ReadAvailable(caller()), want);
  }
}

// The board sends byte after byte on Send's answer alone, so it must be
// what CanSend says after the byte: as the wire reaches its limit, as a
// caller who reads nothing stops taking it, once the caller has gone.
TEST_F(TelnetLineTest, EachSendAnswersWhatCanSendSaysAfterIt) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  struct Case {
    const char* name;
    bool telnet, binary, utf8;
    // The most the line may keep waiting. The small ones make the line refuse many times while the
    // socket still has room.
    std::size_t out_limit;
  } cases[] = {
      {"plain", false, false, false, 16 * 1024},       {"plain, a short wire", false, false, false, 64},
      {"telnet binary", true, true, false, 16 * 1024}, {"telnet NVT, a short wire", true, false, false, 64},
      {"utf8", false, false, true, 16 * 1024},         {"telnet binary utf8, a short wire", true, true, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_.reset();
    if (fds_[1] >= 0) ::close(fds_[1]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    StreamLine::Options o;
    o.telnet = c.telnet;
    o.utf8 = c.utf8;
    o.out_limit = c.out_limit;
    StreamLine& line = Make(o);
    PumpAt(0);
    // The answers are left unread on purpose: this caller reads nothing, so the socket can fill
    // up.
    if (c.binary) WriteAll(caller(), Iac({255, 253, 0}));  // DO BINARY
    PumpAt(1);
    std::uint64_t t = 1000;
    std::size_t refusals = 0;
    bool full = false;
    for (std::size_t i = 0; i < 4'000'000 && !full; ++i) {
      // Send takes the byte and answers for the next one, so a false is no loss: the loop goes on
      // to the next byte only after a pump.
      const bool takes = line.Send(static_cast<std::uint8_t>(all[i % all.size()]));
      ASSERT_EQ(takes, line.CanSend()) << "byte " << i;
      if (takes) continue;
      ++refusals;
      PumpAt(t += 10);  // what the caller's socket takes leaves the wire
      // A refusal alone may be the wire's own limit. If there is still no room after a pump, the
      // socket has stopped taking too, and that is the state the test is after.
      full = !line.CanSend();
    }
    ASSERT_TRUE(full) << "a caller who reads nothing holds the line back";
    // With 16 KiB the line writes before its limit is near, so it may refuse just once, when the
    // socket is full. That is why more than one refusal is asked only of the short wires.
    if (c.out_limit < 4096) {
      EXPECT_GT(refusals, 1u) << "the wire's own limit refused before the socket filled";
    }
    // The caller goes: the write that finds it gone hangs up, and from then
    // on every byte is taken, and dropped.
    HangUpCaller();
    PumpAt(t += 10);
    ASSERT_FALSE(line.carrier());
    for (char b : all) ASSERT_TRUE(line.Send(static_cast<std::uint8_t>(b)) && line.CanSend());
    EXPECT_EQ(line.waiting_out(), 0u);
  }
}

TEST_F(StreamLineTest, AHangUpFoundWhileSendingIsAnsweredAsRoom) {
  StreamLine& line = Make();
  SendText(line, "hello");
  HangUpCaller();
  // The line writes once 4 KiB wait: that write finds the caller gone.
  std::size_t i = 0;
  // There is no pump in this test: the write that finds the caller gone must come from Send
  // itself. With the five bytes of "hello" waiting, 4 KiB are reached after 4091 more, within the
  // bound below.
  for (; i < 8192 && line.carrier(); ++i) {
    const bool takes = line.Send('x');
    ASSERT_EQ(takes, line.CanSend()) << "byte " << i;
    ASSERT_TRUE(takes);
  }
  EXPECT_FALSE(line.carrier());
  EXPECT_LE(i, 4096u);
}

TEST_F(TelnetLineTest, ABreakFromTheCallerIsReportedOnce) {
  StreamLine& line = MakeTelnet();
  // 243 is telnet's BREAK. It is kept as an event, which TakeBreak hands out and clears; no byte
  // of it goes to the chip.
  WriteAll(caller(), Iac({255, 243}));
  PumpAt(1000);
  EXPECT_TRUE(line.TakeBreak());
  EXPECT_FALSE(line.TakeBreak());
  EXPECT_EQ(line.ReceivePending(), 0u);
}

TEST_F(TelnetLineTest, Utf8InsideTelnet) {
  StreamLine& line = MakeTelnet(true);
  WriteAll(caller(), Iac({255, 253, 0}));
  PumpAt(1000);
  ReadAvailable(caller(), 50);
  SendText(line, "\xC9\xCD\xBB\xFF");  // ╔═╗ and a non-breaking space
  PumpAt(2000);
  EXPECT_EQ(ReadAvailable(caller()), "\u2554\u2550\u2557\u00A0");
  // Telnet is taken off before UTF-8 is read, so the NOP between C3 and A9 does not cut the
  // sequence; together they are 82h in the code page.
  WriteAll(caller(), "\xC3" + Iac({255, 241}) + "\xA9");  // é with a NOP inside the sequence
  PumpAt(3000);
  EXPECT_EQ(Received(line), "\x82");
}

TEST_F(TelnetLineTest, NothingInsideASubnegotiationReachesTheChipHoweverLong) {
  const std::string sb = Iac({255, 250, 24});
  const std::string se = Iac({255, 240});
  struct Case {
    // wire is what the caller writes and chip is all that may reach the UART. The k after the end
    // shows that the line finds its way back to data.
    const char* what;
    std::string wire, chip;
  } cases[] = {
      {"past libtelnet's 16 KiB", sb + std::string(16384, 'A') + "xLEAKED" + se + "k", "k"},
      {"well past it", sb + std::string(100000, 'A') + se + "k", "k"},
      {"a doubled IAC inside", sb + std::string(20000, 'A') + Iac({255, 255}) + "B" + se + "k", "k"},
      {"a break inside", sb + std::string(20000, 'A') + Iac({255, 243}) + se + "k", "k"},
      {"one within the limit", sb + std::string(100, 'A') + se + "k", "k"},
      {"a malformed one", sb + Iac({5, 255, 240}) + "k", "k"},
      {"unterminated", sb + std::string(20000, 'A'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamLine& line = MakeTelnet();
    ASSERT_EQ(::fcntl(caller(), F_SETFL, O_NONBLOCK), 0);
    // The caller writes as the socket takes it; machine time runs on until
    // the line has had time to read it all at its speed.
    std::string got;
    std::size_t written = 0;
    // The largest value stands for "not all written yet". Once the last byte is in the socket,
    // until becomes 30 s later; at 86 us a byte that is time for some 348,000, more than the
    // longest case has.
    std::uint64_t t = 0, until = ~std::uint64_t{0};
    for (; t < until; t += 50'000) {
      ssize_t n = ::write(caller(), c.wire.data() + written, c.wire.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (written == c.wire.size() && until == ~std::uint64_t{0}) until = t + 30'000'000;
      PumpAt(t);
      got += Received(line);
    }
    EXPECT_EQ(got, c.chip);
    // One case has IAC 243 inside its subnegotiation, which must not count as the caller's break
    // either.
    EXPECT_FALSE(line.TakeBreak());
    if (c.chip.empty()) {
      // Still inside: until its end, what follows is the subnegotiation's.
      WriteAll(caller(), "q" + se + "z");
      PumpAt(t + 1'000'000);
      EXPECT_EQ(Received(line), "z");
    }
    line_.reset();
    ::close(fds_[1]);
    // TearDown and the next case both expect a live pair with a line's end that nobody has taken.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
  }
}

TEST_F(TelnetLineTest, CommandsAreReadAtTheLinesSpeedAsDataIs) {
  StreamLine& line = MakeTelnet();
  line.SetFormat({12, 0x03});  // 9600 8N1: 1041 us a character
  ASSERT_EQ(::fcntl(caller(), F_SETFL, O_NONBLOCK), 0);
  std::string nops;
  // Each NOP is two wire bytes and gives the chip nothing, so only the pacing of what is read, not
  // of what is received, can hold this flood back.
  for (int i = 0; i < 4000; ++i) nops += Iac({255, 241});
  WriteAll(caller(), nops + "k");
  // 8001 wire bytes: the 4096 the line takes at once, the rest at 1041 us
  // each, 4.07 s in all.
  PumpAt(1'000);
  // By 3.9 s about 3746 character times have passed, so with the first 4096 some 7842 bytes are
  // read and the k is still out in the socket. At 4.2 s there has been time for all 8001.
  PumpAt(3'900'000);
  EXPECT_EQ(line.ReceivePending(), 0u);
  std::vector<int> r, w;
  line.WakeFds(r, w);
  EXPECT_TRUE(r.empty()) << "a flood of commands does not keep the pause awake";
  PumpAt(4'200'000);
  EXPECT_EQ(Received(line), "k");
}

TEST_F(TelnetLineTest, RepeatedProtocolErrorsAreCountedNotEachLogged) {
  testing_support::TempDir dir;
  const std::string log = dir / "door.log";
  ASSERT_TRUE(host::Diag().Open(log));
  StreamLine& line = MakeTelnet();
  ASSERT_EQ(::fcntl(caller(), F_SETFL, O_NONBLOCK), 0);
  // 20 s of malformed subnegotiations, as fast as the line lets them in.
  const std::string bad = Iac({255, 250, 24, 5, 255, 240});
  std::string pending;
  // 240,000 bytes, a little more than the 236,654 or so that the line can read in 20 s, so the
  // flood lasts to the end of the run.
  for (int i = 0; i < 40000; ++i) pending += bad;
  std::size_t written = 0;
  for (std::uint64_t t = 0; t <= 20'000'000; t += 10'000) {
    ssize_t n = ::write(caller(), pending.data() + written, pending.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    PumpAt(t);
  }
  // The total is written as the line closes, so this has to come before the log is read.
  line.Close();
  host::Diag().Open("");
  std::vector<std::string> lines;
  std::string text = testing_support::ReadFile(log);
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_GE(lines.size(), 2u) << text;
  EXPECT_NE(lines.front().find("DOORPC_COM1: telnet: TERMINAL-TYPE"), std::string::npos) << "the first in full";
  // At most six lines: the first error, one count for each five of the 20 seconds, and the total.
  EXPECT_LE(lines.size(), 2u + 20 / 5) << "then a count every five seconds at most: " << text;
  // Every one that was read is counted in the end.
  std::uint64_t read = (20'000'000 / 86 + 4096) / bad.size();
  std::string total = lines.back();
  ASSERT_NE(total.find(" protocol errors from the caller in all"), std::string::npos) << total;
  // Skips the eight characters of "telnet: " to stand on the number, where stoull stops at the
  // first character that is no digit.
  std::uint64_t counted = std::stoull(total.substr(total.find("telnet: ") + 8));
  EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(read), 2.0);
  EXPECT_NE(lines[1].find("more protocol errors from the caller"), std::string::npos) << lines[1];
}

// --- UTF-8 ----------------------------------------------------------------

TEST(Utf8CodecTest, CodePage437OutAsUtf8WithControlsUnchanged) {
  // One codec serves all the cases, as each chip byte is a whole character. Decoding is different:
  // a sequence left open would run into the next case, so the test below makes a new codec for
  // each.
  host::Utf8Codec u;
  struct Case {
    std::string cp437, utf8;
  } cases[] = {
      {"Hi", "Hi"},
      {"\x1B[1;33m\r\n\b\x07", "\x1B[1;33m\r\n\b\x07"},
      {"\xC4\xB3\xDB\xB0", "\u2500\u2502\u2588\u2591"},
      {"\x82\x9C\xE1\xFE", "\u00E9\u00A3\u00DF\u25A0"},
      {"\x7F", "\u2302"},
  };
  for (const Case& c : cases) {
    std::string out;
    for (char ch : c.cp437) u.Encode(static_cast<std::uint8_t>(ch), out);
    EXPECT_EQ(out, c.utf8) << c.cp437;
  }
}

TEST(Utf8CodecTest, Utf8InAsCodePage437) {
  struct Case {
    std::string utf8, cp437;
  } cases[] = {
      {"abc\r", "abc\r"},
      {"\u00E9\u00FC\u2592", "\x82\x81\xB1"},
      {"\u4E2D", "?"},                    // no such glyph on the PC
      {"\xE9x", "\xE9x"},                 // a Latin-1 byte, not UTF-8: taken as it is
      {"\xC3(", "\xC3("},                 // a sequence cut short
      {"\xC0\xAF", "\xC0\xAF"},           // overlong
      {"\xED\xA0\x80", "\xED\xA0\x80"},   // a surrogate
      {"\x1B[A", "\x1B[A"},
  };
  for (const Case& c : cases) {
    host::Utf8Codec u;
    std::string out;
    for (char ch : c.utf8) u.Decode(static_cast<std::uint8_t>(ch), out);
    EXPECT_EQ(out, c.cp437) << c.utf8;
    // Decoding may not make text longer: é goes from two bytes to one, and a bad sequence gives
    // back its own bytes and no more.
    EXPECT_LE(out.size(), c.utf8.size());
  }
}

TEST_F(StreamLineTest, Utf8LineKeepsASequenceSplitBetweenReads) {
  StreamLine::Options o;
  o.utf8 = true;
  StreamLine& line = Make(o);
  WriteAll(caller(), "\xE2\x96");
  PumpAt(1000);
  // E2 96 are two of the three bytes of U+2588. They must be held back, not passed on as they are,
  // since the third turns them into the single byte DBh.
  EXPECT_EQ(line.ReceivePending(), 0u);
  WriteAll(caller(), "\x88!");
  PumpAt(2000);
  EXPECT_EQ(Received(line), "\xDB!");
}

// The output queue against a plain string, through puts, appends and takes
// of every size: moving what is left to the front and growing the block
// keep every byte and its order.
TEST(WireBufferTest, KeepsEveryByteInOrderThroughCompactionAndGrowth) {
  host::WireBuffer b;
  std::string model;
  std::uint32_t r = 12345;
  // A fixed seed and simple arithmetic give the same steps in every run, so a failing step number
  // can be found again. The upper bits are used because the low ones of such a generator repeat
  // quickly.
  auto next = [&r] { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
  for (int step = 0; step < 20000; ++step) {
    const unsigned what = next() % 4;
    if (what == 0) {
      host::WireCode code{{static_cast<char>(next()), static_cast<char>(next()), static_cast<char>(next())},
                          static_cast<std::uint8_t>(1 + next() % 3)};
      b.Put(code);
      model.append(code.bytes, code.size);
    } else if (what == 1) {
      std::string s(next() % 3000, static_cast<char>(step));
      b.Append(s.data(), s.size());
      model += s;
    } else {
      // Never more than is waiting. Half of the steps take, up to 3999 bytes each, so the queue
      // runs empty again and again as well as growing.
      const std::size_t n = std::min<std::size_t>(model.size(), next() % 4000);
      ASSERT_EQ(std::string(b.data(), n), model.substr(0, n)) << "step " << step;
      b.Consume(n);
      model.erase(0, n);
    }
    ASSERT_EQ(b.size(), model.size());
  }
  EXPECT_EQ(std::string(b.data(), b.size()), model);
}

// Quick puts against the same model, with the limit changed now and then
// (0 closes them): one that goes in leaves fewer than the limit waiting and
// keeps every byte in order however the block was compacted or grown since;
// one that does not leaves the queue as it was; with an empty queue in a
// grown block, puts go in quickly up to the limit less a longest code.
TEST(WireBufferTest, QuickPutsStayBelowTheirLimitThroughCompactionAndGrowth) {
  host::WireBuffer b;
  std::string model;
  std::uint32_t r = 54321;
  auto next = [&r] { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
  std::size_t below = 0;
  std::size_t quick = 0;
  for (int step = 0; step < 40000; ++step) {
    // Of 16 values, one changes the limit, one puts, one appends and two take; the other eleven
    // try a quick put, so most steps test that path in whatever state the others left.
    const unsigned what = next() % 16;
    host::WireCode code{{static_cast<char>(next()), static_cast<char>(next()), static_cast<char>(next())},
                        static_cast<std::uint8_t>(1 + next() % 3)};
    if (what == 0) {
      below = next() % 5 == 0 ? 0 : next() % 5000;
      b.AllowQuickPuts(below);
    } else if (what == 1) {
      b.Put(code);
      model.append(code.bytes, code.size);
    } else if (what == 2) {
      std::string s(next() % 3000, static_cast<char>(step));
      b.Append(s.data(), s.size());
      model += s;
    } else if (what < 5) {
      const std::size_t n = std::min<std::size_t>(model.size(), next() % 4000);
      b.Consume(n);
      model.erase(0, n);
    } else if (b.TryQuickPut(code)) {
      ++quick;
      model.append(code.bytes, code.size);
      // The limit is compared after the put. With a limit of 0 this could not hold for any size,
      // so a quick put that went in while they are closed would fail here.
      ASSERT_LT(b.size(), below) << "step " << step;
    }
    ASSERT_EQ(b.size(), model.size()) << "step " << step;
    ASSERT_EQ(std::string(b.data(), b.size()), model) << "step " << step;
  }
  EXPECT_GT(quick, 1000u);

  // The limit is set before Clear, so the puts below also need it to outlast the emptying of the
  // queue.
  b.AllowQuickPuts(1000);
  b.Clear();
  std::size_t n = 0;
  while (b.TryQuickPut(host::WireCode{{'a', 'b', 'c'}, 3})) n += 3;
  EXPECT_EQ(b.size(), n);
  // A put may be refused once a longest code of three bytes might reach the limit. In threes, that
  // leaves 996 or 999 as the count for a limit of 1000.
  EXPECT_GE(n, 1000u - 2 * 3);
  EXPECT_LT(n, 1000u);
}

// --- serial devices -------------------------------------------------------

class TtyLineTest : public testing::Test {
 protected:
  // Raw mode keeps the terminal driver from echoing or changing CR and LF, so that bytes cross as
  // they are. The slave goes to the line, and TearDown closes only the master.
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t;
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(slave_, F_SETFL, O_NONBLOCK);
    line_ = std::make_unique<host::TtyLine>("DOORPC_COM2", slave_, StreamLine::Options{});
  }
  void TearDown() override {
    line_.reset();
    if (master_ >= 0) ::close(master_);
  }
  int master_ = -1, slave_ = -1;
  std::unique_ptr<host::TtyLine> line_;
};

// The speed is 115200 over the divisor: 1047 gives 110. In the line control, bits 0 and 1 are the
// length less five, bit 2 the second stop bit, bit 3 parity, bit 4 even and bit 5 stick. So 1Ah is
// 7 bits, parity, even.
TEST(TtyFormatTest, DivisorAndLineControlBecomeTermios) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    speed_t speed;
    tcflag_t size;
    bool two_stop, parity, odd, stick;
  } cases[] = {
      {12, 0x03, B9600, CS8, false, false, false, false},    // 9600 8N1
      {3, 0x03, B38400, CS8, false, false, false, false},    // 33600 asked: the divisor gives 38400
      {1, 0x1A, B115200, CS7, false, true, false, false},    // 7E1
      {0, 0x03, B115200, CS8, false, false, false, false},   // a latch never written
      {1047, 0x0F, B110, CS8, true, true, true, false},      // 8O2
      {96, 0x00, B1200, CS5, false, false, false, false},
      {6, 0x2B, B19200, CS8, false, true, true, true},       // mark parity
      {6, 0x3B, B19200, CS8, false, true, false, true},      // space parity
  };
  for (const Case& c : cases) {
    termios t{};
    // Starts with eight bits and parity already on, so the cases with shorter characters or no
    // parity show that old bits are cleared and not just new ones added.
    t.c_cflag = CS8 | PARENB | CREAD | CLOCAL;
    host::TtyLine::ApplyFormat({c.divisor, c.lcr}, t);
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.divisor;
    EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.divisor;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.divisor;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << c.divisor;
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity) << c.divisor;
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd) << c.divisor;
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.stick) << c.divisor;
    EXPECT_TRUE(t.c_cflag & CLOCAL) << "the door watches DCD itself";
  }
}

TEST_F(TtyLineTest, TheChipsFormatReachesTheDevice) {
  // A pseudo-terminal keeps the speed and the stop bits (it has no parity).
  line_->SetFormat({48, 0x07});
  termios t;
  ASSERT_EQ(::tcgetattr(slave_, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B2400);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
}

TEST_F(TtyLineTest, BytesLeaveAtTheLinesSpeed) {
  line_->SetFormat({12, 0x03});  // 9600 8N1: 10 bits a character
  EXPECT_EQ(line_->char_micros(), 1041u);
  line_->Pump(0);
  int sent = 0;
  while (line_->CanSend() && sent < 1000) line_->Send('a'), ++sent;
  EXPECT_EQ(sent, 17) << "a small run ahead, no more";
  // A pause wakes when half a burst may go (eight characters), not one.
  EXPECT_EQ(line_->SendableAtMicros(), 9u * 1041u);
  line_->Pump(10 * 1041);
  int more = 0;
  while (line_->CanSend() && more < 1000) line_->Send('a'), ++more;
  // Ten character times have freed ten places: of the 17 sent, seven are still ahead of the line,
  // and ten more bring it back to 17.
  EXPECT_EQ(more, 10);
  line_->Pump(20 * 1041);
  EXPECT_EQ(ReadAvailable(master_).size(), 27u);
}

TEST_F(TtyLineTest, EachSendAnswersWhetherTheNextMayGoYet) {
  line_->SetFormat({12, 0x03});  // 9600 8N1
  line_->Pump(0);
  // Starts at 1 because the Send that answers false has taken its byte too: sixteen answers of
  // true and the last one make 17.
  int sent = 1;
  while (line_->Send('a') && sent < 1000) {
    ASSERT_TRUE(line_->CanSend());
    ++sent;
  }
  EXPECT_FALSE(line_->CanSend());
  EXPECT_EQ(sent, 17) << "the run ahead CanSend allows";
}

TEST_F(TtyLineTest, APtyHasNoModemLinesItsCarrierIsTheOtherSide) {
  EXPECT_FALSE(line_->has_modem_lines());
  line_->Pump(0);
  EXPECT_TRUE(line_->Inputs().dcd);
  WriteAll(master_, "hello");
  line_->Pump(1000);
  EXPECT_EQ(Received(*line_), "hello");
  ::close(master_);
  // The master is gone, so TearDown must not close it again. Its closing is what the next pump
  // sees as the loss of carrier.
  master_ = -1;
  line_->Pump(2000);
  EXPECT_FALSE(line_->Inputs().dcd);
}

TEST_F(TtyLineTest, DroppingDtrOnAPtyHangsUp) {
  line_->SetOutputs(true, true);
  line_->Pump(0);
  EXPECT_TRUE(line_->Inputs().dcd);
  // Only DTR falls and RTS stays on, so it must be DTR alone that hangs up.
  line_->SetOutputs(false, true);
  EXPECT_FALSE(line_->Inputs().dcd);
}

TEST(TtyLineOpenTest, RefusalsSayWhatToDo) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "plain", "x");
  std::string err;
  EXPECT_EQ(host::TtyLine::Open("DOORPC_COM1", dir / "ttyNONE", {}, err), nullptr);
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  EXPECT_NE(err.find("device name"), std::string::npos) << err;
  err.clear();
  EXPECT_EQ(host::TtyLine::Open("DOORPC_COM1", dir / "plain", {}, err), nullptr);
  EXPECT_NE(err.find("is not a serial device"), std::string::npos) << err;

  int master, slave;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  err.clear();
  // first has to stay alive while the second open is tried: it is what holds the device. The names
  // differ, so the clash is found by the device and not by the COM port.
  auto first = host::TtyLine::Open("DOORPC_COM1", name, {}, err);
  ASSERT_NE(first, nullptr) << err;
  auto second = host::TtyLine::Open("DOORPC_COM2", name, {}, err);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
  ::close(slave);
  ::close(master);
}

// --- opening lines from their settings --------------------------------------

int FreePort() {
  // With no port set, bind lets the system choose one, which getsockname then tells. The socket is
  // closed again, so the number comes back with nobody listening on it; the refused connection
  // below counts on that.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int ConnectTo(int port) { return testing_support::DialLoopback(port); }

// Only the listening and connecting kinds use the host and port; for a descriptor or a device the
// test fills in fd or path afterwards.
host::LineSetting Setting(host::LineSetting::Kind kind, int port = 0) {
  host::LineSetting s;
  s.kind = kind;
  s.host = "127.0.0.1";
  s.port = port;
  return s;
}

TEST(OpenLineTest, ListenWaitsForOneCallerAndTheConsoleIsAnsweredMeanwhile) {
  int port = FreePort();
  int idles = 0;
  int caller = -1;
  host::LineWait wait;
  wait.idle = [&] {
    // OpenLine calls this while it waits, and the third call is the one that dials. The system
    // completes the connection for the listening socket, so dialling in the same thread does not
    // have to wait for the accept.
    if (++idles == 3) caller = ConnectTo(port);
  };
  std::string err;
  auto line = host::OpenLine(1, Setting(host::LineSetting::Kind::kListen, port), wait, err);
  ASSERT_NE(line, nullptr) << err;
  ASSERT_GE(caller, 0);
  EXPECT_GE(idles, 3);
  EXPECT_TRUE(line->Inputs().dcd);
  line->Send('!');
  line->Pump(0);
  EXPECT_EQ(ReadAvailable(caller), "!");
  EXPECT_EQ(ConnectTo(port), -1) << "nobody else gets through once the modem has answered";
  ::close(caller);
}

TEST(OpenLineTest, WiringThatCannotBeSetUpIsExplained) {
  std::string err;
  host::LineWait wait;
  // A port in use.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(busy, 1);
  socklen_t len = sizeof a;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  // The slot number only picks the name in the message, so the test uses a different one for each
  // refusal to see that it is carried through.
  EXPECT_EQ(host::OpenLine(3, Setting(host::LineSetting::Kind::kListen, port), wait, err), nullptr);
  EXPECT_NE(err.find("DOORPC_COM3: cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << err;
  EXPECT_NE(err.find("another program has that port"), std::string::npos) << err;
  ::close(busy);

  err.clear();
  int refused = FreePort();
  EXPECT_EQ(host::OpenLine(1, Setting(host::LineSetting::Kind::kConnect, refused), wait, err), nullptr);
  EXPECT_NE(err.find("cannot connect to 127.0.0.1:" + std::to_string(refused) + ": Connection refused"),
            std::string::npos)
      << err;

  err.clear();
  host::LineSetting fd = Setting(host::LineSetting::Kind::kFd);
  fd.fd = 250;
  EXPECT_EQ(host::OpenLine(2, fd, wait, err), nullptr);
  EXPECT_NE(err.find("DOORPC_COM2: descriptor 250 is not open"), std::string::npos) << err;

  err.clear();
  host::LineSetting tty = Setting(host::LineSetting::Kind::kTty);
  tty.path = "/dev/ttyPELORIND-none";
  EXPECT_EQ(host::OpenLine(4, tty, wait, err), nullptr);
  EXPECT_NE(err.find("DOORPC_COM4: cannot open serial device /dev/ttyPELORIND-none"), std::string::npos) << err;
}

TEST(OpenLineTest, ConnectReachesTheBbsLineServer) {
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(server, 1);
  socklen_t len = sizeof a;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
  std::string err;
  auto line = host::OpenLine(1, Setting(host::LineSetting::Kind::kConnect, ntohs(a.sin_port)), {}, err);
  ASSERT_NE(line, nullptr) << err;
  // The connection was already complete in the listen queue when OpenLine returned; accept only
  // fetches it.
  int peer = ::accept(server, nullptr, nullptr);
  WriteAll(peer, "k");
  line->Pump(0);
  EXPECT_EQ(Received(*line), "k");
  ::close(peer);
  ::close(server);
}

TEST(OpenLineTest, TheBbssDescriptorStaysOpenForTheBbs) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // A dup shares the one socket with pair[0], as a program started with an inherited descriptor
  // does. Closing the copy leaves the other usable, but a shutdown would end the connection for
  // both.
  int handed = ::dup(pair[0]);
  host::LineSetting s = Setting(host::LineSetting::Kind::kFd);
  s.fd = handed;
  std::string err;
  auto line = host::OpenLine(1, s, {}, err);
  ASSERT_NE(line, nullptr) << err;
  line->Send('a');
  line->Close();
  EXPECT_EQ(::fcntl(handed, F_GETFD), -1) << "the door's copy is closed";
  // The BBS's copy still reaches the caller: no shutdown.
  ASSERT_EQ(::write(pair[0], "b", 1), 1);
  // The a was still with the line when Close was called, without any pump, so Close has to write
  // it out; the b then follows through the other copy.
  EXPECT_EQ(ReadAvailable(pair[1]), "ab");
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(OpenLineTest, DefaultResourcesOfEachSlot) {
  const std::uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
  const int irqs[] = {4, 3, 4, 3, 3, 3, 3, 3};
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(host::DefaultComBase(n), bases[n - 1]) << n;
    EXPECT_EQ(host::DefaultComIrq(n), irqs[n - 1]) << n;
  }
}

TEST(OpenLineTest, ABaseOrIrqThatCannotBeTheRecordedPortIsNamedWithItsMend) {
  // An empty optional is a setting that was not given, and such a line has nothing that could
  // disagree with the record.
  auto line = [](std::optional<std::uint16_t> base, std::optional<int> irq) {
    host::LineSetting s;
    s.base = base;
    s.irq = irq;
    return s;
  };
  // Plain texts in the table and the RecordedPort made in the loop: GCC 12 at
  // -O3 reports the strings of a table of nested aggregates as maybe unset.
  struct Recorded {
    int slot;
    std::uint16_t base;
    std::uint8_t irq;
    const char* record;
  };
  struct Case {
    const char* what;
    host::LineSetting line;
    Recorded recorded;
    const char* said;  // empty: the line can be the port
  } cases[] = {
      {"the slot's defaults both sides", line({}, {}), {1, 0, 0, "CONFIG.1"}, ""},
      {"irq= the record's default", line({}, 4), {1, 0, 0, "CONFIG.1"}, ""},
      {"irq= as the record says", line({}, 5), {1, 0, 5, "CONFIG.1"}, ""},
      {"irq= against the default",
       line({}, 5),
       {1, 0, 0, "CONFIG.1"},
       "DOORPC_COM1: irq=5 is not the door's port: CONFIG.1 has COM1 on IRQ 4; change irq= to 4 (or PortIrq in "
       "CONFIG.1)"},
      {"irq= against the record's own",
       line({}, 4),
       {2, 0, 7, "CONFIG.3"},
       "DOORPC_COM2: irq=4 is not the door's port: CONFIG.3 has COM2 on IRQ 7; change irq= to 7 (or PortIrq in "
       "CONFIG.3)"},
      {"base= against the default",
       line(0x2F8, {}),
       {1, 0, 0, "CONFIG.1"},
       "DOORPC_COM1: base=2F8 is not the door's port: CONFIG.1 has COM1 at 3F8h; change base= to 3F8 (or PortBase in "
       "CONFIG.1)"},
      {"base= as the record says", line(0x2E8, 3), {1, 0x2E8, 3, "CONFIG.1"}, ""},
  };
  for (const Case& c : cases) {
    const host::RecordedPort recorded{c.recorded.slot, c.recorded.base, c.recorded.irq, c.recorded.record};
    // The answer is the whole message, or empty if the line can be the port. Bases are written in
    // hex both in the setting and in the advice.
    EXPECT_EQ(host::PortMismatch(c.line, recorded), c.said) << c.what;
  }
}

// --- end signals ------------------------------------------------------------

TEST(EndSignalsTest, ATerminationSignalDropsEveryCarrierAndAsksTheMachineToEnd) {
  pc::PowerOnForTest();
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  StreamLine one("DOORPC_COM1", a[0], a[0], {}), two("DOORPC_COM2", b[0], b[0], {});
  host::EndSignals signals;
  // Without the handlers, the first raise below would end the test program.
  signals.Install();
  signals.AddLine(&one);
  signals.AddLine(&two);
  pc::M().AddWiring(&signals);
  // A safe point without a signal must not ask for the end, so that the second one below proves
  // that the signal did it.
  pc::M().SafePoint(true);
  EXPECT_FALSE(pc::M().EndRequested());
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    // Starts each signal from a clean state; otherwise the wake and the number left by the one
    // before could pass for this one's.
    host::ResetEndSignal();
    std::vector<int> fds;
    signals.WakeFds(fds);
    ASSERT_EQ(fds.size(), 1u);
    ASSERT_EQ(::raise(sig), 0) << "the program is still here";
    pollfd p{fds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "a sleeping pause wakes";
    EXPECT_EQ(host::EndSignal(), sig);
  }
  // The handler itself only records the signal and wakes; the carriers drop and the end is asked
  // for here, at the safe point, with SIGINT still standing from the last round.
  pc::M().SafePoint(true);
  EXPECT_TRUE(pc::M().EndRequested());
  EXPECT_FALSE(one.Inputs().dcd);
  EXPECT_FALSE(two.Inputs().dcd);
  // signals lives on this function's stack, so the machine must let go of it before the test
  // returns.
  pc::M().RemoveWiring(&signals);
  for (int fd : {a[1], b[1]}) ::close(fd);
}

}  // namespace
