// The layered widget: geometry, the layer stack and its signals, refresh with caches,
// snapshots into image, PDF and SVG surfaces, window pixels of a cached widget, faults,
// and the hand-off of resizes, styles and property changes to the layers.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <cmath>
#include <filesystem>

#include "gtk/layered.hpp"
#include "gtk/layered/cache.hpp"
#include "gtk/layered/line.hpp"
#include "picture_compare.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::shown_widget;
using widget_fixtures::signal_log;
using widget_fixtures::spy_layer;

namespace {

// A cache that writes its draws and stores into the journal.
class spy_cache : public cache::cache_layer {
public:
  // The journal is held by reference and can be shared with the spy layers, so the entries of
  // caches and layers interleave in the order of the calls.
  explicit spy_cache(std::vector<std::string>& journal) : journal_(journal) {}
  // The unique_ptr owns the cache until add() returns, so a throwing add() frees it. After
  // release() the widget's stack owns it, and the returned pointer is for looking at and poking
  // the cache, not for deleting it.
  static spy_cache* add_spy(layer_location& under, std::vector<std::string>& journal) {
    auto layer = std::make_unique<spy_cache>(journal);
    layer->add(under);
    return layer.release();
  }
  // The entry is written before the base class runs, so it shows that the draw was asked for, not
  // that the cache painted something.
  void draw(cairo_t* context, const area_type& area) override {
    journal_.push_back("draw cache");
    cache_layer::draw(context, area);
  }
  // This override would hide the other store() overloads of cache_layer by C++ name lookup; the
  // using declaration after it brings them back.
  void store(cairo_t* context) override {
    journal_.push_back("store cache");
    cache_layer::store(context);
  }
  using cache_layer::store;

private:
  std::vector<std::string>& journal_;
};

// A layer that clips the context to a corner and leaves it so.
class clipping_layer : public spy_layer {
public:
  using spy_layer::spy_layer;
  // The layer paints its own picture first and is not clipped itself. Without a save and restore
  // around the pass, whatever is drawn later on this context would be cut down to 5 by 5 pixels.
  void draw(cairo_t* context, const area_type& area) override {
    spy_layer::draw(context, area);
    cairo_rectangle(context, 0, 0, 5, 5);
    cairo_clip(context);
  }
};

// Counts the calls of the finalize() hook. The counter lives in the record itself, so it can be
// read only while a reference keeps the object alive.
class counting_widget : public gtk_layered_record {
public:
  int finalized = 0;
  void finalize() override { ++finalized; }
};

// A layer that counts its own destruction.
class mortal_layer : public spy_layer {
public:
  // The death counter is a reference to a variable of the test, because the count is read when the
  // layers no longer exist.
  mortal_layer(std::vector<std::string>& journal, int& deaths)
      : spy_layer("mortal", journal), deaths_(deaths) {}
  ~mortal_layer() override { ++deaths_; }
  void style_set() override { ++styled; }
  // The name is copied into a string, so the list does not depend on the lifetime of the parameter
  // specification.
  void property_set(GParamSpec* param) override { changed.emplace_back(param->name); }
  int styled = 0;
  std::vector<std::string> changed;

private:
  int& deaths_;
};

// Hands over the entries and leaves the journal empty, so that two checks in a row compare what
// happened since the previous one and not the whole history.
std::vector<std::string> journal_of(std::vector<std::string>& journal) {
  return std::exchange(journal, {});
}

// The length is compared first because the subtraction is unsigned: for a fault of 3 characters
// and an end of 5 it would wrap round, and compare() would throw out_of_range. An empty end
// matches any fault in the list.
bool any_fault_ends_with(const std::vector<std::string>& faults, const std::string& end) {
  for (const auto& f : faults) {
    if (f.size() >= end.size() && f.compare(f.size() - end.size(), end.size(), end) == 0) {
      return true;
    }
  }
  return false;
}

using journal_type = std::vector<std::string>;

}  // namespace

