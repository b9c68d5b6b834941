#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "gtk/cell_renderer_fixed.hpp"
#include "gtk/accessible_cells.hpp"
#include "gtk/cell_renderer_fixed/number_text.hpp"

namespace gtk::cell_renderer_fixed {

namespace {

enum property_id : guint { value_id = 1, after_id = 2, empty_id = 3 };

// Set once by the first get_type, on the GTK thread.
GType renderer_type = 0;

// Object data on an editor entry whose edit has ended: a later "editing-done" or focus
// loss of the same entry commits nothing more.
constexpr const char* edit_ended_key = "varmora-fixed-edit-ended";
// Object data on an editor entry: the text it started with, which is the cell's shown text.
constexpr const char* start_text_key = "varmora-fixed-start-text";

std::uint64_t laid_out = 0;

int round_away(double x) {
  return static_cast<int>(std::lround(x));
}

}  // namespace

gtk_cell_renderer_fixed_record* gtk_cell_renderer_fixed_record::gtk_new(unsigned after) {
  auto* cell = new gtk_cell_renderer_fixed_record();
  try {
    cell->initialize(after);
  } catch (...) {
    if (cell->get_object() != nullptr) {
      g_object_unref(g_object_ref_sink(cell->get_object()));
    } else {
      delete cell;
    }
    throw;
  }
  return cell;
}

void gtk_cell_renderer_fixed_record::initialize(unsigned after) {
  gtk_abstract_renderer_record::initialize(get_type());
  after_ = after;
}

GType gtk_cell_renderer_fixed_record::get_type() {
  if (renderer_type == 0) {
    renderer_type = cell_renderer::abstract_renderer::register_("GtkCellRendererFixed", &class_init);
    // A screen reader says the number as the cell shows it.
    accessible_cells::set_reader(renderer_type, [](GtkCellRenderer* cell) -> std::string {
      gboolean empty = FALSE;
      gdouble value = 0.0;
      guint after = 0;
      g_object_get(cell, "empty", &empty, "value", &value, "after", &after, nullptr);
      return empty ? std::string() : number_text::format(value, after);
    });
  }
  return renderer_type;
}

void gtk_cell_renderer_fixed_record::class_init(gpointer klass, gpointer) noexcept {
  cell_renderer::abstract_renderer::base_class_init(klass);
  auto* object_class = G_OBJECT_CLASS(klass);
  g_object_class_install_property(
      object_class, value_id,
      g_param_spec_double("value", "value", "fixed point number", -DBL_MAX, DBL_MAX, 0.0,
                          G_PARAM_READWRITE));
  g_object_class_install_property(
      object_class, after_id,
      g_param_spec_uint("after", "aft", "digits after decimal point", 0, 15, 0,
                        G_PARAM_READWRITE));
  g_object_class_install_property(
      object_class, empty_id,
      g_param_spec_boolean("empty", "empty", "leave the cell empty if set true", FALSE,
                           G_PARAM_READWRITE));
}

// ---------------------------------------------------------------------------------------
// Layout

std::uint64_t gtk_cell_renderer_fixed_record::laid_out_count() { return laid_out; }

std::string_view gtk_cell_renderer_fixed_record::shown_text(
    char (&buffer)[number_text::buffer_size]) const {
  if (empty_) return {};
  return number_text::format(value_, after_, buffer);
}

void gtk_cell_renderer_fixed_record::set_text(GtkWidget* widget, std::string_view text) {
  // The layout takes the font of the first widget that asks.
  if (text_ == nullptr) text_ = gtk_widget_create_pango_layout(widget, "");
  pango_layout_set_text(text_, text.data() == nullptr ? "" : text.data(),
                        static_cast<int>(text.size()));
}

gtk_cell_renderer_fixed_record::extent gtk_cell_renderer_fixed_record::lay_out(
    GtkWidget* widget, std::string_view text) {
  ++laid_out;
  set_text(widget, text);
  extent result;
  pango_layout_get_pixel_size(text_, &result.width, &result.height);
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) {
    int line = 0;
    int x = 0;
    pango_layout_index_to_line_x(text_, static_cast<int>(point), FALSE, &line, &x);
    result.left_width = round_away(static_cast<double>(x) / PANGO_SCALE);
  } else {
    result.left_width = result.width;
  }
  return result;
}

