// gtk.missed: files, dialogs, colours and tree relations, with real files and widgets.
#include "gtk/missed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "gtk_test_main.hpp"
#include "test_helpers.hpp"

namespace missed = gtk::missed;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Files

TEST(MissedFiles, FileTestClassifiesEachKindOnce) {
  test_support::temp_dir dir;
  const auto base = dir.path();
  test_support::write_file(base / "plain", "x");
  test_support::write_file(base / "tool", "#!/bin/sh\n");
  // The mode is set by hand because a freshly written file is not executable; without this step
  // "tool" would be the same kind of file as "plain".
  chmod((base / "tool").c_str(), 0755);
  std::filesystem::create_directory(base / "folder");
  std::filesystem::create_directory_symlink(base / "folder", base / "link-to-folder");
  std::filesystem::create_symlink(base / "plain", base / "link-to-plain");
  // A link to a folder is expected to give the folder's own value, 20, while a link to a plain
  // file gives 18 and not the file's 17, so a link only shows as one when it leads to a file.
  const struct {
    const char* name;
    missed::gfiletest kind;
  } cases[] = {
      {"missing", 0}, {"folder", 20}, {"link-to-folder", 20},
      {"tool", 24},   {"plain", 17},  {"link-to-plain", 18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missed::file_test((base / c.name).string()), c.kind) << c.name;
  }
  // With flags given, one that holds is enough: "plain" is no folder but is a regular file, so the
  // pair answers true and the folder flag alone answers false.
  EXPECT_TRUE(missed::file_test((base / "plain").string(),
                                missed::file_test_is_dir | missed::file_test_is_regular));
  EXPECT_FALSE(missed::file_test((base / "plain").string(), missed::file_test_is_dir));
}

TEST(MissedFiles, RemoveAndRenameReportTheirFailures) {
  test_support::temp_dir dir;
  const std::string a = (dir.path() / "a").string();
  const std::string b = (dir.path() / "b").string();
  EXPECT_NO_THROW(missed::remove(a));  // a missing file is removed already
  test_support::write_file(a, "1");
  missed::rename(a, b);
  EXPECT_FALSE(missed::file_test(a, missed::file_test_exists));
  // Written as try and catch because the message is checked as well as the type. ADD_FAILURE is
  // reached only when nothing was thrown.
  try {
    missed::rename(a, b);
    ADD_FAILURE();
  } catch (const errors::name_error& e) {
    EXPECT_STREQ(e.what(), "File does not exist");
  }
  // The file inside keeps the folder non-empty for both failures below, the rename over it and its
  // removal. Both raise use_error, where the missing source above raised name_error.
  std::filesystem::create_directory(dir.path() / "full");
  test_support::write_file(dir.path() / "full" / "inside", "x");
  try {
    missed::rename(b, (dir.path() / "full").string());  // a file over a non-empty folder
    ADD_FAILURE();
  } catch (const errors::use_error& e) {
    EXPECT_STREQ(e.what(), "File cannot be renamed");
  }
  try {
    missed::remove((dir.path() / "full").string());
    ADD_FAILURE();
  } catch (const errors::use_error& e) {
    EXPECT_STREQ(e.what(), "File cannot be deleted");
  }
  // Removing a missing file raises nothing, so it is the check after this call that shows the
  // result.
  missed::remove(b);
  EXPECT_FALSE(missed::file_test(b, missed::file_test_exists));
}

