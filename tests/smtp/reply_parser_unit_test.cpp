// Reply lines: codes, enhanced status codes and texts, whole or cut at any octet.
#include <gtest/gtest.h>

#include "sockets/smtp/client/reply_parser.hpp"
#include "textora/errors.hpp"

namespace {

using namespace sockets::smtp;
using namespace sockets::smtp::client;

// Runs reply text through a reply_parser and compares the lines that come out with the expected
// ones. The parse helper cuts the text into pieces, feeds them in turn and stores each finished
// line as one of these records, which the defaulted comparison and the stream operator let the
// tests compare and print as whole vectors. Input the parser refuses leaves parse as a data_error,
// and the tests compare its text.
struct line {
  int code;
  bool last;
  bool enhanced;
  std::string status;
  std::string text;
  friend bool operator==(const line&, const line&) = default;
};

std::ostream& operator<<(std::ostream& out, const line& l) {
  return out << l.code << (l.last ? ' ' : '-') << (l.enhanced ? l.status + " " : "") << l.text;
}

// Feeds the text in pieces of `step` octets (0: whole) and collects the lines.
std::vector<line> parse(const std::string& text, std::size_t step, std::int32_t length = 64) {
  reply_parser parser(length);
  std::vector<line> result;
  const auto* octets = reinterpret_cast<const std::uint8_t*>(text.data());
  if (step == 0) step = text.size();
  for (std::size_t start = 0; start < text.size(); start += step) {
    const std::span<const std::uint8_t> piece(octets + start, std::min(step, text.size() - start));
    std::size_t at = 0;
    // One piece may complete several lines, so feeding goes on from where the last line ended. A
    // false result means the piece ran out within a line; the parser keeps the beginning for the
    // next piece.
    while (at < piece.size()) {
      if (!parser.feed(piece, at)) break;
      const error_code& code = parser.code();
      // Text and code are copied now, before the next feed moves the parser on.
      result.push_back({code.reply.value(), parser.end_of_reply(), code.enhanced,
                        code.enhanced ? image(code.error) : "", std::string(parser.text())});
    }
  }
  return result;
}

// An enhanced status is looked for only in the last line of a reply, so "2.1.0" after "250-" stays
// part of the text.
TEST(smtp_reply_parser, lines_read_alike_however_they_are_cut) {
  const std::string reply =
      "250-mail.test greets you\r\n250-2.1.0 not a status here\r\n250 2.1.0 Ok\r\n"
      "550 5.1.1 No such user\r\n220 mail.example.com ESMTP\r\n554 5.7.999\r\n"
      "250 2.0.0\r\n250 \r\n555 5.5.4 Unsupported\r\n334 VXNlcm5hbWU6\r\n";
  const std::vector<line> expected{
      {250, false, false, "", "mail.test greets you"},
      {250, false, false, "", "2.1.0 not a status here"},
      {250, true, true, "2.1.0", "Ok"},
      {550, true, true, "5.1.1", "No such user"},
      {220, true, false, "", "mail.example.com ESMTP"},
      {554, true, true, "5.7.999", ""},
      {250, true, true, "2.0.0", ""},
      {250, true, false, "", ""},
      {555, true, true, "5.5.4", "Unsupported"},
      {334, true, false, "", "VXNlcm5hbWU6"},
  };
  // Step 1 cuts at every octet, inside codes and between CR and LF; step 0 feeds the whole text at
  // once.
  for (std::size_t step = 0; step <= 7; ++step) {
    EXPECT_EQ(parse(reply, step), expected) << "step " << step;
  }
}

TEST(smtp_reply_parser, malformed_lines) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"2500 x\r\n", "Invalid reply code, longer than 3 digits"},
      {"199 x\r\n", "Invalid reply code 199 not in 200..599"},
      {"600-x\r\n", "Invalid continuation reply code 600 not in 200..599"},
      {" x\r\n", "Missing reply code"},
      {"-x\r\n", "Missing continuation reply code "},
      {"250\r\n", "Invalid reply code, not numerical"},
      {"250 5.abc\r\n", "Invalid extended status code subject, not numeric ended by a dot (.)"},
      {"250 3.1.1 x\r\n", "Invalid extended status code class, not 2,4,5"},
      {"250 2..1 x\r\n", "Invalid extended status code, missing numeric code subject"},
      {"250 2.1000.1 x\r\n", "Invalid extended status code, subject is longer than 3 digits"},
      {"250 2.100.1000 x\r\n", "Invalid extended status code, detail is longer than 3 digits"},
      {"250 2.1.x\r\n", "Invalid extended status code, missing numeric code detail"},
      {"250 x\rx", "Response terminating <LF> is expected after <CR>"},
      {"250 12345\r\n", "The reply line is longer than 4 characters"},
      {"250-a\r\n251 b\r\n", "Reply code 251 differs from the reply's first line code 250"},
      {"250-a\r\n250-b\r\n550-c\r\n", "Reply code 550 differs from the reply's first line code 250"},
  };
  // The line limit is 4 + 60 = 64 characters for each case but "250 12345", where the comparison
  // is false and the limit stays 4, one less than its text.
  for (const auto& c : cases) {
    try {
      (void)parse(c.text, 1, 4 + 60 * (std::string_view(c.text) != "250 12345\r\n"));
      ADD_FAILURE() << c.text;
    } catch (const errors::data_error& error) {
      EXPECT_STREQ(error.what(), c.error) << c.text;
    }
  }
  // A text of exactly the limit is still accepted.
  EXPECT_EQ(parse("250 1234\r\n", 0, 4).at(0).text, "1234");
  // A new reply may have another code; one of continuation lines without end is bounded.
  EXPECT_EQ(parse("250-a\r\n250 b\r\n354 c\r\n", 0).at(2).code, 354);
  std::string endless;
  for (std::int32_t i = 0; i < max_reply_lines; ++i) endless += "250-x\r\n";
  // Cutting off the last 7 octets, one "250-x" line, and adding a final line gives a reply of
  // exactly max_reply_lines lines, which passes. The same number of lines without a final one
  // fails below.
  EXPECT_TRUE(parse(endless.substr(0, endless.size() - 7) + "250 x\r\n", 0).back().last);
  try {
    (void)parse(endless, 0);
    ADD_FAILURE() << "endless continuation lines";
  } catch (const errors::data_error& error) {
    EXPECT_STREQ(error.what(), "The reply is longer than 1000 lines");
  }
  // Dots alone do not make a status; this text starts with a letter and is kept whole.
  EXPECT_EQ(parse("250 m.example.com\r\n", 0).at(0).text, "m.example.com");
}

}  // namespace
