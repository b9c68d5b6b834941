// tables: a sorted table from names (strings of octets) to tags, which also matches a table
// name at a position in a text and advances the position past it: the longest table name
// that stands at the position wins. Parsers recognise their keywords this way.
//
//   using keyword_tables = tables<bool>;
//   keyword_tables::table keywords;
//   keywords.add("lambda", true);
//   std::size_t pointer = 0;
//   std::int32_t offset = keywords.locate("lambda x", pointer);  // pointer is now 6
//
// Names compare octet by octet by their codes, case-sensitive; of two names of which one is a
// prefix of the other the shorter sorts first. Entries are numbered by offset, 1 .. getsize(),
// in this order. Text positions are 0-based offsets into the text: 0 .. size().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "textora/errors.hpp"

template <typename tag>
struct tables {
  enum class equality { less, equal, greater };
  // A text at a position against a stored name under a dictionary's folding: `prefix` when
  // the name stands there and more text follows it.
  enum class extended_equality { less, equal, prefix, greater };

  // One entry, allocated on its own; the table moves pointers to entries, never entries.
  struct token {
    std::string name;
    tag data;
  };
  using tokenlist = std::unique_ptr<std::unique_ptr<token>[]>;

  // The blanks of every instance of the system: space and horizontal tab.
  static bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
  using spelling_check = void (*)(std::string_view name);
  using match_check = bool (*)(std::string_view source, std::size_t pointer);
  using blank_test = bool (*)(char c);

  // The blank-tolerant, case-blind child (tables/names.hpp).
  template <spelling_check check_spelling, match_check check_matched,
            blank_test is_blank = &tables::is_space_or_tab>
  struct names;

  class table {
  public:
    table() = default;
    // A copy holds copies of every entry in an array of exactly size slots.
    table(const table& other) { copy_from(other); }
    table(table&& other) noexcept
        : size(std::exchange(other.size, 0)),
          capacity(std::exchange(other.capacity, 0)),
          list(std::move(other.list)) {}
    table& operator=(const table& other) {
      if (this != &other) {
        table copy(other);
        swap(copy);
      }
      return *this;
    }
    table& operator=(table&& other) noexcept {
      if (this != &other) {
        table moved(std::move(other));
        swap(moved);
      }
      return *this;
    }
    virtual ~table() = default;

    // Inserts the entry at its sorted place and returns its offset; a name error when the
    // name is already in the table.
    virtual std::int32_t add(std::string_view name, const tag& data) {
      const std::int32_t location = search(name);
      if (location > 0) throw errors::name_error();
      insert(-location, name, data);
      return -location;
    }

    // Removes the entry with this name; nothing when absent.
    virtual void delete_(std::string_view name) {
      const std::int32_t location = search(name);
      if (location > 0) delete_(location);
    }
    // Removes the entry at offset; an end error when offset exceeds getsize().
    virtual void delete_(std::int32_t offset) {
      check(offset);
      for (std::int32_t i = offset; i < size; ++i) list[i - 1] = std::move(list[i]);
      list[size - 1].reset();
      --size;
    }

    // Removes every entry; the array stays for reuse.
    virtual void erase() {
      for (std::int32_t i = 0; i < size; ++i) list[i].reset();
      size = 0;
    }

    // The tag of the entry with this name; an end error when absent.
    [[nodiscard]] virtual tag find(std::string_view name) const {
      const std::int32_t location = search(name);
      if (location <= 0) throw errors::end_error();
      return list[location - 1]->data;
    }

    // The tag of the longest table name standing in source at pointer, which moves past it;
    // an end error when no name matches (pointer unchanged).
    [[nodiscard]] virtual tag get(std::string_view source, std::size_t& pointer) const {
      const std::int32_t offset = locate(source, pointer);
      if (offset == 0) throw errors::end_error();
      return list[offset - 1]->data;
    }
    // As above; got_it tells whether a name matched, data is set only when it did.
    virtual void get(std::string_view source, std::size_t& pointer, tag& data, bool& got_it) const {
      const std::int32_t offset = locate(source, pointer);
      got_it = offset != 0;
      if (got_it) data = list[offset - 1]->data;
    }

