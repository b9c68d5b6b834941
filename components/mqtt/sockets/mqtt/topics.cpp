// Topic names and filters: their validation, matching and the lists that SUBSCRIBE and
// UNSUBSCRIBE are composed from.
#include <vector>

#include "sockets/mqtt.hpp"
#include "textora/errors.hpp"
#include "textora/utf8.hpp"

namespace sockets::mqtt {

namespace {

// Throws `message` as a constraint error when text is not well-formed UTF-8.
void check_utf8(std::string_view text, const char* message) {
  std::size_t pointer = 0;
  textora::utf8::utf8_code_point value = 0;
  try {
    while (pointer < text.size()) textora::utf8::get(text, pointer, value);
  } catch (const errors::data_error&) {
    throw errors::constraint_error(message);
  }
}

// The levels of a topic or filter: the texts between slashes, empty ones included.
void split_levels(std::string_view text, std::vector<std::string_view>& levels) {
  levels.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      levels.push_back(text.substr(start));
      return;
    }
    levels.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

bool check_topic(std::string_view topic) {
  if (topic.empty()) throw errors::constraint_error("Topic is empty");
  check_utf8(topic, "Topic UTF-8 encoding error");
  // The standard forbids the null character in any string: a retained message under such a
  // topic would be offered to every subscriber of "#", and clients abort on it.
  if (topic.find('\0') != std::string_view::npos) {
    throw errors::constraint_error("Topic contains the null character U+0000");
  }
  // Wildcards and the separator are ASCII, so they never occur inside a multi-octet sequence
  // and the walk may go octet by octet once the encoding is known to be sound.
  bool level_start = true;
  bool wildcard = false;
  for (std::size_t index = 0; index < topic.size(); ++index) {
    switch (topic[index]) {
      case '+':
        if (!level_start || (index + 1 < topic.size() && topic[index + 1] != '/')) {
          throw errors::constraint_error("The wildcard + is not single character in a topic level");
        }
        wildcard = true;
        if (index + 1 < topic.size()) ++index;  // the '/' after it; a new level starts
        break;
      case '/':
        level_start = true;
        break;
      case '#':
        if (!level_start) {
          throw errors::constraint_error(
              "The wildcard # is not single character in the last topic level");
        }
        if (index + 1 < topic.size()) {
          throw errors::constraint_error("The wildcard # is not at the topic end");
        }
        return true;
      default:
        level_start = false;
        break;
    }
  }
  return wildcard;
}

bool match_topic(std::string_view topic, std::string_view pattern) {
  if (topic.empty()) throw errors::constraint_error("Topic is empty");
  check_utf8(topic, "Topic or pattern UTF-8 encoding error");
  check_utf8(pattern, "Topic or pattern UTF-8 encoding error");
  if (pattern.empty()) return false;
  // Topics such as $SYS/... are reached only by filters that name their first level.
  if (topic.front() == '$' && (pattern.front() == '#' || pattern.front() == '+')) return false;
  thread_local std::vector<std::string_view> topic_levels;
  thread_local std::vector<std::string_view> pattern_levels;
  split_levels(topic, topic_levels);
  split_levels(pattern, pattern_levels);
  std::size_t next = 0;  // the topic's next level
  for (std::size_t index = 0; index < pattern_levels.size(); ++index) {
    const std::string_view level = pattern_levels[index];
    if (level == "#") {
      if (index + 1 < pattern_levels.size()) {
        throw errors::constraint_error(
            "The wildcard # is not single character in the last topic pattern level");
      }
      return true;  // the rest of the topic, also none of it (the parent level)
    }
    if (next == topic_levels.size()) return false;
    const std::string_view name = topic_levels[next++];
    if (name.find_first_of("+#") != std::string_view::npos) {
      throw errors::constraint_error("Topic contains wildcards");
    }
    if (level != "+" && level != name) return false;
  }
  return next == topic_levels.size();
}

topics_list operator+(std::string_view left) {
  topics_list result;
  result.push_back(topic_item::ref(new topic_item_data(left)));
  return result;
}

topics_list operator/(std::string_view left, std::string_view right) {
  topics_list result;
  result.reserve(2);
  result.push_back(topic_item::ref(new topic_item_data(left)));
  result.push_back(topic_item::ref(new topic_item_data(right)));
  return result;
}

topics_list operator/(const topics_list& left, std::string_view right) {
  topics_list result;
  result.reserve(left.size() + 1);
  result = left;
  result.push_back(topic_item::ref(new topic_item_data(right)));
  return result;
}

std::int32_t get_length(const topics_list& list) {
  return static_cast<std::int32_t>(list.size());
}

std::string get_topic(const topics_list& list, std::int32_t index) {
  if (index < 1 || static_cast<std::size_t>(index) > list.size()) {
    throw errors::constraint_error("Token list subscript error");
  }
  return get_topic(list[static_cast<std::size_t>(index) - 1]);
}

std::string get_topic(const topic_item& topic) {
  if (!topic.is_valid()) throw errors::constraint_error();
  return topic->topic;
}

}  // namespace sockets::mqtt
