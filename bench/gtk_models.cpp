// The program-written tree model and cell renderer against GTK's own on the same work:
// reading every cell of 1,000 to 20,000 rows through the extension store (two reference
// columns, two extension columns) and through a GtkTreeStore of the same four columns;
// jumping a realised tree view of a gateway's 255 devices in rooms to rows all over it and
// drawing it, over either model; and drawing 10,000 numbers with the fixed-point renderer and
// with GtkCellRendererText fed by a formatting function. After the runs a summary prints how
// many times longer ours take: the medians of interleaved rounds, beside the load average.
#include <gtk/gtk.h>

#include <cstdio>

#include "bench_rounds.hpp"
#include "gtk/cell_renderer_fixed.hpp"
#include "gtk/tree_model/extension_store.hpp"

namespace {

constexpr int numbers = 10000;  // drawn by the renderers

using gtk::tree_model::extension_store::gtk_extension_store_record;

// Reads every cell of every row, depth first.
std::size_t read_all(GtkTreeModel* model) {
  std::size_t checksum = 0;
  const int columns = gtk_tree_model_get_n_columns(model);
  GtkTreeIter row;
  if (!gtk_tree_model_get_iter_first(model, &row)) return 0;
  do {
    for (int c = 0; c < columns; ++c) {
      GValue value = G_VALUE_INIT;
      gtk_tree_model_get_value(model, &row, c, &value);
      checksum += G_VALUE_HOLDS_INT(&value) ? static_cast<std::size_t>(g_value_get_int(&value)) : 1;
      g_value_unset(&value);
    }
  } while (gtk_tree_model_iter_next(model, &row));
  return checksum;
}

void store_read(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  GtkTreeStore* reference = gtk_tree_store_new(2, G_TYPE_INT, G_TYPE_STRING);
  for (int i = 0; i < count; ++i) {
    GtkTreeIter row;
    gtk_tree_store_insert_with_values(reference, &row, nullptr, -1, 0, i, 1, "reading", -1);
  }
  auto* store = gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference),
                                                    {G_TYPE_INT, G_TYPE_STRING});
  GtkTreeIter row;
  gtk_tree_model_get_iter_first(store->get_model(), &row);
  do {
    store->set_extension(row, 1, 7);
    store->set_extension(row, 2, "extra");
  } while (gtk_tree_model_iter_next(store->get_model(), &row));
  for (auto _ : state) benchmark::DoNotOptimize(read_all(store->get_model()));
  state.SetItemsProcessed(state.iterations() * count);
  store->unref();
  g_object_unref(reference);
}

void tree_store_read(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  GtkTreeStore* plain = gtk_tree_store_new(4, G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING);
  for (int i = 0; i < count; ++i) {
    GtkTreeIter row;
    gtk_tree_store_insert_with_values(plain, &row, nullptr, -1, 0, i, 1, "reading", 2, 7, 3,
                                      "extra", -1);
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_all(GTK_TREE_MODEL(plain)));
  state.SetItemsProcessed(state.iterations() * count);
  g_object_unref(plain);
}

// A realised tree view to draw for, and an image to draw on.
struct canvas {
  canvas() {
    window = gtk_offscreen_window_new();
    view = gtk_tree_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 30);
    context = cairo_create(surface);
  }
  ~canvas() {
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    gtk_widget_destroy(window);
  }
  // What a view does for one cell: ask its width, then draw it.
  void draw(GtkCellRenderer* cell) {
    gint minimum = 0;
    gint natural = 0;
    gtk_cell_renderer_get_preferred_width(cell, view, &minimum, &natural);
    const GdkRectangle area{0, 0, 200, 30};
    gtk_cell_renderer_render(cell, context, view, &area, &area, GtkCellRendererState(0));
  }
  GtkWidget* window;
  GtkWidget* view;
  cairo_surface_t* surface;
  cairo_t* context;
};

// A gateway row, 25 rooms under it and 255 devices in the rooms: the rooms view's tree of one
// full gateway. Every row has a number and a name.
void fill_gateway(GtkTreeStore* store, int columns) {
  const auto add = [&](GtkTreeIter* row, GtkTreeIter* parent, int number) {
    gtk_tree_store_insert_with_values(store, row, parent, -1, 0, number, 1, "device", -1);
    if (columns == 4) gtk_tree_store_set(store, row, 2, 7, 3, "extra", -1);
  };
  GtkTreeIter gateway;
  add(&gateway, nullptr, 0);
  int device = 0;
  for (int room = 0; room < 25; ++room) {
    GtkTreeIter room_row;
    add(&room_row, &gateway, room);
    for (int n = 0; n < (room < 5 ? 11 : 10); ++n) {
      GtkTreeIter device_row;
      add(&device_row, &room_row, ++device);
    }
  }
}

