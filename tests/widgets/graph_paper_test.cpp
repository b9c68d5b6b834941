// The graph paper layer: where its lines lie for the worked grid examples, against plain
// Cairo pictures; what its annotations are told and when; its rasters, properties, refusals
// and stored form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk/layered/graph_paper.hpp"
#include "gtk/layered/waveform/amplifier.hpp"
#include "gtk_test_support.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using graph_paper::graph_paper_annotation_interface;
using graph_paper::graph_paper_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::memory_stream;
using widget_fixtures::shown_widget;

namespace {

// The first number of a GdkColor is its pixel field, so the three channels follow it. 0xFFFF
// becomes 1.0 when add_lines divides it by 65535.
const GdkColor red{0, 0xFFFF, 0, 0};
const GdkColor blue{0, 0, 0, 0xFFFF};

// Owns one reference to an adjustment for the length of a scope. A new adjustment carries a
// floating reference; sinking it makes it a real one, which the destructor gives back.
struct adjustment_holder {
  // The visible span runs from value to value + page, so (3.0, 7.0) shows 3 to 10. The wide bounds
  // keep the values used here from being clamped.
  adjustment_holder(double value, double page)
      : adjustment(GTK_ADJUSTMENT(
            g_object_ref_sink(gtk_adjustment_new(value, -1e6, 1e6, 1, 1, page)))) {}
  ~adjustment_holder() { g_object_unref(adjustment); }
  GtkAdjustment* adjustment;
};

// Writes its calls into a journal that several annotations share, so the order between them can be
// checked. The journal is held by reference and must outlive the annotation.
class journal_annotation : public graph_paper_annotation_interface {
public:
  journal_annotation(std::string name, std::vector<std::string>& journal)
      : name_(std::move(name)), journal_(journal) {}
  void changed(graph_paper_layer& paper, const cairo_box& box, double x1, double x2, double y1,
               double y2) override {
    // The entry is made before the possible throw below, so a failing annotation still appears in
    // the journal.
    journal_.push_back("changed " + name_);
    this->box = box;
    values = {x1, x2, y1, y2};
    // Without a horizontal axis get_x_raster throws, hence the check. Reading it here shows that
    // the raster is ready by the time annotations are told.
    if (paper.get_x_axis() != nullptr) raster_minor = paper.get_x_raster().minor;
    // Thrown last, when the box, the values and the raster are already recorded for the test to
    // read.
    if (fail) throw errors::data_error("annotation failure");
  }
  void detached() override { journal_.push_back("detached " + name_); }
  std::string render(double, const textora::generic_scale<double>::scale&) const override {
    return {};
  }
  cairo_box box;
  std::vector<double> values;
  double raster_minor = 0.0;
  bool fail = false;

private:
  std::string name_;
  std::vector<std::string>& journal_;
};

// Both tick lengths are 50 pixels; major lines are red, minor ones blue, both 1 wide. Either axis
// may be null. The widget keeps the layer, so tests never delete the returned pointer.
graph_paper_layer* make_paper(shown_widget& shown, const cairo_box& box, GtkAdjustment* x,
                              GtkAdjustment* y, bool scaled = false) {
  return graph_paper_layer::add_graph_paper(shown.widget(), box, 50, 50, 1.0, 1.0, red, blue,
                                            CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_BUTT, x, y,
                                            scaled, false);
}

// Calls the layer's own draw instead of refreshing the widget, so the picture holds the paper
// alone. It is a real draw: it tells annotations and changes the layer's flags.
picture_compare::surface_ptr drawn(graph_paper_layer& paper, int w, int h) {
  auto image = make_image(w, h);
  paper.draw(make_context(image.get()).get(), {});
  return image;
}

// The expected grid: lines of one colour through the given positions.
void add_lines(cairo_t* cr, const GdkColor& color, const std::vector<double>& xs,
               const std::vector<double>& ys, const cairo_box& box) {
  cairo_set_source_rgb(cr, color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0);
  // A line of width 1 through a half coordinate fills exactly one pixel column or row: x = 10.5
  // covers 10 to 11, with no blurred neighbours.
  cairo_set_line_width(cr, 1.0);
  for (double x : xs) {
    cairo_move_to(cr, x, box.y1);
    cairo_line_to(cr, x, box.y2);
  }
  for (double y : ys) {
    cairo_move_to(cr, box.x1, y);
    cairo_line_to(cr, box.x2, y);
  }
  cairo_stroke(cr);
}

}  // namespace

