// What every GUI test binary shares: a private XDG folder per test process (set before GTK
// starts, so the recently-used list and the settings mirror are the process's own), running
// the main loop for a while, and the fault records of one log domain.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gtk_test_support {

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME into a fresh temporary folder
// (removed at exit), sets VARMORA_UNATTENDED (the router's trace window never waits), names
// the program and initialises GTK; false when there is no display.
bool start(int& argc, char**& argv, const char* program_name);

// Captures the records of `domain` at `levels` for take_faults().
void capture_faults(const char* domain, GLogLevelFlags levels);

// Runs the GTK main loop until `done` holds or `timeout` passes; returns `done()`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
// `done`, asked at most once a `period` (false in between): for a wait whose question reads
// and decodes a record whole, which asked at every turn of the main loop takes a core from
// the program it waits for.
std::function<bool()> now_and_then(std::function<bool()> done,
                                   std::chrono::milliseconds period = std::chrono::milliseconds(200));
// Runs the GTK main loop until `done` holds, for what a test waits for the program to do:
// the bound is generous (60 s) so that it holds on a machine that runs other work beside
// the test, and only keeps a broken test from hanging. Returns `done()`.
bool wait_until(const std::function<bool()>& done);
// Runs the main loop for a while.
void pump_for(std::chrono::milliseconds time);
// Runs the main loop until a tenth of a second has passed with nothing left to do: views
// measure and draw from idle sources and frame clock ticks, later on a loaded machine.
// Returns whether that came within wait_until's bound.
bool settle();
// A new toplevel of `width` x `height` showing `view` in a scrolled window.
GtkWidget* show_scrolled(GtkWidget* view, int width, int height);

// The captured records since the last call (written from any thread).
std::vector<std::string> take_faults();

// Makes the test program fail on any record that the program's own code logs in the domains
// of GTK, GDK, GObject, the extension library and the program ("Gtk", "Gdk", "GLib-GObject",
// "Lumbra+", "HVX"), which the program routes to its trace window: a warning or critical (a
// signal on a wrong instance, a fault record nobody expected) and also GTK's debug record of
// a style read for a state other than the widget's own. Records of a domain given to capture_faults
// count only when the test leaves them untaken. Messages that GTK itself emits under a bare
// X server, whatever the program does, are let through (program_log_allowed). Call after
// start(). It installs GLib's log writer, which a process has only one of.
void guard_program_logs();
// True for a record that GTK logs by itself under Xvfb (no window manager, no session).
bool program_log_allowed(std::string_view domain, std::string_view message);
// The guarded records so far that fail the test, as "domain: message" lines.
std::vector<std::string> unexpected_logs();

// Moves the process to an X display of its own (a private Xvfb started once per process,
// ended with it) and makes it GDK's default: windows made afterwards are on it. The keyboard
// focus and the pointer of a display belong to whichever window took them last, so tests that
// type or click through xdotool (which follows DISPLAY, set here too) would otherwise reach
// the windows of tests running beside them. Call before making any window.
void use_private_display();

// The process's private folder (XDG_DATA_HOME and XDG_CONFIG_HOME are below it).
const std::string& private_dir();

}  // namespace gtk_test_support
