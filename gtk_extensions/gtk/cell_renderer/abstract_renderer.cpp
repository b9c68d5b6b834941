/*
 * Connects GtkCellRenderer's C class methods with virtual calls on a C++ object. A type is
 * registered first; creating its first instance runs the class initialiser, which calls
 * base_class_init to fill the method table and remember the parent class, and initialize then
 * binds the new instance to its program object. From there each GTK call enters through a static
 * function that looks up the object, replaces null rectangles, calls the virtual operation and
 * copies the result to the caller's pointers. Without a bound object these functions give a
 * neutral answer or leave the outputs untouched. The remembered parent class serves property
 * defaults and finalization, so base_class_init must run before either.
 */
#include "gtk/cell_renderer/abstract_renderer.hpp"

#include <algorithm>
#include <cstring>

namespace gtk::cell_renderer::abstract_renderer {

namespace {

// The class structure of GtkCellRenderer, set by the first class initialisation (GTK
// thread) and shared by every derived class: all are direct children of GtkCellRenderer.
GtkCellRendererClass* parent_class = nullptr;

std::string where(std::string_view name) {
  return " in Gtk.Cell_Renderer.Abstract_Renderer." + std::string(name);
}

// The leading blank belongs to the image: 40 becomes " 40", so that " <" followed by the image of
// 48 reads "40 < 48" in register_type's message.
std::string number_image(std::size_t n) {
  std::string text(" ");
  text += std::to_string(n);
  return text;
}

// Null for an instance with no program object, such as one still inside g_object_new in
// initialize, and for one bound to an object of another class. Every trampoline has to handle that
// case.
gtk_abstract_renderer_record* to_renderer(void* instance) noexcept {
  if (instance == nullptr) return nullptr;
  return dynamic_cast<gtk_abstract_renderer_record*>(
      glib::object::find(static_cast<GObject*>(instance)));
}

// The virtual operations take areas by reference, so a null area from C has to become a real
// rectangle, here one of zero size at the origin.
GdkRectangle or_empty(const GdkRectangle* area) {
  return area == nullptr ? GdkRectangle{0, 0, 0, 0} : *area;
}

// Without a program object the value stays as the caller initialised it.
void on_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) noexcept {
  if (auto* cell = to_renderer(object)) cell->get_property(id, value, pspec);
}

void on_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) noexcept {
  if (auto* cell = to_renderer(object)) cell->set_property(id, value, pspec);
}

// The derived class releases its resources while the GTK instance is still whole. The parent's
// finalize comes last because it ends in freeing the instance, and it runs even when no program
// object is found, or the instance would leak.
void on_delete(GObject* object) noexcept {
  if (auto* cell = to_renderer(object)) cell->finalize();
  if (G_OBJECT_CLASS(parent_class)->finalize != nullptr) G_OBJECT_CLASS(parent_class)->finalize(object);
}

GtkSizeRequestMode on_get_request_mode(GtkCellRenderer* renderer) noexcept {
  auto* cell = to_renderer(renderer);
  return cell == nullptr ? GTK_SIZE_REQUEST_CONSTANT_SIZE : cell->get_request_mode();
}

// Either pointer may be null when the caller wants just one of the two sizes.
void write(const gtk_abstract_renderer_record::preferred& size, gint* minimum, gint* natural) {
  if (minimum != nullptr) *minimum = size.minimum;
  if (natural != nullptr) *natural = size.natural;
}

void on_get_preferred_width(GtkCellRenderer* renderer, GtkWidget* widget, gint* minimum,
                            gint* natural) noexcept {
  if (auto* cell = to_renderer(renderer)) write(cell->get_preferred_width(widget), minimum, natural);
}

void on_get_preferred_height(GtkCellRenderer* renderer, GtkWidget* widget, gint* minimum,
                             gint* natural) noexcept {
  if (auto* cell = to_renderer(renderer)) {
    write(cell->get_preferred_height(widget), minimum, natural);
  }
}

void on_get_preferred_height_for_width(GtkCellRenderer* renderer, GtkWidget* widget, gint width,
                                       gint* minimum, gint* natural) noexcept {
  if (auto* cell = to_renderer(renderer)) {
    write(cell->get_preferred_height_for_width(widget, width), minimum, natural);
  }
}

void on_get_preferred_width_for_height(GtkCellRenderer* renderer, GtkWidget* widget, gint height,
                                       gint* minimum, gint* natural) noexcept {
  if (auto* cell = to_renderer(renderer)) {
    write(cell->get_preferred_width_for_height(widget, height), minimum, natural);
  }
}

