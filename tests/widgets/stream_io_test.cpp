// The layer stream: the worked octet vectors, refusals, and agreement both ways with an
// independent python3 codec.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>

#include "gtk/layered/stream_io.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using namespace gtk::layered::stream_io;
using widget_fixtures::memory_stream;

namespace {

// Checks the octets that the layer stream writes for known values, the values it reads back, and
// the errors it raises for octets it refuses. Octets appear as spaced hex text, so a value goes
// through a fresh memory_stream into text, and text goes through another one back into a value.
// Reading back also fails when octets are left over, which catches a reader that consumes too
// little. The last case sends a list of requests to a python3 program and matches the answers to
// the expected lines by position, so both lists must grow in step.
template <class T>
std::string stored(const T& value) {
  memory_stream stream;
  store(stream, value);
  return stream.take_hex();
}

template <class T>
T restored(const std::string& hex) {
  memory_stream stream(hex);
  T value{};
  restore(stream, value);
  EXPECT_EQ(stream.get_size(), 0u) << hex;
  return value;
}

// Passes when restore throws E with exactly this text. A read that succeeds is reported by
// ADD_FAILURE, and an exception of another type leaves the function and fails the calling test.
template <class E, class T>
void expect_error(const std::string& hex, const std::string& message) {
  memory_stream stream(hex);
  T value{};
  try {
    restore(stream, value);
    ADD_FAILURE() << hex << " read without " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.what(), message) << hex;
  }
}

std::string bits_text(const bit_array& bits) {
  std::string text;
  for (const bool b : bits) text += b ? '1' : '0';
  return text.empty() ? "-" : text;
}

}  // namespace