TEST(Layered, GeometryFollowsTheAllocation) {
  shown_widget shown(300, 100);
  auto& w = shown.widget();
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(w.get_object()), "GtkLayered");
  // The centre is half of each side: 300 / 2 = 150 and 100 / 2 = 50.
  EXPECT_EQ(w.get_center(), (cairo_tuple{150, 50}));
  EXPECT_EQ(w.get_size(), 100.0);
  // The sizes agree with the smaller of the width and the height times the ratio. For 300 by 100,
  // ratio 2 gives 100 * 2 = 200, ratio 5 gives 500 and is held to the width 300, and ratio 1 gives
  // 100.
  const struct {
    double ratio;
    double size;
  } cases[] = {{2.0, 200.0}, {5.0, 300.0}, {1.0, 100.0}};
  for (const auto& c : cases) {
    w.set_aspect_ratio(c.ratio);
    EXPECT_EQ(w.get_size(), c.size) << c.ratio;
    EXPECT_EQ(w.get_aspect_ratio(), c.ratio);
  }
  // NaN needs its own case: a comparison such as "value <= 0" is false for it, so a check written
  // that way would let it through.
  for (const double bad : {0.0, -1.0, double(NAN)}) {
    try {
      w.set_aspect_ratio(bad);
      ADD_FAILURE() << bad;
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), "Non-positive aspect ratio");
    }
  }
  // The last accepted ratio is still in force after the three refusals.
  EXPECT_EQ(w.get_aspect_ratio(), 1.0);

  gtk_layered fresh = gtk_new();
  // Takes over the floating reference, so the object outlives gtk_widget_destroy() and goes with
  // the g_object_unref() at the end of the test.
  g_object_ref_sink(fresh->get_object());
  fresh->set_aspect_ratio(0.5);
  EXPECT_EQ(fresh->get_aspect_ratio(), 0.5);
  // The ratio is kept at once, but there is no size before the widget has an allocation.
  EXPECT_EQ(fresh->get_size(), 0.0);
  // A refresh without layers stamps the geometry and the time and draws nothing.
  const auto before = fresh->get_drawing_time();
  // GTK 3 warns when a widget is allocated without having been asked for its preferred size, and
  // it ignores an allocation for a hidden child widget. Hence the two queries and the show come
  // before the allocation.
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_width(fresh->get_gtk_widget(), &minimum, &natural);
  gtk_widget_get_preferred_height(fresh->get_gtk_widget(), &minimum, &natural);
  gtk_widget_show(fresh->get_gtk_widget());
  GtkAllocation allocation{0, 0, 40, 30};
  gtk_widget_size_allocate(fresh->get_gtk_widget(), &allocation);
  const auto image = make_image(40, 30);
  const auto context = make_context(image.get());
  fresh->refresh(context.get());
  EXPECT_EQ(fresh->get_center(), (cairo_tuple{20, 15}));
  // The height 30 times the ratio 0.5 gives 15, which is below the width 40.
  EXPECT_EQ(fresh->get_size(), 15.0);
  // Not a strict comparison, since two readings of the clock close together may be equal.
  EXPECT_GE(fresh->get_drawing_time(), before);
  EXPECT_TRUE(picture_compare::same_picture(image.get(), make_image(40, 30).get(), "empty"));
  gtk_widget_destroy(fresh->get_gtk_widget());
  g_object_unref(fresh->get_object());
}

