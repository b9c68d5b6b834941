// The e-mail page's credentials in a real keyring: Save puts them there (nothing in the
// settings files), and a page made after the keyring's restart reads them back.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "gtk_texts.hpp"
#include "keyring.hpp"
#include "vmr_mail_page.hpp"
#include "vmr_secrets.hpp"

namespace {

namespace keys = gtk::recent_manager_keys;
namespace keyring = keyring_test;
using namespace std::chrono_literals;

std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string text_of(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

TEST(mail_page_keyring, saved_credentials_come_back_after_a_restart) {
  if (getenv("VARMORA_SECRETS_TEST_SESSION") == nullptr) {
    GTEST_SKIP() << "not inside a private D-Bus session";
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  {
    keyring::daemon daemon;
    ASSERT_TRUE(daemon.ready());
    vmr_mail_page::vmr_mail page = vmr_mail_page::gtk_mail_new();
    gtk_container_add(GTK_CONTAINER(window), page->get_widget());
    gtk_entry_set_text(GTK_ENTRY(page->server), "mail.test");
    gtk_entry_set_text(GTK_ENTRY(page->user), "carl");
    gtk_entry_set_text(GTK_ENTRY(page->password), "mail pass 9");
    gtk_button_clicked(GTK_BUTTON(page->save));
    ASSERT_TRUE(gtk_test_support::pump_until(
        [] { return keyring::read_item(vmr_mail_page::credentials_purpose, "carl").has_value(); },
        20s));
    EXPECT_EQ(keyring::read_item(vmr_mail_page::credentials_purpose, "carl")->password,
              "mail pass 9");
    EXPECT_EQ(keys::restore_private("smtp-credentials", "none"), "none");
    gtk_widget_destroy(page->get_widget());
  }
  {
    keyring::daemon daemon;
    ASSERT_TRUE(daemon.ready());
    vmr_mail_page::vmr_mail page = vmr_mail_page::gtk_mail_new();
    gtk_container_add(GTK_CONTAINER(window), page->get_widget());
    ASSERT_TRUE(gtk_test_support::pump_until([&] { return text_of(page->user) == "carl"; }, 20s));
    EXPECT_EQ(text_of(page->password), "mail pass 9");
    EXPECT_EQ(text_of(page->server), "mail.test");
    gtk_widget_destroy(page->get_widget());
  }
  gtk_widget_destroy(window);
  const std::string xbel = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
  EXPECT_EQ(file_text(xbel).find("mail pass"), std::string::npos);
  EXPECT_EQ(file_text(xbel).find("carl"), std::string::npos);
  EXPECT_EQ(file_text(keys::get_mirror_file_name()).find("mail pass"), std::string::npos);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The user saves while the keyring is locked and dismisses its unlock prompt: a message box
// says what was not kept; nothing is logged as a fault (no call stack).
TEST(mail_page_keyring, a_dismissed_prompt_on_save_is_a_plain_message) {
  if (getenv("VARMORA_SECRETS_TEST_SESSION") == nullptr) {
    GTEST_SKIP() << "not inside a private D-Bus session";
  }
  keyring::daemon daemon;
  ASSERT_TRUE(daemon.ready());
  ASSERT_EQ(keyring::store("other", {"someone", "x"}), std::string());  // the keyring exists
  ASSERT_TRUE(keyring::lock_default());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_mail_page::vmr_mail page = vmr_mail_page::gtk_mail_new();
  gtk_container_add(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_show_all(window);
  // The start's own reading finds no item of the page's and asks nothing.
  gtk_entry_set_text(GTK_ENTRY(page->user), "dana");
  gtk_entry_set_text(GTK_ENTRY(page->password), "pw-Dana-77");
  gtk_button_clicked(GTK_BUTTON(page->save));
  ASSERT_TRUE(gtk_test_support::pump_until(keyring::prompt_shown, 30s));
  ASSERT_TRUE(keyring::answer_prompt(std::nullopt));
  GtkWidget* box = nullptr;
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return (box = gtk_test_support::dialog_titled("E-mail")) != nullptr; }, 30s));
  const std::string text = gtk_test_support::dialog_text(box, false);
  EXPECT_NE(text.find("not kept for the next start"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw-Dana-77"), std::string::npos) << text;
  gtk_widget_destroy(box);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
  gtk_widget_destroy(window);
}

// A desktop whose keyring has no login (default) collection: Save keeps the credentials in the
// private settings file, says so in plain words, and a later page reads them back.
TEST(mail_page_keyring, a_keyring_without_a_default_collection_leaves_them_in_the_settings_file) {
  if (getenv("VARMORA_SECRETS_TEST_SESSION") == nullptr) {
    GTEST_SKIP() << "not inside a private D-Bus session";
  }
  keys::delete_private(vmr_secrets::private_key(vmr_mail_page::credentials_purpose));
  keyring::daemon daemon(false);
  ASSERT_TRUE(daemon.ready());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_mail_page::vmr_mail page = vmr_mail_page::gtk_mail_new();
  gtk_container_add(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_show_all(window);
  gtk_entry_set_text(GTK_ENTRY(page->user), "erin");
  gtk_entry_set_text(GTK_ENTRY(page->password), "pw-Erin-5");
  gtk_button_clicked(GTK_BUTTON(page->save));
  GtkWidget* box = nullptr;
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return (box = gtk_test_support::dialog_titled("E-mail")) != nullptr; }, 30s));
  const std::string text = gtk_test_support::dialog_text(box, false);
  EXPECT_NE(text.find("no default keyring"), std::string::npos) << text;
  EXPECT_NE(text.find("kept in Varmora's own settings file"), std::string::npos) << text;
  EXPECT_EQ(text.find("GDBus"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw-Erin-5"), std::string::npos) << text;
  gtk_widget_destroy(box);
  EXPECT_FALSE(keyring::prompt_shown());
  gtk_widget_destroy(page->get_widget());

  vmr_mail_page::vmr_mail again = vmr_mail_page::gtk_mail_new();
  gtk_container_add(GTK_CONTAINER(window), again->get_widget());
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return text_of(again->user) == "erin"; }, 20s));
  EXPECT_EQ(text_of(again->password), "pw-Erin-5");
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
  gtk_widget_destroy(window);
  keys::delete_private(vmr_secrets::private_key(vmr_mail_page::credentials_purpose));
}

}  // namespace