TEST(MissedFiles, NamesRootsAndDirectories) {
  EXPECT_EQ(missed::build_filename("a", "b"), "a/b");
  // Parts are joined by a single slash whatever slashes they bring: "/a/" and "/b" meet as "/a/b".
  EXPECT_EQ(missed::build_filename("/a/", "/b", "c"), "/a/b/c");
  // An empty part adds no slash of its own.
  EXPECT_EQ(missed::build_filename("a", "", "c"), missed::build_filename("a", "c"));
  EXPECT_EQ(missed::build_filename("a", "b", "c", "d", "e"), "a/b/c/d/e");
  EXPECT_EQ(missed::get_root("/usr/bin"), "/");
  EXPECT_EQ(missed::get_root("/"), "/");
  EXPECT_EQ(missed::skip_root("/usr/bin"), "usr/bin");
  EXPECT_EQ(missed::skip_root("/"), "");
  // A relative name has no root, and both functions raise for it instead of answering an empty
  // text, which is what skip_root gives for "/" itself.
  EXPECT_THROW((void)missed::get_root("relative/x"), errors::use_error);
  EXPECT_THROW((void)missed::skip_root("relative"), errors::use_error);
  EXPECT_EQ(missed::get_basename("/a/b.sch"), "b.sch");
  EXPECT_EQ(missed::get_dirname("/a/b.sch"), "/a");
  EXPECT_TRUE(missed::is_absolute("/a"));
  EXPECT_FALSE(missed::is_absolute("a"));
  // A program that is not found is an empty text, not an exception. The next check needs python3
  // on the PATH of the machine running the tests.
  EXPECT_EQ(missed::find_program_in_path("no-such-program-varmora"), "");
  EXPECT_NE(missed::find_program_in_path("python3"), "");
  // Nothing in this test sets these two names, so they must be in place before it starts.
  EXPECT_EQ(missed::get_application_name(), "Varmora tests");
  EXPECT_EQ(missed::get_prgname(), "gtk_extensions_tests");
  EXPECT_FALSE(missed::get_current_dir().empty());

  test_support::temp_dir dir;
  test_support::write_file(dir.path() / "one", "");
  missed::gdir handle = nullptr;
  glib::object::error_ptr error;
  // Opening reports failure through its two output arguments: a null handle and a filled error, as
  // the missing folder below shows. Nothing is thrown.
  missed::dir_open(dir.path().string(), handle, error);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(error);
  EXPECT_EQ(missed::dir_read_name(handle), "one");
  // The end of the folder is an exception, so a reading loop has to catch end_error and cannot
  // test for an empty name.
  EXPECT_THROW((void)missed::dir_read_name(handle), errors::end_error);
  missed::dir_close(handle);
  EXPECT_EQ(handle, nullptr);
  // Closing has set the handle to null, and closing that null handle again must be harmless.
  missed::dir_close(handle);
  missed::dir_open((dir.path() / "missing").string(), handle, error);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(error);
}

// ---------------------------------------------------------------------------------------
// Colours and small helpers

TEST(MissedColours, ConversionsAndImages) {
  // Components from 0 to 1 are scaled to 0 to 65535 and rounded: 0.5 * 65535 = 32767.5 becomes
  // 32768.
  const GdkColor c = missed::rgb(0.5, 0, 1);
  EXPECT_EQ(c.red, 32768);
  EXPECT_EQ(c.green, 0);
  EXPECT_EQ(c.blue, 65535);
  // Values outside 0 to 1 are clamped before scaling, so -1 gives 0 and 2 gives 65535 with no
  // wrap-around in the 16-bit field.
  const GdkColor clamped = missed::rgb(-1, 2, 0);
  EXPECT_EQ(missed::image(clamped), "0, 65535, 0");
  EXPECT_EQ(missed::image(missed::rgb(0, 0, 0)), "0, 0, 0");
  EXPECT_EQ(missed::image(missed::rgb(1, 0, 0)), "65535, 0, 0");
  // GdkColor has no alpha, so the conversion to RGBA fills in 1.0. The way back, below, drops the
  // 0.2 it is given.
  const GdkRGBA rgba = missed::to_rgba(clamped);
  EXPECT_DOUBLE_EQ(rgba.green, 1.0);
  EXPECT_DOUBLE_EQ(rgba.alpha, 1.0);
  EXPECT_EQ(missed::image(missed::from_rgba(GdkRGBA{1, 0.5, 0, 0.2})), "65535, 32768, 0");

  // The pairs 16/17 and 32/33 sit on either side of a limit: 16 is still the menu size and 17 the
  // small toolbar's, 32 is the drag size and 33 the dialog's.
  const struct {
    int width;
    GtkIconSize size;
  } sizes[] = {{16, GTK_ICON_SIZE_MENU},
               {17, GTK_ICON_SIZE_SMALL_TOOLBAR},
               {24, GTK_ICON_SIZE_LARGE_TOOLBAR},
               {32, GTK_ICON_SIZE_DND},
               {33, GTK_ICON_SIZE_DIALOG}};
  for (const auto& s : sizes) EXPECT_EQ(missed::icon_size(s.width), s.size) << s.width;

  EXPECT_EQ(missed::keyval_to_utf8(GDK_KEY_a), "a");
  // A key without a character gives one NUL byte, not an empty text. The expected value is built
  // by length because a "\0" literal would compare as empty.
  EXPECT_EQ(missed::keyval_to_utf8(GDK_KEY_Shift_L), std::string(1, '\0'));
  // The text begins with a space, so it can be appended directly to a message.
  EXPECT_EQ(missed::where("Set_Background_Color"), " in Gtk.Missed.Set_Background_Color");
}