TEST(Layered, StackAndSignals) {
  shown_widget shown(50, 50);
  auto& w = shown.widget();
  journal_type journal;
  signal_log added(w, "layer-added");
  signal_log removed(w, "layer-removed");
  // With an empty stack the bottom location is the widget itself, so there is a valid place to add
  // the first layer. Positions count from 1, and one beyond the depth gives null.
  EXPECT_EQ(&w.get_bottom(), static_cast<layer_location*>(&w));
  EXPECT_EQ(w.get_layer(1), nullptr);

  spy_layer* a = spy_layer::add_spy(w, "a", journal);
  spy_layer* b = spy_layer::add_spy(w, "b", journal);
  spy_layer* c = spy_layer::add_spy(w, "c", journal);
  spy_layer* d = spy_layer::add_spy(w, "d", journal);
  // Adding to a layer puts the new one directly under it. This one takes position 1 and moves the
  // others up: a to 2, b to 3, c to 4, d to 5.
  spy_layer* under = spy_layer::add_spy(*a, "under", journal);  // the new bottom
  EXPECT_EQ(added.values, (std::vector<guint>{1, 2, 3, 4, 1}));
  EXPECT_EQ(w.get_depth(), 5u);
  EXPECT_EQ(w.get_lower(), under);
  EXPECT_EQ(w.get_upper(), d);
  EXPECT_EQ(w.get_layer(1), w.get_lower());
  EXPECT_EQ(w.get_layer(2), a);
  EXPECT_EQ(w.get_layer(6), nullptr);
  EXPECT_EQ(&w.get_bottom(), static_cast<layer_location*>(under));
  EXPECT_EQ(d->above(), nullptr);
  EXPECT_EQ(under->below(), nullptr);
  EXPECT_EQ(a->below(), under);
  // above() gives null for the topmost layer, while atop() gives a location to add at, which is
  // the widget when nothing lies above.
  EXPECT_EQ(&d->atop(), static_cast<layer_location*>(&w));
  EXPECT_EQ(&b->atop(), static_cast<layer_location*>(c));
  EXPECT_EQ(c->get_position(), 4u);

  // Drops the faults logged so far, so that the count below belongs to the refused add() alone.
  gtk_test_support::take_faults();
  try {
    c->add(w);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Layer is already inserted");
  }
  const auto faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "Fault: constraint_error: Layer is already inserted in Gtk.Layered.Add");

  // The signal carries the position the layer had, 4. The layer is taken out but not freed: the
  // test goes on using c and inserts it again further down.
  c->remove();
  EXPECT_EQ(removed.values, (std::vector<guint>{4}));
  EXPECT_EQ(c->get_position(), 0u);
  EXPECT_EQ(c->above(), nullptr);
  EXPECT_THROW((void)c->atop(), errors::constraint_error);
  EXPECT_THROW((void)c->get_widget(), errors::constraint_error);
  c->remove();  // in no widget: nothing
  EXPECT_EQ(removed.values.size(), 1u);
  // This layer lives on the stack of the test, so it must not end up in a widget that would free
  // it. Both adds below are expected to fail.
  spy_layer orphan("orphan", journal);
  try {
    orphan.add(*c);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Insertion under a layer of no widget");
  }
  // A location that is neither a widget nor a layer, which add() has to tell apart from both.
  struct elsewhere : layer_location {} nowhere;
  try {
    orphan.add(nowhere);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Unknown type of the layer location");
  }
  // One fault for each failed add(). The exceptions of atop() and get_widget() above were thrown
  // without being logged.
  EXPECT_EQ(gtk_test_support::take_faults().size(), 2u);

  // insert: a layer of no widget at position 1 of the stack lands at 2; a layer moved to
  // 1 becomes the bottom.
  added.values.clear();
  w.insert(*c, 1);
  EXPECT_EQ(c->get_position(), 2u);
  w.insert(*d, 1);
  EXPECT_EQ(w.get_lower(), d);
  EXPECT_EQ(added.values, (std::vector<guint>{2, 1}));

  removed.values.clear();
  // A position beyond the depth is ignored: no exception and no signal.
  w.remove(9);  // no such layer
  EXPECT_TRUE(removed.values.empty());
  w.remove(2);  // c
  EXPECT_EQ(removed.values, (std::vector<guint>{2}));
  EXPECT_EQ(w.get_depth(), 4u);
  w.erase();
  // After the 2 of the single removal, erase() reports position 1 four times: it takes the lowest
  // layer, and the next one then becomes number 1.
  EXPECT_EQ(removed.values, (std::vector<guint>{2, 1, 1, 1, 1}));
  EXPECT_EQ(w.get_depth(), 0u);
  EXPECT_EQ(w.get_lower(), nullptr);
  spy_layer* again = spy_layer::add_spy(w, "again", journal);  // still usable
  removed.values.clear();
  w.remove(1);
  EXPECT_EQ(removed.values, (std::vector<guint>{1}));
  EXPECT_EQ(w.get_lower(), nullptr);
  (void)again;
  (void)b;
}

