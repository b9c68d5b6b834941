// The main procedure: start-up, the main window and its pages, the layout store and
// restore, and the end of the run. GTK thread.
#pragma once

#include <gdk/gdk.h>
#include <glib.h>

#include <gtk/gtk.h>

#include <string>

#include "vmr_graphs.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_trace.hpp"

namespace varmora {

// The rooms view's logger: readings and gateway status answers (the status part through the
// delete dialog's status_logger_interface) go to the database page's logger once the page is
// built, and nowhere before.
[[nodiscard]] vmr_rooms_list::logger_interface& rooms_logger();
// Sends the status answers that the configuration restore page receives to the same logger.
void register_status_logging();

// The main window's pages as the program has them, in `window`: its notebook with the
// Overview (the rooms view, which becomes the device I/O layer's GUI), Trace, Monitor,
// Graphs and Settings pages. The rooms view is `view` initialised when one is given (the
// benchmarks' own that counts what reaches it), else a new one.
struct main_pages {
  GtkWidget* notebook = nullptr;
  vmr_rooms_list::rooms_list rooms = nullptr;
  vmr_trace::trace_box trace = nullptr;
  vmr_graphs::graphs_pair graphs;
};
main_pages add_pages(GtkWidget* window, vmr_rooms_list::rooms_list_record* view = nullptr);
// `page` in a scrolled window, as the notebooks hold their pages: what a page holds may be
// larger than a small screen, and the window's minimum size must not grow with it. The page
// follows the keyboard focus, so that a control reached by Tab is scrolled into view. A page
// that scrolls its own rows up and down is scrolled sideways only (`vertical`
// GTK_POLICY_NEVER).
GtkWidget* scrolled_page(GtkWidget* page, GtkPolicyType vertical = GTK_POLICY_AUTOMATIC);
// Hides what the pages that grow with the house (Monitor, Graphs) hold while they are not in
// front, as the notebook's page switches do from then on; after the pages are shown.
void hide_pages_behind(GtkWidget* notebook);

// The program: reads the command line, runs the main window until it is closed, and
// gives the exit status (0 normally, 1 for a missing style sheet or a fatal failure).
int run(int argc, char** argv);

// A window's place and size.
struct layout {
  int x = 0;
  int y = 0;
  int width = 400;
  int height = 200;
};

// What a window manager's frame adds on each side of the window, in pixels.
struct frame_sizes {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The stored layout fitted to a screen: at least 200 x 100, at most the screen, the
// position moved so that the window lies inside the screen.
[[nodiscard]] layout fit_layout(layout stored, int screen_width, int screen_height);
// The same inside `area` (the monitor's work area, without panels and docks), with the
// frame: `stored` holds the frame's place and the window's own size (as GTK reports and
// takes them), and the window and its frame together lie inside the area.
[[nodiscard]] layout fit_layout(layout stored, const layout& area, const frame_sizes& frame);

// The first start's layout, with nothing stored: large enough for the tree (1024 x 680,
// never less than 960 x 600 where the screen has room), centred, inside the screen.
[[nodiscard]] layout first_layout(int screen_width, int screen_height);
// The main window's layout on `screen`: the stored one, else the first start's, fitted
// into the work area of the primary monitor with `frame` around it.
[[nodiscard]] layout window_layout(GdkScreen* screen, const frame_sizes& frame = {});

// Once, at the first idle moment: puts the main window back where it was stored.
gboolean restore_layout(gpointer = nullptr);
// Every 2000 ms: stores the main window's place and size (not while it is maximised, so
// that it comes back to them) and whether it is maximised.
gboolean store_layout(gpointer = nullptr);

// The setting `key` as a decimal integer, `default_value` when absent or not a number.
[[nodiscard]] int restore_integer(const std::string& key, int default_value);

}  // namespace varmora
