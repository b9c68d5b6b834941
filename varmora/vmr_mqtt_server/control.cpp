// Reading the control topics and their payloads. Pure: the decision is made from the topic,
// the payload and the time alone, so that it can be made under the broker's lock.
#include <array>
#include <cmath>
#include <limits>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace vmr_mqtt_server::state {

namespace {

using vmr_io::set_mode::temperature_mode;

bool is_digit(char character) { return character >= '0' && character <= '9'; }

// The result is -1 for a character that is no hexadecimal digit, and read_address and decide use
// its sign as their test. Letters of either case count.
int hex_value(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return -1;
}

// The longest run of hexadecimal digits at `pointer` as an address; false when it is 0 or
// beyond 24 bits. `pointer` moves past the run in any case.
bool read_address(std::string_view text, std::size_t& pointer, rf_address& address) {
  std::uint64_t value = 0;
  bool too_large = false;
  while (pointer < text.size() && hex_value(text[pointer]) >= 0) {
    value = value * 16 + static_cast<std::uint64_t>(hex_value(text[pointer]));
    // Once beyond the last address, the value is pinned at last + 1. A further digit multiplies
    // it, exceeds the limit and pins it again, so a run of any length cannot overflow the 64 bits.
    if (value > rf_address::last) {
      too_large = true;
      value = rf_address::last + 1;
    }
    ++pointer;
  }
  // An empty run and a run of zeros both give 0 and fail alike. On failure `address` keeps what it
  // held.
  if (too_large || value == 0) return false;
  address = rf_address(static_cast<std::uint32_t>(value));
  return true;
}

// Only spaces are skipped, not tabs or line ends, and having none is accepted too: "3days" reads
// like "3 days".
void skip_blanks(std::string_view text, std::size_t& pointer) {
  while (pointer < text.size() && text[pointer] == ' ') ++pointer;
}

// A decimal number exactly as written: digits, optionally "." and digits, optionally an
// exponent ("E" or "e", a sign, digits) directly after. The value is integer.fraction, with
// the exponent applied to the digits.
struct decimal {
  std::string integer;   // without leading zeros
  std::string fraction;  // without trailing zeros
  bool huge = false;     // beyond any value the callers accept
};

// Collects the digits without the point, remembers where the point stood and moves that place by
// the exponent: "2.15e1" gives the digits 215 with the point after 1, moved to 2, hence 21 and 5.
// Working on text keeps the number exact for the rounding in to_tenths. When it returns false,
// neither `pointer` nor `number` has changed.
bool read_decimal(std::string_view text, std::size_t& pointer, decimal& number) {
  std::size_t at = pointer;
  std::string digits;
  std::size_t point = 0;
  while (at < text.size() && is_digit(text[at])) digits += text[at++];
  if (digits.empty()) return false;
  point = digits.size();
  // A point counts only with a digit behind it. "21." reads as 21 and leaves the pointer on the
  // point, where the callers then refuse the payload.
  if (at + 1 < text.size() && text[at] == '.' && is_digit(text[at + 1])) {
    ++at;
    while (at < text.size() && is_digit(text[at])) digits += text[at++];
  }
  long exponent = 0;
  // The exponent is taken on trial: without a digit after the letter and its sign, `at` stays on
  // the letter and the number ends before it, as in "21eco".
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    std::size_t next = at + 1;
    bool negative = false;
    if (next < text.size() && (text[next] == '+' || text[next] == '-')) {
      negative = text[next] == '-';
      ++next;
    }
    if (next < text.size() && is_digit(text[next])) {
      while (next < text.size() && is_digit(text[next])) {
        // From 100000 on, further digits are passed over but not counted. The exponent thus stays
        // below a million and cannot overflow.
        if (exponent < 100000) exponent = exponent * 10 + (text[next] - '0');
        ++next;
      }
      if (negative) exponent = -exponent;
      at = next;
    }
  }
  // A number of zeros only skips the shifting and leaves both parts empty, which the callers read
  // as 0.
  const std::size_t first = digits.find_first_not_of('0');
  number = decimal{};
  if (first != std::string::npos) {
    // Shift the point; far shifts only decide between "huge" and "nothing left".
    const long place = static_cast<long>(point) + exponent;
    // The bound of 400 places limits the padding below, so that a short payload such as "1e99999"
    // does not ask for a huge string. At -400 or less the number stays 0.
    if (place > 400) {
      number.huge = true;
    } else if (place > -400) {
      std::string all = digits;
      long position = place;
      if (position < 0) {
        // A negative place needs zeros between the point and the digits: "5e-2" has place -1,
        // becomes "05" with the point in front, and so has the fraction 05.
        all.insert(0, static_cast<std::size_t>(-position), '0');
        position = 0;
      }
      if (static_cast<std::size_t>(position) > all.size()) {
        // The opposite case: "5e2" has one digit but place 3, so it is padded to "500".
        all.append(static_cast<std::size_t>(position) - all.size(), '0');
      }
      number.integer = all.substr(0, static_cast<std::size_t>(position));
      number.fraction = all.substr(static_cast<std::size_t>(position));
      // When the integer part is empty or all zeros, the search gives npos; the minimum turns that
      // into the length and the whole part is erased.
      number.integer.erase(0, std::min(number.integer.find_first_not_of('0'), number.integer.size()));
      const std::size_t last = number.fraction.find_last_not_of('0');
      number.fraction.resize(last == std::string::npos ? 0 : last + 1);
    }
  }
  pointer = at;
  return true;
}

