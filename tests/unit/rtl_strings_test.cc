// The run-time's number and text helpers: StrToInt / StrToIntOrZero, IntToStr,
// UpperCase, PadRight, RightJustify and the 255-character ShortString.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "rtl/short_string.h"
#include "rtl/strings.h"

namespace {

// One input text and the answer both conversions must agree on. The parameterised test compares
// value with StrToInt directly and value_or(0) with StrToIntOrZero, so a nullopt row also demands
// 0 from the second function.
struct NumberCase {
  const char* text;
  std::optional<std::int32_t> value;  // nullopt: not a number
};

// The instantiation below runs as Texts/StrToIntTest, so the plain TEST that uses the same suite
// name stays a suite of its own.
class StrToIntTest : public testing::TestWithParam<NumberCase> {};

TEST_P(StrToIntTest, ConvertsOrReportsNoNumber) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(rtl::StrToInt(c.text), c.value) << "text '" << c.text << "'";
  EXPECT_EQ(rtl::StrToIntOrZero(c.text), c.value.value_or(0)) << "text '" << c.text << "'";
}

// The rows fix the grammar: leading spaces (not a tab), then at most one sign, then an optional $
// for hexadecimal, then digits up to the very end. "  -$A" passes through all of these and gives
// -10, while "760 " fails on its last character. Hexadecimal is held to the signed range too:
// $80000000 is refused, but with a minus sign it is exactly INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntTest,
    testing::Values(NumberCase{"760", 760}, NumberCase{"   760", 760}, NumberCase{"760 ", std::nullopt},
                    NumberCase{"$2F8", 0x2F8}, NumberCase{"$2f8", 0x2F8}, NumberCase{"2F8", std::nullopt},
                    NumberCase{"+11", 11}, NumberCase{"-1", -1}, NumberCase{"  -$A", -10},
                    NumberCase{"$0A", 10}, NumberCase{"0", 0}, NumberCase{"007", 7},
                    NumberCase{"2147483647", 2147483647}, NumberCase{"2147483648", std::nullopt},
                    NumberCase{"-2147483648", INT32_MIN}, NumberCase{"-2147483649", std::nullopt},
                    NumberCase{"$7FFFFFFF", 2147483647}, NumberCase{"$80000000", std::nullopt},
                    NumberCase{"-$80000000", INT32_MIN}, NumberCase{"99999999999999999999", std::nullopt},
                    NumberCase{"", std::nullopt}, NumberCase{"   ", std::nullopt}, NumberCase{"-", std::nullopt},
                    NumberCase{"$", std::nullopt}, NumberCase{"+-1", std::nullopt}, NumberCase{"- 1", std::nullopt},
                    NumberCase{"$-1", std::nullopt}, NumberCase{"1x", std::nullopt},
                    NumberCase{"\t5", std::nullopt}, NumberCase{"$G", std::nullopt},
                    NumberCase{"12$", std::nullopt}, NumberCase{"1 2", std::nullopt}));

TEST(StrToIntTest, HoldsTheErrorApartFromAZeroValue) {
  // Start-up tells "0" (a number outside 1..255) from "x" (no number) only
  // through the error indication; both give 0 as StrToIntOrZero.
  EXPECT_EQ(rtl::StrToInt("0"), std::optional<std::int32_t>(0));
  EXPECT_EQ(rtl::StrToInt("x"), std::nullopt);
  // Comparing the two results with each other shows that a caller of StrToIntOrZero cannot tell
  // these texts apart.
  EXPECT_EQ(rtl::StrToIntOrZero("0"), rtl::StrToIntOrZero("x"));
}

TEST(IntToStrTest, DecimalWithoutLeadingZerosOrSpaces) {
  EXPECT_EQ(rtl::IntToStr(0), "0");
  EXPECT_EQ(rtl::IntToStr(7), "7");
  EXPECT_EQ(rtl::IntToStr(255), "255");
  EXPECT_EQ(rtl::IntToStr(-300), "-300");
  EXPECT_EQ(rtl::IntToStr(2147483647), "2147483647");
  // The magnitude 2147483648 does not fit a signed 32-bit integer, so a conversion that simply
  // negates the value first would overflow here.
  EXPECT_EQ(rtl::IntToStr(INT32_MIN), "-2147483648");
}