TEST(GraphPaper, VerticalAndHorizontalLinesOfTheWorkedExamples) {
  shown_widget shown(130, 240);
  adjustment_holder x(0.0, 10.0);
  adjustment_holder y(0.0, 100.0);
  // Both edge pixels count: 109 - 10 + 1 = 100 columns for 10 units give 10 pixels a unit, and 200
  // rows for 100 units give 2. So x = 5 lies at 10.5 + 50 = 60.5, and y = 20 at 219.5 - 40 =
  // 179.5, as y grows upwards. The lines for 10 and 100 would fall at 110.5 and 19.5, outside the
  // box.
  const cairo_box box{10, 20, 109, 219};
  graph_paper_layer* paper = make_paper(shown, box, x.adjustment, y.adjustment);
  auto actual = drawn(*paper, 130, 240);
  auto expected = make_image(130, 240);
  {
    auto cr = make_context(expected.get());
    add_lines(cr.get(), red, {10.5, 60.5}, {219.5, 179.5, 139.5, 99.5, 59.5}, box);
    // Blue is painted after red, so minor lines cover major ones where they cross.
    add_lines(cr.get(), blue, {20.5, 30.5, 40.5, 50.5, 70.5, 80.5, 90.5, 100.5},
              {199.5, 159.5, 119.5, 79.5, 39.5}, box);
  }
  EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(), "graph_paper_grid"));
  EXPECT_FALSE(paper->is_updated());
  // Steps are in axis units, not pixels: 1 is 10 pixels on x, and 10 is 20 pixels on y.
  EXPECT_EQ(paper->get_x_raster().minor, 1.0);
  EXPECT_EQ(paper->get_y_raster().minor, 10.0);
}

TEST(GraphPaper, ScaledBoxLiesOnPixelCentres) {
  shown_widget shown(200, 100);
  adjustment_holder x(0.0, 10.0);
  std::vector<std::string> journal;
  journal_annotation note("A", journal);
  // The scaled box from -0.5 to 0.5 spans the whole widget, with x in units of its width and y of
  // its height. Its edges 0 and 200 move half a pixel inwards, to 0.5 and 199.5.
  graph_paper_layer* paper = make_paper(shown, {-0.5, -0.5, 0.5, 0.5}, x.adjustment, nullptr, true);
  paper->attach(note);
  (void)drawn(*paper, 200, 100);
  EXPECT_EQ(note.box.x1, 0.5);
  EXPECT_EQ(note.box.y1, 0.5);
  EXPECT_EQ(note.box.x2, 199.5);
  EXPECT_EQ(note.box.y2, 99.5);
  EXPECT_EQ(note.values, (std::vector<double>{0.0, 10.0, 0.0, 0.0}));  // no y axis
  // The annotation is destroyed before the widget declared at the top, so it leaves the paper
  // while both still exist.
  paper->detach(note);
}

TEST(GraphPaper, NothingWithoutAxesOrWithAnEmptySpan) {
  shown_widget shown(100, 100);
  graph_paper_layer* paper = make_paper(shown, {0, 0, 99, 99}, nullptr, nullptr);
  auto blank = make_image(100, 100);
  EXPECT_TRUE(picture_compare::same_picture(drawn(*paper, 100, 100).get(), blank.get(),
                                            "graph_paper_blank"));
  // Unlike after a drawn grid, the updated flag is still set, because this draw had no axis to
  // work from.
  EXPECT_TRUE(paper->is_updated());
  EXPECT_TRUE(paper->is_changed());
  // A page of 0 makes the span run from 0 to 0, which gives no scale in pixels per unit.
  adjustment_holder flat(0.0, 0.0);
  paper->set_y_axis(flat.adjustment);
  EXPECT_TRUE(picture_compare::same_picture(drawn(*paper, 100, 100).get(), blank.get(),
                                            "graph_paper_flat"));
  EXPECT_TRUE(paper->is_changed());
}