// The number in tenths when it lies in 0.0 .. 60.0, rounded to the nearest tenth.
bool to_tenths(const decimal& number, long& tenths) {
  // Leading zeros are already gone, so more than two digits mean at least 100. The test also keeps
  // std::stol within its range.
  if (number.huge || number.integer.size() > 2) return false;
  const long whole = number.integer.empty() ? 0 : std::stol(number.integer);
  if (whole > 60 || (whole == 60 && !number.fraction.empty())) return false;
  tenths = whole * 10;
  if (!number.fraction.empty()) {
    tenths += number.fraction[0] - '0';
    // The second decimal alone decides, and halves go up: 21.25 gives 210 + 2 + 1 = 213. A carry
    // needs no special case: 59.96 gives 590 + 9 + 1 = 600.
    if (number.fraction.size() > 1 && number.fraction[1] >= '5') ++tenths;
  }
  return true;
}

// A huge number becomes infinity and stays so when multiplied by the unit, which leaves the
// judgement of the range to vacation_end.
long double to_real(const decimal& number) {
  if (number.huge) return std::numeric_limits<long double>::infinity();
  const std::string text = (number.integer.empty() ? "0" : number.integer) + "." +
                           (number.fraction.empty() ? "0" : number.fraction);
  return std::strtold(text.c_str(), nullptr);
}

// Only `text` is folded to lower case, so `word` must be given in lower case. `pointer` must not
// lie beyond the end of `text`, because the unsigned difference would wrap. What follows the word
// is not examined.
bool starts_with_word(std::string_view text, std::size_t pointer, std::string_view word) {
  if (text.size() - pointer < word.size()) return false;
  for (std::size_t index = 0; index < word.size(); ++index) {
    char character = text[pointer + index];
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    if (character != word[index]) return false;
  }
  return true;
}

// Vacation: temperature, blanks, duration, blanks, unit; the whole payload. A length whose
// end the thermostats cannot keep is traced.
bool read_vacation(std::string_view text, std::size_t pointer, time_point now, command& order,
                   decision& result) {
  if (!read_temperature(text, pointer, order.temperature, order.disposition)) return false;
  skip_blanks(text, pointer);
  decimal length;
  if (!read_decimal(text, pointer, length)) return false;
  skip_blanks(text, pointer);
  // The unit is all that remains and must match exactly: "21.5 3 days" gives 3 * 86400 = 259200
  // seconds, while "day", "Days" or a blank at the end is refused.
  const std::string_view unit = text.substr(pointer);
  long double seconds = 0;
  if (unit == "weeks") {
    seconds = 604800;
  } else if (unit == "days") {
    seconds = 86400;
  } else if (unit == "hours") {
    seconds = 3600;
  } else if (unit == "minutes") {
    seconds = 60;
  } else {
    return false;
  }
  const std::optional<time_point> end = vmr_io::set_mode::vacation_end(now, to_real(length) * seconds);
  if (!end) {
    result.lines.push_back({"Published vacation end is out of range", vmr_trace::trace_type::message_text});
    return false;
  }
  order.until = *end;
  order.mode = elv::operating_mode::vacation;
  return true;
}

