// A PostgreSQL cluster of a test's own: initdb and pg_ctl as a user without privileges (nobody
// when run as root), in a private folder, listening on 127.0.0.1 on a free port with password
// authentication for one owner; stopped when the object goes. Where that cannot be done,
// `why_not` says why and the tests skip.
#pragma once

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "loopback_port.hpp"
#include "test_helpers.hpp"

namespace test_support {

class postgresql_cluster {
public:
  postgresql_cluster() = default;
  postgresql_cluster(const postgresql_cluster&) = delete;
  postgresql_cluster& operator=(const postgresql_cluster&) = delete;
  ~postgresql_cluster() {
    if (started_) {
      shell(as_user_ + bin_ + "/pg_ctl -w -t 30 -m fast -D " + quoted(data()) +
            " stop >/dev/null 2>&1");
    }
  }

  // Makes and starts the cluster with `owner` as its superuser; false (with why_not) when it
  // could not.
  bool start(const std::string& owner, const std::string& owner_secret) {
    owner_ = owner;
    owner_secret_ = owner_secret;
    bin_ = server_bin();
    if (bin_.empty()) return fail("no PostgreSQL server programs");
    const std::string password_file = (folder_.path() / "password").string();
    write_file(password_file, owner_secret + "\n");
    // The server refuses to run as root: run it as nobody in a folder that nobody owns.
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) return fail("no user nobody to run the server");
      if (chown(folder_.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
          chown(password_file.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        return fail("cannot hand the cluster folder to nobody");
      }
      as_user_ = "runuser -u nobody -- ";
    }
    if (!shell(as_user_ + bin_ + "/initdb -N -A scram-sha-256 -E UTF8 --locale=C -U " + owner +
               " --pwfile=" + quoted(password_file) + " -D " + quoted(data()) +
               " >/dev/null 2>&1")) {
      return fail("initdb failed");
    }
    // Started again on another port when the one picked was taken before the server bound it.
    const std::string log = (folder_.path() / "log").string();
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
      if (attempt > 0 && !port_was_taken(log)) break;
      port_ = free_loopback_port();
      if (port_ == 0) return fail("no free loopback port");
      const std::string options = "-c listen_addresses=127.0.0.1 -c port=" +
                                  std::to_string(port_) + " -c unix_socket_directories=" +
                                  folder_.path().string() + " -c fsync=off -c full_page_writes=off";
      started_ = shell(as_user_ + bin_ + "/pg_ctl -w -t 60 -D " + quoted(data()) + " -l " +
                       quoted(log) + " -o " + quoted(options) + " start >/dev/null 2>&1");
    }
    if (!started_) return fail("pg_ctl could not start the server");
    return true;
  }

  // Runs SQL as the owner through psql; the unaligned output.
  std::string psql(const std::string& sql) const {
    return run("PGPASSWORD=" + quoted(owner_secret_) +
               " timeout 20 psql -X -q -A -t -h 127.0.0.1 -p " + std::to_string(port_) + " -U " +
               owner_ + " -d postgres -c " + quoted(sql) + " 2>&1");
  }

  [[nodiscard]] int port() const { return port_; }
  std::string why_not;

private:
  // Single quotes for the shell, whatever the text holds.
  static std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
      if (c == '\'') {
        result += "'\\''";
      } else {
        result += c;
      }
    }
    return result + "'";
  }
  static bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }
  // The newest installed server's programs; empty when there is none.
  static std::string server_bin() {
    glob_t found{};
    std::string result;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
      result = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    }
    globfree(&found);
    return result;
  }
  bool fail(const std::string& reason) {
    why_not = reason;
    return false;
  }
  [[nodiscard]] std::string data() const { return (folder_.path() / "data").string(); }

  temp_dir folder_;
  std::string bin_;
  std::string as_user_;
  std::string owner_;
  std::string owner_secret_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace test_support
