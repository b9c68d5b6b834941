// Address lists: sorted sets of address texts, shared until one copy changes.
#include <algorithm>
#include <iterator>

#include "sockets/smtp/client.hpp"
#include "textora/errors.hpp"

namespace sockets::smtp::client {

namespace {

// Only the space character is cut, so a tab or line end stays part of the address. Text made of
// spaces alone comes back empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// A list that was never written to has no storage and reads as one shared empty set, so readers
// need no null check.
const mail_address_list::storage& mail_address_list::items() const {
  static const storage none;
  return set_ ? *set_ : none;
}

// Every change goes through here first: it creates the set when there is none, copies it when
// another list shares it, and otherwise hands out the existing one. Iterators taken before the
// call may belong to the set left behind.
mail_address_list::storage& mail_address_list::own() {
  if (!set_) {
    set_ = std::make_shared<storage>();
  } else if (set_.use_count() > 1) {
    set_ = std::make_shared<storage>(*set_);
  }
  return *set_;
}

void mail_address_list::add_address(std::string_view address) {
  const std::string_view trimmed = trim(address);
  // Leaving early for a duplicate also spares a shared set from being copied for nothing.
  if (trimmed.empty() || is_in(trimmed)) return;
  own().emplace(trimmed);
}

mail_address_list mail_address_list::empty() { return {}; }

std::int32_t mail_address_list::find(std::string_view address) const {
  const storage& list = items();
  const auto at = list.find(trim(address));
  if (at == list.end()) throw errors::constraint_error();
  // With "a" and "b" stored, finding " b " gives distance 1 and so position 2. Positions shift
  // when a smaller address is added or removed.
  return static_cast<std::int32_t>(std::distance(list.begin(), at)) + 1;
}

mail_address_list mail_address_list::from_string(std::string_view text) {
  mail_address_list result;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final piece is added too. "a, ,b"
  // yields pieces at 1, 3 and 5; the middle one trims to nothing, leaving "a" and "b".
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == ',') {
      result.add_address(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return result;
}

std::string mail_address_list::get_address(std::int32_t index) const {
  const storage& list = items();
  if (index < 1 || static_cast<std::size_t>(index) > list.size()) {
    throw errors::constraint_error();
  }
  return *std::next(list.begin(), index - 1);
}

std::int32_t mail_address_list::get_length() const {
  return static_cast<std::int32_t>(items().size());
}

std::string mail_address_list::image() const {
  std::string result;
  for (const std::string& address : items()) {
    // No stored address is empty, so an empty result can only mean that the first one is still to
    // come.
    if (!result.empty()) result += ',';
    result += address;
  }
  return result;
}

bool mail_address_list::is_in(std::string_view address) const {
  return items().contains(trim(address));
}

void mail_address_list::remove(std::string_view address) {
  // An absent address changes nothing and causes no copy. The first own() detaches the set, so the
  // second returns that same set and the iterator fits it.
  if (is_in(address)) own().erase(own().find(trim(address)));
}

void mail_address_list::remove(std::int32_t index) {
  if (index < 1 || index > get_length()) throw errors::constraint_error();
  // The iterator must be taken after own(), since a shared set is replaced by its copy there.
  storage& list = own();
  list.erase(std::next(list.begin(), index - 1));
}

bool operator==(const mail_address_list& left, const mail_address_list& right) {
  // Contents are compared, not storage, so a list without a set equals one whose addresses were
  // all removed.
  return left.items() == right.items();
}

mail_address_list operator/(std::string_view left, std::string_view right) {
  mail_address_list result;
  result.add_address(left);
  result.add_address(right);
  return result;
}

mail_address_list operator/(const mail_address_list& list, std::string_view address) {
  // The copy shares its storage with list until add_address has something new to insert, so list
  // itself stays as it was.
  mail_address_list result = list;
  result.add_address(address);
  return result;
}

mail_address_list operator&(const mail_address_list& left, const mail_address_list& right) {
  mail_address_list result;
  for (std::int32_t i = 1; i <= left.get_length(); ++i) {
    const std::string address = left.get_address(i);
    if (right.is_in(address)) result.add_address(address);
  }
  return result;
}

mail_address_list operator|(const mail_address_list& left, const mail_address_list& right) {
  mail_address_list result = left;
  for (std::int32_t i = 1; i <= right.get_length(); ++i) result.add_address(right.get_address(i));
  return result;
}

mail_address_list operator^(const mail_address_list& left, const mail_address_list& right) {
  // Two passes collect what is on one side only: "a,b" with "b,c" gives "a" from the first and "c"
  // from the second.
  mail_address_list result;
  for (std::int32_t i = 1; i <= left.get_length(); ++i) {
    const std::string address = left.get_address(i);
    if (!right.is_in(address)) result.add_address(address);
  }
  for (std::int32_t i = 1; i <= right.get_length(); ++i) {
    const std::string address = right.get_address(i);
    if (!left.is_in(address)) result.add_address(address);
  }
  return result;
}

}  // namespace sockets::smtp::client
