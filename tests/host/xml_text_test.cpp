// Text in the XML files from whatever a phone's tools print: markup
// escaped, what XML cannot hold spelled out, in each file's convention.
#include "common/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlText, EscapesMarkupAndSpellsOutWhatXmlCannotHold) {
  const mmi::xml_style junit_text = {false, true, false};
  const mmi::xml_style junit_attribute = {true, true, false};
  const mmi::xml_style picture = {true, false, true};
  struct row {
    std::string text;
    const char* as_text;
    const char* as_attribute;
    const char* in_picture;
  };
  // clang-format off
  const row rows[] = {
    {"<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;",
     "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
    {"a\tb\nc\rd",          "a\tb\nc\rd",                  "a&#9;b&#10;c&#13;d",           "a&#9;b&#10;c\\x0Dd"},
    {"\x01\x1b[0m\x7f",     "\\x01\\x1b[0m\\x7f",          "\\x01\\x1b[0m\\x7f",           "\\x01\\x1B[0m\\x7F"},
    {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6",   "caf\xc3\xa9 \xe2\x80\xa6"},
    {"bad \xff\xc3 end",    "bad \\xff\\xc3 end",          "bad \\xff\\xc3 end",           "bad \\xFF\\xC3 end"},
    {std::string("nul\0", 4), "nul\\x00",                  "nul\\x00",                     "nul\\x00"},
    // UTF-8 in form, yet not characters XML may hold.
    {"\xef\xbf\xbe|\xef\xbf\xbf", "\\xef\\xbf\\xbe|\\xef\\xbf\\xbf",  "\\xef\\xbf\\xbe|\\xef\\xbf\\xbf",  "\\xEF\\xBF\\xBE|\\xEF\\xBF\\xBF"},
    {"s\xed\xa0\x80",         "s\\xed\\xa0\\x80",           "s\\xed\\xa0\\x80",            "s\\xED\\xA0\\x80"},
    {"\xf4\x90\x80\x80",      "\\xf4\\x90\\x80\\x80",       "\\xf4\\x90\\x80\\x80",        "\\xF4\\x90\\x80\\x80"},
    {"\xc0\xaf\xe0\x80\xaf",  "\\xc0\\xaf\\xe0\\x80\\xaf",   "\\xc0\\xaf\\xe0\\x80\\xaf",    "\\xC0\\xAF\\xE0\\x80\\xAF"},
    // The edges that stay: the last code point, the replacement character.
    {"\xf4\x8f\xbf\xbf\xef\xbf\xbd", "\xf4\x8f\xbf\xbf\xef\xbf\xbd", "\xf4\x8f\xbf\xbf\xef\xbf\xbd", "\xf4\x8f\xbf\xbf\xef\xbf\xbd"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(mmi::xml_escaped(each.text, junit_text), each.as_text);
    EXPECT_EQ(mmi::xml_escaped(each.text, junit_attribute), each.as_attribute);
    EXPECT_EQ(mmi::xml_escaped(each.text, picture), each.in_picture);
  }
}

// mmi-results' page: HTML takes what XML would refuse, and the page's text
// has always had its control characters blanked and its apostrophes
// escaped; these are the bytes it gave before it used this routine.
TEST(XmlText, AnHtmlPageBlanksControlCharactersAndLeavesOtherBytesAlone) {
  const mmi::xml_style page = {false, false, false, true};
  struct row {
    std::string text;
    std::string on_the_page;
  };
  // clang-format off
  const row rows[] = {
    {"<a href='x'>&\"</a>",             "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"},
    {"a\tb\nc\rd\x01\x1b[0m\x7f",       "a\tb\nc d  [0m\x7f"},
    {"caf\xc3\xa9 \xff\xc3 end",         "caf\xc3\xa9 \xff\xc3 end"},
    {std::string("nul\0end", 7),         "nul end"},
    {"\xef\xbf\xbe",                     "\xef\xbf\xbe"},
  };
  // clang-format on
  for (const row& each : rows) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(mmi::xml_escaped(each.text, page), each.on_the_page);
  }
}

}  // namespace