// A realised view of four text columns over `model`, all rows expanded, some 30 rows high.
struct tree_canvas {
  explicit tree_canvas(GtkTreeModel* model) {
    window = gtk_offscreen_window_new();
    view = gtk_tree_view_new_with_model(model);
    for (int c = 0; c < 4; ++c) {
      gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "column",
                                                  gtk_cell_renderer_text_new(), "text", c,
                                                  nullptr);
    }
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scrolled, 400, 600);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_container_add(GTK_CONTAINER(window), scrolled);
    gtk_widget_show_all(window);
    gtk_tree_view_expand_all(GTK_TREE_VIEW(view));
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 600);
    context = cairo_create(surface);
    settle();
  }
  ~tree_canvas() {
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    gtk_widget_destroy(window);
  }
  static void settle() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  // Brings the row at `path` to the top and draws what is then visible.
  void jump(const char* path) {
    GtkTreePath* row = gtk_tree_path_new_from_string(path);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), row, nullptr, TRUE, 0.0f, 0.0f);
    gtk_tree_path_free(row);
    settle();
    gtk_widget_draw(view, context);
  }
  GtkWidget* window;
  GtkWidget* view;
  cairo_surface_t* surface;
  cairo_t* context;
};

// Rows of the gateway's tree that a user jumps to: rooms and devices from the top to the end.
constexpr const char* jumps[] = {"0:24:9", "0:3:2", "0:20:0", "0:0", "0:12:5", "0:24", "0:7:9",
                                 "0:16:3", "0:1:10", "0:22:8"};

void view_jump(benchmark::State& state, GtkTreeModel* model) {
  tree_canvas on(model);
  for (auto _ : state) {
    for (const char* path : jumps) on.jump(path);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(jumps)));
}

void store_jump(benchmark::State& state) {
  GtkTreeStore* reference = gtk_tree_store_new(2, G_TYPE_INT, G_TYPE_STRING);
  fill_gateway(reference, 2);
  auto* store = gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference),
                                                    {G_TYPE_INT, G_TYPE_STRING});
  view_jump(state, store->get_model());
  store->unref();
  g_object_unref(reference);
}

void tree_store_jump(benchmark::State& state) {
  GtkTreeStore* plain = gtk_tree_store_new(4, G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING);
  fill_gateway(plain, 4);
  view_jump(state, GTK_TREE_MODEL(plain));
  g_object_unref(plain);
}

double number(int i) {
  return (i % 700) / 10.0 - 20.0;
}

void fixed_draw(benchmark::State& state) {
  canvas on;
  auto* fixed = gtk::cell_renderer_fixed::gtk_cell_renderer_fixed_record::gtk_new(1);
  GtkCellRenderer* cell = GTK_CELL_RENDERER(g_object_ref_sink(fixed->get_renderer()));
  for (auto _ : state) {
    for (int i = 0; i < numbers; ++i) {
      g_object_set(cell, "value", number(i), nullptr);
      on.draw(cell);
    }
  }
  state.SetItemsProcessed(state.iterations() * numbers);
  g_object_unref(cell);
}

void text_draw(benchmark::State& state) {
  canvas on;
  GtkCellRenderer* cell = GTK_CELL_RENDERER(g_object_ref_sink(gtk_cell_renderer_text_new()));
  g_object_set(cell, "xalign", 1.0f, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < numbers; ++i) {
      // The formatting function a text column would need for the same numbers.
      char text[G_ASCII_DTOSTR_BUF_SIZE];
      g_ascii_formatd(text, sizeof text, "%.1f", number(i));
      g_object_set(cell, "text", text, nullptr);
      on.draw(cell);
    }
  }
  state.SetItemsProcessed(state.iterations() * numbers);
  g_object_unref(cell);
}

BENCHMARK(store_read)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_store_read)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(store_jump)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_store_jump)->Unit(benchmark::kMillisecond);
BENCHMARK(fixed_draw)->Unit(benchmark::kMillisecond);
BENCHMARK(text_draw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run under xvfb-run -a\n");
    return 1;
  }
  bench_rounds::median_reporter reporter;
  bench_rounds::run(argc, argv, reporter, 7);
  bench_rounds::print_ratios(
      reporter, "program-written time / GTK's own time (same rows):",
      {{"read 1,000 rows (GtkTreeStore)", "store_read/1000", "tree_store_read/1000"},
       {"read 10,000 rows (GtkTreeStore)", "store_read/10000", "tree_store_read/10000"},
       {"read 20,000 rows (GtkTreeStore)", "store_read/20000", "tree_store_read/20000"},
       {"10 jumps in 255 devices (GtkTreeStore)", "store_jump", "tree_store_jump"},
       {"draw 10,000 numbers (GtkCellRendererText)", "fixed_draw", "text_draw"}});
  return 0;
}
