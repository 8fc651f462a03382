/*
 * Checks a parser for printf-like name templates, the formatting built on it and the reverse
 * question of whether a name could come from a template. Apart from the tests of refused text, a
 * template must parse before its result is used. Formatting is held against a table of fixed
 * results and, where the C library can serve as reference, against snprintf on fixed and seeded
 * random conversions. Matching is checked with a table and with names the formatter itself made.
 */
#include "pictures/name_template.h"

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace varnock::testing {
namespace {

// Once each %% pair is taken as a plain percent sign, exactly one conversion ending in d, i, o, u,
// x or X must be left. Length modifiers, star widths and positional arguments are refused. So is
// "% %d": the space parts the two signs, so they form no escape.
TEST(NameTemplate, AcceptsExactlyOneIntegerConversion) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"%03d.PIC", true}, {"%d", true},        {"%i", true},    {"%o", true},
      {"%u", true},       {"%x", true},        {"%X", true},    {"%-+ #0012.5d", true},
      {"100%% %d", true}, {"%%%d%%%%", true},  {"%.d", true},   {"a%5.3xz", true},
      {"", false},        {"NAME.PIC", false}, {"%%", false},   {"%d%d", false},
      {"%d %i", false},   {"%s", false},       {"%n", false},   {"%*d", false},
      {"%.*d", false},    {"%ld", false},      {"%hd", false},  {"%lld", false},
      {"%c", false},      {"%f", false},       {"%p", false},   {"%", false},
      {"%d%", false},     {"%03", false},      {"%1$d", false}, {"% %d", false},
      {"%'d", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseNameTemplate(c.text).has_value(), c.accepted) << c.text;
}

TEST(NameTemplate, NulIsNotAConversionLetter) {
  // The explicit length keeps the NUL in the view; built from the plain literal, it would end
  // after the percent sign. A lookup with strchr would match the terminator and take NUL for a
  // letter of its set.
  EXPECT_FALSE(parseNameTemplate(std::string_view("%\0", 2)).has_value());
}

TEST(NameTemplate, KeepsTheLiteralTextAroundTheConversion) {
  auto parsed = parseNameTemplate("a%%b%04dc%%");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->before, "a%b");
  EXPECT_EQ(parsed->after, "c%");
  EXPECT_EQ(applyNameTemplate(*parsed, 7), "a%b0007c%");
}

// A precision switches off zero padding: -7 under %05.3d becomes -007, and a space fills the fifth
// column. Sign and prefix count towards the width, so 255 under %#08X has six digits after 0X.
TEST(NameTemplate, FormatsCornerCasesAsTheCStandardSays) {
  const struct {
    const char* conversion;
    std::int32_t value;
    const char* expected;
  } cases[] = {
      {"%#.0o", 0, "0"},
      {"%.0d", 0, ""},
      {"%#x", 0, "0"},
      {"% u", 5, "5"},
      {"%+x", 255, "ff"},
      {"%05.3d", -7, " -007"},
      {"%-+5d", 3, "+3   "},
      {"%#08X", 255, "0X0000FF"},
      {"%03d", -2147483647 - 1, "-2147483648"},
      {"%u", -1, "4294967295"},
      {"%o", 8, "10"},
      {"% 03d", 4, " 04"},
  };
  for (const auto& c : cases) {
    auto parsed = parseNameTemplate(c.conversion);
    ASSERT_TRUE(parsed) << c.conversion;
    EXPECT_EQ(formatNumber(parsed->conversion, c.value), c.expected)
        << c.conversion << " " << c.value;
  }
}

// The reference is the C library's printf. Windows runtimes depart from the
// C standard in corner cases (%#.0o of 0, a space flag on %u), so there the
// comparison is left to the table above.
#ifdef __linux__
#define SKIP_WITHOUT_C99_PRINTF()
#else
// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// ahead of the comparisons.
#define SKIP_WITHOUT_C99_PRINTF() \
  GTEST_SKIP() << "the C library's printf is not a C99 reference here"
#endif

// What printf makes of a checked conversion, as the reference.
std::string printfReference(const std::string& conversion, std::int32_t value) {
  char buffer[512];
  // The letter must come last, so no text may follow the conversion. It picks the argument type
  // printf expects: int for d and i, unsigned for the other four, where -1 goes in as 4294967295.
  const char letter = conversion.back();
  if (letter == 'd' || letter == 'i')
    std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
  else
    std::snprintf(buffer, sizeof buffer, conversion.c_str(), static_cast<unsigned>(value));
  return buffer;
}

TEST(NameTemplate, FormatsAsPrintfDoes) {
  SKIP_WITHOUT_C99_PRINTF();
  const char* conversions[] = {"%d",   "%03d", "%-5d",  "%+d",   "% d",   "%+ d",  "%05.3d",
                               "%.0d", "%#o",  "%#.0o", "%#x",   "%#X",   "%#08x", "%-#8o",
                               "%u",   "%08u", "%.4i",  "%0-6d", "% 07d", "%x",    "%.0x"};
  const std::int32_t values[] = {0, 1, 7, -7, 255, -255, 100000, 2147483647, -2147483647 - 1};
  for (const char* conversion : conversions) {
    auto parsed = parseNameTemplate(conversion);
    ASSERT_TRUE(parsed) << conversion;
    for (std::int32_t value : values)
      EXPECT_EQ(formatNumber(parsed->conversion, value), printfReference(conversion, value))
          << conversion << " " << value;
  }
}

