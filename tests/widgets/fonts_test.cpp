// Toy and Pango fonts: attributes, conversions, sharing, measuring against the drawn
// pixels, markup, and the layer stream form.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "picture_compare.hpp"
#include "pango/cairo/fonts.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace pango::cairo::fonts;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::memory_stream;

namespace {

// The box of the pixels that are not white.
struct ink_box {
  // The start values form an inside-out box, so the first inked pixel replaces all four. An image
  // without ink returns them as they are, with x2 below x1.
  int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
};
// x2 and y2 lie one past the last inked pixel, so x2 - x1 is the width: a single dark pixel at (5,
// 7) gives 5, 7, 6, 8.
ink_box inked(cairo_surface_t* image) {
  ink_box box;
  for (int y = 0; y < cairo_image_surface_get_height(image); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(image); ++x) {
      // The mask drops the top byte, so the colour alone decides. Even the faintest grey of an
      // antialiased edge counts as ink, which is why comparisons with this box need a tolerance.
      if ((picture_compare::pixel(image, x, y) & 0xFFFFFF) != 0xFFFFFF) {
        box.x1 = std::min(box.x1, x);
        box.y1 = std::min(box.y1, y);
        box.x2 = std::max(box.x2, x + 1);
        box.y2 = std::max(box.y2, y + 1);
      }
    }
  }
  return box;
}

}  // namespace

TEST(Fonts, SizesWeightsAndNullFonts) {
  const pango_cairo_font null_font;
  // A null font answers the getters with defaults instead of throwing, so callers can read
  // attributes without testing the type first.
  EXPECT_EQ(get_type(null_font), font_type::null_font);
  EXPECT_EQ(get_family(null_font), "");
  EXPECT_EQ(get_size(null_font), 12);
  EXPECT_EQ(get_pango_weight(null_font), PANGO_WEIGHT_NORMAL);
  pango_cairo_font toy = create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  EXPECT_EQ(get_size(toy), 12);
  // Setting a size on a toy font is silently ignored, since it carries none of its own; the getter
  // goes on reporting 12.
  set_size(toy, 99999);
  EXPECT_EQ(get_size(toy), 12);
  // create_pango takes points while get_size answers in Pango units: 12 * 1024 = 12288. The toy
  // and null fonts above report a plain 12, so sizes of different kinds cannot be compared
  // directly.
  EXPECT_EQ(get_size(create_pango("DejaVu Sans", PANGO_STYLE_NORMAL, PANGO_VARIANT_NORMAL,
                                  PANGO_WEIGHT_NORMAL, PANGO_STRETCH_NORMAL, 12)),
            12288);
  // Cairo knows two weights, so Pango's scale has to be cut somewhere. Medium (500) still reads as
  // normal and semi-bold (600) as bold, which puts the cut between them.
  const auto medium = create_pango_from_description("DejaVu Sans Medium 10");
  EXPECT_EQ(get_weight(medium), CAIRO_FONT_WEIGHT_NORMAL);
  const auto semibold = create_pango_from_description("DejaVu Sans Semi-Bold 10");
  EXPECT_EQ(get_weight(semibold), CAIRO_FONT_WEIGHT_BOLD);
  set_weight(toy, PANGO_WEIGHT_SEMIBOLD);
  EXPECT_EQ(get_weight(toy), CAIRO_FONT_WEIGHT_BOLD);
  // 450 lies between the named weights 400 and 500. It is refused rather than rounded to a
  // neighbour, both by the setter and by the constructor function.
  EXPECT_THROW(set_weight(toy, static_cast<PangoWeight>(450)), errors::constraint_error);
  EXPECT_THROW((void)create_pango("x", PANGO_STYLE_NORMAL, PANGO_VARIANT_NORMAL,
                                  static_cast<PangoWeight>(450), PANGO_STRETCH_NORMAL, 10),
               errors::constraint_error);
  const auto odd = create_pango_from_description("DejaVu Sans 10");
  // Writing through the handle goes past the checks of set_weight, so the odd value really is in
  // the description. The getter must then refuse it too.
  pango_font_description_set_weight(odd.pango_handle().get(), static_cast<PangoWeight>(450));
  EXPECT_THROW((void)get_pango_weight(odd), errors::constraint_error);
}

