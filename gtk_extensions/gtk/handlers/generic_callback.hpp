// Connects a handler to any GLib signal of an object, named by text, with user data of
// any type. The handler gets the signal's parameters as GValues and a GValue for the
// signal's result, initialised with the signal's own return type, so it serves signals
// that return a value of any type.
//
// object_type is the emitting object's C structure (GtkScale ...) or a program class bound
// to its GObject (glib::object::record); user_type is the type of the user data, which the
// handler receives by pointer and which the caller keeps alive while the handler is
// connected.
//
// GTK thread only; the handler runs synchronously inside the emission.
#pragma once

#include <glib-object.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "glib/object.hpp"
#include "gtk/handlers.hpp"

namespace gtk::handlers::generic_callback {

// The parameters of one emission, indexed from 1 (0 would be the emitting instance). Valid
// during the call only.
class parameters {
public:
  parameters(const GValue* values, guint count) noexcept : values_(values), count_(count) {}
  [[nodiscard]] static constexpr std::size_t first() noexcept { return 1; }
  // The last index; 0 when the signal has no parameters.
  [[nodiscard]] std::size_t last() const noexcept { return count_ == 0 ? 0 : count_ - 1; }
  [[nodiscard]] const GValue& operator[](std::size_t index) const noexcept {
    return values_[index];
  }

private:
  const GValue* values_;
  guint count_;
};

namespace detail {

// Looks up the signal; constraint_error "Signal '<name>' is not defined on the type <type>".
void parse(GObject* object, std::string_view name, guint& signal_id, GQuark& detail,
           GType& result_type);
// Logs a fault of the marshaller. Never throws.
void log_fault() noexcept;

}  // namespace detail

template <class object_type, class user_type>
class generic_callback {
public:
  using handler = void (*)(object_type* object, const parameters& params, GValue* result,
                           user_type* data);

  // Connects `callback` to the signal `name` ("signal" or "signal::detail") of `object`,
  // after the default handler when `after` is set.
  static handler_id connect(object_type* object, std::string_view name, handler callback,
                            user_type* data, bool after = false) {
    GObject* instance = to_gobject(object);
    guint signal_id = 0;
    GQuark detail = 0;
    GType result_type = G_TYPE_NONE;
    detail::parse(instance, name, signal_id, detail, result_type);
    auto* closure_data = new closure_data_t{callback, result_type, data};
    GClosure* closure = g_cclosure_new(G_CALLBACK(&closure_callback), closure_data, &notify);
    g_closure_set_meta_marshal(closure, closure_data, &marshaller);
    const gulong id = g_signal_connect_closure_by_id(instance, signal_id, detail, closure,
                                                     after ? TRUE : FALSE);
    return {id, closure};
  }

private:
  struct closure_data_t {
    handler callback = nullptr;
    GType result_type = G_TYPE_NONE;
    user_type* data = nullptr;
  };

  static GObject* to_gobject(object_type* object) {
    if constexpr (std::is_base_of_v<glib::object::record, object_type>) {
      return object->get_object();
    } else {
      return G_OBJECT(object);
    }
  }

  static object_type* to_object(const GValue& instance) {
    auto* gobject = static_cast<GObject*>(g_value_peek_pointer(&instance));
    if constexpr (std::is_base_of_v<glib::object::record, object_type>) {
      object_type* object = glib::object::find_as<object_type>(gobject);
      if (object == nullptr) throw errors::constraint_error("Object without program object");
      return object;
    } else {
      return reinterpret_cast<object_type*>(gobject);
    }
  }

  static void closure_callback() noexcept {}

  static void notify(gpointer data, GClosure*) noexcept {
    delete static_cast<closure_data_t*>(data);
  }

  static void marshaller(GClosure*, GValue* return_value, guint n_param_values,
                         const GValue* param_values, gpointer, gpointer marshal_data) noexcept {
    auto* closure_data = static_cast<closure_data_t*>(marshal_data);
    try {
      const parameters params(param_values, n_param_values);
      object_type* object = to_object(param_values[0]);
      if (return_value == nullptr) {
        glib::object::value scratch;
        if (G_TYPE_IS_VALUE_TYPE(closure_data->result_type)) {
          g_value_init(scratch.get(), closure_data->result_type);
        }
        closure_data->callback(object, params, scratch.get(), closure_data->data);
      } else {
        if (G_IS_VALUE(return_value)) g_value_unset(return_value);
        g_value_init(return_value, closure_data->result_type);
        closure_data->callback(object, params, return_value, closure_data->data);
      }
    } catch (...) {
      detail::log_fault();
    }
  }
};

}  // namespace gtk::handlers::generic_callback
