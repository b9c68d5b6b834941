// File dialogs on real widgets under Xvfb: the name that reaches the entry or the handler,
// default extensions, and the overwrite question answered by the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui_main.hpp"
#include "test_helpers.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/file_dialogs.hpp"

namespace {

using namespace std::chrono_literals;

// Drives the file dialogs as a user would, but calls their response function directly. A test
// builds a dialog with gtk_new, lets choose or type_name put a path into the chooser, calls
// on_response, and then checks the target entry or what the handler struct recorded. That struct
// and the remembered last folder are static and outlive a test, so tests that depend on them clear
// them first. The overwrite question blocks on_response, so a timeout must be queued beforehand to
// answer it. Reference counts and weak pointers show when a dialog lets go of its target and when
// its widget is gone.
GtkFileFilter* filter(const char* name, const char* pattern) {
  GtkFileFilter* result = gtk_file_filter_new();
  gtk_file_filter_set_name(result, name);
  gtk_file_filter_add_pattern(result, pattern);
  return result;
}

// Turns off the inline completion of the entries below `widget`. The chooser's name entry
// completes what it holds to a matching file of the folder once the folder has loaded, which
// happens at an unforeseeable moment of the test ("week" becomes "week.sch"); the test acts
// as a user who typed the name and did not take the completion.
void without_inline_completion(GtkWidget* widget) {
  if (GTK_IS_ENTRY(widget)) {
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(widget));
    if (completion != nullptr) {
      gtk_entry_completion_set_inline_completion(completion, FALSE);
      gtk_entry_completion_set_inline_selection(completion, FALSE);
      gtk_entry_completion_set_popup_completion(completion, FALSE);
    }
  }
  // The chooser's name entry sits deep inside nested boxes, so the walk goes down through each
  // container it meets.
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      without_inline_completion(GTK_WIDGET(child->data));
    }
    // The list cells belong to the caller but the widgets in them do not, hence g_list_free
    // without unreferencing the children.
    g_list_free(children);
  }
}

void type_name(vmr_trace::file_dialog dialog, const std::filesystem::path& file_name);

// Adds the filters, selects the first, shows the dialog and chooses `file_name`.
void choose(vmr_trace::file_dialog dialog, const std::filesystem::path& file_name,
            std::initializer_list<std::pair<const char*, const char*>> filters) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
  GtkFileFilter* first = nullptr;
  for (const auto& [name, pattern] : filters) {
    GtkFileFilter* added = filter(name, pattern);
    // The first filter in the list becomes the selected one, which decides the extension that a
    // save appends. The order in which a test lists its filters therefore matters.
    if (first == nullptr) first = added;
    gtk_file_chooser_add_filter(chooser, added);
  }
  // With an empty filter list nothing is selected, and the tests that pass none expect their name
  // back unchanged.
  if (first != nullptr) gtk_file_chooser_set_filter(chooser, first);
  // Without the input focus the chooser neither completes the name nor takes a file of the
  // list into it on its own; the test alone puts names in.
  gtk_window_set_accept_focus(GTK_WINDOW(dialog->get_widget()), FALSE);
  gtk_widget_show_all(dialog->get_widget());
  without_inline_completion(dialog->get_widget());
  type_name(dialog, file_name);
}

// Puts `file_name` into the shown dialog, as the user does who types it (again).
void type_name(vmr_trace::file_dialog dialog, const std::filesystem::path& file_name) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
  gtk_file_chooser_set_current_folder(chooser, file_name.parent_path().c_str());
  gtk_file_chooser_set_current_name(chooser, file_name.filename().c_str());
  // The chooser switches folders asynchronously, so right after the two setters it may still
  // report no file or another path. The loop runs until the full path matches, so on_response
  // reads a settled name. ASSERT_TRUE needs a function returning void, which is why the helper
  // hands nothing back.
  ASSERT_TRUE(gui_test::pump_until([&] {
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const bool done = chosen != nullptr && file_name == chosen;
    // Each poll gets a newly allocated string, or null while there is no file yet; g_free accepts
    // both.
    g_free(chosen);
    return done;
  })) << file_name;
}

// Answers the overwrite question once it shows, remembering its text.
struct question_answer {
  // The timeout holds a raw pointer to this object, so it must stay in place until the source has
  // removed itself.
  gint response;
  std::string text;
  bool asked = false;
  // Counts polls that found no question, so that the timeout ends even if none appears.
  int ticks = 0;
};

