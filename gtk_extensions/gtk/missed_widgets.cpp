// Dialog, widget and colour helpers of gtk.missed.
#include <cmath>

#include "glib/object/checked_destroy.hpp"
#include "gtk/missed.hpp"

namespace gtk::missed {

using glib::object::c_string;

// Asks a modal question or shows a notice over the toplevel window of `parent`. With a null
// parent, or one not yet placed in a window, no dialog appears and the answer is
// GTK_RESPONSE_CANCEL. `response` may be null when the caller does not need the answer.
void message_dialog(std::string_view message, GtkWidget* parent, std::string_view title,
                    std::string_view mode, GtkJustification justification,
                    GtkResponseType* response) {
  GtkWidget* top = parent != nullptr ? gtk_widget_get_toplevel(parent) : nullptr;
  if (top == nullptr || !GTK_IS_WINDOW(top)) {
    if (response != nullptr) *response = GTK_RESPONSE_CANCEL;
    return;
  }
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      c_string(title), GTK_WINDOW(top),
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr, nullptr);
  gtk_widget_realize(dialog);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 10);
  gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_stock(c_string(mode), GTK_ICON_SIZE_DIALOG),
                     TRUE, TRUE, 10);
  // `mode` does two jobs: it is the stock id of the image and it picks the buttons. Only
  // "gtk-dialog-question" gives Yes and No; any other id, such as "gtk-dialog-error", gives a
  // single OK.
  if (mode == "gtk-dialog-question") {
    add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_YES, "_Yes", "gtk-yes");
    add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_NO, "_No", "gtk-cancel");
  } else {
    add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_OK, "_OK", "gtk-ok");
  }
  GtkWidget* label = gtk_label_new(c_string(message));
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), justification);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 10);
  gtk_widget_show_all(dialog);
  // gtk_dialog_run blocks in a nested main loop. Closing the window by its frame gives
  // GTK_RESPONSE_DELETE_EVENT, so callers should test for the answer they want, not for the
  // absence of NO.
  const auto answer = static_cast<GtkResponseType>(gtk_dialog_run(GTK_DIALOG(dialog)));
  if (response != nullptr) *response = answer;
  glib::object::checked_destroy::checked_destroy(dialog);
}

// Builds a button from a box with an optional image and an optional mnemonic label. An empty
// `icon` or `label` leaves that part out, and an empty `tip` sets no tooltip. The button is not
// shown here: message_dialog relies on its later gtk_widget_show_all.
GtkWidget* add_button_from_stock(GtkDialog* dialog, GtkResponseType response,
                                 std::string_view label, std::string_view icon, bool icon_left,
                                 GtkIconSize size, unsigned spacing, std::string_view tip,
                                 GtkReliefStyle relief) {
  // GTK takes the spacing as an int, so a larger unsigned value would turn negative in the cast.
  // The test stands before the first widget is made, so a throw leaves nothing behind.
  if (spacing > static_cast<unsigned>(G_MAXINT)) throw errors::constraint_error("Spacing");
  GtkWidget* button = gtk_button_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(box), 0);
  gtk_box_set_spacing(GTK_BOX(box), static_cast<int>(spacing));
  gtk_container_add(GTK_CONTAINER(button), box);
  gtk_button_set_relief(GTK_BUTTON(button), relief);
  auto pack_image = [&] {
    if (!icon.empty()) {
      gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_stock(c_string(icon), size), FALSE, FALSE,
                         0);
    }
  };
  auto pack_label = [&] {
    if (!label.empty()) {
      gtk_box_pack_start(GTK_BOX(box), gtk_label_new_with_mnemonic(c_string(label)), FALSE, FALSE,
                         0);
    }
  };
  // Both parts are packed from the start of the box, so the order of the two calls alone decides
  // which one stands on the left.
  if (icon_left) {
    pack_image();
    pack_label();
  } else {
    pack_label();
    pack_image();
  }
  if (!tip.empty()) gtk_widget_set_tooltip_text(button, c_string(tip));
  // Besides packing the button, this ties its click to `response`, which is the value that
  // gtk_dialog_run returns.
  gtk_dialog_add_action_widget(dialog, button, response);
  return button;
}

// Picks the first GTK size whose bound is not below the width: 16 gives MENU, 17 gives
// SMALL_TOOLBAR, 24 gives LARGE_TOOLBAR, 25 gives DND, and 33 or more gives DIALOG.
GtkIconSize icon_size(int width) {
  if (width <= 16) return GTK_ICON_SIZE_MENU;
  if (width <= 18) return GTK_ICON_SIZE_SMALL_TOOLBAR;
  if (width <= 24) return GTK_ICON_SIZE_LARGE_TOOLBAR;
  if (width <= 32) return GTK_ICON_SIZE_DND;
  return GTK_ICON_SIZE_DIALOG;
}

