/*
 * Checks the keyed scrambling of a text into a fixed number of printable characters and back, then
 * the random sequence type. Encoding accepts texts up to block_length, and decoding returns a
 * whole block with the text at its front. Fixed vectors pin the format, so a change that still
 * round-trips but alters the output is caught too.
 */
#include "textora/symmetric_serialization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "generic_random_sequence.hpp"
#include "textora/errors.hpp"

using namespace textora::symmetric_serialization;

namespace {
// Draws from all octet values, zero included, so texts and keys cannot be handled as
// zero-terminated strings.
std::string random_text(std::mt19937& random, std::size_t length) {
  std::string s(length, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}
}  // namespace

TEST(SymmetricSerialization, RoundTripsEveryLengthWithAnyKey) {
  std::mt19937 random(42);
  for (std::size_t length = 0; length <= block_length; ++length) {
    const std::string text = random_text(random, length);
    const std::string key = random_text(random, 1 + random() % 20);
    const std::string scrambled = encode(text, key);
    ASSERT_EQ(scrambled.size(), encoded_length);
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // signed char can hold.
    ASSERT_TRUE(std::all_of(scrambled.begin(), scrambled.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '~';
    }));
    // The result does not tell how long the text was, so the caller has to cut it by a known
    // length or by an end mark of its own.
    const std::string plain = decode(scrambled, key);
    ASSERT_EQ(plain.size(), block_length);
    EXPECT_EQ(plain.substr(0, length), text) << "length " << length;
  }
}

// Scrambled values live in users' settings: these must read back the same way forever.
TEST(SymmetricSerialization, GoldenVectorsReadBack) {
  const std::string secret_scrambled =
      "tg7bPO3rAYm_xMEmFlM8OKsFpojGeXR9mjQcOWFdrYPTxSyNQun29TgiraxAmjC1qcAfupxWpNVe9aAB"
      "7aaSX6pfaBQKIdwGEmRvM~SzALUY8mTc_vGUSg72ILd_b0taloGYYuNR_jNExKZon8wWpZ6zoA44v6C_"
      "6cBtQEg2RZWYXyus3LmQLu1songLdBFWt0XQlJQddSQLG1VtLxB__Z2cWLFu~dKkk8YIZPQFWrloGXFK"
      "Uq3AUnzruytVolISO~JxnIjGo7NdPLJPGHdprTguz2EJHaE8jRkXsebMPisaoG5_W6RfZfBUf_oR85IT"
      "3iS3qegGj_f3a71AokODkg";
  // The explicit count of 7 keeps the final zero in the string. Without it the constructor would
  // stop at that zero and encode a different text.
  const std::string text("secret\0", 7);
  EXPECT_EQ(encode(text, "Varmora key"), secret_scrambled);
  EXPECT_EQ(decode(secret_scrambled, "Varmora key").substr(0, 7), text);
  const std::string empty_scrambled =
      "ff1c9b8~HDe~5OFVyZuZnL0yA4KsORz6tntx8N5wyWUkNzGJoPDZvQv5gm63dTO~56FPz3z5DONwwZGY"
      "ytch~AYQV4G9DyJgjH8yo3SWt~8EHZREZ7INkV9AW6S_abBzZNU5kXs2Pz~F2wwmUCuLr48HvYYJ_om2"
      "zdXuHtz4tDQ9wa7f~rspcGdOfDl8PPquGlA34nwEJXE98PXSjAboeSiGTriZiteE2ZX5rY~xjMzU4KLj"
      "kJRlbQWRgOcgC_90y2eM6vhmEYuqAZ8Xjm3z1p8k1baACEoaMNPZ01fO3PRB6BjSKFw7j2uwRMyETBrq"
      "8_vjADQNjgOuAZ~GRFV41g";
  // Encoding is repeatable: the same text and key must give this exact string, so what fills the
  // rest of the block cannot vary between runs.
  EXPECT_EQ(encode("", "k"), empty_scrambled);
  // The filler of an empty text comes back too, so both sides agree on every octet.
  EXPECT_EQ(decode(empty_scrambled, "k").size(), block_length);
}

TEST(SymmetricSerialization, ErrorsAndTampering) {
  EXPECT_THROW(encode(std::string(257, 'x'), "key"), errors::constraint_error);
  EXPECT_THROW(encode("text", ""), errors::constraint_error);
  std::string scrambled = encode("password", "key");
  EXPECT_THROW(decode(scrambled, ""), errors::constraint_error);
  std::string bad = scrambled;
  // Only one character is replaced and the length stays valid, so the error can come from nothing
  // but the alphabet, which has _ and ~ besides letters and digits.
  for (char outside : {'*', '+', '/', '=', '-'}) {
    bad[100] = outside;
    EXPECT_THROW(decode(bad, "key"), errors::data_error) << outside;
  }
  EXPECT_THROW(decode(scrambled + "A", "key"), errors::data_error);
  EXPECT_THROW(decode(scrambled.substr(0, 300), "key"), errors::data_error);
  std::string tampered = scrambled;
  // The choice between A and B makes sure that the character really changes. It stays within the
  // alphabet, so decode returns a different text here and does not throw.
  tampered[3] = tampered[3] == 'A' ? 'B' : 'A';
  EXPECT_NE(decode(tampered, "key").substr(0, 8), "password");
  EXPECT_NE(decode(scrambled, "kez").substr(0, 8), "password");
  EXPECT_EQ(decode(encode("a", "Q"), "Q")[0], 'a');  // one-character key
}

TEST(RandomSequence, EveryCycleDrawsEachElementOnce) {
  generic_random_sequence<std::uint8_t> sequence;
  std::mt19937 random(3);
  // One object serves all three cycles. The set reaches 256 only if no element repeats, and the
  // length of 0 afterwards shows that the next cycle starts afresh.
  for (int cycle = 0; cycle < 3; ++cycle) {
    std::set<int> seen;
    for (int i = 0; i < 256; ++i) seen.insert(sequence.next(static_cast<std::uint8_t>(random())));
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(sequence.length(), 0u);
  }
  generic_random_sequence<std::uint8_t> unbiased;
  std::set<int> seen;
  while (seen.size() < 256) {
    std::uint8_t item;
    const std::size_t before = unbiased.length();
    // A draw may be refused, and then item is not to be used and the length must not move. The
    // loop simply tries the next random octet, so it runs at least 256 times.
    if (unbiased.next_unbiased(static_cast<std::uint8_t>(random()), item)) {
      EXPECT_TRUE(seen.insert(item).second);
    } else {
      EXPECT_EQ(unbiased.length(), before);
    }
  }
  EXPECT_EQ(unbiased.length(), 0u);
}