TEST(GraphPaper, RastersAreReadableOnlyAfterADraw) {
  shown_widget shown(100, 100);
  adjustment_holder y(0.0, 10.0);
  graph_paper_layer* paper = make_paper(shown, {0, 0, 99, 99}, nullptr, y.adjustment);
  // Passes when read throws a use_error with exactly this text. A missing throw is recorded as a
  // failure and the test goes on; another kind of exception leaves the lambda and fails the test.
  auto use_error = [](auto read, const char* message) {
    try {
      read();
      ADD_FAILURE() << message;
    } catch (const errors::use_error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  use_error([&] { (void)paper->get_y_raster(); }, "The graph paper is not yet drawn");
  (void)drawn(*paper, 100, 100);
  EXPECT_NO_THROW((void)paper->get_y_raster());
  // The x axis carries the vertical lines, hence the wording. The draw succeeded with the y axis
  // alone.
  use_error([&] { (void)paper->get_x_raster(); }, "The graph paper has no vertical axis");
  // The setter limits the length to 1000000, and the change makes the raster unreadable until the
  // next draw.
  paper->set_y_tick_length(2000000);
  EXPECT_EQ(paper->get_y_tick_length(), 1000000u);
  use_error([&] { (void)paper->get_y_raster(); }, "The graph paper is not yet drawn");
}

TEST(GraphPaper, AnnotationsAreToldNewestFirstAndDetachedOnFinalization) {
  // The journal and the three annotations stand outside the inner block because the widget's
  // finalization at its end still calls detached on them.
  std::vector<std::string> journal;
  journal_annotation a("A", journal);
  journal_annotation b("B", journal);
  journal_annotation c("C", journal);
  {
    shown_widget shown(100, 100);
    adjustment_holder x(0.0, 10.0);
    graph_paper_layer* paper = make_paper(shown, {0, 0, 99, 99}, x.adjustment, nullptr);
    paper->attach(a);
    paper->attach(b);
    paper->attach(c);
    // Attaching B again changes nothing: the journal shows it once, in its first place between C
    // and A.
    paper->attach(b);
    journal_annotation stranger("S", journal);
    // Detaching an annotation that was not attached is ignored, so S leaves no entry.
    paper->detach(stranger);
    b.fail = true;
    (void)drawn(*paper, 100, 100);
    // The exception from B ends as one recorded fault instead of leaving draw, and A is still told
    // after it.
    EXPECT_EQ(gtk_test_support::take_faults().size(), 1u);
    EXPECT_EQ(b.raster_minor, 1.0);  // readable during the call
    (void)drawn(*paper, 100, 100);  // nothing changed: nobody told
    gtk_adjustment_set_value(x.adjustment, 2.0);
    EXPECT_TRUE(paper->is_changed());
    // Separates the calls made by drawing from those made by finalization. The moved axis marks
    // the paper changed, but no draw follows, so nobody is told of it.
    journal.push_back("--");
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"changed C", "changed B", "changed A", "--",
                                               "detached C", "detached B", "detached A"}));
}