void on_get_aligned_area(GtkCellRenderer* renderer, GtkWidget* widget, GtkCellRendererState flags,
                         const GdkRectangle* cell_area, GdkRectangle* aligned_area) noexcept {
  auto* cell = to_renderer(renderer);
  if (cell == nullptr) return;
  // The area is copied and the result kept in a local before anything is written, so a caller may
  // pass the same rectangle as input and output.
  const GdkRectangle result = cell->get_aligned_area(widget, flags, or_empty(cell_area));
  if (aligned_area != nullptr) *aligned_area = result;
}

void on_get_size(GtkCellRenderer* renderer, GtkWidget* widget, const GdkRectangle* cell_area,
                 gint* x_offset, gint* y_offset, gint* width, gint* height) noexcept {
  auto* cell = to_renderer(renderer);
  if (cell == nullptr) return;
  // A null area selects the overload without an area rather than an empty rectangle, so an
  // implementation can tell "no area given" from "area of size zero".
  const GdkRectangle size =
      cell_area == nullptr ? cell->get_size(widget) : cell->get_size(widget, *cell_area);
  if (x_offset != nullptr) *x_offset = size.x;
  if (y_offset != nullptr) *y_offset = size.y;
  if (width != nullptr) *width = size.width;
  if (height != nullptr) *height = size.height;
}

void on_render(GtkCellRenderer* renderer, cairo_t* context, GtkWidget* widget,
               const GdkRectangle* background_area, const GdkRectangle* cell_area,
               GtkCellRendererState flags) noexcept {
  if (auto* cell = to_renderer(renderer)) {
    cell->render(context, widget, or_empty(background_area), or_empty(cell_area), flags);
  }
}

gboolean on_activate(GtkCellRenderer* renderer, GdkEvent* event, GtkWidget* widget,
                     const gchar* path, const GdkRectangle* background_area,
                     const GdkRectangle* cell_area, GtkCellRendererState flags) noexcept {
  auto* cell = to_renderer(renderer);
  // In any mode but activatable the path is left alone, so get_path still names the cell handled
  // before.
  if (cell == nullptr || cell->get_mode() != GTK_CELL_RENDERER_MODE_ACTIVATABLE) return FALSE;
  cell->store_path(path == nullptr ? "" : path);
  // get_path returns a string that lives until this call ends. An override that needs the path
  // later must copy it, not keep the view.
  return cell->activate(event, widget, cell->get_path(), or_empty(background_area),
                        or_empty(cell_area), flags)
             ? TRUE
             : FALSE;
}

GtkCellEditable* on_start_editing(GtkCellRenderer* renderer, GdkEvent* event, GtkWidget* widget,
                                  const gchar* path, const GdkRectangle* background_area,
                                  const GdkRectangle* cell_area,
                                  GtkCellRendererState flags) noexcept {
  auto* cell = to_renderer(renderer);
  if (cell == nullptr) return nullptr;
  // The path is stored before the virtual call, so both the override and later "commit" handlers
  // can read it with get_path. It stays stored even if no editor is returned.
  cell->store_path(path == nullptr ? "" : path);
  GtkWidget* editor = cell->start_editing(event, widget, cell->get_path(),
                                          or_empty(background_area), or_empty(cell_area), flags);
  // The cast converts nothing: the widget an override returns must itself implement
  // GtkCellEditable, as a GtkEntry does.
  return editor == nullptr ? nullptr : GTK_CELL_EDITABLE(editor);
}

