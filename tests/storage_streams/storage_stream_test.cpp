#include "storage_streams.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "textora/streams.hpp"

using storage_streams::storage_stream;

namespace {
std::vector<std::uint8_t> iota(std::uint8_t from, std::size_t count) {
  std::vector<std::uint8_t> v(count);
  std::iota(v.begin(), v.end(), from);
  return v;
}
}  // namespace

TEST(StorageStream, ReadsAcrossBlocksInOrder) {
  storage_stream stream(4);
  stream.write(iota(1, 10));
  std::vector<std::uint8_t> six(6), ten(10);
  EXPECT_EQ(stream.read(six), 6u);
  EXPECT_EQ(six, iota(1, 6));
  EXPECT_EQ(stream.get_size(), 4u);
  EXPECT_EQ(stream.read(ten), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(ten.begin(), ten.begin() + 4), iota(7, 4));
  EXPECT_EQ(stream.get_size(), 0u);
}

TEST(StorageStream, EmptyReadsAndWritesChangeNothing) {
  storage_stream stream(4);
  std::vector<std::uint8_t> some(3), none;
  EXPECT_EQ(stream.read(some), 0u);
  stream.write(none);
  EXPECT_EQ(stream.get_size(), 0u);
  stream.write(iota(1, 2));
  EXPECT_EQ(stream.read(none), 0u);
  EXPECT_EQ(stream.get_size(), 2u);
}

TEST(StorageStream, ExhaustedBlockIsRecycledOnTheNextRead) {
  storage_stream stream(4);
  std::vector<std::uint8_t> four(4), one(1);
  stream.write(iota(1, 4));
  EXPECT_EQ(stream.read(four), 4u);
  stream.write(iota(9, 1));
  EXPECT_EQ(stream.read(one), 1u);
  EXPECT_EQ(one[0], 9);
  // Writing and reading in turn keeps reusing the same two blocks.
  for (int round = 0; round < 100; ++round) {
    stream.write(iota(static_cast<std::uint8_t>(round), 3));
    EXPECT_EQ(stream.read(four), 3u);
    EXPECT_EQ(four[2], static_cast<std::uint8_t>(round + 2));
  }
}

TEST(StorageStream, EraseDropsDataAndKeepsTheBlocks) {
  storage_stream stream(8);
  stream.write(iota(0, 20));
  stream.erase();
  EXPECT_EQ(stream.get_size(), 0u);
  std::vector<std::uint8_t> buffer(30);
  EXPECT_EQ(stream.read(buffer), 0u);
  stream.write(iota(50, 12));
  EXPECT_EQ(stream.read(buffer), 12u);
  EXPECT_EQ(buffer[11], 61);
}

// A stream of serialised values: the 7-bit chain coding written and read back through it.
TEST(StorageStream, CarriesSerialisedValuesAgainstAModel) {
  std::mt19937 random(11);
  storage_stream stream(5);
  std::string model;
  std::size_t consumed = 0;
  for (int step = 0; step < 2000; ++step) {
    if (random() % 2) {
      std::vector<std::uint8_t> chunk(random() % 13);
      for (auto& c : chunk) c = static_cast<std::uint8_t>(random());
      stream.write(chunk);
      model.append(chunk.begin(), chunk.end());
    } else {
      std::vector<std::uint8_t> chunk(random() % 13);
      const std::size_t got = stream.read(chunk);
      ASSERT_EQ(got, std::min(chunk.size(), model.size() - consumed));
      ASSERT_EQ(std::string(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got)),
                model.substr(consumed, got));
      consumed += got;
    }
    ASSERT_EQ(stream.get_size(), model.size() - consumed);
  }
  storage_stream values(3);
  for (std::uint32_t v : {0u, 300u, 2147483647u}) textora::streams::naturals::output(values, v);
  for (std::uint32_t v : {0u, 300u, 2147483647u}) {
    EXPECT_EQ(textora::streams::naturals::input(values), v);
  }
}