// Walks depth first and appends each label without a separator, so a question with two buttons
// reads as "...?YesNo". gtk_label_get_text leaves out mnemonic underscores, so expected texts are
// written without them.
void collect_labels(GtkWidget* widget, std::string& text) {
  if (GTK_IS_LABEL(widget)) text += gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      collect_labels(GTK_WIDGET(child->data), text);
    }
    g_list_free(children);
  }
}

// Runs as a timeout inside the main loop that on_response spins while it waits for the answer.
// Each tick looks through the toplevel windows for the question, and the first match is answered.
gboolean answer_question(gpointer data) {
  auto* answer = static_cast<question_answer*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // The file chooser is a visible dialog too, so this test alone does not single out the
    // question; the title below does.
    if (!GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    // The null check comes first because a window may have no title, and a std::string must not be
    // built from a null pointer.
    if (title == nullptr || std::string(title) != "Confirm file overwrite") continue;
    // The text has to be read before the response is sent, since the question may be destroyed as
    // soon as it is answered. In GTK 3 the content area also contains the button row, which is how
    // the button labels get into the text.
    collect_labels(gtk_dialog_get_content_area(GTK_DIALOG(item->data)), answer->text);
    answer->asked = true;
    gtk_dialog_response(GTK_DIALOG(item->data), answer->response);
    g_list_free(windows);
    // One source answers one question. A test that expects a second question queues a new timeout
    // with its own answer object.
    return G_SOURCE_REMOVE;
  }
  g_list_free(windows);
  // The first 199 misses keep the source alive and the 200th removes it. At the 20 ms interval
  // used below that is about four seconds.
  return ++answer->ticks < 200 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Handlers are passed as plain functions without a context, so what they receive goes into static
// vectors. Both recording handlers share the name list, and the widget list holds bare pointers
// that are only compared, never owned.
struct handled {
  static inline std::vector<std::string> names;
  static inline std::vector<GtkWidget*> widgets;
  static inline std::vector<std::uint32_t> cubes;
  static void on_widget(const std::string& name, GtkWidget* widget) {
    names.push_back(name);
    widgets.push_back(widget);
  }
  static void on_cube(const std::string& name, vmr_trace::cube_address cube) {
    names.push_back(name);
    cubes.push_back(cube.value);
  }
  // Throws before recording anything, to drive the path on which a handler fails after the user
  // has accepted.
  static void failing(const std::string&, GtkWidget*) { throw std::runtime_error("no disk"); }
  static void clear() {
    names.clear();
    widgets.clear();
    cubes.clear();
  }
};

// Works on a pointer registered with g_object_add_weak_pointer, which GObject sets to null when
// the widget goes away. The registration is for the address of the test's own variable, so that
// variable must stay in scope while the widget lives.
bool alive(GtkWidget* const& watched) {
  return watched != nullptr;
}

TEST(FileDialogNames, JoiningAnExtension) {
  const struct {
    const char* name;
    const char* extension;
    const char* joined;
  } cases[] = {{"a", ".max", "a.max"},         {"a.max", ".max", "a.max"},
               {"a.MAX", ".max", "a.MAX.max"}, {"a", "", "a"},
               {"max", ".max", "max.max"},     {".max", ".max", ".max"}};
  // The extension is added unless the name already ends in it, and the comparison respects case:
  // "a.MAX" becomes "a.MAX.max". "max" lacks the dot and so becomes "max.max", while ".max"
  // already ends in the extension and stays.
  for (const auto& c : cases) {
    EXPECT_EQ(vmr_trace::join_extension(c.name, c.extension), c.joined) << c.name;
  }
}

TEST(FileDialog, SaveAppendsTheSelectedFiltersExtension) {
  test_support::temp_dir dir;
  GtkWidget* entry = gtk_entry_new();
  // Turns the floating reference into one the test owns. The count is then 1 before the dialog is
  // built, which makes the later counts meaningful.
  g_object_ref_sink(entry);
  gtk_entry_set_text(GTK_ENTRY(entry), "before");
  auto dialog = vmr_trace::gtk_new("Save", GTK_FILE_CHOOSER_ACTION_SAVE, GTK_ENTRY(entry),
                                   "Use", "Close");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog->get_widget())));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog->get_widget())),
            GTK_WINDOW(gui_test::main_window()));
  // One reference is the test's and the other is the dialog's, so the entry outlives the page it
  // came from while the dialog is open.
  EXPECT_EQ(G_OBJECT(entry)->ref_count, 2U);
  GtkWidget* watched = dialog->get_widget();
  g_object_add_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer*>(&watched));
  choose(dialog, dir.path() / "config", {{"MAX! configuration file", "*.max"}, {"Any file", "*"}});
  // The extension comes from the pattern of the selected filter, here "*.max", and not from its
  // display name.
  EXPECT_EQ(vmr_trace::add_extension(GTK_FILE_CHOOSER(dialog->get_widget())), ".max");
  vmr_trace::on_response(dialog, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(entry)), (dir.path() / "config.max").string());
  // The widget need not be gone when on_response returns, so the test keeps the main loop running
  // until the weak pointer is cleared.
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return !alive(watched); }));
  EXPECT_EQ(G_OBJECT(entry)->ref_count, 1U);
  g_object_unref(entry);
}