namespace {

// Saving with no user name and no password keeps nothing: no keyring is made or unlocked for
// it, no box comes, and what was kept before goes from an open keyring.
TEST(mail_page_keyring, empty_credentials_are_never_stored_and_ask_for_nothing) {
  if (getenv("VARMORA_SECRETS_TEST_SESSION") == nullptr) {
    GTEST_SKIP() << "not inside a private D-Bus session";
  }
  keyring::daemon daemon;
  ASSERT_TRUE(daemon.ready());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show_all(window);
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "open");
    ASSERT_EQ(keyring::store(vmr_mail_page::credentials_purpose, {"carl", "old pass"}),
              std::string());
    if (locked) ASSERT_TRUE(keyring::lock_default());
    vmr_mail_page::vmr_mail page = vmr_mail_page::gtk_mail_new();
    // The start's own reading of the keyring answers from the main loop and always sets the
    // user name: a text it never sets tells when it has answered. A prompt it brings (the
    // keyring is locked) is answered first; any prompt after that would be Save's.
    const std::string unread = "(not read yet)";
    gtk_entry_set_text(GTK_ENTRY(page->user), unread.c_str());
    const auto read = [&] { return text_of(page->user) != unread; };
    gtk_container_add(GTK_CONTAINER(window), page->get_widget());
    gtk_widget_show_all(window);
    ASSERT_TRUE(gtk_test_support::pump_until([&] { return read() || keyring::prompt_shown(); },
                                             60s));
    if (keyring::prompt_shown()) ASSERT_TRUE(keyring::answer_prompt(std::nullopt));
    ASSERT_TRUE(gtk_test_support::pump_until(read, 60s));
    gtk_entry_set_text(GTK_ENTRY(page->user), "");
    gtk_entry_set_text(GTK_ENTRY(page->password), "");
    gtk_button_clicked(GTK_BUTTON(page->save));
    EXPECT_FALSE(gtk_test_support::pump_until(
        [] { return keyring::prompt_shown() || gtk_test_support::dialog_titled("E-mail"); }, 3s));
    EXPECT_EQ(keys::restore_private("smtp-credentials", "none"), "none");
    if (!locked) {
      EXPECT_FALSE(keyring::read_item(vmr_mail_page::credentials_purpose, "carl").has_value());
    }
    gtk_widget_destroy(page->get_widget());
  }
  gtk_widget_destroy(window);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

}  // namespace
