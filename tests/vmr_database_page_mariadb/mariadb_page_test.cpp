// The database page and its reading logger against MariaDB through MariaDB Connector/ODBC.
// The binary starts its own server once: mariadb-install-db and mariadbd in a private folder
// (as nobody when run as root), listening on 127.0.0.1 on a free port. Where that cannot be
// done every test is skipped with the reason.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtk/main/router.hpp"
#include "database_server_page.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "gtk_texts.hpp"
#include "loopback_port.hpp"
#include "test_helpers.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace {

namespace page = vmr_database_page;
namespace keys = gtk::recent_manager_keys;
namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using database_server_page::radiator;
using database_server_page::settle;

const std::string user = "logger_user_m4";
const std::string secret = "Pw-of-maria-logger-3";

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class server_process {
public:
  void start() {
    if (std::string(MARIADB_ODBC_DRIVER).empty() || !std::filesystem::exists(MARIADB_ODBC_DRIVER)) {
      return fail("no MariaDB Connector/ODBC driver");
    }
    for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db",
                                "/usr/bin/mariadb", "/usr/bin/mariadb-admin"}) {
      if (access(program, X_OK) != 0) return fail(std::string("no ") + program);
    }
    std::string account = "--user=" + std::string(getpwuid(geteuid())->pw_name);
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) return fail("no user nobody to run the server");
      if (chown(folder_.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        return fail("cannot hand the server folder to nobody");
      }
      account = "--user=nobody";
    }
    const std::string data = (folder_.path() / "data").string();
    if (!shell("timeout 120 mariadb-install-db --no-defaults " + account + " --datadir='" + data +
               "' --auth-root-authentication-method=normal --skip-test-db >'" +
               (folder_.path() / "install.log").string() + "' 2>&1")) {
      return fail("mariadb-install-db failed");
    }
    // Started again on another port when the one picked was taken before the server bound it
    // (the server then ends, saying so in its log).
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      const std::string log = (folder_.path() / ("error" + std::to_string(attempt) + ".log")).string();
      port = test_support::free_loopback_port();
      if (port == 0) return fail("no free loopback port");
      // The server ends on its own after a bound, should this process die without stopping it.
      started_ = shell("(timeout 600 /usr/sbin/mariadbd --no-defaults " + account + " --datadir='" +
                       data + "' --socket='" + socket_path() + "' --port=" + std::to_string(port) +
                       " --bind-address=127.0.0.1 --skip-name-resolve --pid-file='" +
                       (folder_.path() / "pid").string() + "' --log-error='" + log +
                       "' --innodb-flush-log-at-trx-commit=0 >/dev/null 2>&1 &)");
      if (!started_) return fail("mariadbd could not be started");
      bool taken = false;
      for (int wait = 0; wait < 120 && !up && !taken; ++wait) {
        up = shell("mariadb-admin --no-defaults --socket='" + socket_path() +
                   "' -u root ping >/dev/null 2>&1");
        taken = !up && test_support::port_was_taken(log);
        if (!up && !taken) std::this_thread::sleep_for(250ms);
      }
      if (!taken) break;
    }
    if (!up) return fail("mariadbd did not answer");
    const std::string setup = sql("CREATE DATABASE vmr; CREATE USER '" + user + "'@'%' IDENTIFIED BY '" +
                                  secret + "'; GRANT ALL ON vmr.* TO '" + user + "'@'%';");
    if (!setup.empty()) return fail("setting up the database: " + setup);
    ready = true;
  }
  ~server_process() {
    if (started_) {
      shell("timeout 60 mariadb-admin --no-defaults --socket='" + socket_path() +
            "' -u root shutdown >/dev/null 2>&1");
    }
  }
  // The client as root over the server's socket.
  [[nodiscard]] std::string client_command() const {
    return "timeout 20 mariadb --no-defaults --socket='" + socket_path() + "' -u root";
  }
  // Runs SQL as root over the server's socket; the tab-separated output.
  [[nodiscard]] std::string sql(const std::string& text) const {
    return test_support::run("timeout 20 mariadb --no-defaults --socket='" + socket_path() +
                             "' -u root -N -B -e \"" + text + "\" 2>&1");
  }

  bool ready = false;
  std::string why_not;
  int port = 0;

private:
  [[nodiscard]] std::string socket_path() const { return (folder_.path() / "socket").string(); }
  void fail(const std::string& reason) { why_not = reason; }
  test_support::temp_dir folder_;
  bool started_ = false;
};

server_process* server = nullptr;
// A listening socket that nobody accepts from: a peer that takes connections and never
// says a word.
int silent_peer = -1;

std::string box_text(vmr_trace::trace_box box) {
  return gtk_test_support::buffer_slice(box->buffer);
}

// Closes the message boxes shown so far; their titles.
std::vector<std::string> take_dialogs() {
  std::vector<std::string> titles;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_DIALOG(item->data) || GTK_IS_FILE_CHOOSER(item->data)) continue;
    titles.emplace_back(gtk_window_get_title(GTK_WINDOW(item->data)));
    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
  }
  g_list_free(windows);
  return titles;
}