TEST(Fonts, ConversionsKeepWhatTheKindsShare) {
  pango_cairo_font font = create_toy("DejaVu Serif", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD);
  // Converting to the type the font already has must leave its attributes alone.
  set_type(font, font_type::toy_font);
  EXPECT_EQ(get_family(font), "DejaVu Serif");
  set_type(font, font_type::pango_font);
  EXPECT_EQ(get_type(font), font_type::pango_font);
  EXPECT_EQ(get_pango_weight(font), PANGO_WEIGHT_BOLD);
  EXPECT_EQ(get_slant(font), CAIRO_FONT_SLANT_ITALIC);
  // The toy font had no size to hand over, so the new description gets the default 12 points, in
  // Pango units.
  EXPECT_EQ(get_size(font), 12 * PANGO_SCALE);
  // The way back loses the size but must keep family, slant and weight, the three attributes both
  // kinds have.
  set_type(font, font_type::toy_font);
  EXPECT_EQ(get_slant(font), CAIRO_FONT_SLANT_ITALIC);
  EXPECT_EQ(get_weight(font), CAIRO_FONT_WEIGHT_BOLD);
  EXPECT_EQ(get_family(font), "DejaVu Serif");

  pango_cairo_font empty;
  // A null font has nothing to pass on, so the toy made from it takes an empty family with normal
  // slant and weight.
  set_type(empty, font_type::toy_font);
  EXPECT_EQ(get_family(empty), "");
  EXPECT_EQ(get_slant(empty), CAIRO_FONT_SLANT_NORMAL);
  EXPECT_EQ(get_weight(empty), CAIRO_FONT_WEIGHT_NORMAL);
  set_type(empty, font_type::null_font);
  EXPECT_EQ(get_type(empty), font_type::null_font);
}

TEST(Fonts, PangoCopiesShareToyCopiesDoNot) {
  const pango_cairo_font pango = create_pango_from_description("DejaVu Sans 10");
  // Copying a Pango font copies the handle to one description. The changes made below through the
  // copy therefore show in the original, although that is const.
  pango_cairo_font pango_copy = pango;
  set_size(pango_copy, 20 * PANGO_SCALE);
  set_family(pango_copy, "DejaVu Serif");
  EXPECT_EQ(get_size(pango), 20 * PANGO_SCALE);
  EXPECT_EQ(get_family(pango), "DejaVu Serif");

  const pango_cairo_font toy = create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  pango_cairo_font toy_copy = toy;
  // A Cairo toy face cannot be altered once made, so a new slant needs a new face. The copy takes
  // it and the original keeps the old one.
  set_slant(toy_copy, CAIRO_FONT_SLANT_OBLIQUE);
  EXPECT_EQ(get_slant(toy), CAIRO_FONT_SLANT_NORMAL);
  EXPECT_EQ(get_slant(toy_copy), CAIRO_FONT_SLANT_OBLIQUE);
}

