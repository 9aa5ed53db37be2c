/*
 * Checks the HTML helpers against a table of exact strings: escaping, with or without line breaks
 * turned into BR tags, tag building, and the page header and footer.
 */
#include "telmar/html.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Html, Texts) {
  // An attribute text that is passed but empty still leaves a blank after the tag name; httag
  // without that argument writes none.
  struct Case {
    std::string got, want;
  } cases[] = {
      {html_escape("&lt;", false), "&amp;lt;"},
      {html_escape("<a href=\"x\">\n</a>", false), "&lt;a href=&quot;x&quot;&gt;\n&lt;/a&gt;"},
      {html_escape("a\nb", true), "a<BR>b"},
      {html_escape("\x95\x5C&\x82\xA0", false), "\x95\x5C&amp;\x82\xA0"},
      {httag("b", "", "x"), "<b >x</b>"},
      {httag("b", "x"), "<b>x</b>"},
      {httag("a", "href=\"u\"", "link"), "<a href=\"u\">link</a>"},
      {html_header("A&B"),
       "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=SHIFT_JIS\">"
       "<title>A&amp;B</title></head>\n"},
      {html_footer(), "</html>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
