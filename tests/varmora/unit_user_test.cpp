// The user folder and the time servers of configuration trees written by the test.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>

#include "platform/vmr_user.hpp"
#include "test_helpers.hpp"

namespace {

// Positions count from 1 up to and including the size. The names come out in the order of the set,
// so the expected lists below are sorted and free of duplicates, whatever the order in the input.
std::vector<std::string> names(const vmr_user::servers_list::set& servers) {
  std::vector<std::string> result;
  for (std::int32_t index = 1; index <= servers.get_size(); ++index) {
    result.push_back(servers.get(containers::position{index}));
  }
  return result;
}

using name_list = std::vector<std::string>;

TEST(UserNames, TokensBeforeTheirFirstComma) {
  // A token ends at a blank or another separator, and what follows its first comma is dropped, so
  // ",0x9" leaves no name. Punctuation, control characters and octets beyond ASCII separate too.
  // The length of 9 takes in the zero octet that ends the literal, which must not add a name.
  const struct {
    std::string value;
    name_list expected;
  } cases[] = {
      {"time.windows.com,0x9", {"time.windows.com"}},
      {"a.org,0x1 b.org,0x8", {"a.org", "b.org"}},
      {"   a.org,0x1    b.org,0x8  ", {"a.org", "b.org"}},
      {",0x9", {}},
      {"a.org a.org,0x1", {"a.org"}},
      {"x{y}z|w\"v%u<t>s\\r^q`p", {"p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"}},
      {std::string("a\x01" "b\x7f" "c\xc3\xa9" "d", 9), {"a", "b", "c", "d"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // add_names adds to the set it is given, so each case needs a new one.
    vmr_user::servers_list::set servers;
    vmr_user::add_names(servers, c.value);
    EXPECT_EQ(names(servers), c.expected) << c.value;
  }
}

TEST(UserNtpServers, ConfigurationTrees) {
  // Commented lines, other sections and options after a name don't count. The fallback is used
  // when NTP names no server, and an empty NTP= clears the names read before it, so old.org gives
  // way to new.org. Drop-ins need the right ending: notes.txt is ignored. The absolute confdir is
  // looked up below the test's root, and the three services are united at the end.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    name_list expected;
  } cases[] = {
      {"nothing configured", {}, {}},
      {"timesyncd NTP",
       {{"etc/systemd/timesyncd.conf",
         "[Time]\n#NTP=commented.org\nNTP=a.org b.org\nFallbackNTP=fallback.org\n"}},
       {"a.org", "b.org"}},
      {"timesyncd fallback only",
       {{"etc/systemd/timesyncd.conf", "[Time]\n#NTP=\nFallbackNTP=f1.org f2.org\n"}},
       {"f1.org", "f2.org"}},
      {"timesyncd drop-in resets and sets",
       {{"etc/systemd/timesyncd.conf", "[Time]\nNTP=old.org\n"},
        {"etc/systemd/timesyncd.conf.d/10-local.conf", "[Time]\nNTP=\nNTP=new.org\n"},
        {"etc/systemd/timesyncd.conf.d/notes.txt", "[Time]\nNTP=ignored.org\n"}},
       {"new.org"}},
      {"timesyncd other section", {{"etc/systemd/timesyncd.conf", "[Other]\nNTP=no.org\n"}}, {}},
      {"chrony with drop-ins",
       {{"etc/chrony/chrony.conf",
         "# comment\npool 2.debian.pool.ntp.org iburst\nserver s.org iburst\n"
         "peer p.org\nallow 10.0.0.0/8\nconfdir /etc/chrony/conf.d\n"},
        {"etc/chrony/conf.d/local.conf", "server c.org prefer\n"},
        {"etc/chrony/sources.d/extra.sources", "pool q.org\n"}},
       {"2.debian.pool.ntp.org", "c.org", "p.org", "q.org", "s.org"}},
      {"ntpsec and ntpd",
       {{"etc/ntpsec/ntp.conf", "pool 0.debian.pool.ntp.org iburst\nrestrict default kod\n"},
        {"etc/ntp.conf", "server 127.127.1.0\nserver a.org\n#server hidden.org\n"}},
       {"0.debian.pool.ntp.org", "127.127.1.0", "a.org"}},
      {"all three united",
       {{"etc/systemd/timesyncd.conf", "[Time]\nNTP=a.org\n"},
        {"etc/chrony/chrony.conf", "server a.org\nserver b.org\n"},
        {"etc/ntp.conf", "pool c.org\n"}},
       {"a.org", "b.org", "c.org"}},
  };
  for (const auto& c : cases) {
    test_support::temp_dir root;
    // The paths carry no leading slash: joined to the root, an absolute path would replace it and
    // point at the real /etc.
    for (const auto& [file, text] : c.files) {
      std::filesystem::create_directories((root.path() / file).parent_path());
      test_support::write_file(root.path() / file, text);
    }
    EXPECT_EQ(names(vmr_user::ntp_servers(root.path().string())), c.expected) << c.what;
  }
  // A root that does not exist reads as nothing configured.
  EXPECT_EQ(names(vmr_user::ntp_servers("/nonexistent/varmora/root")), name_list{});
}

TEST(UserPath, HomeFolderAndTheVendorFolder) {
  // Compared with GLib's own answer, so the test holds for any user.
  EXPECT_EQ(vmr_user::user_path(), std::string(g_get_home_dir()) + "/.MAX");
}

TEST(UserText, Utf16ToUtf8) {
  // The expected literal is split before the "e", because a hexadecimal escape would take that
  // letter as one more digit.
  EXPECT_EQ(vmr_user::to_utf8_string(u"Gr\u00fc\u00dfe/x", true), "Gr\xc3\xbc\xc3\x9f" "e/x");
  // The view is five units long, yet the text ends at the first zero unit, as in a buffer filled
  // up behind its text.
  EXPECT_EQ(vmr_user::to_utf8_string(std::u16string_view(u"ab\0cd", 5), false), "ab");
  EXPECT_EQ(vmr_user::to_utf8_string(u"", false), "");
  // Half of a surrogate pair can't be converted. The result is then empty as a whole, not the "a"
  // before the fault.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(vmr_user::to_utf8_string(lone, false), "");
}

}  // namespace