// The folder the shown chooser lists, once it has settled.
std::string listed_folder(vmr_trace::file_dialog dialog, const std::string& expected) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
  std::string folder;
  // The result of the wait is deliberately dropped. If the folder never matches, the last one read
  // is returned and the caller's comparison prints it.
  gui_test::pump_until([&] {
    folder = glib::object::take(gtk_file_chooser_get_current_folder(chooser));
    return folder == expected;
  });
  return folder;
}

TEST(FileDialog, SaveDialogsSayWhatTheyDoAndStartWhereTheUserSavedLast) {
  test_support::temp_dir dir;
  GtkWidget* target = gtk_label_new("target");
  g_object_ref_sink(target);
  handled::clear();
  // With no remembered folder, start_folder falls back to the user's documents directory if that
  // is set and exists, and otherwise to the home directory. A folder left by an earlier test would
  // hide this.
  vmr_trace::last_folder().clear();
  const std::string first = vmr_trace::start_folder();
  EXPECT_FALSE(first.empty());
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  EXPECT_EQ(first, documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)
                       ? std::string(documents)
                       : std::string(g_get_home_dir()));

  auto dialog = vmr_trace::gtk_new("Export", GTK_FILE_CHOOSER_ACTION_SAVE, &handled::on_widget,
                                   target, "", "");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog->get_widget()),
                                                       GTK_RESPONSE_ACCEPT);
  ASSERT_NE(save, nullptr);
  std::string shown;
  collect_labels(save, shown);
  EXPECT_EQ(shown, "Save");
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  vmr_trace::suggest_name(dialog, "varmora-settings.txt");
  EXPECT_EQ(glib::object::take(gtk_file_chooser_get_current_name(chooser)),
            "varmora-settings.txt");
  vmr_trace::suggest_name(dialog, "other.txt");  // a name already there stays
  EXPECT_EQ(glib::object::take(gtk_file_chooser_get_current_name(chooser)),
            "varmora-settings.txt");
  // The start folder is checked before choose runs, because choose sets a folder of its own.
  gtk_widget_show_all(dialog->get_widget());
  EXPECT_EQ(listed_folder(dialog, first), first);
  choose(dialog, dir.path() / "exported.txt", {});
  // Accepting does two things checked below: it passes the path to the handler and remembers its
  // folder for the next save dialog.
  vmr_trace::on_response(dialog, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(handled::names, std::vector<std::string>{(dir.path() / "exported.txt").string()});

  // The next save dialog, of any kind, starts in that folder.
  auto next = vmr_trace::gtk_new("Backup", GTK_FILE_CHOOSER_ACTION_SAVE, &handled::on_cube,
                                 vmr_trace::cube_address{1}, "", "");
  gtk_widget_show_all(next->get_widget());
  EXPECT_EQ(listed_folder(next, dir.path().string()), dir.path().string());
  vmr_trace::on_response(next, GTK_RESPONSE_CANCEL);

  // A file chosen into an entry is opened, not replaced: no overwrite question, and the
  // dialog starts at the file the entry names; an open dialog keeps its OK.
  GtkWidget* entry = gtk_entry_new();
  g_object_ref_sink(entry);
  gtk_entry_set_text(GTK_ENTRY(entry), (dir.path() / "log.db").c_str());
  auto database = vmr_trace::gtk_new("Database", GTK_FILE_CHOOSER_ACTION_SAVE, GTK_ENTRY(entry),
                                     "", "");
  EXPECT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(
      GTK_FILE_CHOOSER(database->get_widget())));
  EXPECT_EQ(glib::object::take(gtk_file_chooser_get_current_name(
                GTK_FILE_CHOOSER(database->get_widget()))),
            "log.db");
  vmr_trace::on_response(database, GTK_RESPONSE_CANCEL);
  auto open = vmr_trace::gtk_new("Open", GTK_FILE_CHOOSER_ACTION_OPEN, GTK_ENTRY(entry), "", "");
  GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(open->get_widget()),
                                                     GTK_RESPONSE_ACCEPT);
  shown.clear();
  collect_labels(ok, shown);
  EXPECT_EQ(shown, "OK");
  vmr_trace::on_response(open, GTK_RESPONSE_CANCEL);
  g_object_unref(entry);
  g_object_unref(target);
  // The remembered folder is this test's temporary one, and leaving it set would carry it into
  // later dialogs.
  vmr_trace::last_folder().clear();
}

