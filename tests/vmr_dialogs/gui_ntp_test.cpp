// The NTP servers dialog with the real worker against a simulated cube on a loopback address
// of the tests' own (127.0.144.x), and the operating system's configuration from a fixture.
#include <filesystem>

#include "io_fixture.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/set_ntp.hpp"

namespace {

using namespace io_test;
namespace set_ntp = vmr_rooms_list::set_ntp;

constexpr rf_address cube_rf{0x0A0B0C};

// The texts of the labels and text views in `widget`.
void collect_labels(GtkWidget* widget, std::vector<std::string>& texts) {
  if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_TEXT_VIEW(widget)) {  // the text of a message box
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    texts.emplace_back(text);
    g_free(text);
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr; item = item->next) {
      collect_labels(GTK_WIDGET(item->data), texts);
    }
    g_list_free(children);
  }
}

std::vector<std::string> labels(GtkWidget* widget) {
  std::vector<std::string> texts;
  collect_labels(widget, texts);
  return texts;
}

// The label texts of every top-level window titled `title`.
std::vector<std::string> window_labels(const char* title) {
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* name = gtk_window_get_title(GTK_WINDOW(item->data));
    if (name != nullptr && std::string_view(name) == title) {
      collect_labels(GTK_WIDGET(item->data), texts);
    }
  }
  g_list_free(windows);
  return texts;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

// The rooms view as the program runs it, the device I/O layer's GUI sink.
class NtpDialog : public worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    set_ntp::system_root = root_.path().string();
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    g_object_ref_sink(rooms_->get_widget());
    gtk_widget_show_all(rooms_->get_widget());
    vmr_io::set_gui(rooms_);
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(rooms_->get_widget());
    g_object_unref(rooms_->get_widget());
    worker_fixture::TearDown();
  }
  // A connected simulated cube whose rooms, devices and server list the view shows.
  void connect(const std::string& host, const std::string& servers) {
    std::string scenario = two_rooms;
    scenario.insert(scenario.rfind('}'), R"(, "ntp": )" + servers);
    cube_ = simulated_cube(trace_.dir(), host, scenario);
    vmr_io::add_manually(host);
    ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
    ASSERT_TRUE(pump_until([&] {
      return rooms_->find(rf_address(0x0A0003)).stamp != 0 && rooms_->ntp_servers.contains(cube_rf);
    }));
  }
  void select(rf_address address) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
    gtk_tree_selection_unselect_all(selection);
    GtkTreeIter row = rooms_->find(address);
    ASSERT_NE(row.stamp, 0);
    gtk_tree_selection_select_iter(selection, &row);
  }
  void system_config(const std::string& file, const std::string& text) {
    std::filesystem::create_directories((root_.path() / file).parent_path());
    test_support::write_file(root_.path() / file, text);
  }
  // Opens the dialog and watches its destruction.
  GtkDialog* open() {
    dialog_ = set_ntp::set_selected_ntp(rooms_);
    if (dialog_ != nullptr) g_object_add_weak_pointer(G_OBJECT(dialog_), (gpointer*)&dialog_);
    return dialog_;
  }
  GtkEntry* entry() { return GTK_ENTRY(set_ntp::get_record(dialog_)->servers); }

  test_support::temp_dir root_;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
  std::unique_ptr<test_support::cube_simulator_process> cube_;
  GtkDialog* dialog_ = nullptr;
};

TEST_F(NtpDialog, NoRowOrTwoRowsHideTheButtonAndOpenNothing) {
  connect("127.0.144.5", "[]");
  const auto button_hidden_without_dialog = [&] {
    gtk_widget_show(rooms_->set_ntp);
    EXPECT_EQ(open(), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(rooms_->set_ntp));
  };
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
  button_hidden_without_dialog();
  // Two rows.
  select(rf_address(0x0A0001));
  GtkTreeIter other = rooms_->find(rf_address(0x0A0003));
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(rooms_->view), &other);
  button_hidden_without_dialog();
  EXPECT_TRUE(window_labels("NTP settings").empty());
}

TEST_F(NtpDialog, ShowsTheListsAndTheSkewAndSendsTheEditedListOnce) {
  system_config("etc/chrony/chrony.conf", "server t&u.org\nserver s.org\n");
  connect("127.0.144.2", R"(["b.example", "a.example"])");
  select(rf_address(0x0A0002));  // a device row stands for its cube
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog_))), "NTP settings");
  EXPECT_EQ(std::string(gtk_entry_get_text(entry())), "a.example, b.example");
  const auto texts = labels(GTK_WIDGET(dialog_));
  EXPECT_TRUE(has(texts, " Set NTP servers for the cube 0A0B0C ")) << testing::PrintToString(texts);
  // The name with "&" comes through the markup literally.
  EXPECT_TRUE(has(texts, "OS NTP servers: s.org, t&u.org")) << testing::PrintToString(texts);
  EXPECT_EQ(count_prefix(texts, "Cube time skew: "), 1u);
  EXPECT_EQ(gtk_dialog_get_widget_for_response(dialog_, GTK_RESPONSE_OK) != nullptr, true);

  // Duplicates and blanks go; the list is sent once, and the dialog closes.
  const std::size_t before = count_prefix(cube_->commands(), "f:");
  gtk_entry_set_text(entry(), " c.example , a.example,, c.example ");
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  ASSERT_TRUE(pump_until([&] { return has(cube_->commands(), "f:a.example,c.example"); }));
  EXPECT_EQ(count_prefix(cube_->commands(), "f:"), before + 1);
}

TEST_F(NtpDialog, AnEmptyListIsRefusedWithAMessageAndTheDialogCloses) {
  connect("127.0.144.3", "[]");
  select(cube_rf);
  ASSERT_NE(open(), nullptr);
  // An empty list gives an empty line; no system servers, no hint label.
  EXPECT_EQ(std::string(gtk_entry_get_text(entry())), "");
  EXPECT_EQ(count_prefix(labels(GTK_WIDGET(dialog_)), "OS NTP servers:"), 0u);
  const std::size_t before = count_prefix(cube_->commands(), "f:");
  gtk_entry_set_text(entry(), " , ,");
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  ASSERT_TRUE(pump_until([&] {
    return has(window_labels("Error"), "Failed to set NTP: Empty list of NTP servers");
  }));
  EXPECT_EQ(count_prefix(cube_->commands(), "f:"), before);
}

TEST_F(NtpDialog, CancelOrClosingSendsNothing) {
  connect("127.0.144.4", "[]");
  select(cube_rf);
  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    ASSERT_NE(open(), nullptr);
    const std::size_t before = count_prefix(cube_->commands(), "f:");
    gtk_entry_set_text(entry(), "x.example");
    gtk_dialog_response(dialog_, response);
    EXPECT_EQ(dialog_, nullptr);
    gtk_test_support::pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count_prefix(cube_->commands(), "f:"), before);
  }
}

}  // namespace