// The characters {, ` and @ sit directly beside the ASCII letter ranges, so a range check that is
// off by one at those ends changes one of them.
TEST(UpperCaseTest, OnlyAsciiLettersChange) {
  EXPECT_EQ(rtl::UpperCase("c:\\bbs\\Nodes"), "C:\\BBS\\NODES");
  // Code page 437 letters (0x82 e acute, 0x84 a umlaut) are left alone.
  EXPECT_EQ(rtl::UpperCase("\x82\x84z{`@"), "\x82\x84Z{`@");
  EXPECT_EQ(rtl::UpperCase(""), "");
}

TEST(FitTest, PadRightCutsOrFillsToExactlyTheWidth) {
  EXPECT_EQ(rtl::PadRight("abc", 6), "abc   ");
  EXPECT_EQ(rtl::PadRight("abcdef", 4), "abcd");
  EXPECT_EQ(rtl::PadRight("", 2), "  ");
  EXPECT_EQ(rtl::PadRight("abc", 3), "abc");
}

// Cutting keeps the front of the text, as PadRight does: "12345" in width 3 gives "123", not the
// last three digits.
TEST(FitTest, RightJustifyPutsSpacesInFrontAndCutsOnTheRight) {
  EXPECT_EQ(rtl::RightJustify("42", 5), "   42");
  EXPECT_EQ(rtl::RightJustify("12345", 3), "123");
  EXPECT_EQ(rtl::RightJustify("", 1), " ");
  EXPECT_EQ(rtl::RightJustify("abc", 3), "abc");
}

TEST(FitTest, WidthsBeyondAShortStringEndAtItsCapacity) {
  // A width larger than a ShortString can hold gives a full string, not a
  // hang or an overrun.
  EXPECT_EQ(rtl::PadRight("x", 300).size(), 255u);
  EXPECT_EQ(rtl::RightJustify("x", 300).size(), 255u);
}

TEST(ShortStringTest, JoiningCutsAt255) {
  rtl::Str a(std::string(200, 'a'));
  rtl::Str joined = a + std::string(100, 'b');
  ASSERT_EQ(joined.size(), 255u);
  // Of the 300 characters the last 45 are lost. Position 195 is five before the join, so the tail
  // must be 5 a's and the 55 b's that still fitted.
  EXPECT_EQ(joined.view().substr(195), std::string(5, 'a') + std::string(55, 'b'));
  rtl::Str twice = a + a;
  EXPECT_EQ(twice.size(), 255u);
  rtl::Str s(std::string(254, 'c'));
  // One place is left after 254 characters, so an append takes what fits, here the 'd', and is not
  // refused as a whole.
  s += "de";
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.back(), 'd');
  s += 'x';
  EXPECT_EQ(s.back(), 'd');
}

TEST(ShortStringTest, SmallCapacityCutsOnAssignAndAppend) {
  rtl::ShortString<3> e("ANSI");
  EXPECT_EQ(e, "ANS");
  // Emptied first, so that the appends alone fill it: "AN" leaves one place, and "SI" gives only
  // its 'S'.
  e.clear();
  e += "AN";
  e += "SI";
  EXPECT_EQ(e, "ANS");
  // A string of 300 characters given to a 255 string keeps 255.
  EXPECT_EQ(rtl::Str(std::string(300, 'z')).size(), 255u);
}

TEST(ShortStringTest, ComparesWithEveryTextType) {
  rtl::Str s("Night Owl");
  EXPECT_TRUE(s == std::string("Night Owl"));
  EXPECT_TRUE(s == std::string_view("Night Owl"));
  EXPECT_TRUE(s == "Night Owl");
  // A matching beginning is not enough; the lengths have to agree as well.
  EXPECT_FALSE(s == std::string("Night"));
  EXPECT_EQ(s, std::string("Night Owl"));
}

TEST(ShortStringTest, RecordBytesKeepWhatFollowsTheCharacters) {
  // A record image: the length byte first, then the characters. The 9 claims more than a
  // ShortString<3> can hold, and 0xEE marks a byte that neither call may disturb.
  std::uint8_t bytes[5] = {9, 'x', 'y', 'z', 0xEE};
  // A length byte larger than the capacity reads only the capacity.
  EXPECT_EQ(rtl::ShortString<3>::FromBytes(bytes), "xyz");
  // A ShortString<4> spans all five bytes of the array, yet only the length and the two characters
  // in use are written.
  rtl::ShortString<4>("ab").ToBytes(bytes);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1], 'a');
  EXPECT_EQ(bytes[2], 'b');
  EXPECT_EQ(bytes[3], 'z');  // past the length: unchanged
  EXPECT_EQ(bytes[4], 0xEE);
}

}  // namespace
