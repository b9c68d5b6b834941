// Settings files: the import against files written by a python3 writer of the format, the
// export read back by a python3 reader, items of other programs and files left alone, refused
// files and lines, and the CSS export parsed by GTK's own CSS parser through python3-gi.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtk/missed.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "settings_test_support.hpp"
#include "test_helpers.hpp"
#include "vmr_settings_page.hpp"

namespace {

using namespace settings_test;
namespace page_ns = vmr_settings_page;
using test_support::temp_dir;

// Runs the python3 script named by SETTINGS_ORACLE on `file` and returns what it printed. The
// tests use mode "read" to list an exported file and "write" to make one from JSON pairs in
// `input`. The file name goes into the shell command between single quotes, so it must hold no
// single quote itself.
std::string oracle(const std::string& mode, const std::filesystem::path& file,
                   const std::string& input = {}) {
  temp_dir scratch;
  const auto in = scratch.path() / "in.json";
  // The input reaches the script as a redirected file, so JSON with double quotes and backslashes
  // needs no shell quoting. The scratch folder has to outlive the run below.
  test_support::write_file(in, input);
  return test_support::run("python3 '" SETTINGS_ORACLE "' " + mode + " '" + file.string() +
                           "' < '" + in.string() + "'");
}

// Flattens the messages for comparison as plain strings: "E " before an error, "M " before a
// message of any other mode. The order stays, so index 0 is the import's opening line.
std::vector<std::string> lines_of(const page_ns::messages_queues& messages) {
  std::vector<std::string> result;
  for (const auto& line : messages) {
    result.push_back((line.mode == vmr_trace::trace_type::error_text ? "E " : "M ") + line.message);
  }
  return result;
}

// An item of the recently-used list registered by another program, and one of this
// program's files.
void add_foreign_items() {
  GtkRecentManager* manager = gtk_recent_manager_get_default();
  // No groups: the list holds just its terminating null. The casts are there because GtkRecentData
  // has non-const string fields.
  const gchar* groups[] = {nullptr};
  GtkRecentData other{};
  other.display_name = const_cast<gchar*>("theirs");
  other.mime_type = const_cast<gchar*>("text/plain");
  other.app_name = const_cast<gchar*>("another-program");
  other.app_exec = const_cast<gchar*>("another-program %u");
  other.groups = const_cast<gchar**>(groups);
  // A bare word as URI has the same shape as a setting's key, so the registering program is what
  // tells this item from a setting.
  gtk_recent_manager_add_full(manager, "weather", &other);
  const std::string app = gtk::missed::get_application_name();
  GtkRecentData mine{};
  mine.display_name = const_cast<gchar*>("a file");
  mine.mime_type = const_cast<gchar*>("text/plain");
  mine.app_name = const_cast<gchar*>(app.c_str());
  mine.app_exec = const_cast<gchar*>("varmora %u");
  mine.groups = const_cast<gchar**>(groups);
  // The reverse case: the program's own name, but a file URI. An export that went by the
  // application name alone would write it out as a setting.
  gtk_recent_manager_add_full(manager, "file:///tmp/schedule.sch", &mine);
  gtk_test_support::pump_for(std::chrono::milliseconds(50));
}

class settings_files : public ::testing::Test {
protected:
  // Each test begins with an empty store and with earlier dialogs taken away, so that a later
  // take_dialogs() tells about this test alone.
  void SetUp() override {
    clear_store();
    (void)take_dialogs();
  }
  void TearDown() override { clear_store(); }
  temp_dir dir;
};

// Each row is one line given to parse_settings() with the token expected from it. A refused line
// still gives a token: its key is kept for the message, its value is empty and its error text is
// set.
TEST(settings_file_lines, parsing) {
  struct row {
    const char* line;
    const char* key;
    const char* value;
    bool error;
  };
  // Blanks before the key are skipped, but one before the equals sign belongs to the key ("key "),
  // and one after it is an error. A doubled quote stands for one, so "a""b" gives a"b, and text
  // after the closing quote is dropped. \xC3\x28 is refused as broken UTF-8: C3 needs a
  // continuation byte, which 28 is not. The last four rows are well formed and refused for their
  // keys.
  const std::vector<row> rows = {
      {"poll=\"1.5\"", "poll", "1.5", false},
      {"   cube=\"a\"\"b\"", "cube", "a\"b", false},
      {"x=\"a=b\"", "x", "a=b", false},
      {"key =\"v\"", "key ", "v", false},
      {"key= \"v\"", "key", "", true},
      {"key=\"open", "key", "", true},
      {"key=", "key", "", true},
      {"key=\"v\" trailing\r", "key", "v", false},
      {"=\"v\"", "", "", true},
      {"k=\"\xC3\x28\"", "k", "", true},
      {"k=\"a\tb\"", "k", "", true},
      {"db-password=\"x\"", "db-password", "", true},
      {"control-file=\"x.py\"", "control-file", "", true},
      {"control-python-library=\"/tmp/l.so\"", "control-python-library", "", true},
      {"control-julia-library=\"l.so\"", "control-julia-library", "", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    const auto tokens = page_ns::parse_settings(r.line);
    // Must stop the test here on a wrong count, since the checks below index the first token.
    ASSERT_EQ(tokens.size(), 1U);
    EXPECT_EQ(tokens[0].key, r.key);
    EXPECT_EQ(tokens[0].value, r.value);
    EXPECT_EQ(!tokens[0].error.empty(), r.error);
  }
  // These give no token at all, unlike "key=" above, which gives one with an error. An indented
  // comment stays a comment even with a quoted assignment in it.
  for (const char* ignored : {"", "-- comment", "   -- comment=\"x\"", "no equals sign"}) {
    EXPECT_TRUE(page_ns::parse_settings(ignored).empty()) << ignored;
  }
  // A long line is read whole.
  const std::string long_value(10000, 'v');
  // The second, short line shows that parsing goes on at the right place after the 10000
  // characters.
  const auto tokens = page_ns::parse_settings("k=\"" + long_value + "\"\nm=\"1\"\n");
  ASSERT_EQ(tokens.size(), 2U);
  EXPECT_EQ(tokens[0].value, long_value);
}

TEST_F(settings_files, export_then_import_reproduces_the_settings) {
  // Values that strain the format: quotes to be doubled, an equals sign and a semicolon inside the
  // quotes, an empty value, and a letter outside ASCII.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"poll", "2.5"}, {"cors-origin", "say \"hi\""}, {"cube", "a=b;c"}, {"host", ""},
      {"gnutls-trace-file", "/tmp/t\xC3\xA4.log"}};
  for (const auto& [key, value] : settings) gtk::recent_manager_keys::store(key, value);
  add_foreign_items();
  const auto file = dir.path() / "settings.txt";
  page_ns::on_export_file_select(file.string(), nullptr);
  EXPECT_TRUE(take_dialogs().empty());

  const std::string text = test_support::read_file(file);
  EXPECT_TRUE(text.starts_with("----------------------------- Created ")) << text;
  EXPECT_NE(text.find("  -----------------------------\n-- The file contains settings that are "
                      "different from the defaults.\n"),
            std::string::npos);
  // The independent reader lists each pair as ["key", ...]. Here the keys alone are looked for;
  // the values are compared after the import below.
  const std::string read_back = oracle("read", file);
  for (const auto& [key, value] : settings) {
    EXPECT_NE(read_back.find(std::string("[\"") + key + "\""), std::string::npos) << key;
  }
  EXPECT_EQ(read_back.find("file:"), std::string::npos);
  EXPECT_EQ(read_back.find("theirs"), std::string::npos);

  clear_store(true);
  // Stored after the export, so it is not in the file. It must be gone afterwards, because an
  // import replaces the whole set and does not merge into it.
  gtk::recent_manager_keys::store("left-over", "1");
  const auto messages = page_ns::replace_settings(file.string());
  // The opening line by itself means that no line of the file was refused.
  EXPECT_EQ(lines_of(messages),
            (std::vector<std::string>{"M Replacing settings with ones from \"" + file.string() + "\""}));
  auto now = stored();
  EXPECT_EQ(now.count("left-over"), 0U);
  for (const auto& [key, value] : settings) EXPECT_EQ(now[key], value) << key;
  // The other program's item and this program's file are still there.
  GtkRecentInfo* theirs = gtk_recent_manager_lookup_item(gtk_recent_manager_get_default(),
                                                         "weather", nullptr);
  // The lookup gives null for a missing item, and the calls below need a real one. The reference
  // it returns is the caller's to release.
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(gtk_recent_info_has_application(theirs, "another-program"));
  gtk_recent_info_unref(theirs);
  EXPECT_TRUE(gtk_recent_manager_has_item(gtk_recent_manager_get_default(),
                                          "file:///tmp/schedule.sch"));
  // Both items are taken out by hand. The schedule file carries this program's name, so
  // listed_on_disk() would count it in the later tests if it stayed.
  gtk_recent_manager_remove_item(gtk_recent_manager_get_default(), "file:///tmp/schedule.sch",
                                 nullptr);
  gtk_recent_manager_remove_item(gtk_recent_manager_get_default(), "weather", nullptr);
}

TEST_F(settings_files, import_of_a_file_written_by_another_writer) {
  const auto file = dir.path() / "in.txt";
  // The pairs hold "poll" twice, and the later line wins: 4.0, not 3.0. The last key ends in a
  // blank that must survive, and its value "=v=" shows that the first equals sign ends the key.
  oracle("write", file,
         R"([["poll", "3.0"], ["cube", "x\"y"], ["poll", "4.0"], ["weird key ", "=v="]])");
  const auto messages = page_ns::replace_settings(file.string());
  EXPECT_EQ(messages.size(), 1U);
  const auto now = stored();
  EXPECT_EQ(now.at("poll"), "4.0");
  EXPECT_EQ(now.at("cube"), "x\"y");
  EXPECT_EQ(now.at("weird key "), "=v=");
}