class mariadb_page : public database_server_page::page_window {
protected:
  void SetUp() override {
    if (!server->ready) GTEST_SKIP() << server->why_not;
    (void)server->sql("DROP TABLE IF EXISTS vmr.datalog");
    open_window();
  }
  void TearDown() override {
    close_page();
    (void)take_dialogs();
    close_window();
  }
  // Opens the page, fills the ODBC form for the data source with the test's user and
  // switches logging on.
  page::vmr_database switch_on(const char* dsn) {
    page::vmr_database p = open();
    gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 0);
    gtk_entry_set_text(GTK_ENTRY(p->dsn_entry), dsn);
    gtk_entry_set_text(GTK_ENTRY(p->user_entry), user.c_str());
    gtk_entry_set_text(GTK_ENTRY(p->password_entry), secret.c_str());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
    return p;
  }
};

// The driver answers a type it does not list with an error of its own (42000), not HY004:
// the page moves on to the next candidate type and logging comes on.
TEST_F(mariadb_page, logging_comes_on_and_writes_rows) {
  page::vmr_database p = switch_on("vmr_maria");
  ASSERT_TRUE(settle(p));
  ASSERT_TRUE(p->is_enabled()) << box_text(box);
  EXPECT_TRUE(take_dialogs().empty());
  p->update_data(radiator(0x123456, 21.5), page::centigrade(0.0));
  p->update_status(page::rf_address(0x0A0B0C), false, elv::ratio::from_count(0), 17);
  ASSERT_TRUE(settle(p));
  EXPECT_EQ(server->sql("SELECT address, set_temperature, slots FROM vmr.datalog ORDER BY address"),
            "658188\tNULL\t17\n1193046\t21.5\tNULL\n");
}

// A server that takes the connection and never answers: switching logging on returns at
// once, the window goes on and the page says it is connecting. Whether the driver keeps the
// login time-out or waits on, turning logging off is at once, and the connection's thread
// ends once the peer goes.
TEST_F(mariadb_page, a_server_that_never_answers_holds_nothing) {
  page::vmr_database p = switch_on("vmr_silent");
  EXPECT_TRUE(p->is_enabled());
  const auto state = [&] { return std::string(gtk_label_get_text(GTK_LABEL(p->state))); };
  EXPECT_EQ(state(), "Connecting to the ODBC data source \"vmr_silent\" ...");
  // The main loop runs meanwhile: a timer of its own fires.
  bool ticked = false;
  g_timeout_add(100, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &ticked);
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return ticked; }));
  EXPECT_FALSE(p->base->is_settled());
  EXPECT_TRUE(p->is_enabled());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), FALSE);
  EXPECT_FALSE(p->base.is_valid());
  EXPECT_EQ(state(), "");
  EXPECT_EQ(keys::restore("enable-logging", ""), "off");
  EXPECT_TRUE(take_dialogs().empty());
  // The peer goes: the connection fails and its thread ends on its own.
  close(silent_peer);
  silent_peer = -1;
  page::finish_threads();
}

// Another client's table lock (what mysqldump takes) holds the inserts, not the window: a
// reading logged meanwhile is written once the lock goes.
TEST_F(mariadb_page, a_table_lock_holds_the_rows_not_the_window) {
  page::vmr_database p = switch_on("vmr_maria");
  ASSERT_TRUE(settle(p));
  ASSERT_TRUE(p->is_enabled()) << box_text(box);
  // The lock is held for three seconds by a client of its own.
  test_support::temp_dir dir;
  const std::string done = (dir.path() / "unlocked").string();
  ASSERT_TRUE(shell("(" + server->client_command() +
                    " -e \"LOCK TABLES vmr.datalog WRITE; SELECT SLEEP(3); UNLOCK TABLES;\" "
                    ">/dev/null 2>&1; touch '" + done + "') &"));
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return server->sql("SHOW OPEN TABLES FROM vmr WHERE In_use > 0").find("datalog") !=
                   std::string::npos; },
      10s));
  p->update_data(radiator(0x0C0C0C, 20.0), page::centigrade(0.0));
  // Back while the lock is still held (a query of the table would wait for it too).
  EXPECT_FALSE(std::filesystem::exists(done));
  EXPECT_FALSE(p->base->is_settled());
  ASSERT_TRUE(settle(p));
  EXPECT_EQ(server->sql("SELECT address FROM vmr.datalog"), "789516\n");
  EXPECT_TRUE(p->is_enabled());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string folder;
  if (!database_server_page::start(argc, argv, "vmr_database_page_mariadb_tests", folder)) return 1;
  // A private driver manager configuration: the test server as the data source "vmr_maria".
  server_process maria;
  server = &maria;
  maria.start();
  // A peer that takes connections and never says a word: a listening socket that is never
  // accepted from (the system completes the handshakes).
  silent_peer = socket(AF_INET, SOCK_STREAM, 0);
  const int silent = silent_peer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(silent, 8) != 0 ||
      getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("silent peer");
    return 1;
  }
  database_server_page::use_private_odbc(
      folder, "VarmoraMariaDB", MARIADB_ODBC_DRIVER,
      "[vmr_maria]\nDriver=VarmoraMariaDB\nServer=127.0.0.1\nPort=" + std::to_string(maria.port) +
          "\nDatabase=vmr\n[vmr_silent]\nDriver=VarmoraMariaDB\nServer=127.0.0.1\nPort=" +
          std::to_string(ntohs(address.sin_port)) + "\nDatabase=vmr\n");
  database_server_page::show_main_window();
  return RUN_ALL_TESTS();
}