// Runs one "commit" handler; a fault in it is logged and the emission goes on.
void marsh_gtk_abstract_renderer_void(GClosure* closure, GValue*, guint n_params,
                                      const GValue* params, gpointer, gpointer) noexcept {
  // An exception must not leave this function, since the frames above it belong to GLib's C code
  // and noexcept would end the process.
  try {
    auto handler = reinterpret_cast<commit_callback>(closure->data);
    // The first parameter of a signal emission is the emitting instance, from which the program
    // object is found again.
    gtk_abstract_renderer_record* cell =
        n_params == 0 ? nullptr : to_renderer(g_value_get_object(&params[0]));
    // Thrown inside the try block on purpose, so that a missing object is logged in the same way
    // as a fault of the handler.
    if (cell == nullptr) throw errors::constraint_error("Renderer without program object");
    handler(cell);
  } catch (...) {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where("Marsh_Gtk_Abstract_Renderer_Void"));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Paths

void cell_path_ref::set(std::string_view text) {
  // An empty path needs no buffer, as get answers with an empty view while there is none.
  if (!text_ && text.empty()) return;
  // Storing "0:2" allocates 3 characters, "10:2" then allocates 4, and a following "1" reuses
  // those 4 with a length of 1.
  if (size_ < text.size()) {
    text_ = std::make_unique<char[]>(text.size());
    size_ = text.size();
  }
  // No terminating null is written; the text ends at length_, so it must be read through get and
  // not as a C string.
  std::copy(text.begin(), text.end(), text_.get());
  length_ = text.size();
}

// ---------------------------------------------------------------------------------------
// Types

GType register_type(std::string_view name, std::size_t size_bits, GClassInitFunc init) {
  // The parent's sizes are asked of the GTK library in use at run time, which need not match the
  // headers compiled against.
  GTypeQuery parent{};
  g_type_query(GTK_TYPE_CELL_RENDERER, &parent);
  const std::size_t instance_size = size_bits / 8;
  if (instance_size < parent.instance_size) {
    throw errors::constraint_error("GTK object instance of '" + std::string(name) +
                                   "' is smaller than parent '" + parent.type_name + "' " +
                                   number_image(instance_size) + " <" +
                                   number_image(parent.instance_size));
  }
  // GLib refuses a class structure smaller than the parent's, so the larger of the run-time and
  // the compiled size is taken.
  const std::size_t class_size = std::max<std::size_t>(parent.class_size, sizeof(GtkCellRendererClass));
  // GTypeInfo holds both sizes in 16 bits. Without this check the casts below would cut them
  // silently: 65536 would become 0.
  if (instance_size > G_MAXUINT16 || class_size > G_MAXUINT16) {
    throw errors::constraint_error("Type sizes of '" + std::string(name) + "' are too large");
  }
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(class_size);
  info.class_init = init;
  info.instance_size = static_cast<guint16>(instance_size);
  const GType type = g_type_register_static(GTK_TYPE_CELL_RENDERER, glib::object::c_string(name),
                                            &info, GTypeFlags(0));
  // GLib answers 0 when it refuses a type, for example because the name is already registered.
  // Each name can therefore be registered once per process, and callers have to keep the returned
  // type.
  if (type == 0) throw errors::program_error("Type " + std::string(name) + " not registered");
  // The signal is declared on the new type, not on GtkCellRenderer, so GTK's own renderers do not
  // have it. It carries no arguments: handlers ask the renderer for path and value.
  g_signal_newv("commit", type, G_SIGNAL_RUN_LAST, nullptr, nullptr, nullptr,
                g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0, nullptr);
  return type;
}

GType register_(std::string_view name, GClassInitFunc init) {
  return register_type(name, sizeof(GtkCellRenderer) * 8, init);
}

void base_class_init(gpointer klass) {
  // The direct children share one parent class, so the first one found serves them all. No
  // reference is taken, because a child class keeps its parent's class alive.
  if (parent_class == nullptr) {
    parent_class = GTK_CELL_RENDERER_CLASS(g_type_class_peek_parent(klass));
  }
  auto* object_class = G_OBJECT_CLASS(klass);
  // The property functions must be in place before a derived initialiser installs its properties,
  // since GLib rejects a writable property on a class without set_property. They are called for
  // properties the derived class installs; "mode" and other inherited ones go to the class that
  // owns them.
  object_class->get_property = &on_get_property;
  object_class->set_property = &on_set_property;
  object_class->finalize = &on_delete;
  auto* renderer_class = GTK_CELL_RENDERER_CLASS(klass);
  // Class methods not assigned here keep what GLib copied from GtkCellRendererClass.
  renderer_class->get_request_mode = &on_get_request_mode;
  renderer_class->get_preferred_width = &on_get_preferred_width;
  renderer_class->get_preferred_height = &on_get_preferred_height;
  renderer_class->get_aligned_area = &on_get_aligned_area;
  renderer_class->get_size = &on_get_size;
  renderer_class->render = &on_render;
  renderer_class->activate = &on_activate;
  renderer_class->start_editing = &on_start_editing;
  renderer_class->get_preferred_height_for_width = &on_get_preferred_height_for_width;
  renderer_class->get_preferred_width_for_height = &on_get_preferred_width_for_height;
}

// The first instance of a type also triggers its class initialisation inside g_object_new. No
// virtual operation is reached until set_object has bound the object.
void gtk_abstract_renderer_record::initialize(GType type) {
  auto* object = static_cast<GObject*>(g_object_new(type, nullptr));
  try {
    set_object(object);
  } catch (...) {
    // Sinking turns the floating reference into an owned one, which is then dropped, so a failed
    // binding leaves no instance behind.
    g_object_unref(g_object_ref_sink(object));
    throw;
  }
}

// ---------------------------------------------------------------------------------------
// Operations

bool gtk_abstract_renderer_record::activate(GdkEvent*, GtkWidget*, std::string_view,
                                            const GdkRectangle&, const GdkRectangle&,
                                            GtkCellRendererState) {
  return false;
}

// Minimum and natural size are equal: a get_size height of 18 gives {18, 18}. A derived class thus
// gets its size requests from get_size(widget) alone.
gtk_abstract_renderer_record::preferred gtk_abstract_renderer_record::get_preferred_height(
    GtkWidget* widget) {
  const int height = get_size(widget).height;
  return {height, height};
}

// The width is ignored, which agrees with the constant-size request mode below. A renderer whose
// height depends on its width has to override both this and get_request_mode.
gtk_abstract_renderer_record::preferred
gtk_abstract_renderer_record::get_preferred_height_for_width(GtkWidget* widget, int) {
  return get_preferred_height(widget);
}

gtk_abstract_renderer_record::preferred gtk_abstract_renderer_record::get_preferred_width(
    GtkWidget* widget) {
  const int width = get_size(widget).width;
  return {width, width};
}

gtk_abstract_renderer_record::preferred
gtk_abstract_renderer_record::get_preferred_width_for_height(GtkWidget* widget, int) {
  return get_preferred_width(widget);
}

GtkSizeRequestMode gtk_abstract_renderer_record::get_request_mode() {
  return GTK_SIZE_REQUEST_CONSTANT_SIZE;
}

// GTK ends its editing state first, then the signal is emitted here, so a handler of
// "editing-canceled" can run twice for one cancelled edit. Passing false does not emit "commit";
// the caller does that itself.
void gtk_abstract_renderer_record::stop_editing(bool cancelled) {
  gtk_cell_renderer_stop_editing(get_renderer(), cancelled ? TRUE : FALSE);
  if (cancelled) cancel();
}

// The emission is synchronous: handlers have run when this returns, so the new value must be
// stored before the call.
void gtk_abstract_renderer_record::commit() {
  g_signal_emit_by_name(get_object(), "commit");
}

void gtk_abstract_renderer_record::cancel() {
  g_signal_emit_by_name(get_object(), "editing-canceled");
}

GtkCellRendererMode gtk_abstract_renderer_record::get_mode() const {
  GtkCellRendererMode mode = GTK_CELL_RENDERER_MODE_INERT;
  g_object_get(get_object(), "mode", &mode, nullptr);
  return mode;
}

// on_activate reads this mode on each call, so activate is not reached until the mode is
// activatable.
void gtk_abstract_renderer_record::set_mode(GtkCellRendererMode mode) {
  g_object_set(get_object(), "mode", mode, nullptr);
}

// Property ids are numbered per class, and the parent takes the number as one of its own. An
// override therefore answers the ids its class installed and passes on the rest.
void gtk_abstract_renderer_record::get_property(guint id, GValue* value, GParamSpec* pspec) {
  G_OBJECT_CLASS(parent_class)->get_property(get_object(), id, value, pspec);
}

void gtk_abstract_renderer_record::set_property(guint id, const GValue* value,
                                                GParamSpec* pspec) {
  G_OBJECT_CLASS(parent_class)->set_property(get_object(), id, value, pspec);
}

float gtk_abstract_renderer_record::get_x_align() const {
  float x = 0;
  float y = 0;
  gtk_cell_renderer_get_alignment(get_renderer(), &x, &y);
  return x;
}

float gtk_abstract_renderer_record::get_y_align() const {
  float x = 0;
  float y = 0;
  gtk_cell_renderer_get_alignment(get_renderer(), &x, &y);
  return y;
}

unsigned gtk_abstract_renderer_record::get_x_pad() const {
  int x = 0;
  int y = 0;
  gtk_cell_renderer_get_padding(get_renderer(), &x, &y);
  return static_cast<unsigned>(x);
}

unsigned gtk_abstract_renderer_record::get_y_pad() const {
  int x = 0;
  int y = 0;
  gtk_cell_renderer_get_padding(get_renderer(), &x, &y);
  return static_cast<unsigned>(y);
}

// The handler is a plain function whose address travels as the closure's data, where the
// marshaller reads it back, so it can carry no state. The connection owns the closure, and
// connecting a handler twice runs it twice per commit.
void gtk_abstract_renderer_record::on_commit(commit_callback handler, bool after) {
  GClosure* closure = g_closure_new_simple(sizeof(GClosure), reinterpret_cast<gpointer>(handler));
  g_closure_set_marshal(closure, &marsh_gtk_abstract_renderer_void);
  g_signal_connect_closure(get_object(), "commit", closure, after ? TRUE : FALSE);
}

GtkWidget* gtk_abstract_renderer_record::start_editing(GdkEvent*, GtkWidget*, std::string_view,
                                                       const GdkRectangle&, const GdkRectangle&,
                                                       GtkCellRendererState) {
  // Null tells GTK that no edit starts, so a renderer is read-only until it overrides this.
  return nullptr;
}

}  // namespace gtk::cell_renderer::abstract_renderer