TEST(Layered, RefreshStartsAtTheHighestValidCache) {
  shown_widget shown(200, 100);
  auto& w = shown.widget();
  journal_type journal;
  spy_layer* background = spy_layer::add_spy(w, "background", journal, {0, 0, 200, 100},
                                             {0.2, 0.6, 0.2, 1});
  spy_cache* cache = spy_cache::add_spy(w, journal);
  spy_layer* needle = spy_layer::add_spy(w, "needle", journal, {90, 10, 110, 90}, {0, 0, 1, 1});
  // A cache without a stored picture counts as updated, which makes the first refresh draw from
  // the bottom and fill it.
  EXPECT_TRUE(cache->is_caching());
  EXPECT_TRUE(cache->is_updated());
  EXPECT_EQ(cache->get_properties_number(), 0u);
  EXPECT_THROW((void)cache->get_property_specification(1), errors::constraint_error);

  const auto first = make_image(200, 100);
  w.refresh(make_context(first.get()).get());
  // Both spies are prepared before anything is drawn. The cache then stores what lies below it,
  // and the needle is drawn after that, so it is not part of the stored picture.
  EXPECT_EQ(journal_of(journal),
            (journal_type{"prepare background", "prepare needle", "draw background",
                          "store cache", "draw needle"}));
  EXPECT_FALSE(cache->is_updated());
  EXPECT_FALSE(w.drawing);

  // Only the needle changed: the cache replays the picture and restores the geometry.
  w.center = {1, 1};
  // The planted centre and size are not what this allocation gives, so the values checked after
  // the refresh must have been put back by the pass.
  w.size = 3;
  needle->updated = true;
  const auto second = make_image(200, 100, 1, 1, 1);
  w.refresh(make_context(second.get()).get());
  EXPECT_EQ(journal_of(journal), (journal_type{"prepare background", "prepare needle",
                                               "draw cache", "draw needle"}));
  EXPECT_TRUE(picture_compare::same_picture(second.get(), first.get(), "cache-replay"));
  EXPECT_EQ(w.get_center(), (cairo_tuple{100, 50}));
  EXPECT_EQ(w.get_size(), 100.0);

  // Nothing changed at all: still from the cache.
  w.refresh(make_context(second.get()).get());
  // Entries 0 and 1 are the two prepare calls, so entry 2 is the first thing drawn and tells where
  // the pass started.
  EXPECT_EQ(journal_of(journal)[2], "draw cache");

  // A change below the cache draws from the bottom again.
  background->updated = true;
  w.refresh(make_context(second.get()).get());
  EXPECT_EQ(journal_of(journal)[2], "draw background");

  // After a resize the cache reports itself updated: a fresh store at the new size. The
  // allocation is made here, before GTK gets a chance to draw the widget itself.
  GtkAllocation wider{0, 0, 201, 100};
  // One pixel more in width is enough to make the stored 200 by 100 picture stale.
  gtk_widget_size_allocate(shown.gtk_widget(), &wider);
  journal.clear();
  EXPECT_TRUE(cache->is_updated());
  {
    const auto scratch = make_image(201, 100);
    const auto context = make_context(scratch.get());
    cache->draw(context.get(), {0, 0, 201, 100});  // paints nothing at another size
    EXPECT_TRUE(picture_compare::same_picture(scratch.get(), make_image(201, 100).get(),
                                              "cache-stale"));
  }
  // The direct call above left a "draw cache" entry, which would spoil the comparison of the next
  // pass.
  journal.clear();
  const auto third = make_image(201, 100);
  w.refresh(make_context(third.get()).get());
  EXPECT_EQ(journal_of(journal),
            (journal_type{"prepare background", "prepare needle", "draw background",
                          "store cache", "draw needle"}));
  EXPECT_FALSE(cache->is_updated());
}