TEST(Fonts, ExtentsDescribeWhatIsDrawn) {
  const pango_cairo_font fonts[] = {
      create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD),
      create_pango_from_description("DejaVu Sans 14"),
  };
  for (const auto& font : fonts) {
    for (const bool markup : {false, true}) {
      // Both strings show the same characters; the markup form adds a bold part and an entity, so
      // tags or "&amp;" drawn literally would make the box far too wide.
      const std::string text = markup ? "Gy <b>42</b> &amp; x" : "Gy 42 & x";
      const auto image = make_image(240, 60);
      const auto context = make_context(image.get());
      // The toy font takes its size from the context, whereas the Pango font brings its own 14
      // points.
      cairo_set_font_size(context.get(), 20);
      cairo_set_source_rgb(context.get(), 0, 0, 0);
      cairo_text_extents_t extents;
      cairo_move_to(context.get(), 20, 40);
      if (markup) {
        // Measuring comes first and must leave the current point at (20, 40). If it moved the
        // point, the drawn box would no longer match the bearings below.
        get_markup_extents(font, context.get(), text, extents);
        show_markup(font, context.get(), text);
      } else {
        get_text_extents(font, context.get(), text, extents);
        show_text(font, context.get(), text);
      }
      const ink_box box = inked(image.get());
      // The label tells which of the four combinations failed: the number of the font type, then
      // whether markup was used.
      const std::string what = std::to_string(int(get_type(font))) + (markup ? " markup" : "");
      // The ink box lies at the current point plus the bearings, within antialiasing.
      EXPECT_NEAR(box.x1, 20 + extents.x_bearing, 1.5) << what;
      // y grows downwards, so ink above the baseline has a negative bearing: with -15 the box
      // should start at row 25.
      EXPECT_NEAR(box.y1, 40 + extents.y_bearing, 1.5) << what;
      // A width or height depends on two antialiased edges, so it gets a wider tolerance than a
      // single edge.
      EXPECT_NEAR(box.x2 - box.x1, extents.width, 2.5) << what;
      EXPECT_NEAR(box.y2 - box.y1, extents.height, 2.5) << what;
      // For Pango fonts the advances are reported as zero, so a caller cannot use them to place a
      // following text.
      if (get_type(font) == font_type::pango_font) {
        EXPECT_EQ(extents.x_advance, 0.0);
        EXPECT_EQ(extents.y_advance, 0.0);
      }
    }
  }
  const auto image = make_image(10, 10);
  const auto context = make_context(image.get());
  // The fields start out nonzero, so the zeros expected below prove that measuring with a null
  // font writes the structure rather than leaving it untouched.
  cairo_text_extents_t extents{1, 2, 3, 4, 5, 6};
  get_text_extents(pango_cairo_font(), context.get(), "x", extents);
  EXPECT_EQ(extents.x_bearing + extents.y_bearing + extents.width + extents.height +
                extents.x_advance + extents.y_advance,
            0.0);
  EXPECT_EQ(extents.width, 0.0);
}

