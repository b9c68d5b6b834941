// The NTP servers dialog with the real worker against a simulated cube on a loopback address
// of the tests' own (127.0.144.x), and the operating system's configuration from a fixture.
#include <filesystem>

#include "io_fixture.hpp"
#include "vmr_rooms_list/set_ntp.hpp"

namespace {

using namespace io_test;
namespace set_ntp = vmr_rooms_list::set_ntp;

constexpr rf_address cube_rf{0x0A0B0C};

// The rooms view as the dialog sees it.
class fake_rooms : public set_ntp::rooms_list_interface {
public:
  rf_address selected{};
  bool has_list = false;
  set_ntp::servers_list::set list;
  int hidden = 0;
  rf_address get_selected_cube() override { return selected; }
  const set_ntp::servers_list::set* get_ntp_servers(rf_address cube) override {
    return has_list && cube == selected ? &list : nullptr;
  }
  void hide_ntp_button() override { ++hidden; }
};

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

class NtpDialog : public worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    set_ntp::system_root = root_.path().string();
  }
  // A connected simulated cube whose greeting has been handled.
  void connect(const std::string& host) {
    cube_ = simulated_cube(trace_.dir(), host, two_rooms);
    vmr_io::add_manually(host);
    const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
    ASSERT_TRUE(client.is_valid());
    ASSERT_TRUE(wait_for_greeting(client));
    rooms_.selected = cube_rf;
  }
  void system_config(const std::string& file, const std::string& text) {
    std::filesystem::create_directories((root_.path() / file).parent_path());
    test_support::write_file(root_.path() / file, text);
  }
  // Opens the dialog and watches its destruction.
  GtkDialog* open() {
    dialog_ = set_ntp::set_selected_ntp(&rooms_);
    if (dialog_ != nullptr) g_object_add_weak_pointer(G_OBJECT(dialog_), (gpointer*)&dialog_);
    return dialog_;
  }
  GtkEntry* entry() { return GTK_ENTRY(set_ntp::get_record(dialog_)->servers); }

  test_support::temp_dir root_;
  fake_rooms rooms_;
  std::unique_ptr<test_support::cube_simulator_process> cube_;
  GtkDialog* dialog_ = nullptr;
};

TEST_F(NtpDialog, NoSingleCubeRowOrNoConnectedCubeHidesTheButtonAndOpensNothing) {
  rooms_.selected = rf_address{};
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(rooms_.hidden, 1);
  rooms_.selected = rf_address{0x123456};  // a gateway that is not connected
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(rooms_.hidden, 2);
  EXPECT_TRUE(window_labels("NTP settings").empty());
}

TEST_F(NtpDialog, ShowsTheListsAndTheSkewAndSendsTheEditedListOnce) {
  system_config("etc/chrony/chrony.conf", "server t&u.org\nserver s.org\n");
  connect("127.0.144.2");
  rooms_.has_list = true;
  rooms_.list.add("b.example");
  rooms_.list.add("a.example");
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
  connect("127.0.144.3");
  ASSERT_NE(open(), nullptr);
  // A cube that has not reported its list starts empty; no system servers, no hint label.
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
  connect("127.0.144.4");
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