TEST(FileDialog, AnyFileAndOpenDialogsKeepTheName) {
  test_support::temp_dir dir;
  GtkWidget* entry = gtk_entry_new();
  g_object_ref_sink(entry);
  auto save = vmr_trace::gtk_new("Save", GTK_FILE_CHOOSER_ACTION_SAVE, GTK_ENTRY(entry), "", "");
  // "Any file" is listed first and so is selected. The "*.log" filter is present but not in
  // effect, and "plain" gets no extension.
  choose(save, dir.path() / "plain", {{"Any file", "*"}, {"Trace file", "*.log"}});
  vmr_trace::on_response(save, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(entry)), (dir.path() / "plain").string());

  auto open = vmr_trace::gtk_new("Open", GTK_FILE_CHOOSER_ACTION_OPEN, GTK_ENTRY(entry), "", "");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->get_widget());
  gtk_file_chooser_add_filter(chooser, filter("Trace file", "*.log"));
  // An open dialog adds no extension even with a "*.log" filter, since the user picks a file that
  // already has its name.
  EXPECT_EQ(vmr_trace::add_extension(chooser), "");
  vmr_trace::on_response(open, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(entry)), (dir.path() / "plain").string());
  // Both dialogs, the accepted and the cancelled one, have given back their references to the
  // entry.
  EXPECT_EQ(G_OBJECT(entry)->ref_count, 1U);
  g_object_unref(entry);
}

TEST(FileDialog, OverwriteQuestionForAnExtendedNameThatExists) {
  test_support::temp_dir dir;
  // The typed name will be "week", which does not exist. Only the name with its extension,
  // "week.sch", collides, so the question has to come from on_response after it has joined the
  // two.
  test_support::write_file(dir.path() / "week.sch", "old");
  GtkWidget* target = gtk_label_new("target");
  g_object_ref_sink(target);
  handled::clear();
  auto dialog = vmr_trace::gtk_new("Save", GTK_FILE_CHOOSER_ACTION_SAVE, &handled::on_widget,
                                   target, "", "");
  GtkWidget* watched = dialog->get_widget();
  g_object_add_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer*>(&watched));
  choose(dialog, dir.path() / "week", {{"Schedule file", "*.sch"}});

  question_answer no{GTK_RESPONSE_NO, {}};
  // Must be queued before on_response, which does not return until the question has been answered.
  g_timeout_add(20, &answer_question, &no);
  vmr_trace::on_response(dialog, GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(no.asked);
  // The question's label, then the labels of its buttons.
  EXPECT_EQ(no.text, "The file " + (dir.path() / "week.sch").string() +
                         " already exists. Do you want to replace it?YesNo");
  EXPECT_TRUE(handled::names.empty());
  ASSERT_TRUE(alive(watched)) << "declining keeps the dialog";
  // A declined question leaves the dialog usable, so it must still hold its reference to the
  // target for a second attempt.
  EXPECT_EQ(G_OBJECT(target)->ref_count, 2U);

  type_name(dialog, dir.path() / "week");  // the user keeps the name and accepts again
  question_answer yes{GTK_RESPONSE_YES, {}};
  g_timeout_add(20, &answer_question, &yes);
  vmr_trace::on_response(dialog, GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(yes.asked);
  // Exactly one name is recorded, from the second attempt; the declined one never reached the
  // handler.
  EXPECT_EQ(handled::names, std::vector<std::string>{(dir.path() / "week.sch").string()});
  EXPECT_EQ(handled::widgets, std::vector<GtkWidget*>{target});
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return !alive(watched); }));
  EXPECT_EQ(G_OBJECT(target)->ref_count, 1U);
  g_object_unref(target);
}