    [[nodiscard]] virtual std::string getname(std::int32_t offset) const {
      check(offset);
      return list[offset - 1]->name;
    }
    [[nodiscard]] virtual std::int32_t getsize() const { return size; }
    [[nodiscard]] virtual tag gettag(std::int32_t offset) const {
      check(offset);
      return list[offset - 1]->data;
    }
    [[nodiscard]] virtual bool isin(std::string_view name) const { return search(name) > 0; }

    // The entry's offset, or 0 when absent.
    [[nodiscard]] virtual std::int32_t locate(std::string_view name) const {
      const std::int32_t location = search(name);
      return location > 0 ? location : 0;
    }

    // The offset of the longest table name that stands in source at pointer, which then
    // moves past it; 0 (pointer unchanged) when none does. The character after the name is
    // not looked at. A layout error when pointer lies beyond source.size().
    [[nodiscard]] virtual std::int32_t locate(std::string_view source, std::size_t& pointer) const {
      if (pointer > source.size()) throw errors::layout_error();
      const std::string_view text = source.substr(pointer);
      std::int32_t found = 0;
      std::int32_t low = 0;
      std::int32_t high = size + 1;
      while (high - low != 1) {
        const std::int32_t probe = (low + high) / 2;
        switch (compare_text(text, name_at(probe))) {
          case equality::less:
            high = probe;
            break;
          case equality::equal:
            // A longer name with this one as its prefix can only follow it.
            found = probe;
            low = probe;
            break;
          case equality::greater:
            for (std::int32_t i = probe - 1; i > low; --i) {
              if (found != 0 && name_at(found).size() > name_at(i).size()) break;
              const equality result = compare_text(text, name_at(i));
              if (result == equality::less) break;
              if (result == equality::equal) {
                found = i;
                break;
              }
            }
            low = probe;
            break;
        }
      }
      if (found != 0) pointer += name_at(found).size();
      return found;
    }

    // Sets the tag of the entry with this name, or inserts it; returns the entry's offset.
    virtual std::int32_t replace(std::string_view name, const tag& data) {
      const std::int32_t location = search(name);
      if (location > 0) {
        list[location - 1]->data = data;
        return location;
      }
      insert(-location, name, data);
      return -location;
    }
    // Sets the tag of the entry at offset; an end error when offset exceeds getsize().
    virtual void replace(std::int32_t offset, const tag& data) {
      check(offset);
      list[offset - 1]->data = data;
    }

    // Puts a new entry at place (1 .. getsize() + 1), growing the array by 256 slots when it
    // is full. The caller gives a place that keeps the order.
    virtual void insert(std::int32_t place, std::string_view name, const tag& data) {
      if (place < 1 || place > size + 1) throw errors::constraint_error();
      auto entry = std::make_unique<token>(token{std::string(name), data});
      if (size == capacity) {
        tokenlist grown(new std::unique_ptr<token>[capacity + 256]);
        for (std::int32_t i = 0; i < size; ++i)
          grown[i < place - 1 ? i : i + 1] = std::move(list[i]);
        list = std::move(grown);
        capacity += 256;
      } else {
        for (std::int32_t i = size; i >= place; --i) list[i] = std::move(list[i - 1]);
      }
      list[place - 1] = std::move(entry);
      ++size;
    }

    // The binary search: the offset of the entry, or -p where p is the place at which the
    // name would be inserted; -1 for an empty table.
    [[nodiscard]] virtual std::int32_t search(std::string_view name) const {
      std::int32_t low = 0;
      std::int32_t high = size + 1;
      if (high == 1) return -1;
      for (;;) {
        const std::int32_t probe = (low + high) / 2;
        switch (compare_names(name, name_at(probe))) {
          case equality::equal:
            return probe;
          case equality::less:
            high = probe;
            if (high - low == 1) return -probe;
            break;
          case equality::greater:
            low = probe;
            if (high - low == 1) return -(probe + 1);
            break;
        }
      }
    }

    // The array's length (slots), for tests of its growth.
    [[nodiscard]] std::int32_t slots() const noexcept { return capacity; }

  protected:
    [[nodiscard]] const std::string& name_at(std::int32_t offset) const {
      return list[offset - 1]->name;
    }

