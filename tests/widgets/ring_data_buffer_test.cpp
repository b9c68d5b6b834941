// The ring data buffer: where put stores, replaces, inserts or drops points, what the
// connected layers are told, the scanner's walks, the layer registrations and their end
// with the buffer's last reference, and one writer beside several readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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
// is one that was written (v = 2t) and walks run in ascending time.
TEST(RingDataBuffer, OneWriterSeveralReaders) {
  buffer_holder holder(64);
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