TEST(FileDialog, NoQuestionForTheChosenNameItself) {
  test_support::temp_dir dir;
  test_support::write_file(dir.path() / "week.sch", "old");
  handled::clear();
  auto dialog = vmr_trace::gtk_new("Save", GTK_FILE_CHOOSER_ACTION_SAVE, &handled::on_cube,
                                   vmr_trace::cube_address{0x123456}, "", "");
  choose(dialog, dir.path() / "week.sch", {{"Schedule file", "*.sch"}});
  // No answering timeout is queued here because no question is expected. The typed name already
  // ends in ".sch", so nothing is appended and on_response has no new name to ask about.
  vmr_trace::on_response(dialog, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(handled::names, std::vector<std::string>{(dir.path() / "week.sch").string()});
  EXPECT_EQ(handled::cubes, std::vector<std::uint32_t>{0x123456});
}

TEST(FileDialog, CancelCallsNoHandlerAndReleasesTheWidget) {
  GtkWidget* target = gtk_label_new("target");
  g_object_ref_sink(target);
  handled::clear();
  auto dialog = vmr_trace::gtk_new("Save", GTK_FILE_CHOOSER_ACTION_SAVE, &handled::on_widget,
                                   target, "", "");
  EXPECT_EQ(G_OBJECT(target)->ref_count, 2U);
  vmr_trace::on_response(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(handled::names.empty());
  // Checked directly after the response without running the main loop, so cancelling must release
  // the target before on_response returns.
  EXPECT_EQ(G_OBJECT(target)->ref_count, 1U);
  g_object_unref(target);
}

TEST(FileDialog, AFailingHandlerLeavesTheDialogOpenAndLogsOneFault) {
  test_support::temp_dir dir;
  GtkWidget* target = gtk_label_new("target");
  g_object_ref_sink(target);
  (void)gui_test::take_faults();
  auto dialog = vmr_trace::gtk_new("Save", GTK_FILE_CHOOSER_ACTION_SAVE, &handled::failing,
                                   target, "", "");
  GtkWidget* watched = dialog->get_widget();
  g_object_add_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer*>(&watched));
  choose(dialog, dir.path() / "x.txt", {});
  // The handler's exception must not leave on_response, which turns it into a logged fault and
  // returns normally.
  vmr_trace::on_response(dialog, GTK_RESPONSE_ACCEPT);
  // Faults logged earlier were taken and dropped at the start of the test, so the count covers
  // this dialog alone.
  const auto faults = gui_test::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_TRUE(faults[0].ends_with(" in VMR_Trace.On_Response")) << faults[0];
  // Gives a destruction that was merely queued time to happen; without it the check below could
  // pass too early.
  gui_test::pump_for(100ms);
  ASSERT_TRUE(alive(watched));
  // After the failure the dialog must still respond, and cancelling closes it as usual.
  vmr_trace::on_response(dialog, GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return !alive(watched); }));
  g_object_unref(target);
}

TEST(FileDialog, TracePageBrowseButtonSelectsTheTraceFile) {
  test_support::temp_dir dir;
  vmr_trace::trace_box box = vmr_trace::gtk_trace_box_new();
  g_object_ref_sink(box->get_object());
  vmr_trace::on_browse_file(box->browse, box);
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  // The browse handler returns no dialog, so the test finds it among the toplevel windows by type
  // and title.
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && title != nullptr &&
        std::string(title) == "Select a file to trace into") {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  ASSERT_NE(found, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(found);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 2U);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Trace file");
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->next->data)), "Any file");
  // Only the list cells are freed, as the filters still belong to the chooser.
  g_slist_free(filters);
  // on_response works on the dialog's record and not on the widget, so the record attached to the
  // found chooser is looked up.
  auto* dialog = glib::object::find_as<vmr_trace::file_dialog_record>(G_OBJECT(found));
  ASSERT_NE(dialog, nullptr);
  gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
  gtk_file_chooser_set_current_name(chooser, "run");
  ASSERT_TRUE(gui_test::pump_until([&] {
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    const bool done = chosen != nullptr && (dir.path() / "run") == chosen;
    g_free(chosen);
    return done;
  }));
  vmr_trace::on_response(dialog, GTK_RESPONSE_ACCEPT);
  // No filter was selected by the test, so ".log" shows that the trace filter is in effect from
  // the start.
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(box->file_name)), (dir.path() / "run.log").string());
  g_object_unref(box->get_object());
}

}  // namespace
