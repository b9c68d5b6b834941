/*
 * Checks the basic text tools: skipping blanks, writing into a justified field, trimming, prefix
 * tests and digit values, together with the field helpers for formatters. Reading and writing
 * share a convention: the caller passes a position that advances on success and is untouched when
 * layout_error is thrown. A field of 0 stands for no fixed width, which limits the output only by
 * the end of the buffer.
 */
#include "textora.hpp"

#include <gtest/gtest.h>

#include <string>

#include "textora/fields.hpp"

namespace {

using textora::alignment;

// A buffer pre-filled with '#' so that stray writes show.
std::string buffer(std::size_t size) {
  return std::string(size, '#');
}

TEST(TextGet, SkipsOnlyTheGivenBlanks) {
  std::size_t pointer = 0;
  textora::get("  \tx", pointer);
  EXPECT_EQ(pointer, 2u);  // the space form stops at the tab
  pointer = 0;
  textora::get("  \tx", pointer, textora::spaceandtab);
  EXPECT_EQ(pointer, 3u);
  // Position 4 is the end of this text of four characters and is valid, while 5 lies beyond it and
  // throws even though nothing would be read.
  pointer = 4;
  textora::get("  \tx", pointer, textora::spaceandtab);
  EXPECT_EQ(pointer, 4u);  // at the end: returns at once
  pointer = 5;
  EXPECT_THROW(textora::get("  \tx", pointer), errors::layout_error);
  EXPECT_THROW(textora::get("  \tx", pointer, textora::spaceandtab), errors::layout_error);
  EXPECT_EQ(pointer, 5u);
}

TEST(TextPut, JustifiesInsideTheField) {
  struct Case {
    alignment justify;
    const char* expected;
  };
  // The two letters leave 3 places of the field of 5 to fill. Centering puts 3 / 2 = 1 of them
  // before the text and the odd one after it.
  for (const Case& c : {Case{alignment::left, "ab...#"}, Case{alignment::right, "...ab#"},
                        Case{alignment::center, ".ab..#"}}) {
    std::string out = buffer(6);
    std::size_t pointer = 0;
    textora::put(out, pointer, "ab", 5, c.justify, '.');
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(pointer, 5u);
  }
  std::string out = buffer(3);
  std::size_t pointer = 1;
  textora::put(out, pointer, 'x', 2, alignment::right, '_');
  EXPECT_EQ(out, "#_x");
  EXPECT_EQ(pointer, 3u);
}

TEST(TextPut, NeverTruncatesOrWritesOutsideTheBuffer) {
  struct Case {
    std::size_t size, pointer, field;
    const char* value;
  };
  // The cases fail in turn because the value is wider than its field, the rest of the buffer is
  // too short, the field would end at 2 + 3 = 5 in a buffer of 4, and the position is past the
  // end. The last reason holds even for an empty value.
  for (const Case& c : {Case{6, 0, 2, "abc"}, Case{4, 2, 0, "abc"}, Case{4, 2, 3, "a"},
                        Case{4, 5, 0, ""}, Case{4, 6, 1, "a"}}) {
    std::string out = buffer(c.size);
    std::size_t pointer = c.pointer;
    EXPECT_THROW(textora::put(out, pointer, c.value, c.field), errors::layout_error) << c.value;
    EXPECT_EQ(out, buffer(c.size));
    EXPECT_EQ(pointer, c.pointer);
  }
}

TEST(TextPut, EmptyValueAndExactFitAtTheEnd) {
  std::string out = buffer(4);
  std::size_t pointer = 4;
  textora::put(out, pointer, "");
  EXPECT_EQ(pointer, 4u);
  pointer = 1;
  textora::put(out, pointer, "xyz");
  EXPECT_EQ(out, "#xyz");
  EXPECT_EQ(pointer, 4u);
}

TEST(TextTrim, RemovesBlanksAtBothEnds) {
  EXPECT_EQ(textora::trim("  "), "");
  EXPECT_EQ(textora::trim(""), "");
  // Only the given blanks count, so trimming spaces stops at the tabs and keeps them. Blanks
  // inside the text stay in either form.
  EXPECT_EQ(textora::trim(" \ta b\t "), "\ta b\t");
  EXPECT_EQ(textora::trim(" \ta b\t ", textora::spaceandtab), "a b");
  EXPECT_EQ(textora::trim("xxaxx", 'x'), "a");
}

TEST(TextIsPrefix, PlainAndMappedForms) {
  const textora::character_mapping lower("ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                         "abcdefghijklmnopqrstuvwxyz");
  // An empty prefix matches at every position up to and including the end, 3. Past the end the
  // answer is false and not an exception, unlike in get and put.
  for (std::size_t pointer = 0; pointer <= 3; ++pointer) {
    EXPECT_TRUE(textora::is_prefix("", "abc", pointer));
    EXPECT_TRUE(textora::is_prefix("", "abc", pointer, lower));
  }
  EXPECT_FALSE(textora::is_prefix("", "abc", 4));
  EXPECT_FALSE(textora::is_prefix("", "abc", 4, lower));
  EXPECT_TRUE(textora::is_prefix("", ""));
  EXPECT_TRUE(textora::is_prefix("ab", "abc"));
  EXPECT_FALSE(textora::is_prefix("abcd", "abc"));
  EXPECT_TRUE(textora::is_prefix("bc", "abc", 1));
  EXPECT_FALSE(textora::is_prefix("bcd", "abc", 1));

  EXPECT_TRUE(textora::is_prefix("HEL", "hello", lower));
  EXPECT_FALSE(textora::is_prefix("HEL", "hello"));
  EXPECT_TRUE(textora::is_prefix("LO", "hello", 3, lower));
  EXPECT_FALSE(textora::is_prefix("LO", "hello", 3));
}

TEST(TextGetdigit, AllCharacters) {
  for (int code = 0; code < 256; ++code) {
    // Where char is signed, codes from 128 up become negative here. They must still give 16, the
    // answer for anything that is not a hexadecimal digit.
    const char c = static_cast<char>(code);
    int expected = 16;
    if (c >= '0' && c <= '9') expected = c - '0';
    if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
    EXPECT_EQ(textora::getdigit(c), expected) << code;
  }
  EXPECT_EQ(textora::getdigit('f'), 15);
  EXPECT_EQ(textora::getdigit('G'), 16);
  EXPECT_EQ(textora::getdigit('_'), 16);
}

TEST(TextFields, GetOutputField) {
  const std::string out = buffer(5);
  // With field 0 the result is what remains after the position: 5 - 5 = 0, then 5 - 1 = 4. An
  // explicit field is returned as it is if it fits, so 3 from position 2 is the widest possible.
  EXPECT_EQ(textora::fields::get_output_field(out, 5, 0), 0u);
  EXPECT_EQ(textora::fields::get_output_field(out, 1, 0), 4u);
  EXPECT_EQ(textora::fields::get_output_field(out, 2, 3), 3u);
  EXPECT_THROW((void)textora::fields::get_output_field(out, 2, 4), errors::layout_error);
  EXPECT_THROW((void)textora::fields::get_output_field(out, 6, 0), errors::layout_error);
}

// Writes `text` at `pointer` in place, as a formatter does, and adjusts the field.
std::string adjusted(std::size_t field, alignment justify, std::size_t& pointer) {
  std::string out = buffer(10);
  // The width has to be fetched first, since this call checks the position and the room before
  // anything is written. The text then goes in at the left edge and the last call shifts it and
  // moves the position.
  const std::size_t width = textora::fields::get_output_field(out, pointer, field);
  std::size_t index = pointer;
  for (char c : std::string("abc")) out[index++] = c;
  textora::fields::adjust_output_field(out, pointer, index, width, field, justify, '.');
  return out;
}

TEST(TextFields, AdjustOutputField) {
  struct Case {
    std::size_t field;
    alignment justify;
    const char* expected;
    std::size_t pointer_after;
  };
  // Field 0 adds no padding although the available width is 9, which is why the adjustment takes
  // both numbers. With a field of 6 and right alignment, abc moves from 1 to 4 and dots fill the 3
  // places before it.
  for (const Case& c :
       {Case{0, alignment::right, "#abc######", 4}, Case{6, alignment::left, "#abc...###", 7},
        Case{6, alignment::center, "#.abc..###", 7}, Case{6, alignment::right, "#...abc###", 7},
        Case{3, alignment::right, "#abc######", 4}}) {
    std::size_t pointer = 1;
    EXPECT_EQ(adjusted(c.field, c.justify, pointer), c.expected);
    EXPECT_EQ(pointer, c.pointer_after);
  }
}

TEST(TextFields, AdjustRefusesATextOutsideItsField) {
  std::string out = buffer(6);
  std::size_t pointer = 2;
  // Here the text would end at 1, before its start at 2.
  EXPECT_THROW(textora::fields::adjust_output_field(out, pointer, 1, 3, 3, alignment::left, ' '),
               errors::layout_error);
  // Ending at 6 makes the text 4 long in a field of 3.
  EXPECT_THROW(textora::fields::adjust_output_field(out, pointer, 6, 3, 3, alignment::left, ' '),
               errors::layout_error);
  // The text fits, but its field would end at 2 + 5 = 7 in a buffer of 6.
  EXPECT_THROW(textora::fields::adjust_output_field(out, pointer, 4, 5, 5, alignment::left, ' '),
               errors::layout_error);
  EXPECT_EQ(pointer, 2u);
  EXPECT_EQ(out, buffer(6));
}

}  // namespace