namespace {

// Icon sets registered by name; created on first use, never released (GTK thread only).
GHashTable* stock_icons = nullptr;

}  // namespace

// Adds `icon` to the set registered under `name`, making the set on the first call. Further calls
// with the same name add sources to that set, so one name can carry a picture for each of several
// sizes.
void add_named(std::string_view name, GdkPixbuf* icon) {
  // The view need not end in a NUL, and the table needs a key that outlives the call, hence the
  // copy.
  char* key = g_strndup(name.data(), name.size());
  if (stock_icons == nullptr)
    stock_icons = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  auto* set = static_cast<GtkIconSet*>(g_hash_table_lookup(stock_icons, key));
  if (set != nullptr) {
    // An existing set already has its own key in the table, so the copy is freed here. In the
    // other branch the table takes the copy over and frees it with g_free.
    g_free(key);
  } else {
    set = gtk_icon_set_new();
    g_hash_table_insert(stock_icons, key, set);
  }
  GtkIconSource* source = gtk_icon_source_new();
  gtk_icon_source_set_pixbuf(source, icon);
  gtk_icon_source_set_size(source, icon_size(gdk_pixbuf_get_width(icon)));
  // The source serves only the size derived from the pixbuf's width. Wildcarded, it could be
  // scaled to stand in for other sizes too.
  gtk_icon_source_set_size_wildcarded(source, FALSE);
  gtk_icon_set_add_source(set, source);
  // The set keeps its own copy of the source, so this one is freed.
  gtk_icon_source_free(source);
}

// Gives null both before the first add_named and for an unknown name. The set still belongs to the
// table, so the caller must not unref it.
GtkIconSet* lookup_named(std::string_view name) {
  if (stock_icons == nullptr) return nullptr;
  return static_cast<GtkIconSet*>(g_hash_table_lookup(stock_icons, c_string(name).get()));
}

namespace {

// Live wait cursors on realized widgets (GTK thread only).
int wait_cursors_count = 0;

}  // namespace

// Shows the watch cursor for the life of the object. Nested objects share one counter: an outer
// one takes it from 0 to 1 and sets the cursor, an inner one takes it to 2 and leaves `window_`
// alone. Going out of scope in reverse, they count back to 1 and then 0, where the outer one
// restores the cursor.
wait_cursor::wait_cursor(GtkWidget* widget)
    : widget_(widget), realized_(gtk_widget_get_realized(widget) != 0) {
  if (!realized_) return;
  if (wait_cursors_count == 0) {
    // The reference keeps the GdkWindow object valid for the destructor even if the widget is
    // unrealized in the meantime.
    window_ = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget_)));
    GdkCursor* cursor = gdk_cursor_new_for_display(gdk_window_get_display(window_), GDK_WATCH);
    gdk_window_set_cursor(window_, cursor);
    // The window holds its own reference to the cursor, so the local one can go at once.
    g_object_unref(cursor);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  ++wait_cursors_count;
}

wait_cursor::~wait_cursor() {
  // Tests the state seen at construction, not the present one, so that each decrement matches an
  // increment even when the widget was realized or unrealized in between.
  if (!realized_) return;
  --wait_cursors_count;
  if (wait_cursors_count == 0 && window_ != nullptr) {
    gdk_window_set_cursor(window_, nullptr);
    g_object_unref(window_);
  }
}

// Builds a one-rule style sheet and attaches it to this widget's own style context, so child
// widgets are not matched despite the "*". Opaque white gives "* { background-color:
// rgb(255,255,255); }". Exceptions are logged and do not reach the caller.
void set_background_color(GtkWidget* widget, const GdkRGBA& color) {
  try {
    const std::string css =
        "* { background-color: " + glib::object::take(gdk_rgba_to_string(&color)) + "; }";
    auto provider = glib::object::ref_ptr<GtkCssProvider>::adopt(gtk_css_provider_new());
    if (gtk_css_provider_load_from_data(provider.get(), css.c_str(),
                                        static_cast<gssize>(css.size()), nullptr)) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                     GTK_STYLE_PROVIDER(provider.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
  } catch (...) {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where("Set_Background_Color"));
  }
}

// Puts the context into `state` for the life of the object. `saved_` is worked out before anything
// changes, and when the state already matches, neither the constructor nor the destructor touches
// the context.
style_state_read::style_state_read(GtkStyleContext* context, GtkStateFlags state)
    : context_(context), saved_(gtk_style_context_get_state(context) != state) {
  if (saved_) {
    gtk_style_context_save(context_);
    gtk_style_context_set_state(context_, state);
  }
}

