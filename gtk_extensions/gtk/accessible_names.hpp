// Names for screen readers: every control a user can reach with the keyboard gets an
// accessible name, without each page naming its controls one by one.
//
// A control's name comes, in this order, from:
//   - its own text (a button's label, a check button's text): left alone;
//   - a label that names it already (gtk_label_set_mnemonic_widget);
//   - the label beside it: left of it in its GtkGrid row (else right above it in its
//     column), before it in a horizontal GtkBox, or right above it in a vertical one; also
//     when the control sits in a wrapper (an alignment, an event box, a frame without a
//     label, a scrolled window) or is the first control of a box inside the grid's cell.
//     The label becomes its mnemonic label, so that the label-for and labelled-by
//     relations hold as well;
//   - its tooltip (the first sentence: the rest explains); a push button showing only a
//     picture takes its tooltip before a label beside it (that is rather the unit or the
//     caption of the control before it);
//   - the nearest frame's label or, at last, the notebook tab of the page it is on (a tree
//     or a text view that fills a page).
// A window names all its controls when it is mapped (also those on notebook pages not shown
// yet), and a control is named again each time it is mapped, so that labels and tooltips
// changed meanwhile are followed; a name the program set itself is never replaced.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace gtk::accessible_names {

// Names every control that is mapped from now on, in every window of the process (an
// emission hook on "map"); also has GTK's accessibles of notebook pages answer as gone,
// without asking the notebook for their tabs, once their pages have left it. Calling it
// again does nothing.
void name_controls();

// Names the controls in `root`'s widget tree now (mapped or not).
void name_tree(GtkWidget* root);

// The name `control` gets by the rules above; empty when none of them gives one or when
// it is no control.
[[nodiscard]] std::string name_for(GtkWidget* control);

}  // namespace gtk::accessible_names
