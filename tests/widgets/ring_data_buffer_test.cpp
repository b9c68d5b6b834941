// The ring data buffer: where put stores, replaces, inserts or drops points, what the
// connected layers are told, the scanner's walks, the layer registrations and their end
// with the buffer's last reference, and one writer beside several readers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "gtk/layered/waveform.hpp"
#include "gtk/layered/waveform/ring_data_buffer.hpp"
#include "textora/errors.hpp"

using namespace gtk::layered::waveform;
using ring_data_buffer::gtk_wavefrom_ring_data_buffer_record;

namespace {

// A waveform layer that remembers the intervals its source reports.
class recording_layer : public waveform_layer {
public:
  void changed(x_axis from, x_axis to) override {
    reports.push_back({from, to});
    waveform_layer::changed(from, to);
  }
  std::vector<point> reports;
};

struct buffer_holder {
  explicit buffer_holder(std::int32_t size)
      : buffer(gtk_wavefrom_ring_data_buffer_record::gtk_new(size)) {}
  ~buffer_holder() {
    if (buffer != nullptr) buffer->unref();
  }
  gtk_wavefrom_ring_data_buffer_record* buffer;
};

std::vector<point> contents(waveform_data_source& source) {
  std::vector<point> result;
  auto scanner = source.create();
  point p;
  bool got_it = false;
  scanner->first(p.t, p.v, got_it);
  while (got_it) {
    result.push_back(p);
    scanner->forward(p.t, p.v, got_it);
  }
  return result;
}

std::string image(const std::vector<point>& points) {
  std::string text;
  for (const point& p : points) {
    if (!text.empty()) text += ' ';
    char item[64];
    std::snprintf(item, sizeof item, "%g:%g", p.t, p.v);
    text += item;
  }
  return text;
}

// The process's resident memory in octets.
std::int64_t resident_octets() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

TEST(RingDataBuffer, PutTable) {
  struct case_type {
    const char* name;
    std::int32_t size;
    std::vector<point> puts;
    const char* stored;
    const char* told;  // the intervals reported, as from:to
  };
  const case_type cases[] = {
      {"first point", 3, {{1, 10}}, "1:10", "1:1"},
      {"appending", 3, {{1, 10}, {2, 20}, {3, 30}}, "1:10 2:20 3:30", "1:1 2:2 3:3"},
      {"full drops the oldest", 3, {{1, 10}, {2, 20}, {3, 30}, {4, 40}}, "2:20 3:30 4:40",
       "1:1 2:2 3:3 4:4"},
      {"same time same value", 3, {{1, 10}, {1, 10}}, "1:10", "1:1"},
      {"same time new value", 3, {{1, 10}, {2, 20}, {1, 11}}, "1:11 2:20", "1:1 2:2 1:1"},
      {"between points", 4, {{1, 10}, {3, 30}, {2, 20}}, "1:10 2:20 3:30", "1:1 3:3 2:2"},
      {"between points when full", 3, {{1, 10}, {3, 30}, {4, 40}, {2, 20}}, "2:20 3:30 4:40",
       "1:1 3:3 4:4 2:2"},
      {"between points when full, deeper", 4, {{1, 10}, {2, 20}, {4, 40}, {5, 50}, {3, 30}},
       "2:20 3:30 4:40 5:50", "1:1 2:2 4:4 5:5 3:3"},
      {"older than all with room", 3, {{5, 50}, {1, 10}}, "1:10 5:50", "5:5 1:1"},
      {"older than all when full", 2, {{5, 50}, {6, 60}, {1, 10}}, "5:50 6:60", "5:5 6:6"},
      {"capacity one", 1, {{5, 50}, {6, 60}, {1, 10}}, "6:60", "5:5 6:6"},
      {"many wraps", 3, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, "5:5 6:6 7:7",
       "1:1 2:2 3:3 4:4 5:5 6:6 7:7"},
  };
  for (const case_type& c : cases) {
    SCOPED_TRACE(c.name);
    buffer_holder holder(c.size);
    recording_layer layer;
    layer.set_source(*holder.buffer);
    for (const point& p : c.puts) holder.buffer->put(p.t, p.v);
    EXPECT_EQ(image(contents(*holder.buffer)), c.stored);
    std::string told;
    for (const point& r : layer.reports) {
      if (!told.empty()) told += ' ';
      told += std::to_string(int(r.t)) + ":" + std::to_string(int(r.v));
    }
    EXPECT_EQ(told, c.told);
    layer.set_source();
  }
}

TEST(RingDataBuffer, FirstPointGoesToPositionZero) {
  buffer_holder holder(4);
  EXPECT_EQ(holder.buffer->get_first(), 1);
  holder.buffer->put(7.0, 1.0);
  EXPECT_EQ(holder.buffer->get_first(), 0);
  EXPECT_EQ(holder.buffer->get_length(), 1);
}

TEST(RingDataBuffer, EraseTellsTheStoredSpanOnceAndPutsGoOn) {
  buffer_holder holder(3);
  recording_layer layer;
  layer.set_source(*holder.buffer);
  holder.buffer->erase();
  EXPECT_TRUE(layer.reports.empty());
  for (double t : {1.0, 2.0, 3.0, 4.0}) holder.buffer->put(t, t);
  layer.reports.clear();
  holder.buffer->erase();
  ASSERT_EQ(layer.reports.size(), 1u);
  EXPECT_EQ(layer.reports[0].t, 2.0);
  EXPECT_EQ(layer.reports[0].v, 4.0);
  EXPECT_EQ(image(contents(*holder.buffer)), "");
  holder.buffer->put(0.5, 5.0);  // older than the erased points
  holder.buffer->put(9.0, 9.0);
  EXPECT_EQ(image(contents(*holder.buffer)), "0.5:5 9:9");
  layer.set_source();
}

TEST(RingDataBuffer, ScannerWalksAndFailsAtTheEnds) {
  buffer_holder holder(8);
  auto scanner = holder.buffer->create();
  x_axis t = 0.0;
  y_axis v = 0.0;
  bool got_it = true;
  scanner->first(t, v, got_it);
  EXPECT_FALSE(got_it);
  scanner->last(t, v, got_it);
  EXPECT_FALSE(got_it);
  EXPECT_THROW(scanner->first(t, v), errors::end_error);
  EXPECT_THROW(scanner->last(t, v), errors::end_error);
  EXPECT_FALSE(scanner->is_in(0.0));
  for (double s : {1.0, 2.0, 4.0, 8.0}) holder.buffer->put(s, s * 10);

  t = 4.0;
  scanner->backward(t, v);
  EXPECT_EQ(t, 2.0);
  EXPECT_EQ(v, 20.0);
  t = 3.0;  // between points: found by time
  scanner->forward(t, v);
  EXPECT_EQ(t, 4.0);
  t = 100.0;
  scanner->backward(t, v);
  EXPECT_EQ(t, 8.0);
  t = 8.0;
  scanner->forward(t, v, got_it);
  EXPECT_FALSE(got_it);
  t = 1.0;
  EXPECT_THROW(scanner->backward(t, v), errors::end_error);
  EXPECT_TRUE(scanner->is_in(1.0));
  EXPECT_TRUE(scanner->is_in(8.0));
  EXPECT_FALSE(scanner->is_in(0.5));
  EXPECT_FALSE(scanner->is_in(8.5));
  scanner->first(t, v);
  EXPECT_EQ(t, 1.0);
  scanner->last(t, v);
  EXPECT_EQ(t, 8.0);

  // The cached position goes stale when points are dropped; the search by time still lands.
  t = 4.0;
  scanner->forward(t, v);
  EXPECT_EQ(t, 8.0);
  for (double s : {9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0}) holder.buffer->put(s, s);
  t = 9.5;
  scanner->forward(t, v);
  EXPECT_EQ(t, 10.0);
  t = 10.0;
  scanner->backward(t, v);
  EXPECT_EQ(t, 9.0);
}

TEST(RingDataBuffer, RefusesNonFiniteAndEmptyBuffers) {
  EXPECT_THROW(gtk_wavefrom_ring_data_buffer_record::gtk_new(0), errors::constraint_error);
  buffer_holder holder(2);
  EXPECT_THROW(holder.buffer->put(NAN, 1.0), errors::constraint_error);
  EXPECT_THROW(holder.buffer->put(1.0, INFINITY), errors::constraint_error);
}

TEST(RingDataBuffer, RegistrationsGrowAndEndWithTheLastReference) {
  auto* buffer = gtk_wavefrom_ring_data_buffer_record::gtk_new(4);
  std::vector<std::unique_ptr<recording_layer>> layers;
  for (int i = 0; i < 17; ++i) {
    layers.push_back(std::make_unique<recording_layer>());
    layers.back()->set_source(*buffer);
  }
  EXPECT_EQ(buffer->get_connected(), 17u);
  EXPECT_EQ(buffer->get_registration_capacity(), 24u);
  buffer->connected(*layers[0]);  // once only
  EXPECT_EQ(buffer->get_connected(), 17u);
  recording_layer stranger;
  buffer->disconnected(stranger);
  EXPECT_EQ(buffer->get_connected(), 17u);
  buffer->put(1.0, 2.0);
  for (const auto& layer : layers) EXPECT_EQ(layer->reports.size(), 1u);
  layers[3]->set_source();
  EXPECT_EQ(buffer->get_connected(), 16u);
  buffer->unref();  // the last reference: every layer is detached
  for (const auto& layer : layers) EXPECT_EQ(layer->get_source(), nullptr);
}

// One writer appends (dropping the oldest) while readers walk; every point a reader sees
// is one that was written (v = 2t) and walks run in ascending time. A ring on the heap and
// one of its own pages.
class RingDataBufferSizes : public testing::TestWithParam<std::int32_t> {};
INSTANTIATE_TEST_SUITE_P(HeapAndPages, RingDataBufferSizes, testing::Values(64, 4096));

TEST_P(RingDataBufferSizes, OneWriterSeveralReaders) {
  buffer_holder holder(GetParam());
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      auto scanner = holder.buffer->create();
      while (!stop.load()) {
        x_axis t = 0.0;
        y_axis v = 0.0;
        bool got_it = false;
        scanner->first(t, v, got_it);
        x_axis previous = -1.0;
        for (int step = 0; got_it && step < 200; ++step) {
          if (v != 2.0 * t || t <= previous) ++bad;
          previous = t;
          scanner->forward(t, v, got_it);
        }
        (void)scanner->is_in(previous);
      }
    });
  }
  for (int i = 0; i < 200000; ++i) holder.buffer->put(double(i), 2.0 * i);
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// A registered layer that does not let go when told to (it holds no scanner here): the
// buffer's end still finishes.
TEST(RingDataBuffer, FinalizationEndsWhenALayerDoesNotDisconnect) {
  auto* buffer = gtk_wavefrom_ring_data_buffer_record::gtk_new(4);
  recording_layer stubborn;
  recording_layer plain;
  buffer->connected(stubborn);
  plain.set_source(*buffer);
  buffer->put(1.0, 1.0);
  EXPECT_EQ(stubborn.reports.size(), 1u);
  buffer->unref();
  EXPECT_EQ(plain.get_source(), nullptr);
}