    // The dictionaries' binary search under their own comparison, compare(text, at, entry)
    // returning extended_equality (a name followed by more text counts as greater): the
    // offset of the matching entry, or -p with p the offset at which it would be inserted;
    // -1 when the table is empty.
    template <typename comparison>
    [[nodiscard]] std::int32_t search_folded(std::string_view name, comparison compare) const {
      std::int32_t low = 0;
      std::int32_t high = size + 1;
      if (high == 1) return -1;
      for (;;) {
        const std::int32_t probe = (low + high) / 2;
        std::size_t end = 0;
        switch (compare(name, end, name_at(probe))) {
          case extended_equality::equal:
            return probe;
          case extended_equality::less:
            high = probe;
            if (high - low == 1) return -probe;
            break;
          case extended_equality::prefix:
          case extended_equality::greater:
            low = probe;
            if (high - low == 1) return -(probe + 1);
            break;
        }
      }
    }

    // The dictionaries' match at a text position: the offset of the longest name standing
    // in source at pointer under compare, pointer moved past the matched text. The match
    // counts only when it ends the text or check_matched accepts the position after it;
    // when the longest match fails that test no shorter name is tried and the result is 0
    // with pointer unchanged. errors::layout_error when pointer lies beyond the end.
    template <typename comparison>
    [[nodiscard]] std::int32_t locate_longest(std::string_view source, std::size_t& pointer,
                                              comparison compare, match_check check_matched) const {
      if (pointer > source.size()) throw errors::layout_error();
      std::int32_t found = 0;
      std::size_t found_end = pointer;
      // Compares the text with entry `offset` and notes it when it matches.
      const auto try_entry = [&](std::int32_t offset) {
        std::size_t end = pointer;
        const extended_equality result = compare(source, end, name_at(offset));
        if (result == extended_equality::equal || result == extended_equality::prefix) {
          found = offset;
          found_end = end;
        }
        return result;
      };
      std::int32_t low = 0;
      std::int32_t high = size + 1;
      while (high - low != 1) {
        const std::int32_t probe = (low + high) / 2;
        const extended_equality result = try_entry(probe);
        if (result == extended_equality::less) {
          high = probe;
          continue;
        }
        if (result == extended_equality::greater) {
          // A shorter name that the text begins with may stand before the probe.
          for (std::int32_t i = probe - 1; i > low; --i) {
            if (found != 0 && name_at(found).size() > name_at(i).size()) break;
            if (try_entry(i) != extended_equality::greater) break;
          }
        }
        low = probe;  // a longer name may follow
      }
      if (found == 0) return 0;
      if (found_end < source.size() && !check_matched(source, found_end)) return 0;
      pointer = found_end;
      return found;
    }
    void check(std::int32_t offset) const {
      if (offset < 1) throw errors::constraint_error();
      if (offset > size) throw errors::end_error();
    }

    std::int32_t size = 0;      // entries in use
    std::int32_t capacity = 0;  // length of list
    tokenlist list;             // entries 1 .. size in ascending name order; null until the first

  private:
    static int code(char c) { return static_cast<unsigned char>(c); }

    // The searched name against an entry name: plain order of the octet codes.
    static equality compare_names(std::string_view name, std::string_view entry) {
      const std::size_t common = std::min(name.size(), entry.size());
      for (std::size_t i = 0; i < common; ++i) {
        if (name[i] != entry[i])
          return code(name[i]) > code(entry[i]) ? equality::greater : equality::less;
      }
      if (name.size() == entry.size()) return equality::equal;
      return name.size() < entry.size() ? equality::less : equality::greater;
    }
    // The text from the position against an entry name: equal when the name stands there.
    static equality compare_text(std::string_view text, std::string_view entry) {
      for (std::size_t i = 0; i < entry.size(); ++i) {
        if (i == text.size()) return equality::less;
        if (text[i] != entry[i])
          return code(text[i]) > code(entry[i]) ? equality::greater : equality::less;
      }
      return equality::equal;
    }

    void copy_from(const table& other) {
      if (other.size == 0) return;
      tokenlist copy(new std::unique_ptr<token>[other.size]);
      for (std::int32_t i = 0; i < other.size; ++i)
        copy[i] = std::make_unique<token>(*other.list[i]);
      list = std::move(copy);
      size = capacity = other.size;
    }
    void swap(table& other) noexcept {
      std::swap(size, other.size);
      std::swap(capacity, other.capacity);
      std::swap(list, other.list);
    }
  };
};
