// The stored forms of the waveform, graph paper and axis text layers read from arbitrary
// octets: the first octet picks the layer class, the rest is its record. A record either
// reads or fails with the stream's end error, a data error or a constraint error; one that
// reads, written again, reads back into a layer that writes the very same octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gtk/layered/graph_paper.hpp"
#include "gtk/layered/graph_paper_annotation.hpp"
#include "gtk/layered/waveform.hpp"
#include "textora/errors.hpp"

namespace {

using namespace gtk::layered;

class octets : public textora::octet_stream {
public:
  explicit octets(std::span<const std::uint8_t> data) : data_(data.begin(), data.end()) {}
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    while (n < out.size() && position_ < data_.size()) out[n++] = data_[position_++];
    return n;
  }
  void write(std::span<const std::uint8_t> in) override {
    data_.insert(data_.end(), in.begin(), in.end());
  }
  [[nodiscard]] const std::vector<std::uint8_t>& data() const { return data_; }

private:
  std::vector<std::uint8_t> data_;
  std::size_t position_ = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

std::unique_ptr<abstract_layer> make(std::uint8_t kind) {
  switch (kind % 4) {
    case 0: return std::make_unique<waveform::waveform_layer>();
    case 1: return std::make_unique<graph_paper::graph_paper_layer>();
    case 2: return std::make_unique<graph_paper_annotation::graph_paper_annotation_layer>();
    default: return std::make_unique<graph_paper_annotation::graph_paper_time_annotation_layer>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  octets input({data + 1, size - 1});
  auto layer = make(data[0]);
  try {
    layer->restore(input);
  } catch (const errors::error& failure) {
    const std::string_view kind = failure.kind();
    check(kind == "end_error" || kind == "data_error" || kind == "constraint_error");
    return 0;
  }
  octets first({});
  layer->store(first);
  octets again(first.data());
  auto copy = make(data[0]);
  copy->restore(again);
  octets second({});
  copy->store(second);
  check(first.data() == second.data());
  return 0;
}