// Rings of the curves' capacity (65536 points, 1 MiB of slots each) take memory as their
// points arrive, not when they are made.
TEST(RingDataBuffer, LargeRingsCostWhatTheyHold) {
  constexpr int rings = 32;
  constexpr std::int64_t mebibyte = 1 << 20;
  const std::int64_t start = resident_octets();
  std::vector<std::unique_ptr<buffer_holder>> holders;
  for (int i = 0; i < rings; ++i) holders.push_back(std::make_unique<buffer_holder>(65536));
  EXPECT_LT(resident_octets() - start, 4 * mebibyte);
  // A day of readings a minute apart: 1440 points, 23 KiB each.
  for (const auto& holder : holders) {
    for (int minute = 0; minute < 1440; ++minute) holder->buffer->put(60.0 * minute, minute);
  }
  EXPECT_LT(resident_octets() - start, 4 * mebibyte);
  for (const auto& holder : holders) {
    ASSERT_EQ(holder->buffer->get_length(), 1440);
    auto scanner = holder->buffer->create();
    x_axis t = 60.0 * 1439;
    y_axis v = 0.0;
    scanner->last(t, v);
    EXPECT_EQ(v, 1439.0);
  }
}

// A ring of many pages at its edges: a point older than all goes to the last slot, filling
// up wraps the positions around, appending drops the oldest, and an insertion near the end
// moves the newer points across the last slot into the first.
TEST(RingDataBuffer, LargeRingWrapsAroundItsEnd) {
  constexpr std::int32_t capacity = 65536;
  buffer_holder holder(capacity);
  recording_layer layer;
  layer.set_source(*holder.buffer);
  holder.buffer->put(0.0, 0.0);
  holder.buffer->put(-1.0, -2.0);  // slot of position -1: the ring's last
  EXPECT_EQ(holder.buffer->get_first(), -1);
  for (int t = 1; t < capacity - 1; ++t) holder.buffer->put(t, 2.0 * t);
  EXPECT_EQ(holder.buffer->get_length(), capacity);
  holder.buffer->put(-5.0, 1.0);  // older than all when full: dropped, nobody told
  EXPECT_NE(layer.reports.back().t, -5.0);
  holder.buffer->put(capacity - 1, 2.0 * (capacity - 1));  // reuses the slot of -1
  holder.buffer->put(100.5, 201.0);                        // drops 0, moves 101 .. up by one
  const std::vector<point> stored = contents(*holder.buffer);
  ASSERT_EQ(stored.size(), std::size_t(capacity));
  EXPECT_EQ(stored.front().t, 1.0);
  EXPECT_EQ(stored.back().t, capacity - 1.0);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const point& p = stored[i];
    if (p.v != 2.0 * p.t || (i > 0 && p.t <= stored[i - 1].t)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(stored[99].t, 100.0);
  EXPECT_EQ(stored[100].t, 100.5);
  auto scanner = holder.buffer->create();
  x_axis t = capacity - 0.5;
  y_axis v = 0.0;
  scanner->backward(t, v);
  EXPECT_EQ(t, capacity - 1.0);
  t = 100.0;
  scanner->forward(t, v);
  EXPECT_EQ(t, 100.5);
  layer.set_source();
}