TEST(MissedColours, BackgroundColourThroughCss) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  missed::set_background_color(window, GdkRGBA{1, 0, 0, 1});
  // The window is never shown: the colour is read from its style context, which needs no drawing.
  const GdkRGBA seen =
      missed::get_background_color(gtk_widget_get_style_context(window), GTK_STATE_FLAG_NORMAL);
  EXPECT_DOUBLE_EQ(seen.red, 1.0);
  EXPECT_DOUBLE_EQ(seen.green, 0.0);
  EXPECT_DOUBLE_EQ(seen.alpha, 1.0);
  gtk_widget_destroy(window);
}

TEST(MissedCairo, CheckRaisesTheStatusText) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  cairo_t* context = cairo_create(surface);
  EXPECT_NO_THROW(missed::check(context));
  cairo_restore(context);  // without a save: an error state
  try {
    // A cairo context keeps its error once it has one, so the check need not follow the faulty
    // call at once.
    missed::check(context);
    ADD_FAILURE();
  } catch (const errors::status_error& e) {
    EXPECT_EQ(e.what(), missed::to_string(CAIRO_STATUS_INVALID_RESTORE));
  }
  cairo_destroy(context);
  cairo_surface_destroy(surface);
}

// ---------------------------------------------------------------------------------------
// Dialogs and widgets

namespace {

// What answer_dialog saw, handed to the test through a global because the timer is given no user
// data.
struct dialog_look {
  std::vector<std::string> buttons;
  bool seen = false;
};
// Must be reset before each dialog, since the callback appends to the button list and never clears
// it.
dialog_look look;

// Reads the buttons of the visible dialog and answers it with its first button.
gboolean answer_dialog(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* cell = windows; cell != nullptr; cell = cell->next) {
    // The timer also fires while no dialog is up; other windows and hidden dialogs are passed
    // over, so such a tick changes nothing.
    if (!GTK_IS_DIALOG(cell->data) || !gtk_widget_get_visible(GTK_WIDGET(cell->data))) continue;
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(cell->data));
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* b = buttons; b != nullptr; b = b->next) {
      // Relies on each button holding a container with its picture and text; the labels are one
      // level further down than the button's own child.
      GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(b->data))));
      for (GList* p = parts; p != nullptr; p = p->next) {
        // gtk_label_get_label keeps the mnemonic underscore, which is why the tests expect "_Yes"
        // and not "Yes".
        if (GTK_IS_LABEL(p->data))
          look.buttons.emplace_back(gtk_label_get_label(GTK_LABEL(p->data)));
      }
      g_list_free(parts);
    }
    look.seen = true;
    // The response is looked up from the first button, so the dialog needs at least one, and the
    // list may be freed only after this call.
    gtk_dialog_response(
        GTK_DIALOG(cell->data),
        gtk_dialog_get_response_for_widget(GTK_DIALOG(cell->data), GTK_WIDGET(buttons->data)));
    g_list_free(buttons);
  }
  g_list_free(windows);
  // Staying installed lets one timer answer a whole series of dialogs; the test removes it by its
  // id.
  return G_SOURCE_CONTINUE;
}

}  // namespace

