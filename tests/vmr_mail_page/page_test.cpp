// The e-mail page's settings: what a first start shows, the stored forms and their fallbacks,
// the sensitivity of the fields, what checking Enable stores, and the credentials kept
// scrambled in the private settings file only (never in the recently-used list).
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "mail_fixtures.hpp"
#include "test_helpers.hpp"
#include "vmr_secrets.hpp"

namespace mail_test {
namespace {

namespace keys = gtk::recent_manager_keys;
using page_settings = page_fixture;

// Works the page's own widgets and then looks at the stored keys, or stores keys and looks at what
// a new page shows. open() destroys the page on show and builds another from the settings, so
// calling it again stands for a restart of the program. The fixture has removed the page's keys
// before each test, which is why the first page shows the defaults. The tests end by checking that
// no fault was logged on the way.
bool sensitive(GtkWidget* widget) { return gtk_widget_get_sensitive(widget) != FALSE; }
int active(GtkWidget* combo) { return gtk_combo_box_get_active(GTK_COMBO_BOX(combo)); }

// A file that cannot be opened gives an empty text, so the wait for the recently-used list can
// poll before the file exists.
std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(page_settings, first_start_shows_the_defaults_all_editable) {
  vmr_mail_page::vmr_mail p = open();
  EXPECT_FALSE(p->is_enabled());
  EXPECT_EQ(text_of(p->subject), "Varmora notification");
  EXPECT_EQ(text_of(p->port), "465");
  EXPECT_EQ(active(p->security), 2);
  EXPECT_EQ(active(p->method), 4);
  EXPECT_EQ(text_of(p->user), "");
  EXPECT_EQ(text_of(p->password), "");
  // Enable is not in this list; it is the one that locks the others when checked.
  for (GtkWidget* w : {p->from, p->subject, p->to, p->server, p->port, p->security, p->method,
                       p->user, p->password, p->visible, p->test, p->revert, p->save}) {
    EXPECT_TRUE(sensitive(w));
  }
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(p->password)));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->visible), TRUE);
  EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(p->password)));
  // GTK hands over a copy of the tooltip, so each one is freed before tip is used again.
  char* tip = gtk_widget_get_tooltip_text(p->to);
  EXPECT_STREQ(tip, "The notifications recepient's E-Mail address");
  g_free(tip);
  tip = gtk_widget_get_tooltip_text(p->port);
  EXPECT_STREQ(tip, "The port listened by the SMPT server");
  g_free(tip);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(page_settings, stored_values_and_their_fallbacks) {
  struct row {
    const char* port;
    const char* security;
    const char* method;
    const char* shown_port;
    int shown_security;
    int shown_method;
  };
  // A port that is not a number falls back to 465. For security, a name, an empty value and 7 all
  // give choice 2. The method differs: a name gives choice 4, but the number 9 leaves nothing
  // selected (-1).
  for (const row& r : std::vector<row>{{"25", "1", "1", "25", 1, 1},
                                       {"x", "SSL/TLS", "Plain", "465", 2, 4},
                                       {"587", "", "0", "587", 2, 0},
                                       {"465", "7", "9", "465", 2, -1}}) {
    keys::store("smtp-port", r.port);
    keys::store("smtp-security", r.security);
    keys::store("smtp-authentication", r.method);
    vmr_mail_page::vmr_mail p = open();
    EXPECT_EQ(text_of(p->port), r.shown_port) << r.port;
    EXPECT_EQ(active(p->security), r.shown_security) << r.security;
    EXPECT_EQ(active(p->method), r.shown_method) << r.method;
  }
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(page_settings, save_revert_and_what_enable_stores) {
  vmr_mail_page::vmr_mail p = open();
  set_text(p->from, "Varmora <home@mail.test>");
  set_text(p->to, "bob@mail.test, ann@mail.test");
  set_text(p->server, "mail.test");
  set_text(p->port, "587");
  set_text(p->user, "b");
  set_text(p->password, "");
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->security), 1);
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 2);
  gtk_button_clicked(GTK_BUTTON(p->save));
  EXPECT_EQ(keys::restore("enable-e-mail", ""), "off");
  EXPECT_EQ(keys::restore("smtp-security", ""), "1");
  EXPECT_EQ(keys::restore("smtp-authentication", ""), "2");
  EXPECT_EQ(keys::restore("smtp-port", ""), "587");

  // Letters in the port: that key alone keeps its value.
  set_text(p->port, "58x");
  // Changed together with the bad port to show that the other keys are still saved.
  set_text(p->server, "other.test");
  gtk_button_clicked(GTK_BUTTON(p->save));
  EXPECT_EQ(keys::restore("smtp-port", ""), "587");
  EXPECT_EQ(keys::restore("smtp-server", ""), "other.test");

  // Checking Enable stores only "enable-e-mail" and locks everything but Enable.
  set_text(p->server, "unsaved.test");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  EXPECT_EQ(keys::restore("enable-e-mail", ""), "on");
  // The stored server is still the last saved one: "unsaved.test" was in the field, but Enable
  // does not save the fields.
  EXPECT_EQ(keys::restore("smtp-server", ""), "other.test");
  for (GtkWidget* w : {p->from, p->subject, p->to, p->server, p->port, p->security, p->method,
                       p->user, p->password, p->visible, p->test, p->revert, p->save}) {
    EXPECT_FALSE(sensitive(w));
  }
  EXPECT_TRUE(sensitive(p->enable));

  // A start reads everything back; the one-letter user with an empty password too.
  p = open();
  EXPECT_TRUE(p->is_enabled());
  EXPECT_EQ(active(p->security), 1);
  EXPECT_EQ(active(p->method), 2);
  // "unsaved.test" is gone with the old page; the new one shows what was stored.
  EXPECT_EQ(text_of(p->server), "other.test");
  EXPECT_EQ(text_of(p->to), "bob@mail.test, ann@mail.test");
  EXPECT_EQ(text_of(p->user), "b");
  EXPECT_EQ(text_of(p->password), "");

  // Anonymous: no credentials to edit; Plain makes them editable at once.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), FALSE);
  // Enable has been unchecked first, since it locks these fields as well and would hide the effect
  // of the method.
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 0);
  EXPECT_FALSE(sensitive(p->user));
  EXPECT_FALSE(sensitive(p->visible));
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 1);
  EXPECT_TRUE(sensitive(p->password));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(page_settings, credentials_stay_in_the_private_file_scrambled) {
  vmr_mail_page::vmr_mail p = open();
  set_text(p->user, "mail-user-7");
  set_text(p->password, "pw-Mail-Secret");
  gtk_button_clicked(GTK_BUTTON(p->save));
  const std::string scrambled = keys::restore_private("smtp-credentials", "");
  // One character less or more makes the text read as no credentials, as the loop below tests.
  EXPECT_EQ(scrambled.size(), 342U);
  const std::string mirror = keys::get_mirror_file_name();
  struct stat status {};
  ASSERT_EQ(stat(mirror.c_str(), &status), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  const std::string xbel = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
  // GTK writes the list later, from the main loop. Waiting until it holds "smtp-server" makes sure
  // that the searches below look at a list with saved settings and not at an empty or missing
  // file.
  ASSERT_TRUE(gtk_test_support::pump_until([&] {
    return file_text(xbel).find("smtp-server") != std::string::npos;
  }));
  for (const std::string& file : {mirror, xbel}) {
    EXPECT_EQ(file_text(file).find("pw-Mail-Secret"), std::string::npos) << file;
    EXPECT_EQ(file_text(file).find("mail-user-7"), std::string::npos) << file;
  }
  EXPECT_EQ(file_text(xbel).find("credentials"), std::string::npos);
  EXPECT_EQ(traced().find("pw-Mail-Secret"), std::string::npos);

  // Stored credentials of a wrong length read as none, without a fault.
  for (const std::size_t length : {341U, 343U}) {
    keys::store_private("smtp-credentials", std::string(length, 'A'));
    p = open();
    EXPECT_EQ(text_of(p->user), "") << length;
    EXPECT_EQ(text_of(p->password), "") << length;
  }
  // The text saved at first goes back unchanged, and it is enough for a new page to show both user
  // and password again.
  keys::store_private("smtp-credentials", scrambled);
  p = open();
  EXPECT_EQ(text_of(p->user), "mail-user-7");
  EXPECT_EQ(text_of(p->password), "pw-Mail-Secret");
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

}  // namespace
}  // namespace mail_test
