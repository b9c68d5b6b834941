#include "gtk/tree_model/abstract_store.hpp"

#include <cinttypes>
#include <cstdint>
#include <exception>

#include "glib/object/fault_records.hpp"

namespace gtk::tree_model::abstract_store {

namespace {

using glib::object::log_fault;

// Written by the first class initialisation, on the GTK thread; every type registered
// here has GObject as its parent.
GObjectClass* parent_class = nullptr;

std::string where(std::string_view name) {
  return " in Gtk.Tree_Model.Abstract_Store." + std::string(name);
}

// A decimal number preceded by a blank unless it is negative.
std::string number_image(std::intmax_t n) {
  std::string text(n < 0 ? "" : " ");
  text += std::to_string(n);
  return text;
}
std::string number_image(std::uintmax_t n) {
  std::string text(" ");
  text += std::to_string(n);
  return text;
}

// The model last found, by its GObject: a view calls into one model for every cell it
// reads, and the lookup through the object's data list and the cast cost more than most
// answers. Forgotten when that GObject is finalized (a record bound to a GObject goes only
// with it), so that no later object at the same address finds it.
thread_local const void* last_object = nullptr;
thread_local gtk_abstract_model_record* last_model = nullptr;

gtk_abstract_model_record* to_model(void* object) noexcept {
  if (object == nullptr) return nullptr;
  if (object == last_object) return last_model;
  auto* model = dynamic_cast<gtk_abstract_model_record*>(
      glib::object::find(static_cast<GObject*>(object)));
  if (model != nullptr) {
    last_object = object;
    last_model = model;
  }
  return model;
}

void forget_model(const void* object) noexcept {
  if (object == last_object) {
    last_object = nullptr;
    last_model = nullptr;
  }
}

std::string exception_message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The fault of a callback: the message and the location, then the call stack.
void log_callback_fault(const char* name) noexcept {
  const std::exception_ptr failure = std::current_exception();
  try {
    glib::object::fault_records::log_with_call_stack(exception_message(failure) + where(name),
                                                     failure);
  } catch (...) {
  }
}

void log_null_model(const char* name) noexcept {
  try {
    log_fault("Null model" + where(name));
  } catch (...) {
  }
}

template <class T>
T& required(T* pointer) {
  if (pointer == nullptr) throw errors::constraint_error("Null pointer from GTK");
  return *pointer;
}

const GtkTreeIter& or_null(const GtkTreeIter* iter) {
  return iter == nullptr ? null_iter : *iter;
}

// The pattern every callback follows: find the model, or log "Null model" and answer
// `neutral`; run `body`, or log the fault with its call stack and answer `neutral`.
template <class R, class F>
R guarded(GtkTreeModel* tree_model, const char* name, R neutral, F&& body) noexcept {
  gtk_abstract_model_record* model = to_model(tree_model);
  if (model == nullptr) {
    log_null_model(name);
    return neutral;
  }
  try {
    return body(*model);
  } catch (...) {
    log_callback_fault(name);
    return neutral;
  }
}

// The answer of get_iter, nth_child and parent: an iterator that denotes a row is copied
// into GTK's; for none GTK's iterator is left as it was.
gboolean answer(GtkTreeIter* target, const GtkTreeIter& result) {
  if (is_null(result)) return FALSE;
  required(target) = result;
  return TRUE;
}

GtkTreeModelFlags on_get_flags(GtkTreeModel* tree_model) noexcept {
  return guarded(tree_model, "On_Get_Flags", GtkTreeModelFlags(0),
                 [](auto& model) { return model.get_flags(); });
}

gint on_get_n_columns(GtkTreeModel* tree_model) noexcept {
  return guarded(tree_model, "On_Get_N_Columns", 0,
                 [](auto& model) { return model.get_n_columns(); });
}

GType on_get_column_type(GtkTreeModel* tree_model, gint index) noexcept {
  return guarded(tree_model, "On_Get_Column_Type", GType(G_TYPE_INVALID),
                 [=](auto& model) { return model.get_column_type(index); });
}

gboolean on_get_iter(GtkTreeModel* tree_model, GtkTreeIter* iter, GtkTreePath* path) noexcept {
  return guarded(tree_model, "On_Get_Iter", gboolean(FALSE),
                 [=](auto& model) { return answer(iter, model.get_iter(path)); });
}

GtkTreePath* on_get_path(GtkTreeModel* tree_model, GtkTreeIter* iter) noexcept {
  return guarded(tree_model, "On_Get_Path", static_cast<GtkTreePath*>(nullptr),
                 [=](auto& model) { return model.get_path(required(iter)).release(); });
}

void on_get_value(GtkTreeModel* tree_model, GtkTreeIter* iter, gint column,
                  GValue* value) noexcept {
  gtk_abstract_model_record* model = to_model(tree_model);
  if (model == nullptr) {
    log_null_model("On_Get_Value");
    return;
  }
  try {
    model->get_value(required(iter), column, &required(value));
  } catch (...) {
    log_callback_fault("On_Get_Value");
    // GTK's callers unset and read the value whatever happened; an untyped one makes
    // them log criticals. So it gets the column's type when the model knows it.
    try {
      if (value != nullptr && !G_IS_VALUE(value)) {
        const GType type = model->get_column_type(column);
        if (type != G_TYPE_INVALID) g_value_init(value, type);
      }
    } catch (...) {
    }
  }
}

gboolean on_next(GtkTreeModel* tree_model, GtkTreeIter* iter) noexcept {
  return guarded(tree_model, "On_Next", gboolean(FALSE), [=](auto& model) {
    GtkTreeIter copy = required(iter);
    model.next(copy);
    return answer(iter, copy);
  });
}

gboolean on_previous(GtkTreeModel* tree_model, GtkTreeIter* iter) noexcept {
  return guarded(tree_model, "On_Previous", gboolean(FALSE), [=](auto& model) {
    GtkTreeIter copy = required(iter);
    model.previous(copy);
    return answer(iter, copy);
  });
}

gboolean on_children(GtkTreeModel* tree_model, GtkTreeIter* iter, GtkTreeIter* parent) noexcept {
  return guarded(tree_model, "On_Children", gboolean(FALSE), [=](auto& model) {
    GtkTreeIter& target = required(iter);
    // GTK's iterator gets the result even when it denotes no row.
    target = model.children(or_null(parent));
    return is_null(target) ? gboolean(FALSE) : gboolean(TRUE);
  });
}

gboolean on_has_child(GtkTreeModel* tree_model, GtkTreeIter* iter) noexcept {
  return guarded(tree_model, "On_Has_Child", gboolean(FALSE), [=](auto& model) {
    return model.has_child(required(iter)) ? gboolean(TRUE) : gboolean(FALSE);
  });
}

gint on_n_children(GtkTreeModel* tree_model, GtkTreeIter* iter) noexcept {
  return guarded(tree_model, "On_N_Children", 0,
                 [=](auto& model) { return model.n_children(or_null(iter)); });
}

gboolean on_nth_child(GtkTreeModel* tree_model, GtkTreeIter* iter, GtkTreeIter* parent,
                      gint n) noexcept {
  return guarded(tree_model, "On_Nth_Child", gboolean(FALSE),
                 [=](auto& model) { return answer(iter, model.nth_child(or_null(parent), n)); });
}

gboolean on_parent(GtkTreeModel* tree_model, GtkTreeIter* iter, GtkTreeIter* child) noexcept {
  return guarded(tree_model, "On_Parent", gboolean(FALSE),
                 [=](auto& model) { return answer(iter, model.parent(required(child))); });
}

void on_ref_node(GtkTreeModel* tree_model, GtkTreeIter* iter) noexcept {
  guarded(tree_model, "On_Ref_Node", 0, [=](auto& model) {
    model.ref_node(required(iter));
    return 0;
  });
}

void on_unref_node(GtkTreeModel* tree_model, GtkTreeIter* iter) noexcept {
  guarded(tree_model, "On_Unref_Node", 0, [=](auto& model) {
    model.unref_node(required(iter));
    return 0;
  });
}

void on_delete(GObject* object) noexcept {
  forget_model(object);
  try {
    if (gtk_abstract_model_record* model = to_model(object)) model->finalize();
  } catch (...) {
    log_callback_fault("On_Delete");
  }
  // Chained up even after a fault: GObject's own finalization releases the object data,
  // and with it the program object, which would otherwise leak.
  if (parent_class != nullptr && parent_class->finalize != nullptr) parent_class->finalize(object);
  forget_model(object);
}

void class_init(gpointer klass, gpointer) noexcept {
  if (parent_class == nullptr) parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = &on_delete;
}

void on_initialize_interface(gpointer iface, gpointer) noexcept {
  auto* model = static_cast<GtkTreeModelIface*>(iface);
  model->get_flags = &on_get_flags;
  model->get_n_columns = &on_get_n_columns;
  model->get_column_type = &on_get_column_type;
  model->get_iter = &on_get_iter;
  model->get_path = &on_get_path;
  model->get_value = &on_get_value;
  model->iter_next = &on_next;
  model->iter_previous = &on_previous;
  model->iter_children = &on_children;
  model->iter_has_child = &on_has_child;
  model->iter_n_children = &on_n_children;
  model->iter_nth_child = &on_nth_child;
  model->iter_parent = &on_parent;
  model->ref_node = &on_ref_node;
  model->unref_node = &on_unref_node;
}

bool is_empty(const parameter_table& parameters) {
  if (parameters.empty()) return true;
  for (const auto& row : parameters) {
    if (!row.empty()) return false;
  }
  return true;
}

}  // namespace

std::string image(const GtkTreeIter& iter) {
  return number_image(std::intmax_t{iter.stamp}) +
         number_image(std::uintmax_t{reinterpret_cast<std::uintptr_t>(iter.user_data)}) +
         number_image(std::uintmax_t{reinterpret_cast<std::uintptr_t>(iter.user_data2)}) +
         number_image(std::uintmax_t{reinterpret_cast<std::uintptr_t>(iter.user_data3)});
}

GType register_type(std::string_view name, std::size_t size_bits,
                    const std::vector<std::string>& signals, const parameter_table& parameters) {
  const bool no_parameters = is_empty(parameters);
  if (!no_parameters && parameters.size() != signals.size()) {
    throw errors::constraint_error(
        "Signal and their parameter lists have different sizes" +
        number_image(std::uintmax_t{signals.size()}) + " and" +
        number_image(std::uintmax_t{parameters.size()}));
  }
  GTypeQuery query{};
  g_type_query(G_TYPE_OBJECT, &query);
  const std::size_t instance_size = size_bits / 8;
  if (instance_size < query.instance_size) {
    throw errors::constraint_error("GTK object instance of '" + std::string(name) +
                                   "' is smaller than parent '" + query.type_name + "' " +
                                   number_image(std::uintmax_t{instance_size}) + "<" +
                                   number_image(std::uintmax_t{query.instance_size}));
  }
  if (instance_size > G_MAXUINT16) throw errors::constraint_error("Instance size too large");
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(std::max<guint>(query.class_size, 64));
  info.class_init = &class_init;
  info.instance_size = static_cast<guint16>(instance_size);
  const GType type =
      g_type_register_static(G_TYPE_OBJECT, glib::object::c_string(name), &info, GTypeFlags(0));
  if (type == 0) throw errors::program_error("Type " + std::string(name) + " not registered");
  const GInterfaceInfo interface{&on_initialize_interface, nullptr, nullptr};
  g_type_add_interface_static(type, GTK_TYPE_TREE_MODEL, &interface);
  for (std::size_t k = 0; k < signals.size(); ++k) {
    std::vector<GType> types;
    if (!no_parameters) {
      for (GType t : parameters[k]) {
        if (t == G_TYPE_NONE) break;
        types.push_back(t);
      }
    }
    // GLib's marshaller for handlers without arguments refuses parameters; a signal that
    // has some gets GLib's generic one, which passes them on.
    g_signal_newv(glib::object::c_string(signals[k]), type, G_SIGNAL_RUN_LAST, nullptr, nullptr,
                  nullptr, types.empty() ? g_cclosure_marshal_VOID__VOID : nullptr, G_TYPE_NONE,
                  static_cast<guint>(types.size()), types.empty() ? nullptr : types.data());
  }
  return type;
}

GType register_(std::string_view name, const std::vector<std::string>& signals,
                const parameter_table& parameters) {
  return register_type(name, sizeof(GObject) * 8, signals, parameters);
}

gtk_abstract_model_record::~gtk_abstract_model_record() {
  if (last_model == this) {
    last_object = nullptr;
    last_model = nullptr;
  }
}

void gtk_abstract_model_record::initialize(GType type) {
  auto* object = static_cast<GObject*>(g_object_new(type, nullptr));
  try {
    set_object(object);
  } catch (...) {
    g_object_unref(object);
    throw;
  }
}

}  // namespace gtk::tree_model::abstract_store