TEST(MissedDialogs, MessageDialogButtonsByMode) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* inside = gtk_label_new("x");
  gtk_container_add(GTK_CONTAINER(window), inside);
  // Has to be running before the first dialog opens: the response is read straight after
  // message_dialog returns, so the answer must come during that call.
  const guint answer = g_timeout_add(20, &answer_dialog, nullptr);
  // The mode is matched with its case: the upper-case question gets the single "_OK" button, not
  // the "_Yes" and "_No" pair.
  const struct {
    const char* mode;
    std::vector<std::string> buttons;
    GtkResponseType first;
  } cases[] = {
      {"gtk-dialog-question", {"_Yes", "_No"}, GTK_RESPONSE_YES},
      {"GTK-DIALOG-QUESTION", {"_OK"}, GTK_RESPONSE_OK},
      {"gtk-dialog-error", {"_OK"}, GTK_RESPONSE_OK},
  };
  for (const auto& c : cases) {
    look = {};
    GtkResponseType response = GTK_RESPONSE_NONE;
    missed::message_dialog("text", inside, "title", c.mode, GTK_JUSTIFY_LEFT, &response);
    EXPECT_TRUE(look.seen) << c.mode;
    EXPECT_EQ(look.buttons, c.buttons) << c.mode;
    EXPECT_EQ(response, c.first) << c.mode;
  }
  // From here on nobody answers dialogs, so the calls below have to return by themselves.
  g_source_remove(answer);

  look = {};
  GtkResponseType response = GTK_RESPONSE_NONE;
  GtkWidget* loose = gtk_label_new("not in a window");
  // Sinking the floating reference makes the label the test's own, as no container will take it;
  // the unref at the end releases it.
  g_object_ref_sink(loose);
  // A widget that is in no window gives the cancel response at once.
  missed::message_dialog("text", loose, "title", "gtk-dialog-info", GTK_JUSTIFY_LEFT, &response);
  EXPECT_EQ(response, GTK_RESPONSE_CANCEL);
  // The shortest form, with no parent widget and no place for a response, must be accepted too.
  missed::message_dialog("text", nullptr, "title", "gtk-dialog-info");
  EXPECT_FALSE(look.seen);
  g_object_unref(loose);
  gtk_widget_destroy(window);
}

TEST(MissedDialogs, ButtonFromStockPacksWhatIsGiven) {
  GtkWidget* dialog = gtk_dialog_new();
  // The picture is packed before the text, and an empty label or icon name packs nothing, so the
  // second and third cases have a single child.
  const struct {
    const char* label;
    const char* icon;
    const char* tip;
    std::vector<bool> labels;  // kind of each packed child: true for a label
  } cases[] = {
      {"_Go", "gtk-ok", "tip", {false, true}},
      {"", "gtk-ok", "", {false}},
      {"_Go", "", "", {true}},
  };
  for (const auto& c : cases) {
    GtkWidget* button =
        missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY, c.label, c.icon, true,
                                      GTK_ICON_SIZE_BUTTON, 3, c.tip);
    GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(button))));
    std::vector<bool> kinds;
    for (GList* p = parts; p != nullptr; p = p->next) kinds.push_back(GTK_IS_LABEL(p->data));
    g_list_free(parts);
    EXPECT_EQ(kinds, c.labels) << c.label << "/" << c.icon;
    gchar* tip = gtk_widget_get_tooltip_text(button);
    // gtk_widget_get_tooltip_text returns a copy that belongs to the caller, handed on to take. A
    // button without a tip must compare equal to the empty text.
    EXPECT_EQ(glib::object::take(tip), c.tip);
    EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), button), GTK_RESPONSE_APPLY);
  }
  gtk_widget_destroy(dialog);
}