// The payload of one mode row, from `pointer` to its end.
bool read_mode_row(std::string_view row, std::string_view text, std::size_t pointer,
                   time_point now, command& order, decision& result) {
  order.kind = command_kind::mode;
  // These are the values of a row that brings none of its own. Only read_vacation replaces the
  // end; the other modes keep the present time.
  order.until = now;
  order.temperature = elv::no_temperature;
  order.disposition = temperature_mode::absolute;
  if (row == "boost") {
    // Boost takes no argument, and whatever the payload still holds is not looked at.
    order.mode = elv::operating_mode::boost;
    return true;
  }
  if (row == "vacation") return read_vacation(text, pointer, now, order, result);
  if (row == "automatic") {
    order.mode = elv::operating_mode::automatic;
    // Automatic may come without a temperature and then keeps no_temperature, whereas manual is
    // refused without one.
    if (pointer == text.size()) return true;
  } else {
    order.mode = elv::operating_mode::manual;
    if (pointer == text.size()) return false;
  }
  return read_temperature(text, pointer, order.temperature, order.disposition) &&
         pointer == text.size();
}

// The names carry their slash because decide compares them with the rest of the topic. In
// control_topic the last branch takes every name not tested before it as eco, so a new entry here
// needs a branch of its own there.
constexpr std::array<std::string_view, 7> commands{"/automatic", "/manual", "/boost", "/vacation",
                                                   "/mode", "/schedule", "/eco"};

void control_topic(std::string_view rest, rf_address cube, rf_address device,
                   std::string_view text, time_point now, decision& result) {
  command order;
  order.cube = cube;
  order.device = device;
  const std::string_view row = rest.substr(1);
  if (row == "automatic" || row == "manual" || row == "boost" || row == "vacation") {
    if (!read_mode_row(row, text, 0, now, order, result)) return;
  } else if (row == "mode") {
    std::string_view word;
    // None of the names begins another, so at most one matches and their order does not matter.
    // The comparison is case-sensitive, unlike that of the temperature words.
    for (const std::string_view name : {"boost", "automatic", "manual", "vacation"}) {
      if (text.starts_with(name)) word = name;
    }
    if (word.empty()) return;
    std::size_t pointer = word.size();
    // With "manual 21.5" the pointer moves from 6 to 7, and the row is then read as if "21.5" had
    // come on the "manual" topic.
    skip_blanks(text, pointer);
    if (!read_mode_row(word, text, pointer, now, order, result)) return;
  } else if (row == "schedule") {
    order.kind = command_kind::schedule;
    std::size_t pointer = 0;
    try {
      vmr_io::get(text, pointer, order.schedule);
    } catch (const std::exception& failure) {
      result.lines.push_back(
          {std::string("Publishing schedule with the syntax error: ") + failure.what(),
           vmr_trace::trace_type::message_text});
      return;
    }
    if (pointer != text.size()) return;
  } else {  // "eco"
    order.kind = command_kind::eco;
    std::size_t pointer = 0;
    // The digit is demanded first because read_temperature alone would also accept "+2" or
    // "comfort", and an eco temperature has to be absolute.
    if (text.empty() || !is_digit(text[0]) ||
        !read_temperature(text, pointer, order.temperature, order.disposition) ||
        pointer != text.size()) {
      // A sign or a word gives a temperature that is not absolute.
      std::size_t again = 0;
      centigrade ignored_value;
      temperature_mode disposition = temperature_mode::absolute;
      if (read_temperature(text, again, ignored_value, disposition) && again == text.size() &&
          disposition != temperature_mode::absolute) {
        result.lines.push_back(
            {"Published eco temperature is not absolute", vmr_trace::trace_type::message_text});
      }
      return;
    }
  }
  // Every refusal above returns early, so the order is handed over only for an accepted payload.
  // Until here the `ignored` set by decide stands.
  result.ignored = false;
  result.order = order;
}

}  // namespace

