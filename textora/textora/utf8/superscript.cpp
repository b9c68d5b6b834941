/*
 * Reads and writes single superscript digits and signs as UTF-8 octets. The readers look at the
 * lead octets, then at the last one, and move `pointer` only once a whole sequence is recognized,
 * so a caller can try a digit or a sign and go on from the same place. The writers choose the same
 * octets and hand them to reverse_put, which fills the buffer from its end; a number is thus
 * written last digit first and its sign last.
 */
#include "textora/utf8/superscript.hpp"

namespace textora::utf8::superscript {

namespace {

// Without the cast a signed char would turn C2 into a negative number and no case label would
// match.
unsigned octet(std::string_view source, std::size_t index) {
  return static_cast<unsigned char>(source[index]);
}

}  // namespace

void get_digit(std::string_view source, std::size_t& pointer, unsigned& digit) noexcept {
  digit = 10;
  if (pointer >= source.size()) return;
  const std::size_t left = source.size() - pointer;
  switch (octet(source, pointer)) {
    case 0xC2:
      if (left < 2) return;
      switch (octet(source, pointer + 1)) {
        case 0xB9:
          digit = 1;
          break;
        case 0xB2:
          digit = 2;
          break;
        case 0xB3:
          digit = 3;
          break;
        default:
          return;
      }
      pointer += 2;
      return;
    case 0xE2: {
      if (left < 3 || octet(source, pointer + 1) != 0x81) return;
      const unsigned last = octet(source, pointer + 2);
      if (last == 0xB0) {
        digit = 0;
      } else if (last >= 0xB4 && last <= 0xB9) {
        // The low four bits are the digit: B7 - B0 = 7.
        digit = last - 0xB0;
      } else {
        return;  // B1 .. B3 are not digits (2071 is a letter; 1 .. 3 live in Latin-1)
      }
      pointer += 3;
      return;
    }
    default:
      return;
  }
}

void get_sign(std::string_view source, std::size_t& pointer, sign& sign_of) noexcept {
  sign_of = sign::none;
  // The first test also keeps the unsigned subtraction from wrapping around.
  if (pointer >= source.size() || source.size() - pointer < 3) return;
  if (source.substr(pointer, 2) != page_32) return;
  switch (octet(source, pointer + 2)) {
    case 0xBA:
      sign_of = sign::plus;
      break;
    case 0xBB:
      sign_of = sign::minus;
      break;
    default:
      return;
  }
  pointer += 3;
  while (pointer < source.size() && source[pointer] == ' ') ++pointer;
}

void put_digit(std::span<char> destination, std::size_t& pointer, script_digit digit) {
  switch (digit) {
    case 0:
      reverse_put(destination, pointer, page_32, 0xB0);
      break;
    case 1:
      reverse_put(destination, pointer, page_00, 0xB9);
      break;
    case 2:
      reverse_put(destination, pointer, page_00, 0xB2);
      break;
    case 3:
      reverse_put(destination, pointer, page_00, 0xB3);
      break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
      // The inverse of the reader's subtraction: 5 gives B5.
      reverse_put(destination, pointer, page_32, 0xB0 + digit);
      break;
    default:
      throw errors::constraint_error();
  }
}

void put_sign(std::span<char> destination, std::size_t& pointer, sign sign_of) {
  switch (sign_of) {
    case sign::plus:
      reverse_put(destination, pointer, page_32, 0xBA);
      break;
    case sign::minus:
      reverse_put(destination, pointer, page_32, 0xBB);
      break;
    case sign::none:
      break;
  }
}

}  // namespace textora::utf8::superscript