TEST(Layered, SnapshotsSkipCachesAndPrepareNothing) {
  shown_widget shown(120, 80);
  auto& w = shown.widget();
  journal_type journal;
  spy_layer::add_spy(w, "background", journal, {0, 0, 120, 80}, {1, 0.8, 0, 1});
  spy_cache::add_spy(w, journal);
  spy_layer::add_spy(w, "needle", journal, {50, 10, 70, 70}, {0, 0, 0.5, 1});

  const auto expected = make_image(120, 80);
  {
    const auto c = make_context(expected.get());
    cairo_set_source_rgb(c.get(), 1, 0.8, 0);
    cairo_paint(c.get());
    cairo_set_source_rgb(c.get(), 0, 0, 0.5);
    // The spy's box gives two corners, while Cairo takes a corner and a size: 70 - 50 = 20 wide
    // and 70 - 10 = 60 high.
    cairo_rectangle(c.get(), 50, 10, 20, 60);
    cairo_fill(c.get());
  }
  const auto image = make_image(120, 80);
  w.snapshot(image.get());
  // Neither prepare nor cache entries appear: the background is drawn anew, although a cache lies
  // above it.
  EXPECT_EQ(journal_of(journal), (journal_type{"draw background", "draw needle"}));
  EXPECT_TRUE(picture_compare::same_picture(image.get(), expected.get(), "snapshot-image"));

  const test_support::temp_dir dir;
  const auto pdf = dir.path() / "snapshot.pdf";
  {
    cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 120, 80);
    w.snapshot(surface);
    // Cairo completes the PDF when the surface is finished, here by dropping the last reference.
    // That must happen before render_pdf() reads the file.
    cairo_surface_destroy(surface);
  }
  EXPECT_EQ(journal_of(journal), (journal_type{"draw background", "draw needle"}));
  EXPECT_TRUE(picture_compare::same_picture(picture_compare::render_pdf(pdf).get(),
                                            expected.get(), "snapshot-pdf", {16, 0}));
  const auto svg = dir.path() / "snapshot.svg";
  {
    cairo_surface_t* surface = cairo_svg_surface_create(svg.c_str(), 120, 80);
    w.snapshot(surface);
    cairo_surface_destroy(surface);
  }
  EXPECT_TRUE(picture_compare::same_picture(picture_compare::render_svg(svg).get(),
                                            expected.get(), "snapshot-svg", {16, 0}));
  EXPECT_FALSE(w.drawing);
}

TEST(Layered, AFailedPassIsLoggedAndLeavesNoState) {
  shown_widget shown(60, 40);
  auto& w = shown.widget();
  journal_type journal;
  // The clipping layer goes in first and so lies below the failing one: its clip is already set
  // when the exception ends the pass.
  auto clipper = std::make_unique<clipping_layer>("clipper", journal);
  clipper->add(w);
  clipper.release();
  spy_layer* failing = spy_layer::add_spy(w, "failing", journal);
  failing->fail = true;
  gtk_test_support::take_faults();

  const auto image = make_image(60, 40);
  const auto context = make_context(image.get());
  // A value other than Cairo's default of 2.0, set before the pass and expected to be unchanged
  // after it.
  cairo_set_line_width(context.get(), 4.0);
  // The layer's exception does not leave draw(), which GTK calls from C code. It ends as a single
  // logged fault, and the call still returns true.
  EXPECT_TRUE(w.draw(context.get()));
  EXPECT_FALSE(w.drawing);
  const auto faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "Fault: data_error: Spy failure in Gtk.Layered.Refresh");
  double x1, y1, x2, y2;
  cairo_clip_extents(context.get(), &x1, &y1, &x2, &y2);
  // A clip left behind by the clipping layer would give a width of 5 here.
  EXPECT_EQ(x2 - x1, 60.0);  // the layer's clip went with the pass
  EXPECT_EQ(cairo_get_line_width(context.get()), 4.0);

  w.snapshot(context.get());
  EXPECT_FALSE(w.drawing);
  const auto snapshot_faults = gtk_test_support::take_faults();
  ASSERT_EQ(snapshot_faults.size(), 1u);
  EXPECT_TRUE(any_fault_ends_with(snapshot_faults, " in Gtk.Layered.Snapshot (context)"));
  cairo_clip_extents(context.get(), &x1, &y1, &x2, &y2);
  EXPECT_EQ(x2 - x1, 60.0);
}