// Reads a plain number, a signed number as a change, or one of three words in any case. The sign
// goes into the disposition and not into the value: "-1.5" gives a decrement of 1.5. The outputs
// and `pointer` change only on success, and text behind the temperature is left for the caller to
// judge.
bool read_temperature(std::string_view text, std::size_t& pointer, centigrade& value,
                      temperature_mode& disposition) {
  if (pointer >= text.size()) return false;
  std::size_t at = pointer;
  temperature_mode kind = temperature_mode::absolute;
  if (text[at] == '+' || text[at] == '-') {
    kind = text[at] == '+' ? temperature_mode::increment : temperature_mode::decrement;
    ++at;
  }
  if (at < text.size() && is_digit(text[at])) {
    decimal number;
    long tenths = 0;
    if (!read_decimal(text, at, number) || !to_tenths(number, tenths)) return false;
    value = centigrade::from_tenths(tenths);
    disposition = kind;
    pointer = at;
    return true;
  }
  if (at != pointer) return false;  // a sign without a number
  static constexpr std::pair<std::string_view, temperature_mode> words[] = {
      {"airing", temperature_mode::airing},
      {"eco", temperature_mode::eco},
      {"comfort", temperature_mode::comfort}};
  for (const auto& [word, mode] : words) {
    if (starts_with_word(text, at, word)) {
      // A word has no number of its own: the value is 19.0 for all three, and only the disposition
      // tells them apart.
      value = centigrade(19.0);
      disposition = mode;
      pointer = at + word.size();
      return true;
    }
  }
  return false;
}

decision decide(std::string_view topic, std::span<const std::uint8_t> payload, time_point now) {
  decision result;
  const std::string text = vmr_io::to_string(payload);
  if (topic == "reboot") {
    result.kind = topic_class::control;
    // A reboot message is withheld from publication whether or not its serial number is usable;
    // vmr_server_state::received still carries out the order.
    result.ignored = true;
    if (payload.size() != 10) {
      result.lines.push_back({"Invalid MAX! cube serial number", vmr_trace::trace_type::message_text});
    } else {
      command order;
      order.kind = command_kind::reboot;
      // The octets are taken as they came, not from the printable `text`, because is_known_serial
      // compares them with the gateway's own serial number.
      order.serial_no.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
      result.order = order;
    }
    return result;
  }
  if (topic.empty() || hex_value(topic[0]) < 0) return result;
  std::size_t pointer = 0;
  rf_address cube;
  if (!read_address(topic, pointer, cube)) {
    // A topic that begins with a hexadecimal digit but yields no usable address, such as "0/x", is
    // claimed as control and dropped without a trace line.
    result.kind = topic_class::control;
    result.ignored = true;
    return result;
  }
  std::string_view rest = topic.substr(pointer);
  if (rest.starts_with("/set/")) {
    result.kind = topic_class::control;
    result.ignored = true;
    pointer += 5;
    rf_address device;
    // A device address has to begin with a decimal digit, because "automatic", "boost" and "eco"
    // begin with hexadecimal letters themselves. "/set/eco" is therefore a command, and the device
    // ABC123 has to be written 0ABC123.
    if (pointer < topic.size() && is_digit(topic[pointer])) {
      if (!read_address(topic, pointer, device)) return result;
    } else {
      // With the slash back in front, "/set/eco" and "/set/0ABC123/eco" both leave "/eco" to
      // compare.
      pointer -= 1;  // back onto the "/" after "set"
    }
    rest = topic.substr(pointer);
    bool known = false;
    for (const std::string_view name : commands) known = known || rest == name;
    if (!known) return result;
    control_topic(rest, cube, device, text, now, result);
    return result;
  }
  if (rest == "/reconnect" || rest == "/disconnect") {
    result.kind = topic_class::control;
    command order;
    order.kind = rest == "/reconnect" ? command_kind::reconnect : command_kind::disconnect;
    order.cube = cube;
    result.order = order;
  }
  return result;
}

std::string image(const command& order) {
  using elv::image;
  // The disposition's numeric value is the index, so the sequence here must follow that of the
  // enumerators.
  static constexpr const char* dispositions[] = {"absolute", "increment", "decrement",
                                                 "airing",   "comfort",   "eco"};
  switch (order.kind) {
    case command_kind::reboot:
      return "reboot " + vmr_io::to_string(order.serial_no);
    case command_kind::reconnect:
      return "reconnect " + image(order.cube);
    case command_kind::disconnect:
      return "disconnect " + image(order.cube);
    case command_kind::mode:
      // The mode's image needs its qualification: the using-declaration in this function hides the
      // overloads of the enclosing namespaces.
      return "mode " + image(order.cube) + " " + image(order.device) + " " +
             vmr_mqtt_server::image(order.mode) + " " + image(order.temperature) + " " +
             dispositions[static_cast<int>(order.disposition)];
    case command_kind::schedule:
      return "schedule " + image(order.cube) + " " + image(order.device) + " " +
             vmr_io::image(order.schedule);
    case command_kind::eco:
      return "eco " + image(order.cube) + " " + image(order.device) + " " +
             image(order.temperature);
  }
  return {};
}

}  // namespace vmr_mqtt_server::state