TEST_F(settings_files, malformed_lines_are_reported_and_the_rest_imported) {
  const auto file = dir.path() / "bad.txt";
  test_support::write_file(file, "-- header\nfirst=\"1\"\nbroken=\"open\nsecond= \"2\"\n=\"x\"\n"
                                 "db-password=\"secret\"\nthird=\"3\"\n");
  const auto lines = lines_of(page_ns::replace_settings(file.string()));
  // The opening line and four errors. The unclosed quote of "broken" ends with its own line and
  // does not swallow "second", which fails for the blank after its equals sign. The line without a
  // key is reported with an empty name, hence "token : ".
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_TRUE(lines[1].starts_with("E Failed to replace settings token broken: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("E Failed to replace settings token second: ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("E Failed to replace settings token : ")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("E Failed to replace settings token db-password: ")) << lines[4];
  const auto now = stored();
  // Just "first" and "third" are stored; a refused line leaves no empty setting behind.
  EXPECT_EQ(now.size(), 2U);
  EXPECT_EQ(now.at("first"), "1");
  EXPECT_EQ(now.at("third"), "3");
  EXPECT_EQ(now.count("db-password"), 0U);
}

TEST_F(settings_files, import_and_export_leave_the_control_script_alone) {
  gtk::recent_manager_keys::store("control-file", "/home/u/mine.py");
  gtk::recent_manager_keys::store("control-python-library", "/usr/lib/libpython3.11.so.1.0");
  const auto file = dir.path() / "control.txt";
  test_support::write_file(file, "control-file=\"/tmp/theirs.py\"\nenable-control=\"on\"\n");
  (void)page_ns::replace_settings(file.string());
  const auto now = stored();
  // The stored script and library outlast an import that replaces the other settings, although the
  // file names a different script. "enable-control" is an ordinary setting and comes in.
  EXPECT_EQ(now.at("control-file"), "/home/u/mine.py");
  EXPECT_EQ(now.at("control-python-library"), "/usr/lib/libpython3.11.so.1.0");
  EXPECT_EQ(now.at("enable-control"), "on");
  std::vector<std::string> left_out;
  // Export applies the same rule in the other direction: the script's name is not written, while
  // its neighbour "control-period" is. The leading line break in the check below pins the match to
  // a whole line.
  const std::string text = page_ns::settings_file_text(
      {{"control-file", "/home/u/mine.py"}, {"control-period", "10"}}, left_out);
  EXPECT_EQ(text.find("control-file"), std::string::npos);
  EXPECT_NE(text.find("\ncontrol-period=\"10\"\n"), std::string::npos);
}

TEST_F(settings_files, unreadable_files_change_nothing) {
  gtk::recent_manager_keys::store("poll", "9.0");
  const auto fifo = dir.path() / "fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so
  // an import that simply opened it would hang this test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir.path() / "big.txt";
  // One byte over the limit, and all dashes. Read as a file, it would be one long comment, which
  // removes every setting; "poll" still being there shows that it was refused.
  test_support::write_file(big, std::string(page_ns::max_settings_file_size + 1, '-'));
  for (const std::filesystem::path& name :
       {dir.path() / "missing.txt", fifo, dir.path(), big}) {
    SCOPED_TRACE(name.string());
    const auto lines = lines_of(page_ns::replace_settings(name.string()));
    // The opening line and one error for the whole file, with no errors for single lines.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[1].starts_with("E Failed to replace settings with ones from \"" +
                                     name.string() + "\": "))
        << lines[1];
    EXPECT_EQ(stored().at("poll"), "9.0");
  }
}