// The cache under a real window: GTK draws into the window's buffer with the widget moved
// away from its corner, and the cached picture must be the widget's own area. An offscreen
// window draws the same way, and its pixels cannot be covered by other tests' windows on the
// shared display.
TEST(Layered, CachedPicturesOfAWidgetInsideAWindow) {
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  gtk_layered w = gtk_new();
  // The offsets are unequal and not zero, so a picture stored from the window's corner, or with
  // the axes swapped, would not match the expected one.
  gtk_fixed_put(GTK_FIXED(fixed), w->get_gtk_widget(), 37, 23);
  gtk_widget_set_size_request(w->get_gtk_widget(), 120, 80);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 140);
  journal_type journal;
  spy_layer::add_spy(*w, "background", journal, {0, 0, 120, 80}, {0.8, 0.1, 0.1, 1});
  spy_layer::add_spy(*w, "mark", journal, {0, 0, 10, 10}, {0.1, 0.8, 0.1, 1});
  // The cache lies above the background and the mark, so both are in the stored picture, and the
  // needle is drawn over it.
  spy_cache::add_spy(*w, journal);
  spy_layer* needle = spy_layer::add_spy(*w, "needle", journal, {20, 10, 30, 70}, {0, 0, 1, 1});
  gtk_widget_show_all(window);

  const auto drawn = [&](const std::string& what) {
    return std::find(journal.begin(), journal.end(), what) != journal.end();
  };
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return drawn("store cache"); }));
  journal.clear();
  // The needle moves from x 20..30 to 80..90. The area it leaves must get its background back from
  // the cache, since the background layer is not drawn again.
  needle->box_ = {80, 10, 90, 70};
  needle->updated = true;
  gtk_widget_queue_draw(w->get_gtk_widget());
  // The needle is the top layer, so once its entry is there the entries of the layers below it in
  // the same pass are there too.
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return drawn("draw needle"); }));
  EXPECT_TRUE(drawn("draw cache"));
  EXPECT_FALSE(drawn("draw background"));
  // The wait above ends on a journal entry, not on finished pixels, so the main loop runs on for a
  // while before the window is read.
  gtk_test_support::pump_for(std::chrono::milliseconds(100));

  int x = 0;
  int y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(w->get_gtk_widget(), window, 0, 0, &x, &y));
  EXPECT_EQ(x, 37);
  EXPECT_EQ(y, 23);
  GdkPixbuf* whole = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(window));
  ASSERT_NE(whole, nullptr);
  // The part shares the pixels of the whole picture and holds its own reference to it, which is
  // why the whole can be released right away.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_subpixbuf(whole, x, y, 120, 80);
  g_object_unref(whole);
  ASSERT_NE(pixbuf, nullptr);
  const auto actual = make_image(120, 80);
  {
    const auto c = make_context(actual.get());
    gdk_cairo_set_source_pixbuf(c.get(), pixbuf, 0, 0);
    cairo_paint(c.get());
  }
  g_object_unref(pixbuf);
  const auto expected = make_image(120, 80);
  {
    const auto c = make_context(expected.get());
    cairo_set_source_rgb(c.get(), 0.8, 0.1, 0.1);
    cairo_paint(c.get());
    cairo_set_source_rgb(c.get(), 0.1, 0.8, 0.1);
    cairo_rectangle(c.get(), 0, 0, 10, 10);
    cairo_fill(c.get());
    cairo_set_source_rgb(c.get(), 0, 0, 1);
    cairo_rectangle(c.get(), 80, 10, 10, 60);
    cairo_fill(c.get());
  }
  EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(), "window-cache", {2, 0}));
  gtk_widget_destroy(window);
}

TEST(Layered, DestructionFreesTheLayersAndCallsTheHook) {
  journal_type journal;
  int deaths = 0;
  auto* w = new counting_widget;
  w->initialize();
  GObject* object = w->get_object();
  // This reference keeps the record alive through gtk_widget_destroy(), so that the counters and
  // the depth can still be read. After the final unref w must not be touched.
  g_object_ref_sink(object);
  for (int i = 0; i < 3; ++i) {
    auto layer = std::make_unique<mortal_layer>(journal, deaths);
    layer->add(*w);
    layer.release();
  }
  gtk_widget_destroy(w->get_gtk_widget());
  EXPECT_EQ(deaths, 3);
  // The hook has run once by the time of the destruction, while the test still holds its
  // reference.
  EXPECT_EQ(w->finalized, 1);
  EXPECT_EQ(w->get_depth(), 0u);
  g_object_unref(object);
}

TEST(Layered, ResizesStylesAndPropertiesReachTheLayers) {
  shown_widget shown(80, 60);
  auto& w = shown.widget();
  journal_type journal;
  int deaths = 0;
  auto owned = std::make_unique<mortal_layer>(journal, deaths);
  mortal_layer* layer = owned.get();
  layer->add(w);
  owned.release();
  shown.resize(90, 70);
  EXPECT_NE(std::find(journal.begin(), journal.end(), "resized mortal 90x70"), journal.end());
  EXPECT_EQ(w.get_center(), (cairo_tuple{45, 35}));
  gtk_widget_set_tooltip_text(shown.gtk_widget(), "changed");
  // Setting a tooltip text in GTK also changes "has-tooltip", so the name is searched for instead
  // of comparing the whole list.
  EXPECT_NE(std::find(layer->changed.begin(), layer->changed.end(), "tooltip-text"),
            layer->changed.end());
  // Showing the widget may already have brought style changes, so the test checks the difference
  // and not the total.
  const int styled = layer->styled;
  ASSERT_TRUE(gtk_widget_get_realized(shown.gtk_widget()));
  g_signal_emit_by_name(shown.gtk_widget(), "style-updated");
  EXPECT_EQ(layer->styled, styled + 1);
}