// Any client may ask any window of the program to close, the tooltip's among them. With the
// popups kept open, a request to a popup window is dropped, and the main window still closes.
TEST(MissedWidgets, PopupWindowsStayOpenAtACloseRequest) {
  missed::keep_popups_open();
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Only the main window gets a handler. GTK destroys a window whose delete event nobody handles,
  // so the popup's survival rests on keep_popups_open alone.
  g_signal_connect(window, "delete-event", G_CALLBACK(missed::delete_event_handler), nullptr);
  gpointer popup_alive = popup;
  gpointer window_alive = window;
  // GObject sets these variables to null when the objects go, which lets the test see a window's
  // end without touching freed memory.
  g_object_add_weak_pointer(G_OBJECT(popup), &popup_alive);
  g_object_add_weak_pointer(G_OBJECT(window), &window_alive);
  gtk_widget_show(popup);
  gtk_widget_show(window);
  // The popup's request first: it is handled by the time the main window has gone.
  for (GtkWidget* each : {popup, window}) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // Freeing an event drops a reference on its window, so one is added here. gdk_event_put queues
    // a copy, and the original can be freed right after it.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(each)));
    event->any.send_event = TRUE;
    gdk_event_put(event);
    gdk_event_free(event);
  }
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return window_alive == nullptr; }));
  // An assertion that stops the test, because the lines below use the popup.
  ASSERT_NE(popup_alive, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(popup));
  // Must happen while the popup lives, or its destruction would write to the local variable. The
  // main window's weak pointer was cleared when that window went.
  g_object_remove_weak_pointer(G_OBJECT(popup), &popup_alive);
  gtk_widget_destroy(popup);
}

TEST(MissedWidgets, ContainersAndWaitCursors) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* child = gtk_label_new("a");
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_container_add(GTK_CONTAINER(box), child);
  EXPECT_TRUE(missed::is_in(GTK_CONTAINER(box), child));
  EXPECT_FALSE(missed::is_in(GTK_CONTAINER(window), child));  // a grandchild
  {
    // Before realization there is no GdkWindow to carry a cursor, and both the constructor and the
    // destructor have to cope with that.
    missed::wait_cursor unrealized(box);  // does nothing
  }
  gtk_widget_show_all(window);
  gtk_widget_realize(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  {
    missed::wait_cursor outer(window);
    GdkCursor* watch = gdk_window_get_cursor(gdk);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(watch), GDK_WATCH);
    {
      missed::wait_cursor inner(window);
      // Compares the cursor object itself, not just its type: a nested guard leaves the outer
      // one's cursor in place.
      EXPECT_EQ(gdk_window_get_cursor(gdk), watch);
    }
    EXPECT_EQ(gdk_window_get_cursor(gdk), watch);  // the outer one still holds
  }
  // Only the end of the outermost guard takes the cursor away, back to the null the window started
  // with.
  EXPECT_EQ(gdk_window_get_cursor(gdk), nullptr);
  missed::erase(GTK_CONTAINER(box));
  EXPECT_FALSE(missed::is_in(GTK_CONTAINER(box), child));
  gtk_widget_destroy(window);
}

// ---------------------------------------------------------------------------------------
// Tree relations

namespace {

// A tree of rows 0, 0:0 .. 0:3, 0:3:0 .. 0:3:1, 1, 1:1 (1:0 and 1:1), 2.
class MissedTree : public testing::Test {
protected:
  void SetUp() override {
    store_ = gtk_tree_store_new(1, G_TYPE_STRING);
    GtkTreeIter top, child, grandchild;
    for (int i = 0; i < 3; ++i) {
      gtk_tree_store_append(store_, &top, nullptr);
      // The number of children by top row: 4 under row 0, 2 under row 1 and none under row 2.
      for (int j = 0; j < (i == 0 ? 4 : i == 1 ? 2 : 0); ++j) {
        gtk_tree_store_append(store_, &child, &top);
        if (i == 0 && j == 3) {
          for (int k = 0; k < 2; ++k) gtk_tree_store_append(store_, &grandchild, &child);
        }
      }
    }
  }
  void TearDown() override { g_object_unref(store_); }

