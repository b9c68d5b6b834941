// The version marker scanner, fed in pieces, and the address setting's forms.
#include <gtest/gtest.h>

#include <vector>

#include "vmr_version_check.hpp"

namespace {

using vmr_version_check::address;
using vmr_version_check::parse_address;
using vmr_version_check::scanner;

TEST(VersionCheckScanner, FindsTheMarkerExactlyAsWritten) {
  struct scan_case {
    // Fed to one scanner in order, so a marker may be cut anywhere, even inside its number. A cut
    // adds nothing: "</EM" followed by "<BR>" still lacks its ">" and stays incomplete.
    std::vector<std::string> pieces;
    bool complete;
    // Compared only when `complete` is true; the zeros in the other rows are fillers and say
    // nothing about what the scanner holds.
    int major;
    int minor;
  };
  const std::vector<scan_case> cases{
      {{"<p><EM>version 5.2</EM><BR></p>"}, true, 5, 2},
      {{"<EM>vers", "ion 5.", "2</EM><B", "R>"}, true, 5, 2},
      {{"<EM>version 6.0</EM><BR>"}, true, 6, 0},
      {{"<em>version 5.2</em><br>"}, false, 0, 0},
      {{"<EM>version  5.2</EM><BR>"}, false, 0, 0},
      // The character that breaks a partial match is not tried as the prefix's first one.
      {{"<<EM>version 5.2</EM><BR>"}, false, 0, 0},
      {{"<EM>version 5.2</EM><BR> <EM>version 7.3</EM><BR>"}, true, 5, 2},
      // Every matching prefix character clears the major number.
      {{"<EM>version 5.2 then <EM>version 4.1</EM><BR>"}, true, 4, 1},
      {{"<EM>version 99999999999.2</EM><BR>"}, false, 0, 0},
      {{"<EM>version 5.2</EM", "<BR>"}, false, 0, 0},
      {{"<EM>version 5.2<p>later <"}, false, 0, 0},
  };
  for (const scan_case& c : cases) {
    // A new scanner for each case, since a match and its numbers carry over from one `put` to the
    // next.
    scanner scan;
    for (const std::string& piece : c.pieces) scan.put(piece);
    SCOPED_TRACE(c.pieces.front());
    EXPECT_EQ(scan.complete(), c.complete);
    if (c.complete) {
      EXPECT_EQ(scan.major, c.major);
      EXPECT_EQ(scan.minor, c.minor);
    }
  }
}

TEST(VersionCheckAddress, TakesHttpUrlsApart) {
  struct address_case {
    std::string text;
    std::optional<address> expected;
  };
  // Ports 0 and 70000 lie on either side of the valid range, 1 to 65535.
  const std::vector<address_case> cases{
      {"", std::nullopt},
      {"http://example.org/varmora/index.html",
       address{"example.org", 80, "http://example.org/varmora/index.html"}},
      {"HTTP://127.0.0.1:8080", address{"127.0.0.1", 8080, "http://127.0.0.1:8080/"}},
      {"http://127.0.0.1:80/a", address{"127.0.0.1", 80, "http://127.0.0.1/a"}},
      {"https://example.org/", std::nullopt},
      {"http://example.org:0/", std::nullopt},
      {"http://example.org:70000/", std::nullopt},
      {"http://user@example.org/", std::nullopt},
      {"http:///path", std::nullopt},
      {"http://example.org/a b", std::nullopt},
      {"http://example.org/a\r\nX: y", std::nullopt},
  };
  for (const address_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_address(c.text), c.expected);
  }
}

}  // namespace
