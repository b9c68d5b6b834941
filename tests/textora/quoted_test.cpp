/*
 * Checks that text is wrapped in a mark with inner marks doubled, and read back with the doubling
 * removed. Quoting either returns a new string or writes into a field of an existing buffer, while
 * reading starts at a given position. That position moves past the quoted text on success and
 * stays put on an error.
 */
#include "textora/quoted.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using textora::alignment;
using namespace textora::quoted;

TEST(Quoted, QuoteDoublesTheMark) {
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("\""), "\"\"\"\"");
  EXPECT_EQ(quote("say \"hi\"\n"), "\"say \"\"hi\"\"\n\"");
  EXPECT_EQ(quote("it's", '\''), "'it''s'");
}

TEST(Quoted, GetUndoublesAndStopsAfterTheClosingMark) {
  struct Case {
    const char* source;
    std::size_t pointer;
    const char* body;
    std::size_t after;
  };
  // In the third case, of the three marks at 7 to 9 the first two give one mark of the body and
  // the third closes, so the position ends at 10.
  for (const Case& c : {Case{"\"\"", 0, "", 2}, Case{"\"\"\"\"", 0, "\"", 4},
                        Case{"x\"ab\"\"c\"\"\"d", 1, "ab\"c\"", 10}, Case{"\"a\"x", 0, "a", 3},
                        Case{"\"a b\" \"\"", 0, "a b", 5}}) {
    std::size_t pointer = c.pointer;
    EXPECT_EQ(get_quoted(c.source, pointer), c.body) << c.source;
    EXPECT_EQ(pointer, c.after) << c.source;
    pointer = c.pointer;
    EXPECT_EQ(get_quoted_length(c.source, pointer), std::string(c.body).size());
    EXPECT_EQ(pointer, c.after);
  }
  std::size_t pointer = 0;
  EXPECT_EQ(get_quoted("'it''s' ok", pointer, '\''), "it's");
  EXPECT_EQ(pointer, 7u);
}

TEST(Quoted, GetErrorsLeaveThePosition) {
  // The fourth source ends in a doubled mark, which belongs to the body, so the text is still
  // unclosed.
  for (const char* source : {"\"a", "a\"", "", "\"ab\"\"", "\""}) {
    std::size_t pointer = 0;
    EXPECT_THROW((void)get_quoted(source, pointer), errors::data_error) << source;
    EXPECT_EQ(pointer, 0u);
  }
  std::size_t pointer = 3;
  EXPECT_THROW((void)get_quoted("\"\"", pointer), errors::layout_error);
  EXPECT_EQ(pointer, 3u);
}

TEST(Quoted, PutInsideAField) {
  std::string out(12, '#');
  std::size_t pointer = 1;
  put_quoted(out, pointer, "abc", '"', 10, alignment::right, '.');
  EXPECT_EQ(out, "#.....\"abc\"#");
  EXPECT_EQ(pointer, 11u);

  out.assign(12, '#');
  pointer = 1;
  put_quoted(out, pointer, "a\"b");
  EXPECT_EQ(out, "#\"a\"\"b\"#####");
  EXPECT_EQ(pointer, 7u);
}

// A field one place too short fails, whichever character would not fit: the closing mark,
// the second of a doubled mark or the opening mark itself.
TEST(Quoted, PutIntoATooShortFieldChangesNothing) {
  struct Case {
    const char* text;
    std::size_t field;
  };
  // Field 0 means the rest of the buffer: here 3 - 1 = 2 places, while x needs 3 with its marks.
  // The text ab" needs 6, since its own mark is written twice.
  for (const Case& c : {Case{"abc", 4}, Case{"ab\"", 5}, Case{"", 1}, Case{"x", 0}}) {
    const std::size_t size = c.field == 0 ? 3 : 8;
    std::string out(size, '#');
    std::size_t pointer = c.field == 0 ? 1 : 0;
    const std::size_t before = pointer;
    EXPECT_THROW(put_quoted(out, pointer, c.text, '"', c.field), errors::layout_error) << c.text;
    EXPECT_EQ(pointer, before);
    EXPECT_EQ(out, std::string(size, '#'));
  }
}

}  // namespace