style_state_read::~style_state_read() {
  // Save and restore work as a stack on the context, so the restore must run exactly when the
  // constructor saved.
  if (saved_) gtk_style_context_restore(context_);
}

// Returns fully transparent black when the style gives no colour.
GdkRGBA get_background_color(GtkStyleContext* context, GtkStateFlags state) {
  GdkRGBA result{0, 0, 0, 0};
  GdkRGBA* color = nullptr;
  {
    // The inner block ends the temporary state as soon as the value is read.
    const style_state_read read(context, state);
    gtk_style_context_get(context, state, "background-color", &color, nullptr);
  }
  if (color != nullptr) {
    result = *color;
    // The style context hands out an allocated copy of the colour, which is freed after its fields
    // are taken.
    gdk_rgba_free(color);
  }
  return result;
}

namespace {

// Maps 0.0..1.0 to 0..65535, clamping values outside the range. Rounding goes to the nearest
// value, halves away from zero: 0.5 gives 32767.5 and so 32768.
guint16 channel(double value) {
  if (value <= 0.0) return 0;
  if (value >= 1.0) return 65535;
  return static_cast<guint16>(std::round(65535.0 * value));
}

}  // namespace

GdkColor rgb(double red, double green, double blue) {
  return GdkColor{0, channel(red), channel(green), channel(blue)};
}

// The result is opaque, as GdkColor has no alpha. Dividing by the same 65535 that channel
// multiplies by lets a colour pass through to_rgba and from_rgba with its channels unchanged.
GdkRGBA to_rgba(const GdkColor& color) {
  return GdkRGBA{color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0, 1.0};
}

// The alpha is dropped, so a half-transparent red comes back as plain red.
GdkColor from_rgba(const GdkRGBA& color) {
  return rgb(color.red, color.green, color.blue);
}

// Writes the 16-bit channels in decimal, so pure red reads "65535, 0, 0".
std::string image(const GdkColor& color) {
  return std::to_string(color.red) + ", " + std::to_string(color.green) + ", " +
         std::to_string(color.blue);
}

// A cairo context keeps its first error and ignores later drawing, so one call after a series of
// operations catches a failure in any of them.
void check(cairo_t* context) {
  const cairo_status_t status = cairo_status(context);
  if (status != CAIRO_STATUS_SUCCESS) throw errors::status_error(to_string(status));
}

std::string to_string(cairo_status_t status) {
  return glib::object::copy(cairo_status_to_string(status));
}

namespace {

struct search_data {
  GtkWidget* item = nullptr;
  bool found = false;
};

}  // namespace

// Looks only at the direct children that gtk_container_foreach visits; a widget nested deeper is
// not found. The walk cannot be stopped early, so the callback just sets a flag. `data` may live
// on the stack because the walk ends before the call returns.
bool is_in(GtkContainer* container, GtkWidget* element) {
  search_data data{element, false};
  gtk_container_foreach(
      container,
      [](GtkWidget* child, gpointer pointer) {
        auto* search = static_cast<search_data*>(pointer);
        if (child == search->item) search->found = true;
      },
      &data);
  return data.found;
}

// Empties the container. The children come as a separate list, so removing them does not disturb
// the walk. Each removal drops the container's reference, which destroys a child that nobody else
// holds.
void erase(GtkContainer* container) {
  GList* children = gtk_container_get_children(container);
  for (GList* cell = children; cell != nullptr; cell = cell->next) {
    gtk_container_remove(container, GTK_WIDGET(cell->data));
  }
  g_list_free(children);
}

void get_iter_at_location(GtkTextView* view, GtkTextIter& iter, int x, int y) {
  GtkTextIter local;
  gtk_text_view_get_iter_at_location(view, &local, x, y);
  iter = local;
}

void get_iter_at_position(GtkTextView* view, GtkTextIter& iter, int& trailing, int x, int y) {
  GtkTextIter local;
  trailing = 0;
  gtk_text_view_get_iter_at_position(view, &local, &trailing, x, y);
  iter = local;
}

// The length is passed along, so `text` needs no closing NUL. GTK moves `iter` to the end of the
// inserted text, ready for the next insertion.
void insert_alt(GtkTextBuffer* buffer, GtkTextIter& iter, std::string_view text) {
  gtk_text_buffer_insert(buffer, &iter, text.data(), static_cast<int>(text.size()));
}