  GtkTreeModel* model() { return GTK_TREE_MODEL(store_); }
  // A null text stands for the root and gives a null path. The result owns the path, so a pointer
  // taken from it is good only while it lives.
  missed::path_ptr path(const char* text) {
    return missed::path_ptr(text == nullptr ? nullptr : gtk_tree_path_new_from_string(text));
  }
  GtkTreeIter iter(const char* text) {
    GtkTreeIter result{};
    if (text != nullptr) {
      EXPECT_TRUE(gtk_tree_model_get_iter_from_string(model(), &result, text));
    }
    return result;  // stamp 0 for the null iterator
  }

  // Checks one relation in all four forms.
  template <class relation, class result>
  void all_forms(relation r, const char* a, const char* b, result expected) {
    // Held in named variables so the paths outlive all four calls. For the root, the path is a
    // null pointer but the iterator is a real address with stamp 0, so both forms of root are
    // tried.
    auto pa = path(a), pb = path(b);
    GtkTreeIter ia = iter(a), ib = iter(b);
    EXPECT_EQ(r(model(), pa.get(), pb.get()), expected) << a << " " << b << " path-path";
    EXPECT_EQ(r(model(), &ia, pb.get()), expected) << a << " " << b << " iter-path";
    EXPECT_EQ(r(model(), pa.get(), &ib), expected) << a << " " << b << " path-iter";
    EXPECT_EQ(r(model(), &ia, &ib), expected) << a << " " << b << " iter-iter";
  }

  GtkTreeStore* store_ = nullptr;
};

}  // namespace

TEST_F(MissedTree, RelationsInEveryForm) {
  // Generic lambdas, because a set of overloads cannot be passed as a template argument; each call
  // in all_forms then picks the overload for its own mix of path and iterator.
  const auto compare = [](GtkTreeModel* m, auto a, auto b) { return missed::compare(m, a, b); };
  const auto is_parent = [](GtkTreeModel* m, auto a, auto b) { return missed::is_parent(m, a, b); };
  const auto is_sibling = [](GtkTreeModel* m, auto a, auto b) {
    return missed::is_sibling(m, a, b);
  };
  const auto is_in = [](GtkTreeModel* m, auto a, auto b) { return missed::is_in(m, a, b); };
  using missed::row_order;
  // The root equals itself and comes before every row.
  all_forms(compare, nullptr, nullptr, row_order::equal);
  all_forms(compare, nullptr, "1", row_order::before);
  all_forms(compare, "1", nullptr, row_order::after);
  // The first differing index decides, not the depth: 1 is less than 3, so 0:1 comes before 0:3:0.
  all_forms(compare, "0:1", "0:3:0", row_order::before);
  all_forms(compare, "0:3", "0:3", row_order::equal);
  all_forms(compare, "2", "0:3:1", row_order::after);

  // The parent is the first argument. The root is the parent of top-level rows only, and a
  // grandparent or the row itself does not count.
  all_forms(is_parent, nullptr, "1", true);
  all_forms(is_parent, nullptr, "0:3:1", false);
  all_forms(is_parent, "0", "0:3", true);
  all_forms(is_parent, "0", "0:3:1", false);
  all_forms(is_parent, "0:3", "0:3", false);
  all_forms(is_parent, "0:3", nullptr, false);

  // A row counts as its own sibling, while an equal last index under another parent, as in 0:1 and
  // 1:1, does not.
  all_forms(is_sibling, "0:1", "0:1", true);
  all_forms(is_sibling, "0:1", "1:1", false);
  all_forms(is_sibling, "0:1", "0:3", true);
  all_forms(is_sibling, "0", "2", true);
  all_forms(is_sibling, nullptr, nullptr, true);
  all_forms(is_sibling, nullptr, "1", false);

  // The arguments run the other way from is_parent: the inner row first, then the row around it.
  // Any depth counts, but a row is not in itself.
  all_forms(is_in, "0:3", "0:3", false);
  all_forms(is_in, "0:3:1", "0", true);
  all_forms(is_in, "1:1", nullptr, true);
  all_forms(is_in, nullptr, "1", false);
  all_forms(is_in, "0", "0:3", false);

  // A depth-0 path is the root too, after the null root.
  missed::path_ptr empty(gtk_tree_path_new());
  // The cast picks the path overload; a bare nullptr would fit the iterator one as well.
  EXPECT_EQ(missed::compare(model(), static_cast<GtkTreePath*>(nullptr), empty.get()),
            row_order::before);
  // The temporary path lives until the end of the full expression, long enough for the call.
  EXPECT_EQ(missed::compare(model(), empty.get(), path("0").get()), row_order::before);
  EXPECT_TRUE(missed::is_parent(model(), empty.get(), path("2").get()));
  EXPECT_TRUE(missed::is_in(model(), path("2").get(), empty.get()));

  // The row number is the last index of the path, 1 for 0:3:1, and -1 for the root, which has
  // none.
  EXPECT_EQ(missed::get_row_no(model(), path("0:3:1").get()), 1);
  EXPECT_EQ(missed::get_row_no(model(), static_cast<GtkTreePath*>(nullptr)), -1);
  GtkTreeIter row = iter("0:3");
  EXPECT_EQ(missed::get_row_no(model(), &row), 3);
}