TEST_F(settings_files, a_file_of_comments_removes_every_setting) {
  gtk::recent_manager_keys::store("poll", "9.0");
  const auto file = dir.path() / "comments.txt";
  test_support::write_file(file, "-- nothing\n   -- more\n");
  // A readable file without settings is a valid, empty set, so it clears the store without an
  // error, in contrast to the unreadable files above.
  EXPECT_EQ(page_ns::replace_settings(file.string()).size(), 1U);
  EXPECT_TRUE(stored().empty());
  // The mirror does not bring them back.
  EXPECT_EQ(gtk::recent_manager_keys::restore("poll", "none"), "none");
}

// This program's settings as a program started next reads them: from the recently-used list's
// file, and from the mirror file (its lines of other owners apart).
std::map<std::string, std::string> listed_on_disk() {
  // Loads the file afresh instead of asking the GtkRecentManager of this process, whose memory can
  // be ahead of the disk. A missing or unparsable file gives an empty map.
  std::map<std::string, std::string> result;
  GBookmarkFile* list = g_bookmark_file_new();
  const std::string file =
      (std::filesystem::path(g_get_user_data_dir()) / "recently-used.xbel").string();
  if (g_bookmark_file_load_from_file(list, file.c_str(), nullptr)) {
    const std::string application = gtk::missed::get_application_name();
    gchar** uris = g_bookmark_file_get_uris(list, nullptr);
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (!g_bookmark_file_has_application(list, *uri, application.c_str(), nullptr)) continue;
      gchar* title = g_bookmark_file_get_title(list, *uri, nullptr);
      // An item may have no title, and then the call returns null, which a std::string must not be
      // made from. The URI is the setting's key and the title its value.
      result[*uri] = title != nullptr ? title : "";
      g_free(title);
    }
    g_strfreev(uris);
  }
  g_bookmark_file_free(list);
  return result;
}

