// The layer stream reader on arbitrary octets. Each octet of a short header picks the next
// item to read from the rest. An item either reads, or fails with the stream's end error,
// a data error (an enumeration out of range) or a constraint error (a count, tick number
// or double out of range). What was read, written again and read back, is the same value
// (doubles within the mantissa's rounding), and the writer never writes more octets than
// the canonical form needs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/layered/stream_io.hpp"
#include "pango/cairo/fonts.hpp"
#include "textora/errors.hpp"

namespace {

namespace io = gtk::layered::stream_io;

// Reads from a fixed run of octets; writes append to a buffer of its own.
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
  [[nodiscard]] std::size_t left() const { return data_.size() - position_; }

private:
  std::vector<std::uint8_t> data_;
  std::size_t position_ = 0;
};

bool expected_kind(const errors::error& failure) {
  const std::string_view kind = failure.kind();
  return kind == "end_error" || kind == "data_error" || kind == "constraint_error";
}

void check(bool condition) {
  if (!condition) std::abort();
}

bool close(double a, double b) {
  return a == b || std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
}

// Reads one T, writes it to a fresh stream, reads that back and compares.
template <class T, class Same>
bool round_trip(octets& input, Same same) {
  T value{};
  try {
    io::restore(input, value);
  } catch (const errors::error& failure) {
    check(expected_kind(failure));
    return false;
  }
  octets again({});
  io::store(again, value);
  T back{};
  io::restore(again, back);
  check(same(value, back));
  check(again.left() == 0);
  return true;
}

template <class Codec, class T>
bool varint_round_trip(octets& input, std::size_t longest) {
  T value{};
  try {
    value = Codec::restore(input);
  } catch (const errors::end_error&) {
    return false;
  }
  octets again({});
  Codec::store(again, value);
  check(again.left() <= longest);
  check(Codec::restore(again) == value);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t header = size < 8 ? size : 8;
  octets input(std::span<const std::uint8_t>(data + header, size - header));
  const auto equal = [](const auto& a, const auto& b) { return a == b; };
  for (std::size_t i = 0; i < header; ++i) {
    bool ok = true;
    switch (data[i] % 12) {
      case 0:
        ok = varint_round_trip<io::guint16_io, std::uint16_t>(input, 3);
        break;
      case 1:
        ok = varint_round_trip<io::unsigned_32_io, std::uint32_t>(input, 5);
        break;
      case 2:
        ok = varint_round_trip<io::unsigned_64_io, std::uint64_t>(input, 10);
        break;
      case 3:
        ok = round_trip<double>(input, [](double a, double b) { return close(a, b); });
        break;
      case 4:
        ok = round_trip<std::string>(input, equal);
        break;
      case 5:
        ok = round_trip<io::bit_array>(input, equal);
        break;
      case 6:
        ok = round_trip<cairo_line_cap_t>(input, equal) &&
             round_trip<io::layer_type>(input, equal);
        break;
      case 7:
        ok = round_trip<gtk::layered::elliptic_arc_closure>(input, [](const auto& a, const auto& b) {
          return a.shape == b.shape && close(a.center.x, b.center.x) &&
                 close(a.arc.minor_radius, b.arc.minor_radius);
        });
        break;
      case 8:
        ok = round_trip<gtk::layered::tick_parameters>(input, [](const auto& a, const auto& b) {
          return close(a.step, b.step) && a.first == b.first && a.skipped == b.skipped;
        });
        break;
      case 9:
        ok = round_trip<GdkColor>(input, [](const GdkColor& a, const GdkColor& b) {
          return a.red == b.red && a.green == b.green && a.blue == b.blue;
        });
        break;
      case 10: {
        bool a = false;
        bool b = false;
        bool c = false;
        try {
          io::restore(input, a, b, c);
        } catch (const errors::end_error&) {
          ok = false;
          break;
        }
        octets again({});
        io::store(again, a, b, c);
        bool x = !a;
        bool y = !b;
        bool z = !c;
        io::restore(again, x, y, z);
        check(x == a && y == b && z == c && again.left() == 0);
        break;
      }
      default: {
        pango::cairo::fonts::pango_cairo_font font;
        try {
          pango::cairo::fonts::restore(input, font);
        } catch (const errors::error& failure) {
          check(expected_kind(failure));
          ok = false;
          break;
        }
        octets again({});
        pango::cairo::fonts::store(again, font);
        pango::cairo::fonts::pango_cairo_font back;
        pango::cairo::fonts::restore(again, back);
        check(get_type(back) == get_type(font));
        if (get_type(font) == pango::cairo::fonts::font_type::toy_font) {
          check(get_family(back) == get_family(font));
        }
        break;
      }
    }
    if (!ok) break;
  }
  return 0;
}
