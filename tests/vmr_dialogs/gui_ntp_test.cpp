// The NTP servers dialog with the real worker against a simulated cube on a loopback address
// of the tests' own (127.0.144.x), and the operating system's configuration from a fixture.
#include "dialogs_fixture.hpp"
#include "vmr_rooms_list/set_ntp.hpp"

namespace {

using namespace dialogs_test;
namespace set_ntp = vmr_rooms_list::set_ntp;

class NtpDialog : public rooms_fixture {
protected:
  void SetUp() override {
    rooms_fixture::SetUp();
    set_ntp::system_root = root_.path().string();
  }
  GtkDialog* open() { return watch(set_ntp::set_selected_ntp(rooms_)); }
  GtkEntry* entry() { return GTK_ENTRY(set_ntp::get_record(dialog_)->servers); }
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