std::map<std::string, std::string> mirrored_on_disk(const std::string& owner) {
  std::map<std::string, std::string> result;
  std::istringstream lines(
      test_support::read_file(gtk::recent_manager_keys::get_mirror_file_name()));
  for (std::string line; std::getline(lines, line);) {
    // A line is owner, key and value with tabs between, split at the first two, so a value keeps
    // any further tabs. Lines with fewer tabs are skipped.
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // The owner must match in full: lines of "name (replacing)" do not count for "name", which
    // lets the tests ask for that marker separately.
    if (line.substr(0, first) == owner) {
      result[line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
    }
  }
  return result;
}

// A restore at start ends the program's work on the settings: a program killed right after
// it, before its main loop has run, still finds the new set in both stores at its next start.
TEST_F(settings_files, a_restore_is_written_whole_to_both_stores_before_it_returns) {
  gtk::recent_manager_keys::store("poll", "9.0");
  gtk::recent_manager_keys::store("left-over", "1");
  gtk_test_support::pump_for(std::chrono::milliseconds(400));  // the list is written
  const auto file = dir.path() / "restore.txt";
  test_support::write_file(file, "poll=\"1.0\"\ncube=\"10.0.0.2\"\n");
  // The child stands for the killed program. It leaves by _exit(), without running a main loop or
  // exit handlers, so the parent finds on disk just what replace_settings() wrote before it
  // returned.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)page_ns::replace_settings(file.string());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The whole maps are compared, so a surviving "left-over" or the old "poll" of 9.0 fails the
  // test as well.
  const std::map<std::string, std::string> wanted{{"cube", "10.0.0.2"}, {"poll", "1.0"}};
  EXPECT_EQ(listed_on_disk(), wanted);
  const std::string application = gtk::missed::get_application_name();
  EXPECT_EQ(mirrored_on_disk(application), wanted);
  EXPECT_TRUE(mirrored_on_disk(application + " (replacing)").empty());
}

// Ended after the new set was written to the mirror but before the list was: the next start
// reads the new set, and puts it into the list.
TEST_F(settings_files, a_restore_cut_short_before_the_list_was_written_is_finished_at_start) {
  gtk::recent_manager_keys::store("poll", "9.0");
  gtk::recent_manager_keys::store("left-over", "1");
  const std::string application = gtk::missed::get_application_name();
  // Sets up the interrupted state by hand: the mirror has the new set and the "(replacing)" line,
  // while the list still has "poll" at 9.0 and "left-over".
  test_support::write_file(gtk::recent_manager_keys::get_mirror_file_name(),
                           application + "\tpoll\t1.0\n" + application + "\tcube\t10.0.0.2\n" +
                               application + " (replacing)\tsettings\tunfinished\n");
  // This first read has to notice the marker line and answer 1.0 from the mirror, not 9.0 from the
  // list. Afterwards the list matches the mirror and the marker is gone.
  EXPECT_EQ(gtk::recent_manager_keys::restore("poll", "none"), "1.0");
  const std::map<std::string, std::string> wanted{{"cube", "10.0.0.2"}, {"poll", "1.0"}};
  EXPECT_EQ(stored(), wanted);
  EXPECT_EQ(listed_on_disk(), wanted);
  EXPECT_TRUE(mirrored_on_disk(application + " (replacing)").empty());
}

TEST_F(settings_files, export_leaves_out_values_with_line_breaks_and_names_them) {
  gtk::recent_manager_keys::store("poll", "1.0");
  std::vector<std::string> left_out;
  const std::string text =
      page_ns::settings_file_text({{"poll", "1.0"}, {"cube", "a\nb"}, {"x-secret", "s"}}, left_out);
  // "cube" is named because its line break does not fit the one-line format. "x-secret" is missing
  // from the text too, but is not named here.
  EXPECT_EQ(left_out, (std::vector<std::string>{"cube"}));
  EXPECT_NE(text.find("\npoll=\"1.0\"\n"), std::string::npos);
  EXPECT_EQ(text.find("x-secret"), std::string::npos);
}

TEST_F(settings_files, export_into_a_missing_folder_shows_the_failure) {
  const auto file = dir.path() / "no" / "such.txt";
  page_ns::on_export_file_select(file.string(), nullptr);
  const auto dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1U);
  EXPECT_TRUE(dialogs[0].starts_with("Error: Failed writing file \"" + file.string() + "\": "))
      << dialogs[0];
  // The failed export neither makes the missing folder nor leaves a partial file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(settings_files, css_export_is_a_style_sheet) {
  GtkWidget* notebook = gtk_notebook_new();
  // The notebook has no parent to own it, so the test takes the floating reference and drops it
  // itself at the end.
  g_object_ref_sink(notebook);
  GtkWidget* button = gtk_button_new_with_label("x");
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), button, gtk_label_new("Tab"));
  page_ns::pages = notebook;
  const auto file = dir.path() / "look.css";
  page_ns::on_export_css_file_select(file.string(), nullptr);
  // The global pointer is reset before the notebook is released, so that it never points at a
  // destroyed widget.
  page_ns::pages = nullptr;
  g_object_unref(notebook);
  const std::string text = test_support::read_file(file);
  EXPECT_TRUE(text.starts_with("/*---------- Varmora CSS ")) << text.substr(0, 80);
  // load_from_path() raises an error when GTK cannot parse the sheet, so "parsed" is printed after
  // a successful load alone. Error output is discarded, and a failure shows as empty text.
  const std::string parsed = test_support::run(
      "/usr/bin/python3 -c \"import gi, sys; gi.require_version('Gtk', '3.0'); "
      "from gi.repository import Gtk; p = Gtk.CssProvider(); "
      "p.load_from_path(sys.argv[1]); print('parsed')\" '" + file.string() + "' 2>/dev/null");
  EXPECT_EQ(parsed, "parsed\n");
}

}  // namespace