// A kept layout draws and measures as a new one would, also after the transformation, the
// font options or the font changed since it was made; used again unchanged it makes no layout.
TEST(Fonts, KeptLayoutsDrawAsNewOnes) {
  pango_cairo_font font = create_pango_from_description("DejaVu Sans 11");
  layout_cache cache(4);
  // Successive rows change one thing or several: the scale, the rotation, the hinting of metrics
  // or the font. The second 1.7 row repeats the one before it exactly, and the null descriptions
  // keep the current font.
  struct case_type {
    double scale, angle;
    cairo_hint_metrics_t metrics;
    const char* description;
  } cases[] = {
      {1.0, 0.0, CAIRO_HINT_METRICS_DEFAULT, nullptr},
      {1.7, 0.0, CAIRO_HINT_METRICS_DEFAULT, nullptr},
      {1.7, 0.0, CAIRO_HINT_METRICS_DEFAULT, nullptr},
      {1.3, 0.4, CAIRO_HINT_METRICS_ON, nullptr},
      {1.3, 0.4, CAIRO_HINT_METRICS_OFF, nullptr},
      {1.0, 0.0, CAIRO_HINT_METRICS_DEFAULT, "DejaVu Serif Bold 13"},
      {2.2, -0.3, CAIRO_HINT_METRICS_DEFAULT, "DejaVu Serif Bold 13"},
  };
  const std::string text = "12:30 <sup>3</sup> Gy";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const case_type& c = cases[i];
    // True for rows 0 and 5. Row 6 names the same font as row 5, and although line by line a new
    // font object is made for it, the kept layouts must be found by what the font is, not by which
    // object it is.
    const bool new_font =
        i == 0 || (c.description != nullptr && cases[i - 1].description == nullptr);
    if (c.description != nullptr) font = create_pango_from_description(c.description);
    // Measures and draws on a fresh image, through the cache if one is given and without it
    // otherwise. Both paths share the same set-up, so a difference in the pixels can come from the
    // cache alone.
    auto draw = [&](layout_cache* kept, cairo_text_extents_t& extents) {
      auto image = make_image(200, 120);
      auto context = make_context(image.get());
      cairo_font_options_t* options = cairo_font_options_create();
      // The options and the transformation are set before the first text call, because Pango takes
      // both from the context when it lays out text.
      cairo_font_options_set_hint_metrics(options, c.metrics);
      cairo_set_font_options(context.get(), options);
      cairo_font_options_destroy(options);
      cairo_set_source_rgb(context.get(), 0, 0, 0);
      cairo_translate(context.get(), 30, 40);
      cairo_rotate(context.get(), c.angle);
      cairo_scale(context.get(), c.scale, c.scale);
      cairo_move_to(context.get(), 0, 0);
      if (kept != nullptr) {
        get_markup_extents(font, context.get(), text, extents, *kept);
        show_markup(font, context.get(), text, *kept);
      } else {
        get_markup_extents(font, context.get(), text, extents);
        show_markup(font, context.get(), text);
      }
      return image;
    };
    cairo_text_extents_t kept_extents{}, new_extents{};
    // The counter is read around the cached draw and before the uncached one, whose own layouts
    // would otherwise be counted in.
    const std::size_t before = layouts_created();
    const auto kept = draw(&cache, kept_extents);
    const std::size_t made = layouts_created() - before;
    const auto fresh = draw(nullptr, new_extents);
    EXPECT_TRUE(picture_compare::same_picture(kept.get(), fresh.get(), "kept-layout"));
    EXPECT_EQ(kept_extents.width, new_extents.width);
    EXPECT_EQ(kept_extents.height, new_extents.height);
    EXPECT_EQ(kept_extents.x_bearing, new_extents.x_bearing);
    EXPECT_EQ(kept_extents.y_bearing, new_extents.y_bearing);
    // Layouts are made only for a text or font not seen before (one to measure, one to show).
    EXPECT_EQ(made, new_font ? 2u : 0u) << "case " << i;
  }
  EXPECT_LE(cache.size(), 4u);
  // Ten different texts exceed the capacity of four, so old entries have to give way.
  for (int k = 0; k < 10; ++k) {
    const auto image = make_image(20, 20);
    cairo_text_extents_t extents;
    // The temporary context lives until the end of the full expression, long enough for the call
    // that uses its raw pointer.
    get_markup_extents(font, make_context(image.get()).get(), std::to_string(k), extents, cache);
  }
  EXPECT_EQ(cache.size(), 4u);  // bounded: the oldest went
}

TEST(Fonts, StripTags) {
  EXPECT_EQ(strip_tags("one <b>bold</b> word"), "one bold word");
  // The unclosed tag makes this invalid markup, so the text comes back whole instead of half
  // stripped. In valid markup entities are decoded as well, as the next check shows.
  EXPECT_EQ(strip_tags("one <b>bold word"), "one <b>bold word");
  EXPECT_EQ(strip_tags("a &lt; b"), "a < b");
}

TEST(Fonts, SetFontRefusesBrokenContextsAndFaces) {
  const auto image = make_image(10, 10);
  const auto context = make_context(image.get());
  try {
    // The exception is caught by hand because EXPECT_THROW would check its type but not its
    // message. This has to run while the context is still good.
    set_font(context.get(), cairo_font_face_handle());
    ADD_FAILURE();
  } catch (const errors::status_error& e) {
    EXPECT_STREQ(e.what(), "Null font");
  }
  cairo_restore(context.get());  // unbalanced: puts the context in an error state
  // The face is valid here, so the exception must come from the context. Cairo errors are sticky,
  // so the context stays broken for the rest of the test.
  EXPECT_THROW(set_font(context.get(), create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                                  CAIRO_FONT_WEIGHT_NORMAL)
                                           .toy_face()),
               errors::status_error);
}

