/*
 * Resolves a signal name to the ids and result type needed for connecting, and logs exceptions
 * caught in the marshaller.
 */
#include "gtk/handlers/generic_callback.hpp"

namespace gtk::handlers::generic_callback::detail {

void parse(GObject* object, std::string_view name, guint& signal_id, GQuark& detail,
           GType& result_type) {
  const GType type = G_OBJECT_TYPE(object);
  if (!g_signal_parse_name(glib::object::c_string(name), type, &signal_id, &detail, FALSE) ||
      signal_id == G_MAXUINT) {
    throw errors::constraint_error("Signal '" + std::string(name) +
                                   "' is not defined on the type " + g_type_name(type));
  }
  GSignalQuery query{};
  g_signal_query(signal_id, &query);
  // The return type may carry the static-scope flag bit, which must go before g_value_init uses it
  // as a type.
  result_type = query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
}

void log_fault() noexcept {
  // Building the text can itself throw, and an exception leaving a noexcept function terminates
  // the program.
  try {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            " in Gtk.Handlers.Generic_Callback.Marshaller");
  } catch (...) {
  }
}

}  // namespace gtk::handlers::generic_callback::detail
