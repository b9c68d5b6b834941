// Topic validation and matching, topic lists, and copy-on-write messages.
#include <gtest/gtest.h>

#include "mqtt_fixtures.hpp"
#include "textora/errors.hpp"

namespace mqtt_test {
namespace {

// Folds the possible outcomes into one string, so that a table row can state any of them: "filter"
// for true, "name" for false, or the text of the constraint_error. Another exception type passes
// through and fails the test.
std::string check_result(std::string_view topic) {
  try {
    return check_topic(topic) ? "filter" : "name";
  } catch (const errors::constraint_error& failure) {
    return failure.what();
  }
}

// Like check_result, but for a topic and a pattern. A plain mismatch ("false") stays distinct from
// input that match_topic refuses by throwing.
std::string match_result(std::string_view topic, std::string_view pattern) {
  try {
    return match_topic(topic, pattern) ? "true" : "false";
  } catch (const errors::constraint_error& failure) {
    return failure.what();
  }
}

// A wildcard must fill its level, so "a+" is refused, and # must also be the last level, so "#/a"
// is refused with another message. Empty levels are valid, as in "/" or "a//b".
TEST(MqttTopics, CheckTellsNamesFromFiltersAndRefusesMisplacedWildcards) {
  const struct {
    // A C string ends at its first null character, so topics that contain one cannot stand in this
    // table and have a loop of their own below.
    const char* topic;
    const char* result;
  } cases[] = {
      {"a/b", "name"},
      {"/", "name"},
      {"a//b", "name"},
      {"/a/", "name"},
      {"$SYS/x", "name"},
      {"+", "filter"},
      {"#", "filter"},
      {"+/#", "filter"},
      {"a/+/b", "filter"},
      {"a/#", "filter"},
      {"+/+", "filter"},
      {"a/+/", "filter"},
      {"", "Topic is empty"},
      {"a+", "The wildcard + is not single character in a topic level"},
      {"+a", "The wildcard + is not single character in a topic level"},
      {"a#", "The wildcard # is not single character in the last topic level"},
      {"#/a", "The wildcard # is not at the topic end"},
      {"a/#/", "The wildcard # is not at the topic end"},
      {"a/\xFF", "Topic UTF-8 encoding error"},
      {"\xC3", "Topic UTF-8 encoding error"},
      {"caf\xC3\xA9/+", "filter"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_result(c.topic), c.result) << c.topic;
  // The explicit lengths keep the null characters inside the views. The second topic also ends in
  // a valid "/#", which shows that the null is reported instead of the result "filter".
  for (const std::string_view nul : {std::string_view("a\0b", 3), std::string_view("a/\0/#", 5),
                                     std::string_view("\0", 1)}) {
    EXPECT_EQ(check_result(nul), "Topic contains the null character U+0000");
  }
}

// + covers exactly one level, so "a/b" does not match "+". A wildcard in the topic throws only if
// matching gets that far: "a/+" against "b" already differs at the first character and is merely
// false, while against "a/b" the + is reached.
TEST(MqttTopics, MatchingFollowsTheStandardsWildcards) {
  const struct {
    const char* topic;
    // An empty pattern matches nothing and gives false, whereas an empty topic throws.
    const char* pattern;
    const char* result;
  } cases[] = {
      {"a/b", "a/+", "true"},
      {"a/b", "+", "false"},
      {"a/b", "#", "true"},
      {"a/b", "a/b", "true"},
      {"a/b", "a/b/c", "false"},
      {"a/b/c", "a/b", "false"},
      // The multi-level wildcard covers the parent level.
      {"a", "a/#", "true"},
      {"a/", "a/#", "true"},
      // The single-level wildcard covers an empty level.
      {"a/", "a/+", "true"},
      {"a//b", "a/+/b", "true"},
      {"/x", "+/x", "true"},
      {"/x", "#", "true"},
      {"/", "+/+", "true"},
      {"/", "+", "false"},
      // Topics beginning with '$' stay out of first-level wildcards.
      {"$SYS/x", "#", "false"},
      {"$SYS/x", "+/x", "false"},
      {"$SYS/x", "$SYS/#", "true"},
      {"$SYS", "$SYS/#", "true"},
      {"x/$y", "x/+", "true"},
      {"a", "", "false"},
      {"", "a", "Topic is empty"},
      {"a/+", "b", "false"},
      {"a/+", "a/b", "Topic contains wildcards"},
      {"a/#", "a/+", "Topic contains wildcards"},
      {"a/b/c", "a/#/c", "The wildcard # is not single character in the last topic pattern level"},
      {"a/\xFF", "a/b", "Topic or pattern UTF-8 encoding error"},
      {"a/b", "a/\xC3", "Topic or pattern UTF-8 encoding error"},
      {"caf\xC3\xA9/x", "+/x", "true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_result(c.topic, c.pattern), c.result) << c.topic << " under " << c.pattern;
  }
}

TEST(MqttTopics, ListsShareTheirItemsAndAreNumberedFromOne) {
  // The / operator builds a list out of single topics; here it is not a character of a topic.
  const topics_list two = std::string_view("a") / std::string_view("b");
  // Extending a list gives a new one that refers to the same items, so "a" and "b" are now held by
  // both lists.
  const topics_list three = two / "c";
  ASSERT_EQ(get_length(three), 3);
  EXPECT_EQ(get_topic(three, 1), "a");
  EXPECT_EQ(get_topic(three, 3), "c");
  EXPECT_TRUE(three[0] == two[0]);  // the same object, not a copy
  // One use by two and one by three; reading an item through a list leaves no extra use behind.
  EXPECT_EQ(three[0]->use_count(), 2);
  // 0 and 4 lie just outside the valid numbers 1 to 3. A caller that counts from zero gets an
  // error and not the wrong topic.
  for (std::int32_t index : {0, 4}) {
    try {
      (void)get_topic(three, index);
      ADD_FAILURE();
    } catch (const errors::constraint_error& failure) {
      EXPECT_STREQ(failure.what(), "Token list subscript error");
    }
  }
  // Unary + makes a list of one item from a single topic, and a filter is accepted as well.
  EXPECT_EQ(get_length(+std::string_view("a/+")), 1);
  // A default item holds no topic, so reading it throws instead of giving an empty text.
  EXPECT_THROW((void)get_topic(topic_item{}), errors::constraint_error);
}

TEST(MqttMessages, ComposeRefusesFiltersAndKeepsItsOwnCopy) {
  std::string text = "hi";
  mqtt_message message = compose("a/b", text);
  // Changes the source after compose; the checks below still find "hi" only because the message
  // has its own copy.
  text[0] = 'X';
  EXPECT_EQ(message.get_topic(), "a/b");
  EXPECT_EQ(message.get_message_text(), "hi");
  EXPECT_EQ(message.get_message(), bytes_of("hi"));
  // A message needs a topic name, and wildcards belong to subscriptions. The try block is used
  // because the text is checked too, and ADD_FAILURE reports the case in which nothing is thrown.
  try {
    (void)compose("a/+", "x");
    ADD_FAILURE();
  } catch (const errors::constraint_error& failure) {
    EXPECT_STREQ(failure.what(), "Topic contains wildcards");
  }
  try {
    (void)compose("", "x");
    ADD_FAILURE();
  } catch (const errors::constraint_error& failure) {
    EXPECT_STREQ(failure.what(), "Topic is empty");
  }
}

TEST(MqttMessages, EmptyMessagesRefuseEverythingButATopic) {
  // A default message has no topic to attach content to, so set_topic must come first; after it
  // the same set_message call succeeds.
  mqtt_message message;
  EXPECT_THROW((void)message.get_topic(), errors::constraint_error);
  EXPECT_THROW((void)message.get_message(), errors::constraint_error);
  EXPECT_THROW(message.set_message("x"), errors::constraint_error);
  EXPECT_THROW(message.set_size(4), errors::constraint_error);
  message.set_topic("t");
  message.set_message("x");
  EXPECT_EQ(message.get_message_text(), "x");
  // Two empty messages are equal, and an empty one differs from any message with content, such as
  // the one just filled.
  EXPECT_TRUE(mqtt_message{} == mqtt_message{});
  EXPECT_FALSE(message == mqtt_message{});
}

TEST(MqttMessages, ASharedObjectIsNeverWritten) {
  mqtt_message first = compose("a/b", "one");
  // Copying a message only adds a use of the same object; the text is not duplicated until one of
  // the copies is changed.
  mqtt_message second = first;
  EXPECT_TRUE(first == second);
  EXPECT_EQ(first.object()->use_count(), 2);

  second.set_topic("x/y");  // same length, but shared: a new object
  EXPECT_EQ(first.get_topic(), "a/b");
  EXPECT_EQ(second.get_topic(), "x/y");
  EXPECT_EQ(second.get_message_text(), "one");
  EXPECT_FALSE(first == second);

  // By now second has its own object, so this shares first's object anew and shows that
  // set_message separates the copies just as set_topic does.
  mqtt_message third = first;
  third.set_message("two");
  EXPECT_EQ(first.get_message_text(), "one");
  EXPECT_EQ(third.get_message_text(), "two");

  // With a use count of one nobody else can see a change, so a topic of the same length may
  // overwrite the old one.
  mqtt_message alone = compose("p/q", "z");
  const message_object* before = alone.object();
  alone.set_topic("r/s");  // alone and of equal length: in place
  EXPECT_EQ(alone.object(), before);
  EXPECT_EQ(alone.get_topic(), "r/s");
  // Twelve characters do not take the place of three, so a new object is made even without
  // sharing, and the message text "z" is carried over. before is only compared from here on, as
  // its object may be gone.
  alone.set_topic("longer/topic");
  EXPECT_NE(alone.object(), before);
  EXPECT_EQ(alone.get_message_text(), "z");
}

TEST(MqttMessages, SizeOnlyGrowsAndKeepsTheContent) {
  mqtt_message message = compose("t", "abc");
  const message_object* before = message.object();
  // Asking for less than the message already has changes nothing, not even the object.
  message.set_size(2);
  EXPECT_EQ(message.object(), before);
  message.set_size(100);
  EXPECT_EQ(message.object()->size, 100);
  EXPECT_EQ(message.get_message_text(), "abc");
  mqtt_message other = message;
  // other still shares the object of size 100, so the growth goes into a new object and other
  // keeps its size.
  message.set_size(200);
  EXPECT_EQ(other.object()->size, 100);
}

TEST(MqttMessages, ReleaseGivesUpOneUse) {
  mqtt_message message = compose("t", "abc");
  message_object* kept = message.object();
  // Takes an additional use by hand for release to give up. Without it, release would drop the use
  // that message itself holds, and kept could not be read afterwards.
  kept->increment_count();
  EXPECT_EQ(kept->use_count(), 2);
  release(kept);
  EXPECT_EQ(kept->use_count(), 1);
  // Releasing a null pointer does nothing.
  release(nullptr);
}

}  // namespace
}  // namespace mqtt_test
