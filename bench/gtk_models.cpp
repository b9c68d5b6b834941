// The program-written tree model and cell renderer against GTK's own on the same work:
// reading every cell of 10,000 rows through the extension store (two reference columns,
// two extension columns) and through a GtkTreeStore of the same four columns; and drawing
// 10,000 numbers with the fixed-point renderer and with GtkCellRendererText fed by a
// formatting function. After the runs a summary prints how many times longer ours take: the
// medians of interleaved rounds, beside the load average.
#include <gtk/gtk.h>

#include <cstdio>

#include "bench_rounds.hpp"
#include "gtk/cell_renderer_fixed.hpp"
#include "gtk/tree_model/extension_store.hpp"

namespace {

constexpr int rows = 10000;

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
  GtkTreeStore* reference = gtk_tree_store_new(2, G_TYPE_INT, G_TYPE_STRING);
  for (int i = 0; i < rows; ++i) {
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
  state.SetItemsProcessed(state.iterations() * rows);
  store->unref();
  g_object_unref(reference);
}

void tree_store_read(benchmark::State& state) {
  GtkTreeStore* plain = gtk_tree_store_new(4, G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING);
  for (int i = 0; i < rows; ++i) {
    GtkTreeIter row;
    gtk_tree_store_insert_with_values(plain, &row, nullptr, -1, 0, i, 1, "reading", 2, 7, 3,
                                      "extra", -1);
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_all(GTK_TREE_MODEL(plain)));
  state.SetItemsProcessed(state.iterations() * rows);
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

double number(int i) {
  return (i % 700) / 10.0 - 20.0;
}

void fixed_draw(benchmark::State& state) {
  canvas on;
  auto* fixed = gtk::cell_renderer_fixed::gtk_cell_renderer_fixed_record::gtk_new(1);
  GtkCellRenderer* cell = GTK_CELL_RENDERER(g_object_ref_sink(fixed->get_renderer()));
  for (auto _ : state) {
    for (int i = 0; i < rows; ++i) {
      g_object_set(cell, "value", number(i), nullptr);
      on.draw(cell);
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
  g_object_unref(cell);
}

void text_draw(benchmark::State& state) {
  canvas on;
  GtkCellRenderer* cell = GTK_CELL_RENDERER(g_object_ref_sink(gtk_cell_renderer_text_new()));
  g_object_set(cell, "xalign", 1.0f, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < rows; ++i) {
      // The formatting function a text column would need for the same numbers.
      char text[G_ASCII_DTOSTR_BUF_SIZE];
      g_ascii_formatd(text, sizeof text, "%.1f", number(i));
      g_object_set(cell, "text", text, nullptr);
      on.draw(cell);
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
  g_object_unref(cell);
}

BENCHMARK(store_read)->Unit(benchmark::kMillisecond);
BENCHMARK(tree_store_read)->Unit(benchmark::kMillisecond);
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
      {{"read 10,000 rows (GtkTreeStore)", "store_read", "tree_store_read"},
       {"draw 10,000 numbers (GtkCellRendererText)", "fixed_draw", "text_draw"}});
  return 0;
}