// For a widget without a window of its own, the GdkWindow is its parent's and the allocation is
// the offset within it: an origin of (100, 50) and an allocation at (10, 20) give (110, 70). The
// widget must be realized, as it has no window before that.
point get_screen_position(GtkWidget* widget) {
  point result{0, 0};
  gdk_window_get_origin(gtk_widget_get_window(widget), &result.x, &result.y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  result.x += allocation.x;
  result.y += allocation.y;
  return result;
}

// An empty result means that everything is clipped away, so the caller can skip drawing.
std::optional<GdkRectangle> get_clip_rectangle(cairo_t* context) {
  GdkRectangle rectangle;
  if (!gdk_cairo_get_clip_rectangle(context, &rectangle)) return std::nullopt;
  return rectangle;
}

std::string get_css_name(GtkWidgetClass* widget_class) {
  return glib::object::copy(gtk_widget_class_get_css_name(widget_class));
}

void set_css_name(GtkWidgetClass* widget_class, std::string_view name) {
  gtk_widget_class_set_css_name(widget_class, c_string(name));
}

glib::object::ref_ptr<GIcon> themed_icon_new(std::string_view icon_name) {
  return glib::object::ref_ptr<GIcon>::adopt(g_themed_icon_new(c_string(icon_name)));
}

// Adds shorter names to try, cut at the dashes: "a-b-c" falls back to "a-b" and then "a".
glib::object::ref_ptr<GIcon> themed_icon_new_with_default_fallbacks(std::string_view icon_name) {
  return glib::object::ref_ptr<GIcon>::adopt(
      g_themed_icon_new_with_default_fallbacks(c_string(icon_name)));
}

GParamSpec* find_property(GObjectClass* object_class, std::string_view name) {
  return g_object_class_find_property(object_class, c_string(name));
}

GParamSpec* find_property(GObject* object, std::string_view name) {
  // Peeking takes no reference on the class; the live object keeps it loaded. The GParamSpec found
  // belongs to the class and must not be freed.
  gpointer object_class = g_type_class_peek(G_OBJECT_TYPE(object));
  if (object_class == nullptr) return nullptr;
  return find_property(G_OBJECT_CLASS(object_class), name);
}

// The value travels as a GValue of type float, which GObject converts when the property has
// another compatible numeric type, such as double.
void set_property(GObject* object, std::string_view name, float value) {
  glib::object::value holder(G_TYPE_FLOAT);
  g_value_set_float(holder.get(), value);
  g_object_set_property(object, c_string(name), holder.get());
}

void set(GValue* value, GObject* object) {
  g_value_set_object(value, object);
}

// Holds back "notify" signals and merges repeated ones for a property until thaw_notify. Calls
// nest, so each freeze needs its own thaw.
void freeze_notify(GObject* object) {
  g_object_freeze_notify(object);
}

void thaw_notify(GObject* object) {
  g_object_thaw_notify(object);
}

void set_tip(GtkWidget* widget) {
  gtk_widget_set_tooltip_text(widget, nullptr);
}

// A key without a character, such as Shift, maps to code point 0, and the result is then a string
// holding one NUL, not an empty one. Callers must look at the first character instead of testing
// for emptiness.
std::string keyval_to_utf8(guint key_value) {
  char buffer[8] = {};
  const int length = g_unichar_to_utf8(gdk_keyval_to_unicode(key_value), buffer);
  return std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 1));
}

bool is_a(GType derived, GType ancestor) {
  return g_type_is_a(derived, ancestor) != 0;
}

// FALSE lets GTK go on with its default for a closed window, which destroys it; a destroy_handler
// connected to "destroy" then ends the innermost main loop.
gboolean delete_event_handler(GtkWidget*, GdkEvent*, gpointer) {
  return FALSE;
}

void destroy_handler(GtkWidget*, gpointer) {
  // Only a running main loop can be quit (GTK logs a critical otherwise).
  if (gtk_main_level() > 0) gtk_main_quit();
}

namespace {

// Drops delete events aimed at popup windows and passes all others to gtk_main_do_event. That call
// is what makes GTK work, since this handler stands in its place.
void handle_event(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE) {
    GtkWidget* widget = gtk_get_event_widget(event);
    if (widget != nullptr && GTK_IS_WINDOW(widget) &&
        gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_POPUP) {
      return;
    }
  }
  gtk_main_do_event(event);
}

}  // namespace

// Replaces the one event handler of the process. It must run after gtk_init, which installs GTK's
// own handler.
void keep_popups_open() {
  gdk_event_handler_set(&handle_event, nullptr, nullptr);
}

}  // namespace gtk::missed
