// The link from the trace window to a source editor: "Go to the source location" sends
// the command that the popup menu prepared ("Editor.edit <file> <line>" and a line feed)
// to an editor's command server on this computer and waits for its prompt "KVO>> ".
//
// The first use connects: a small modal dialog stays responsive while a thread of its own
// makes the connection to 127.0.0.1 on the editor port given to init(); "_Close" stops a
// pending attempt at once. A failed attempt shows how to start the editor. A successful
// one keeps the connection for the rest of the run.
//
// All of it runs on the GTK thread except the connection attempt itself.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace gtk::main::router {

inline constexpr std::string_view editor_prompt = "KVO>> ";
// The wait for the prompt ends with a failure after this long, or after this many octets
// without a prompt: the GTK thread is blocked while it waits.
inline constexpr std::chrono::milliseconds prompt_time_limit{3000};
inline constexpr std::size_t prompt_size_limit = 65536;

// The command that "Go to the source location" sends next.
void set_command(std::string text);
[[nodiscard]] std::string get_command();

// "activate" of "Go to the source location": connects when not connected, then sends the
// command and waits for the prompt. A failure is logged as a fault record.
void on_go_to_location(GtkMenuItem* item, gpointer data);

// One connection attempt with its dialog; returns when it is over (see is_connected()).
void connect();
[[nodiscard]] bool is_connected();

// Sends the command's octets.
void editor_send(std::string_view command);
// Reads until the editor's prompt has been seen; use_error when the editor closes the
// connection, stays silent for prompt_time_limit or sends prompt_size_limit octets without
// a prompt.
void editor_read();

}  // namespace gtk::main::router