TEST(LayerStream, Varints) {
  // Seven bits go into an octet, lowest first, and the top bit says that more follow: 300 is 44 +
  // 2 * 128, so 0x2C with the top bit set gives AC, then 02.
  EXPECT_EQ(stored(guint(300)), "AC 02");
  EXPECT_EQ(stored(guint(65535)), "FF FF 03");
  EXPECT_EQ(stored(guint(0)), "00");
  EXPECT_EQ(stored(guint(0xFFFFFFFF)), "FF FF FF FF 0F");
  memory_stream stream("80 80 80 80 01");
  // The five octets hold 1 << 28, whose low sixteen bits are zero. The 16-bit reader drops the
  // higher bits instead of refusing them, and still takes all five octets from the stream.
  EXPECT_EQ(guint16_io::restore(stream), 0);
  EXPECT_EQ(stream.get_size(), 0u);
  memory_stream surplus("FF FF FF FF FF 01");  // a sixth octet of a 32-bit value adds nothing
  EXPECT_EQ(unsigned_32_io::restore(surplus), 0xFFFFFFFFu);
  unsigned_64_io::store(stream, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(stream.take_hex(), "FF FF FF FF FF FF FF FF FF 01");
  memory_stream cut("80 80");
  EXPECT_THROW((void)unsigned_32_io::restore(cut), errors::end_error);
}

TEST(LayerStream, DoublesOfTheWorkedExamples) {
  // A mantissa scaled by 2^30 comes first, then an exponent word: bit 0 is the sign of the value,
  // bit 1 the sign of the exponent, and the rest its magnitude. For -3.0 the mantissa is 3 << 28,
  // or 0.75, and the word 9 is 1001 in binary, which gives -(0.75 * 2^2). For -0.1 the mantissa
  // 0.8 becomes 858993459 / 2^30, hence the inexact value in back.
  const struct {
    double value;
    const char* octets;
    double back;
  } cases[] = {
      {1.5, "80 80 80 80 03 04", 1.5},
      {100.0, "80 80 80 90 03 1C", 100.0},
      {1.0, "80 80 80 80 04 00", 1.0},
      {0.5, "80 80 80 80 04 06", 0.5},
      {-3.0, "80 80 80 80 03 09", -3.0},
      {-0.1, "B3 E6 CC 99 03 0F", -0.09999999997671694},
      {0.0, "00 00", 0.0},
      {-0.0, "00 00", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored(c.value), c.octets) << c.value;
    const double back = restored<double>(c.octets);
    EXPECT_EQ(back, c.back) << c.octets;
    // Zero and minus zero compare equal, so the sign of a restored zero needs its own check.
    EXPECT_FALSE(std::signbit(back) && c.back == 0.0);
  }
  memory_stream cut("80 80");
  double value = 0;
  EXPECT_THROW(restore(cut, value), errors::end_error);
  memory_stream stream;
  EXPECT_THROW(store(stream, NAN), errors::constraint_error);
  EXPECT_THROW(store(stream, -INFINITY), errors::constraint_error);
  EXPECT_EQ(stream.get_size(), 0u);
  // The ends of the range go through and come back within the rounding of the mantissa.
  for (const double extreme : {DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, 1e300, -1e-300}) {
    // A ratio is compared because the 30-bit mantissa cannot hold a value such as 1e300 exactly.
    // It also catches an infinity from DBL_MAX and a zero from 5e-324, the smallest positive
    // double.
    const double back = restored<double>(stored(extreme));
    EXPECT_NEAR(back / extreme, 1.0, 1e-9) << extreme;
  }
  // An exponent word that gives an infinity is refused.
  expect_error<errors::constraint_error, double>("80 80 80 80 04 80 40", "Non-finite number");
}

TEST(LayerStream, BooleansEnumerationsAndRecords) {
  memory_stream stream;
  // The flags are packed seven to an octet, the first in bit 0. Eight true flags therefore fill
  // FF, whose top bit announces another octet, and put the eighth into 01.
  store(stream, true, false, true);
  EXPECT_EQ(stream.take_hex(), "05");
  store(stream, true, true, true, true, true, true, true, true);
  EXPECT_EQ(stream.take_hex(), "FF 01");
  stream.put_hex("06");
  // Starts as true so that a reader which leaves the variable alone is noticed. The octet 06 has
  // bit 0 clear, and its higher bits do not matter to a single flag.
  bool only = true;
  restore(stream, only);
  EXPECT_FALSE(only);

  expect_error<errors::data_error, cairo_line_cap_t>("03", "Cairo_Line_Cap out of range");
  expect_error<errors::data_error, layer_type>("14", "Layer_Type out of range");
  expect_error<errors::data_error, alignment>("03", "Alignment out of range");
  expect_error<errors::data_error, cairo_font_slant_t>("03", "Cairo_Font_Slant out of range");
  expect_error<errors::data_error, cairo_font_weight_t>("02", "Cairo_Font_Weight out of range");
  expect_error<errors::data_error, elliptic_shape_type>("03", "Elliptic_Shape_Type out of range");
  expect_error<errors::data_error, GtkShadowType>("05", "Gtk_Shadow_Type out of range");
  expect_error<errors::data_error, interpolation_mode>("02", "Interpolation_Mode out of range");
  expect_error<errors::data_error, text_transformation>("05", "Text_Transformation out of range");
  expect_error<errors::data_error, vertical_alignment>("03", "Vertical alignment out of range");
  expect_error<errors::data_error, waveform_drawing_method>(
      "02", "Waveform_Drawing_Method out of range");
  EXPECT_EQ(restored<layer_type>("13"), layer_type::sector_needle_layer);
  EXPECT_EQ(stored(GTK_SHADOW_ETCHED_OUT), "04");

  EXPECT_EQ(stored(GdkColor{0, 65535, 0, 256}), "FF FF 03 00 80 02");
  // Components from 0 to 1 are scaled to 0 to 65535: half of that is 32767.5, which is written as
  // 32768, or 80 80 02.
  EXPECT_EQ(stored(GdkRGBA{1.0, 0.5, 0.0, 1.0}), "FF FF 03 80 80 02 00 FF FF 03");
  EXPECT_THROW((void)stored(GdkRGBA{1.0, 1.00001, 0.0, 1.0}), errors::constraint_error);

  const elliptic_arc_closure closures[] = {
      {elliptic_shape_type::sector, {1.5, -3.0}, {}},
      {elliptic_shape_type::segment, {}, {}},
      {elliptic_shape_type::bagel, {}, {{1, 2}, 0.5, 4, 0.25}},
  };
  for (const auto& c : closures) EXPECT_EQ(restored<elliptic_arc_closure>(stored(c)), c);
  // A segment stores nothing but its shape code. The comparison further down follows the same rule
  // and ignores the parameters that a segment does not use.
  EXPECT_EQ(stored(closures[1]), "01");
  EXPECT_FALSE((elliptic_arc_closure{elliptic_shape_type::bagel, {}, {{1, 2}, 0.5, 4, 0.25}} ==
                elliptic_arc_closure{elliptic_shape_type::bagel, {}, {{1, 2}, 0.5, 4, 0.5}}));
  EXPECT_TRUE((elliptic_arc_closure{elliptic_shape_type::segment, {1, 1}, {}} ==
               elliptic_arc_closure{elliptic_shape_type::segment, {2, 2}, {}}));

  const line_parameters line{2.5, {0, 1, 2, 3}, CAIRO_LINE_CAP_SQUARE};
  const auto line_back = restored<line_parameters>(stored(line));
  EXPECT_EQ(line_back.width, 2.5);
  EXPECT_EQ(line_back.color.blue, 3);
  EXPECT_EQ(line_back.line_cap, CAIRO_LINE_CAP_SQUARE);
  const end_parameters end{3.0, 0.25, CAIRO_LINE_CAP_ROUND};
  const auto end_back = restored<end_parameters>(stored(end));
  EXPECT_EQ(end_back.length, 3.0);
  EXPECT_EQ(end_back.cap, CAIRO_LINE_CAP_ROUND);
  const tick_parameters ticks{0.5, 3, 1'000'000};
  const auto ticks_back = restored<tick_parameters>(stored(ticks));
  EXPECT_EQ(ticks_back.first, 3u);
  EXPECT_EQ(ticks_back.skipped, 1'000'000u);
  expect_error<errors::constraint_error, tick_parameters>("80 80 80 80 04 00 00 01", "");
  // C1 84 3D is 65 + 4 * 128 + 61 * 16384 = 1000001, one more than the 1000000 that went through
  // above.
  expect_error<errors::constraint_error, tick_parameters>("80 80 80 80 04 00 01 C1 84 3D", "");
}

TEST(LayerStream, StringsAndBitArrays) {
  EXPECT_EQ(stored(std::string_view("abc")), "03 61 62 63");
  EXPECT_EQ(stored(std::string_view()), "00");
  // The length 9 counts bits. They are packed eight to an octet, first bit lowest: bits 0, 2 and 3
  // give 0D, and bit 8 starts the next octet.
  EXPECT_EQ(stored(bit_array{true, false, true, true, false, false, false, false, true}),
            "09 0D 01");
  EXPECT_EQ(stored(bit_array{}), "00");
  bit_array long_bits(70000);
  for (std::size_t i = 0; i < long_bits.size(); i += 3) long_bits[i] = true;
  EXPECT_EQ(restored<bit_array>(stored(long_bits)), long_bits);
  const std::string long_text(10000, 'z');
  EXPECT_EQ(restored<std::string>(stored(std::string_view(long_text))), long_text);
  // A forged length that the stream does not hold ends the stream, not the memory.
  expect_error<errors::end_error, std::string>("FE FF FF FF 07 41", "End of stream");
  expect_error<errors::end_error, bit_array>("FE FF FF FF 07 41", "End of stream");
  // This length is 8 << 28 = 2147483648, one more than a signed 32-bit integer holds, so the
  // length itself is refused. The 2147483646 above is in range and fails for want of data.
  expect_error<errors::constraint_error, std::string>("80 80 80 80 08", "Length out of range");
  expect_error<errors::constraint_error, bit_array>("80 80 80 80 08", "Length out of range");
}

TEST(LayerStream, AdjustmentsAndFontFaces) {
  GtkAdjustment* adjustment = gtk_adjustment_new(5, 1, 10, 0.5, 2, 3);
  // A new adjustment has a floating reference. Sinking it makes this code the owner, so the unref
  // after the store drops that reference before anything is read back.
  g_object_ref_sink(adjustment);
  memory_stream stream;
  store(stream, adjustment);
  g_object_unref(adjustment);
  GtkAdjustment* back = restore_adjustment(stream);
  g_object_ref_sink(back);
  EXPECT_EQ(gtk_adjustment_get_value(back), 5);
  EXPECT_EQ(gtk_adjustment_get_lower(back), 1);
  EXPECT_EQ(gtk_adjustment_get_upper(back), 10);
  EXPECT_EQ(gtk_adjustment_get_step_increment(back), 0.5);
  EXPECT_EQ(gtk_adjustment_get_page_increment(back), 2);
  // The page size went in as 3 and comes back as 0, while the other five numbers survive.
  EXPECT_EQ(gtk_adjustment_get_page_size(back), 0);
  g_object_unref(back);

  cairo_font_face_t* face =
      cairo_toy_font_face_create("Serif", CAIRO_FONT_SLANT_OBLIQUE, CAIRO_FONT_WEIGHT_BOLD);
  store(stream, face);
  cairo_font_face_destroy(face);
  const font_face_ptr restored_face = restore_font_face(stream);
  EXPECT_STREQ(cairo_toy_font_face_get_family(restored_face.get()), "Serif");
  EXPECT_EQ(cairo_toy_font_face_get_slant(restored_face.get()), CAIRO_FONT_SLANT_OBLIQUE);
  EXPECT_EQ(cairo_toy_font_face_get_weight(restored_face.get()), CAIRO_FONT_WEIGHT_BOLD);
}

// The same items through the C++ codec and the python3 one: what one writes the other
// reads to the same value, and both write the same octets.
TEST(LayerStream, AgreesWithAnIndependentCodec) {
  const test_support::temp_dir dir;
  const std::string program =
      test_support::read_file(VARMORA_WIDGETS_TEST_DIR "/layer_stream_oracle.py");
  const double doubles[] = {1.5,    100.0,   -0.1,  1.0 / 3.0, 6.02214076e23, -1.6e-19,
                            0.7071, 1.41421, 123456789.125, 1e-310, 3.0e300, 0.75};
  const bit_array bits[] = {{}, {true}, {false, true, true, false, true, false, false, true, true}};
  const GdkRGBA colors[] = {{0.2, 0.4, 0.6, 0.8}, {0.5, 0.0, 1.0, 0.25}};
  std::ostringstream requests;
  std::vector<std::string> expected;
  for (const double d : doubles) {
    std::ostringstream text;
    // Seventeen significant digits are enough to read back the same double, so both programs start
    // from the same value.
    text.precision(17);
    text << d;
    requests << "encode double " << text.str() << "\n";
    expected.push_back(stored(d));
    requests << "decode double " << stored(d) << "\n";
    expected.push_back("");  // compared below by value
  }
  for (const auto& b : bits) {
    requests << "encode bits " << bits_text(b) << "\n";
    expected.push_back(stored(b));
  }
  for (const auto& c : colors) {
    std::ostringstream text;
    text.precision(17);
    text << c.red << "," << c.green << "," << c.blue << "," << c.alpha;
    requests << "encode rgba " << text.str() << "\n";
    expected.push_back(stored(c));
  }
  requests << "encode bools5 10110\n";
  {
    memory_stream s;
    store(s, true, false, true, true, false);
    expected.push_back(s.take_hex());
  }
  requests << "encode u64 18446744073709551615\n";
  {
    memory_stream s;
    unsigned_64_io::store(s, 18446744073709551615ull);
    expected.push_back(s.take_hex());
  }
  // Python writes, C++ reads.
  requests << "encode string 00FF41E282AC\n";
  expected.push_back("06 00 FF 41 E2 82 AC");
  requests << "decode u16 80 80 80 80 01\n";
  expected.push_back("0 rest=0");
  requests << "decode u32 FF FF FF FF FF 01\n";
  expected.push_back("4294967295 rest=0");

  const std::string answers = test_support::python(dir, program, requests.str());
  std::istringstream lines(answers);
  std::string line;
  std::size_t index = 0;
  std::size_t d = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(index, expected.size());
    // The first 24 lines belong to the twelve doubles, encode at even positions and decode at odd
    // ones, so d moves on after the odd line.
    if (index < 2 * std::size(doubles)) {
      if (index % 2 == 0) {
        EXPECT_EQ(line, expected[index]) << "double " << doubles[d];
        // C++ reads what python wrote.
        EXPECT_EQ(restored<double>(line), restored<double>(expected[index]));
      } else {
        const double python_value = std::strtod(line.substr(0, line.find(' ')).c_str(), nullptr);
        EXPECT_EQ(python_value, restored<double>(stored(doubles[d])));
        EXPECT_NE(line.find("rest=0"), std::string::npos);
        ++d;
      }
    } else {
      EXPECT_EQ(line, expected[index]) << index;
    }
    ++index;
  }
  EXPECT_EQ(index, expected.size());
  // The length is passed because the text starts with a zero octet. The literal is split because
  // the letter A after \xFF would be read as another hex digit.
  EXPECT_EQ(restored<std::string>("06 00 FF 41 E2 82 AC"), std::string("\0\xFF" "A\xE2\x82\xAC", 6));
  EXPECT_EQ(bits_text(restored<bit_array>(stored(bits[2]))), "011010011");
}