// Flags, width and precision drawn at random.
std::string randomConversion(std::mt19937& random) {
  const std::string flags = "-+ #0";
  const std::string letters = "diouxX";
  std::string conversion = "%";
  for (int f = random() % 4; f > 0; --f) conversion += flags[random() % flags.size()];
  // A drawn width of 0 adds a lone 0, which printf reads as one more flag and not as a width.
  if (random() % 2) conversion += std::to_string(random() % 20);
  if (random() % 2) conversion += "." + std::to_string(random() % 12);
  conversion += letters[random() % letters.size()];
  return conversion;
}

TEST(NameTemplate, RandomConversionsFormatAsPrintfDoes) {
  SKIP_WITHOUT_C99_PRINTF();
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(20261221);
  for (int i = 0; i < 5000; ++i) {
    const std::string conversion = randomConversion(random);
    auto parsed = parseNameTemplate(conversion);
    ASSERT_TRUE(parsed) << conversion;
    const auto value = static_cast<std::int32_t>(random());
    ASSERT_EQ(formatNumber(parsed->conversion, value), printfReference(conversion, value))
        << conversion << " " << value;
  }
}

// The width does not fit in 32 bits, yet the template parses; the name must be longer than 259
// characters but no longer than 100000.
TEST(NameTemplate, AHugeWidthStaysBounded) {
  auto parsed = parseNameTemplate("%999999999999d");
  ASSERT_TRUE(parsed);
  const std::string name = applyNameTemplate(*parsed, 1);
  EXPECT_GT(name.size(), 259u);
  EXPECT_LE(name.size(), 100000u);
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// A name matches only if it is spelled just as a number from 0 to 2147483647 would be written: 00
// fails under %d, since 0 gives a single digit.
TEST(NameTemplate, KnowsTheNamesItCouldGive) {
  const struct {
    const char* text;
    const char* name;
    bool exact;   // compared as they stand
    bool folded;  // compared ignoring case
  } cases[] = {
      {"%03d.PIC", "000.PIC", true, true},
      {"%03d.PIC", "042.PIC", true, true},
      {"%03d.PIC", "1234.PIC", true, true},
      {"%03d.PIC", "42.PIC", false, false},  // the width gives 042
      {"%03d.PIC", "000.pic", false, true},
      {"%03d.PIC", "abc.PIC", false, false},
      {"%03d.PIC", ".PIC", false, false},
      {"%03d.PIC", "PIC", false, false},
      {"%d", "0", true, true},
      {"%d", "2147483647", true, true},
      {"%d", "2147483648", false, false},
      {"%d", "99999999999999999999", false, false},
      {"%d", "-1", false, false},  // pictures are numbered from 0
      {"%d", "00", false, false},
      {"%d", "+1", false, false},
      {"%d", "1 ", false, false},
      {"%d", "", false, false},
      {"%+d", "+1", true, true},
      {"% d", " 7", true, true},
      {"%-4d|", "1   |", true, true},
      {"%4d", "   1", true, true},
      {"%.0d", "", true, true},  // precision 0 writes no digit for 0
      {"%x", "ff", true, true},
      {"%x", "FF", false, true},
      {"%X", "FF", true, true},
      {"%#x", "0x1f", true, true},
      {"%#x", "1f", false, false},
      {"%#x", "0", true, true},
      {"%o", "17", true, true},
      {"%o", "18", false, false},
      {"%#o", "017", true, true},
      {"frame %u of", "frame 12 of", true, true},
      {"frame %u of", "FRAME 12 OF", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " gives " + c.name + "?");
    const std::optional<NameTemplate> parsed = parseNameTemplate(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(couldBeTemplateName(*parsed, c.name), c.exact);
    EXPECT_EQ(couldBeTemplateName(*parsed, c.name, lowerAscii), c.folded);
  }
}

TEST(NameTemplate, EveryNameItGivesIsKnownAsOne) {
  std::mt19937 random(20270104);
  for (int i = 0; i < 5000; ++i) {
    const std::string conversion = "p" + randomConversion(random) + (random() % 2 ? ".PIC" : "");
    const std::optional<NameTemplate> parsed = parseNameTemplate(conversion);
    ASSERT_TRUE(parsed) << conversion;
    // The shift keeps the large values at 2147483647 or less, so none is negative, which the
    // matcher refuses.
    const auto value = static_cast<std::int32_t>(random() % 2 ? random() % 1000 : random() >> 1);
    const std::string name = applyNameTemplate(*parsed, value);
    ASSERT_TRUE(couldBeTemplateName(*parsed, name)) << conversion << " " << name;
    // The name is already lower case while the template may still hold .PIC or an X conversion, so
    // both sides have to be folded.
    ASSERT_TRUE(couldBeTemplateName(*parsed, lowerAscii(name), lowerAscii)) << conversion;
    ASSERT_FALSE(couldBeTemplateName(*parsed, name + "x")) << conversion << " " << name;
  }
}

}  // namespace
}  // namespace varnock::testing