TEST(GraphPaper, RefusalsAndProperties) {
  shown_widget shown(100, 100);
  graph_paper_layer* paper = make_paper(shown, {0, 0, 4, 4}, nullptr, nullptr);
  const line_parameters good{1.0, red, CAIRO_LINE_CAP_BUTT};
  struct case_type {
    cairo_box box;
    double major;
    guint x_tick;
    const char* message;
  } cases[] = {{{5, 5, 1, 1}, -1.0, 50, "Negative major tick lines width"},
               {{5, 0, 1, 1}, 1.0, 50, "Negative box width"},
               {{0, 5, 1, 1}, 1.0, 50, "Negative box height"},
               {{0, 0, 1, 1}, 1.0, 0, "Non-positive x-axis tick length"}};
  for (const case_type& c : cases) {
    try {
      paper->set(c.box, c.x_tick, 50, {c.major, red, CAIRO_LINE_CAP_BUTT}, good);
      ADD_FAILURE() << c.message;
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  auto set_double = [&](guint property, double v) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_DOUBLE);
    g_value_set_double(&value, v);
    paper->set_property_value(property, &value);
  };
  // Writing 5 takes the left edge past the right one at 4, so the right edge is pushed to 5 + 1 =
  // 6. Property 4 works the other way: right edge -1, left edge -2.
  set_double(3, 5.0);
  EXPECT_EQ(paper->get_box().x2, 6.0);
  set_double(4, -1.0);
  EXPECT_EQ(paper->get_box().x1, -2.0);
  // Equal edges are accepted: with the right edge at -2 the left one need not move.
  set_double(4, -2.0);
  EXPECT_EQ(paper->get_box().x1, -2.0);
  GValue tick = G_VALUE_INIT;
  g_value_init(&tick, G_TYPE_UINT);
  // Property writes bring a tick length into 1 to 1000000, whereas set throws on 0 and takes
  // 2000000 as it is.
  g_value_set_uint(&tick, 0);
  paper->set_property_value(7, &tick);
  EXPECT_EQ(paper->get_x_tick_length(), 1u);
  g_value_set_uint(&tick, 2000000);
  paper->set_property_value(7, &tick);
  EXPECT_EQ(paper->get_x_tick_length(), 1000000u);
  paper->set({0, 0, 1, 1}, 2000000, 50, good, good);
  EXPECT_EQ(paper->get_x_tick_length(), 2000000u);
  EXPECT_THROW((void)paper->get_property_specification(15), errors::constraint_error);
}

TEST(GraphPaper, StreamRoundTrip) {
  shown_widget shown(100, 100);
  adjustment_holder y(3.0, 7.0);
  // Four different coordinates and, below, a tick length other than 50 make swapped or skipped
  // fields show up in the copy.
  graph_paper_layer* paper = make_paper(shown, {1, 2, 30, 40}, nullptr, y.adjustment);
  paper->set_x_tick_length(70);
  memory_stream stream;
  paper->store(stream);
  graph_paper_layer* copy = graph_paper_layer::add(shown.widget(), stream);
  EXPECT_EQ(copy->get_box().x2, 30.0);
  EXPECT_EQ(copy->get_box().y1, 2.0);
  EXPECT_EQ(copy->get_x_tick_length(), 70u);
  EXPECT_EQ(copy->get_major_line().color.red, 0xFFFF);
  EXPECT_EQ(copy->get_x_axis(), nullptr);
  ASSERT_NE(copy->get_y_axis(), nullptr);
  EXPECT_EQ(gtk_adjustment_get_value(copy->get_y_axis()), 3.0);
}

TEST(GraphPaper, StoresAnAmplifierWithItsPendingReportsApplied) {
  shown_widget shown(100, 100);
  auto* amp = gtk::layered::waveform::amplifier::gtk_waveform_amplifier_record::gtk_new();
  // Takes over the floating reference; the unref at the end gives it back. The paper receives just
  // the adjustment, so the test keeps the amplifier alive itself.
  amp->ref_sink();
  amp->set_raster_scaling(false);
  gtk::layered::waveform::waveform_layer reporter;
  reporter.set({0, 0, 10, 100}, {1.0, red, CAIRO_LINE_CAP_BUTT},
               gtk::layered::interpolation_mode::linear, false, false, 0.0);
  amp->add_range(reporter, 0, 1, 10.0, 20.0);
  graph_paper_layer* paper = make_paper(shown, {0, 0, 99, 99}, nullptr, amp->get_adjustment());
  memory_stream stream;
  paper->store(stream);
  graph_paper_layer* copy = graph_paper_layer::add(shown.widget(), stream);
  // The reported range 10 to 20 is 10 wide, and the axis reaches 2 beyond it at both ends: 8 to
  // 22.
  EXPECT_EQ(gtk_adjustment_get_value(copy->get_y_axis()), 8.0);
  EXPECT_EQ(gtk_adjustment_get_upper(copy->get_y_axis()), 22.0);
  amp->unref();
}