void gtk_cell_renderer_fixed_record::update(GtkWidget* widget) {
  const int right = width_ - max_offset_;
  char buffer[number_text::buffer_size];
  const std::string_view text = shown_text(buffer);
  // A tree view measures every cell of a row again when any of them changes: each text is
  // laid out once for the widget and its font.
  extent size;
  try {
    extent& known = kept_.at(widget, std::string(text));
    if (known.width < 0) known = lay_out(widget, text);
    size = known;
  } catch (const std::bad_alloc&) {
    size = lay_out(widget, text);
  }
  width_ = size.width;
  height_ = size.height;
  left_width_ = size.left_width;
  max_offset_ = std::max(max_offset_, left_width_);
  width_ = max_offset_ + std::max(right, width_ - left_width_);
}

GdkRectangle gtk_cell_renderer_fixed_record::get_size(GtkWidget* widget) {
  update(widget);
  return {0, 0, width_, height_};
}

GdkRectangle gtk_cell_renderer_fixed_record::get_size(GtkWidget* widget,
                                                      const GdkRectangle& cell_area) {
  update(widget);
  // Single precision, as GTK keeps the alignments.
  const float x = get_x_align() * static_cast<float>(cell_area.width - width_);
  const float y = get_y_align() * static_cast<float>(cell_area.height - height_);
  return {std::max(0, static_cast<int>(std::lround(x))),
          std::max(0, static_cast<int>(std::lround(y))), width_, height_};
}

GdkRectangle gtk_cell_renderer_fixed_record::get_aligned_area(GtkWidget* widget,
                                                              GtkCellRendererState,
                                                              const GdkRectangle& cell_area) {
  const GdkRectangle a = get_size(widget, cell_area);
  // Shifting each number right by what its left part lacks against the widest one lines
  // up the points.
  const int x = cell_area.x + static_cast<int>(get_x_pad()) + a.x + (max_offset_ - left_width_);
  const int y = cell_area.y + static_cast<int>(get_y_pad()) + a.y;
  return {x, y, std::min(a.width, cell_area.x + cell_area.width - x),
          std::min(a.height, cell_area.y + cell_area.height - y)};
}

void gtk_cell_renderer_fixed_record::render(cairo_t* context, GtkWidget* widget,
                                            const GdkRectangle&, const GdkRectangle& cell_area,
                                            GtkCellRendererState flags) {
  const GdkRectangle area = get_aligned_area(widget, flags, cell_area);
  char buffer[number_text::buffer_size];
  set_text(widget, shown_text(buffer));
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  cairo_save(context);
  cairo_rectangle(context, cell_area.x, cell_area.y, cell_area.width, cell_area.height);
  cairo_clip(context);
  gtk_render_layout(style, context, area.x, area.y, text_);
  cairo_restore(context);
}

void gtk_cell_renderer_fixed_record::finalize() {
  if (text_ != nullptr) g_object_unref(std::exchange(text_, nullptr));
}

// ---------------------------------------------------------------------------------------
// Properties

void gtk_cell_renderer_fixed_record::set_property(guint id, const GValue* value, GParamSpec*) {
  switch (id) {
    case value_id:
      // Kept also while the cell is empty: GTK sets a row's attributes in no promised order
      // (a view applies them in the reverse order they were added), so a number dropped
      // here would leave the previous row's number behind once "empty" is cleared.
      value_ = g_value_get_double(value);
      break;
    case after_id:
      after_ = g_value_get_uint(value);
      break;
    case empty_id:
      empty_ = g_value_get_boolean(value) != FALSE;
      break;
    default:
      break;
  }
}