TEST_F(MissedTree, TextColumnsAndViews) {
  GtkTreeIter row = iter("1:1");
  missed::set(store_, &row, 0, "value");
  EXPECT_EQ(missed::get(store_, &row, 0), "value");
  EXPECT_EQ(missed::get(store_, &row, 5), "");  // no such column
  GtkListStore* numbers = gtk_list_store_new(1, G_TYPE_INT);
  GtkTreeIter number;
  gtk_list_store_append(numbers, &number);
  // A number is not converted to text: a column of another type reads as empty, just like a column
  // that does not exist.
  EXPECT_EQ(missed::get(numbers, &number, 0), "");  // not a text column

  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(numbers));
  // The test's own reference keeps the view valid through gtk_widget_destroy until the unref after
  // it.
  g_object_ref_sink(view);
  GtkTreeViewColumn* shown = gtk_tree_view_column_new();
  GtkTreeViewColumn* other = gtk_tree_view_column_new();
  // This column is never appended to a view, so the test must take its floating reference; the
  // other columns' are taken by the view.
  g_object_ref_sink(other);
  // A first column puts the one looked for at index 1, so an answer of 0 would show up as wrong.
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), gtk_tree_view_column_new());
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), shown);
  EXPECT_EQ(missed::get_column_no(GTK_TREE_VIEW(view), shown), 1);
  EXPECT_EQ(missed::get_column_no(GTK_TREE_VIEW(view), other), -1);
  glib::object::value holder(G_TYPE_POINTER);
  EXPECT_EQ(missed::get_column(holder.get()), nullptr);
  g_value_set_pointer(holder.get(), shown);
  EXPECT_EQ(missed::get_column(holder.get()), shown);
  // The value type only says "pointer", so the object's class is checked at run time: a tree view
  // in place of a column raises constraint_error, while null is passed through.
  g_value_set_pointer(holder.get(), view);
  EXPECT_THROW((void)missed::get_column(holder.get()), errors::constraint_error);

  GtkListStore* empty = gtk_list_store_new(1, G_TYPE_STRING);
  // With no rows there is no visible range, and both ends come back as null paths.
  gtk_tree_view_set_model(GTK_TREE_VIEW(view), GTK_TREE_MODEL(empty));
  auto [start, end] = missed::get_visible_range(GTK_TREE_VIEW(view));
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(end, nullptr);
  gtk_widget_destroy(view);
  g_object_unref(view);
  g_object_unref(other);
  g_object_unref(empty);
  g_object_unref(numbers);
}