TEST(Fonts, StoredForms) {
  memory_stream stream;
  store(stream, pango_cairo_font());
  EXPECT_EQ(stream.take_hex(), "00");
  store(stream, create_toy("Sans", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD));
  // Type 01, length 04, the four octets of "Sans", then slant 01 (italic) and weight 01 (bold).
  // The null font above is its type octet alone.
  EXPECT_EQ(stream.take_hex(), "01 04 53 61 6E 73 01 01");

  const pango_cairo_font fonts[] = {
      pango_cairo_font(),
      create_toy("DejaVu Serif", CAIRO_FONT_SLANT_OBLIQUE, CAIRO_FONT_WEIGHT_NORMAL),
      create_pango_from_description("DejaVu Sans Bold Italic 17"),
  };
  for (const auto& font : fonts) {
    store(stream, font);
    // The target starts as a toy font with other attributes, so restoring must replace its kind
    // too, including turning it into a null font.
    pango_cairo_font back = create_toy("x", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    restore(stream, back);
    EXPECT_EQ(get_type(back), get_type(font));
    EXPECT_EQ(get_family(back), get_family(font));
    EXPECT_EQ(get_slant(back), get_slant(font));
    EXPECT_EQ(get_pango_weight(back), get_pango_weight(font));
    EXPECT_EQ(get_size(back), get_size(font));
    // Reading must consume the record exactly; an octet left over would shift whatever follows it
    // in a layer's stream.
    EXPECT_EQ(stream.get_size(), 0u);
  }
  // The types in use are 00, 01 and 02, so 03 is the first value beyond the range.
  memory_stream bad("03");
  pango_cairo_font target;
  try {
    restore(bad, target);
    ADD_FAILURE();
  } catch (const errors::data_error& e) {
    EXPECT_STREQ(e.what(), "Font type out of range");
  }
  // The family "A" and the weight 00 are valid, so the slant 03, one beyond oblique, is what gets
  // the record refused.
  memory_stream bad_slant("01 01 41 03 00");
  EXPECT_THROW(restore(bad_slant, target), errors::data_error);
  // A family or description that is not UTF-8 is refused: Cairo would make a face in error,
  // and Pango mends it differently at each read.
  memory_stream bad_toy("01 02 41 FF 00 00");
  EXPECT_THROW(restore(bad_toy, target), errors::constraint_error);
  memory_stream bad_pango("02 02 41 FF");
  EXPECT_THROW(restore(bad_pango, target), errors::constraint_error);
}

// A family list with empty entries (trailing commas, say) is kept without them: a record
// read and written again gives the same octets, however often.
TEST(Fonts, FamilyListsWithEmptyEntriesAreStableAcrossRecords) {
  // An entry of blanks counts as empty too: in the third row ", ," disappears along with the
  // trailing commas, while the real families keep their order.
  struct row {
    const char* written;
    const char* kept;
  } const rows[] = {
      {"DejaVu Sans,,,", "DejaVu Sans"},
      {",,DejaVu Serif", "DejaVu Serif"},
      {"DejaVu Sans, ,Serif,,", "DejaVu Sans,Serif"},
      {"DejaVu Sans,Serif", "DejaVu Sans,Serif"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.written);
    pango_cairo_font font = create_pango_from_description("Sans 10");
    set_family(font, r.written);
    EXPECT_EQ(get_family(font), r.kept);
    memory_stream stream;
    store(stream, font);
    const std::string first = stream.take_hex();
    for (int round = 0; round < 3; ++round) {
      // Each round starts from the first record in a new stream. Restoring empties it, so the
      // octets taken after the store belong to the new record alone.
      memory_stream again(first);
      pango_cairo_font back;
      restore(again, back);
      EXPECT_EQ(get_family(back), r.kept);
      store(again, back);
      EXPECT_EQ(again.take_hex(), first);
    }
  }
  // A stored description with such a list is read without the empty entries, and stays so.
  memory_stream stream;
  // Here the commas arrive through the parsing of a description instead of set_family, so the
  // cleaning has to work on that path as well.
  store(stream, create_pango_from_description("DejaVu Sans,,,, 12"));
  pango_cairo_font back;
  restore(stream, back);
  EXPECT_EQ(get_family(back), "DejaVu Sans");
  store(stream, back);
  // Stability is asked from this record on; the one first stored may still hold the empty entries
  // and differ.
  const std::string once = stream.take_hex();
  memory_stream again(once);
  restore(again, back);
  store(again, back);
  EXPECT_EQ(again.take_hex(), once);
}