TEST(Layered, PropertySearchAndTicks) {
  shown_widget shown(40, 40);
  journal_type journal;
  spy_layer* none = spy_layer::add_spy(shown.widget(), "none", journal);
  // Properties are numbered from 1, which leaves 0 to mean that nothing was found.
  EXPECT_EQ(find_property(*none, "width"), 0u);
  auto* line = line::line_layer::add_line(shown.widget(), {0, 0}, {1, 1}, 1.0, GdkColor{},
                                          1.0, CAIRO_LINE_CAP_BUTT, false, false);
  EXPECT_EQ(find_property(*line, "width"), 7u);
  EXPECT_EQ(find_property(*line, "width", G_TYPE_DOUBLE), 7u);
  // The name fits, but the width is a double, so asking for an integer finds nothing.
  EXPECT_EQ(find_property(*line, "width", G_TYPE_INT), 0u);
  EXPECT_EQ(find_property(*line, "line cap"), 9u);
  // The two specifications differ only in the maximum, 1.1 against 1.0, and that decides between
  // 10 and 0. Their name "w" is not the name of property 10, so a match does not depend on it.
  // Both are sunk here and released below.
  GParamSpec* same = g_param_spec_ref_sink(
      g_param_spec_double("w", "opacity", "", 0.0, 1.1, 0.5, G_PARAM_READWRITE));
  GParamSpec* other = g_param_spec_ref_sink(
      g_param_spec_double("w", "opacity", "", 0.0, 1.0, 0.5, G_PARAM_READWRITE));
  EXPECT_EQ(find_property(*line, same), 10u);
  EXPECT_EQ(find_property(*line, other), 0u);
  g_param_spec_unref(same);
  g_param_spec_unref(other);

  EXPECT_EQ(get_first_tick(3, 5), 3u);
  EXPECT_EQ(get_first_tick(7, 5), 5u);
  EXPECT_EQ(get_first_tick(7, 1'000'000), 1u);
  EXPECT_EQ(get_first_tick(5, 5), 5u);
  EXPECT_THROW((void)check_tick_number(0), errors::constraint_error);
  EXPECT_THROW((void)fill_opacity(1.5), errors::constraint_error);
  // Addresses are written as upper-case hexadecimal digits without a prefix, and null as a single
  // 0.
  EXPECT_EQ(image(nullptr), "0");
  EXPECT_EQ(image(reinterpret_cast<void*>(0xABCDEF)), "ABCDEF");
}

TEST(Layered, TheDebuggingTraceIsAPrivateFileThatFollowsNoLink) {
  const std::filesystem::path folder = g_get_user_cache_dir();
  std::filesystem::create_directories(folder);
  const auto path = folder / "glayr.txt";
  const auto elsewhere = folder / "elsewhere.txt";
  test_support::write_file(elsewhere, "kept");
  // The trace file's path is now a link to a file with known text. A trace that followed the link
  // would change that text.
  std::filesystem::create_symlink(elsewhere, path);
  trace_line(reinterpret_cast<void*>(0x1F), "refused");
  // The refusal is silent: trace_line() returns without an exception and the linked file keeps its
  // content.
  EXPECT_EQ(test_support::read_file(elsewhere), "kept");
  std::filesystem::remove(path);

  trace_line(reinterpret_cast<void*>(0x1F), "first");
  trace(nullptr, " and more");
  // trace_line() begins with a line break, the address in hexadecimal and "# ", while trace()
  // appends its text alone, without the address it was given.
  EXPECT_EQ(test_support::read_file(path), "\n1F# first and more");
  const auto permissions = std::filesystem::status(path).permissions();
  // The mask keeps the nine permission bits. Reading and writing for the owner and nothing for the
  // group or others is mode 0600.
  EXPECT_EQ(permissions & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
