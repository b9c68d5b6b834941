// What the settings page's own files share: the key store calls, the fault record and the
// widget readers. GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace vmr_settings_page::detail {

[[nodiscard]] std::string restore(std::string_view key, std::string_view default_value);
void store(std::string_view key, std::string_view value);
// Whether the stored flag is exactly "on".
[[nodiscard]] bool is_on(std::string_view key, std::string_view default_value);
[[nodiscard]] int restore_integer(std::string_view key, int default_value);
// A critical record: "Fault: ", the exception being handled and where(name).
void log_fault(std::string_view name) noexcept;
[[nodiscard]] std::string text_of(GtkWidget* field);
[[nodiscard]] bool is_checked(GtkWidget* button);

}  // namespace vmr_settings_page::detail