void gtk_cell_renderer_fixed_record::get_property(guint id, GValue* value, GParamSpec*) {
  if (G_IS_VALUE(value)) g_value_unset(value);
  switch (id) {
    case value_id:
      g_value_init(value, G_TYPE_DOUBLE);
      g_value_set_double(value, value_);
      break;
    case after_id:
      g_value_init(value, G_TYPE_UINT);
      g_value_set_uint(value, after_);
      break;
    case empty_id:
      g_value_init(value, G_TYPE_BOOLEAN);
      g_value_set_boolean(value, empty_ ? TRUE : FALSE);
      break;
    default:
      g_value_init(value, G_TYPE_STRING);
      g_value_set_string(value, "unknown");
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Editing

GtkWidget* gtk_cell_renderer_fixed_record::start_editing(GdkEvent*, GtkWidget*, std::string_view,
                                                         const GdkRectangle&, const GdkRectangle&,
                                                         GtkCellRendererState) {
  // The editor starts from what the cell shows, so an edit that changes nothing changes
  // nothing (an empty cell starts empty).
  const std::string text = empty_ ? std::string() : number_text::format(value_, after_);
  GtkWidget* entry = gtk_entry_new();
  g_object_set_data_full(G_OBJECT(entry), start_text_key, g_strdup(text.c_str()), &g_free);
  g_object_set(entry, "xalign", static_cast<gfloat>(get_x_align()), "has-frame", FALSE, nullptr);
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  g_signal_connect(entry, "editing-done", G_CALLBACK(&editing_done), this);
  GClosure* closure = g_cclosure_new(G_CALLBACK(&focus_out), this, nullptr);
  focus_out_ = {g_signal_connect_closure(entry, "focus-out-event", closure, FALSE), closure};
  gtk_widget_show(entry);
  return entry;
}

void gtk_cell_renderer_fixed_record::finish_edit(GtkWidget* entry) {
  if (focus_out_.id != 0) {
    if (g_signal_handler_is_connected(entry, focus_out_.id)) {
      g_signal_handler_disconnect(entry, focus_out_.id);
    }
    focus_out_ = {};
  }
  // One edit ends once: a focus loss and a later "editing-done" of the same entry, or a
  // second "editing-done", must not reach the row's owner twice.
  if (g_object_get_data(G_OBJECT(entry), edit_ended_key) != nullptr) return;
  g_object_set_data(G_OBJECT(entry), edit_ended_key, GINT_TO_POINTER(1));
  gboolean cancelled = FALSE;
  g_object_get(entry, "editing-canceled", &cancelled, nullptr);
  // Escape ends the edit as cancelled: what the entry holds is not committed.
  // A lone decimal comma stands for the point: users of comma locales type one.
  std::string typed = gtk_entry_get_text(GTK_ENTRY(entry));
  const auto* started = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), start_text_key));
  if (!cancelled && started != nullptr && typed == started) {
    // Nothing was changed: the value and whatever the owner stores from it stay as they are.
    stop_editing(false);
    return;
  }
  const std::size_t comma = typed.find(',');
  if (comma != std::string::npos && typed.rfind(',') == comma &&
      typed.find('.') == std::string::npos) {
    typed[comma] = '.';
  }
  const std::optional<double> number = cancelled ? std::nullopt : number_text::parse(typed);
  if (number) {
    value_ = *number;
    stop_editing(false);
    commit();
  } else {
    stop_editing(true);
    if (!cancelled && on_refused) on_refused(typed);
  }
}

void gtk_cell_renderer_fixed_record::editing_done(GtkCellEditable* entry, gpointer cell) noexcept {
  static_cast<gtk_cell_renderer_fixed_record*>(cell)->finish_edit(GTK_WIDGET(entry));
}

gboolean gtk_cell_renderer_fixed_record::focus_out(GtkWidget* entry, GdkEvent*,
                                                   gpointer) noexcept {
  // Ends the edit as Enter does: the edit is finished, then the view is told that the entry
  // goes. The view learns it only from "remove-widget"; without it the view would still
  // count the edit as open, keep the ended entry drawn in the row and give it the next
  // click on that cell, where whatever is typed is no longer taken.
  GtkCellEditable* editable = GTK_CELL_EDITABLE(entry);
  gtk_cell_editable_editing_done(editable);
  gtk_cell_editable_remove_widget(editable);
  return FALSE;
}

}  // namespace gtk::cell_renderer_fixed
