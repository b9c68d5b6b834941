// Address lists, mails, their attachments and the check before queueing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "sockets/smtp/client.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"

namespace {

using namespace sockets::smtp::client;
using h = mail_header;

// Drives address lists and mails directly, with no connection. A test builds a mail with create,
// changes it through set or the attach calls, and reads the outcome back with get, check or the
// mail_object behind reference.ptr(). Several tests follow first, next and last of that object, so
// they fix the layout of the part list as well as its contents. Bad input is told apart by
// exception type and, in the tables of failures, also by the exact text. The time and the empty
// list declared here are constants that the tests share.
const auto now = std::chrono::system_clock::now();
const mail_address_list none;

// Reads the part until a read returns 0, so the part is used up afterwards. The buffer of 7 octets
// makes longer contents arrive over several reads.
std::string read_all(attachment_object& part) {
  std::string result;
  std::array<std::uint8_t, 7> buffer{};
  while (const std::size_t n = part.read(buffer)) result.append(buffer.begin(), buffer.begin() + n);
  return result;
}

// A list is kept sorted and without duplicates or empty entries: " b ,a,,b , " gives the pieces b,
// a, nothing, b, nothing, of which a and b remain. Sorting goes by octet value, so capitals come
// before small letters and "A" and "a" are two addresses. Only spaces are trimmed; the tab after x
// stays. Quotes do not protect a comma, so "Doe, J" is cut in two.
TEST(smtp_address_lists, from_string_splits_at_commas_and_trims_spaces) {
  const struct {
    const char* text;
    const char* image;
    int length;
  } cases[] = {
      {" b ,a,,b , ", "a,b", 2},
      {"", "", 0},
      {" , ", "", 0},
      {"\"Doe, J\" <j@x>", "\"Doe,J\" <j@x>", 2},
      {"b,A,B,a", "A,B,a,b", 4},
      {"x\t, y", "x\t,y", 2},
  };
  for (const auto& c : cases) {
    const mail_address_list list = mail_address_list::from_string(c.text);
    EXPECT_EQ(list.get_length(), c.length) << c.text;
    EXPECT_EQ(list.image(), c.image) << c.text;
  }
}

// Positions count from 1 in sorted order, so "b,a" has a at 1 and b at 2.
TEST(smtp_address_lists, positions_and_removal) {
  mail_address_list list = mail_address_list::from_string("b,a");
  EXPECT_EQ(list.get_address(1), "a");
  // The text looked for is trimmed of spaces like the entries themselves.
  EXPECT_EQ(list.find("  b "), 2);
  EXPECT_TRUE(list.is_in(" a"));
  EXPECT_THROW((void)list.find("c"), errors::constraint_error);
  EXPECT_THROW((void)list.get_address(0), errors::constraint_error);
  EXPECT_THROW((void)list.get_address(3), errors::constraint_error);
  EXPECT_THROW(list.remove(3), errors::constraint_error);
  // Removing an absent address by text does nothing, whereas removing by a position past the end
  // throws.
  list.remove("c");
  EXPECT_EQ(list.get_length(), 2);
  // The copy must not share its entries with the original: the removal and the addition that
  // follow leave it at "a,b".
  const mail_address_list copy = list;
  list.remove(1);
  list.add_address("z");
  EXPECT_EQ(list.image(), "b,z");
  EXPECT_EQ(copy.image(), "a,b");
  EXPECT_THROW(mail_address_list().remove(1), errors::constraint_error);
}

// With {a,b} and {b,c}, & keeps what both have, | what either has and ^ what exactly one has. The
// string_view is needed because C++ cannot overload an operator for two plain character pointers.
TEST(smtp_address_lists, operators) {
  const mail_address_list ab = "a" / std::string_view("b");
  const mail_address_list bc = "b" / std::string_view("c");
  EXPECT_EQ((ab & bc).image(), "b");
  EXPECT_EQ((ab | bc).image(), "a,b,c");
  EXPECT_EQ((ab ^ bc).image(), "a,c");
  EXPECT_EQ(ab.image(), "a,b");
  EXPECT_EQ(("x" / std::string_view("x")).get_length(), 1);
  // An empty address adds no entry, as in from_string.
  EXPECT_EQ(ab / "", ab);
}

TEST(smtp_mails, create_trims_only_the_sender_of_spaces) {
  const mail m = create("  me@x ", " Hi ", "you@y", "body", none, none, now, "");
  EXPECT_EQ(get(m, h::mail_from), "me@x");
  EXPECT_EQ(get(m, h::mail_subject), " Hi ");
  const mail tabs = create("\tme@x\t", "s", "you@y", "body", none, none, now, "");
  EXPECT_EQ(get(tabs, h::mail_from), "\tme@x\t");
}

// With a MIME type given, create stores the body as an attachment at once and leaves contents
// null; without one, the body stays in contents until something is attached.
TEST(smtp_mails, a_mime_type_makes_the_body_the_first_part) {
  const mail m = create("a", "s", "t", "Hello", none, none, now, "text/plain");
  const mail_object& object = *m.reference.ptr();
  EXPECT_EQ(object.contents, nullptr);
  EXPECT_EQ(get(m, h::mail_mime_version), "1.0");
  // The boundary has to stand in quotes, since it holds a space and an equals sign.
  EXPECT_EQ(get(m, h::mail_content_type), "multipart/mixed; boundary=\"=_message part\"");
  ASSERT_NE(object.first, nullptr);
  EXPECT_EQ(object.first->header,
            "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n");
  EXPECT_EQ(object.first->next, nullptr);
}

// The first attach call moves the plain body out of contents into the first part; later parts go
// to the end, giving Body, Second, Third.
TEST(smtp_mails, attaching_turns_the_body_into_a_part_and_keeps_order) {
  mail m = create("a", "s", "t", "Body", none, none, now, "");
  attach_string(m, "Second", "application/octet-stream", "filename=\"x.bin\"", "Data");
  // An empty content type or disposition leaves its header line out, instead of writing one
  // without a value.
  attach_string(m, "Third", "", "", "Only description");
  mail_object& object = *m.reference.ptr();
  EXPECT_EQ(object.contents, nullptr);
  attachment_object* part = object.first.get();
  EXPECT_EQ(read_all(*part), "Body");
  part = part->next.get();
  EXPECT_EQ(part->header,
            "Content-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"x.bin\"\r\n"
            "Content-Description: Data\r\nContent-Transfer-Encoding: base64\r\n\r\n");
  part = part->next.get();
  EXPECT_EQ(part->header,
            "Content-Description: Only description\r\nContent-Transfer-Encoding: base64\r\n\r\n");
  // The last pointer must follow each addition, or the next part would be linked at the wrong
  // place.
  EXPECT_EQ(object.last, part);
}

// A failed attach call throws and leaves the mail without a new part. A handle with no mail behind
// it is a use_error, bad arguments are a constraint_error and a file that cannot be found is a
// name_error.
TEST(smtp_mails, attachment_failures) {
  mail empty_mail;
  EXPECT_THROW(attach_string(empty_mail, "x", "", "", ""), errors::use_error);
  mail empty_body = create("a", "s", "t", "", none, none, now, "");
  EXPECT_THROW(attach_string(empty_body, "x", "", "", ""), errors::constraint_error);
  // The empty body is still in contents, so the failed call did not turn it into a part.
  EXPECT_NE(empty_body.reference.ptr()->contents, nullptr);
  // This form of create takes no body, so first is null to begin with and must still be null after
  // both file failures.
  mail m = create("a", "s", "t", none, none, now);
  EXPECT_THROW(attach_file(m, "", "", "", ""), errors::constraint_error);
  EXPECT_THROW(attach_file(m, "/nonexistent/file", "", "", ""), errors::name_error);
  EXPECT_EQ(m.reference.ptr()->first, nullptr);
  EXPECT_THROW(attach_stream(m, std::unique_ptr<textora::octet_stream>(), "", "", ""),
               errors::constraint_error);
}

// The first problem found is the one reported: the third mail lacks both sender and subject, and
// the sender is named. An address in another list does not make up for an empty recipient list. A
// line break in a header value is refused because the text after it would become a header line of
// its own.
TEST(smtp_mails, check_in_order) {
  const struct {
    mail message;
    const char* error;
  } cases[] = {
      {mail{}, "Empty mail message"},
      {create("a", "s", "t", "", none, none, now, ""), "Missing message body"},
      {create("", "", "t", "b", none, none, now, ""), "Missing sender's address"},
      {create("a", "", "t", "b", none, none, now, ""), "Missing subject"},
      {create("a", "s", none, "b", mail_address_list::from_string("c"), none, now, ""),
       "Missing recipient's address"},
      {create("a", "s\r\nBcc: x", "t", "b", none, none, now, ""),
       "Control character in the Subject header"},
      {create("a", "s", "t\r\nRCPT TO:<x>", "b", none, none, now, ""),
       "Control character in the To header"},
  };
  for (const auto& c : cases) {
    try {
      check(c.message);
      // Reached only when check returns without throwing.
      ADD_FAILURE() << c.error;
    } catch (const errors::use_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  EXPECT_NO_THROW(check(create("a", "s", "t", "b", none, none, now, "")));
}

// A line break inside a value would end its header line early, and the lone dot in this text would
// end the mail data, leaving the rest to be read as a command. A single CR or LF is refused like
// the pair.
TEST(smtp_mails, part_header_values_with_line_breaks_are_refused) {
  // Each value of a part's header, in each position of the attach call.
  const std::string forged = "x\r\n\r\n.\r\nMAIL FROM:<evil@x>";
  const struct {
    const char* content_type;
    const char* disposition;
    const char* description;
    const char* error;
  } cases[] = {
      {forged.c_str(), "", "", "Control character in the Content-Type part header"},
      {"text/plain", forged.c_str(), "", "Control character in the Content-Disposition part header"},
      {"", "", forged.c_str(), "Control character in the Content-Description part header"},
      {"", "", "a\nb", "Control character in the Content-Description part header"},
      {"", "", "a\rb", "Control character in the Content-Description part header"},
  };
  for (const auto& c : cases) {
    // The body is already the first part when the call throws, which is why first can be followed
    // below.
    mail m = create("a", "s", "t", "b", none, none, now, "");
    try {
      attach_string(m, "x", c.content_type, c.disposition, c.description);
      ADD_FAILURE() << c.error;
    } catch (const errors::constraint_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
    // Nothing was attached: the plain body is still the only part.
    EXPECT_EQ(m.reference.ptr()->first->next, nullptr) << c.error;
  }
  // The explicit length of 3 carries the NUL into the call; a plain character pointer would stop
  // at it and pass just "a".
  mail nul = create("a", "s", "t", "b", none, none, now, "");
  EXPECT_THROW(attach_string(nul, "x", "", "", std::string_view("a\0b", 3)),
               errors::constraint_error);
}

// A part header is either empty or made of complete "Name: value" lines closed by one blank line
// at the very end. A line starting with a space continues the line before it, so it cannot come
// first.
TEST(smtp_mails, check_refuses_a_part_header_that_is_not_whole_header_lines) {
  const struct {
    // A std::string rather than a character pointer, so that a header can contain a NUL.
    std::string header;
    bool accepted;
  } cases[] = {
      {"", true},
      {"Content-Type: text/plain\r\n\r\n", true},
      {"Content-Type: text/plain;\r\n charset=utf-8\r\nX-A: b\r\n\r\n", true},
      {"Content-Type: text/plain\r\n", false},
      {"Content-Type: a\r\n\r\n.\r\nMAIL FROM:<e@x>\r\n\r\n", false},
      {"Content-Type: a\nX: b\r\n\r\n", false},
      {"Content-Type: a\rX: b\r\n\r\n", false},
      {std::string("X: a\0b\r\n\r\n", 11), false},
      {"No colon\r\n\r\n", false},
      {" folded first\r\n\r\n", false},
      {"\r\n", false},
  };
  for (const auto& c : cases) {
    mail m = create("a", "s", "t", "b", none, none, now, "");
    // Appending directly gets around the tests that attach_string makes on its values, so check
    // alone has to find the bad header.
    m.reference.ptr()->append(std::make_unique<attachment_string>(c.header, "x"));
    if (c.accepted) {
      EXPECT_NO_THROW(check(m)) << c.header;
    } else {
      // A constraint_error here, unlike the use_error that check throws for a missing or malformed
      // field of the mail.
      EXPECT_THROW(check(m), errors::constraint_error) << c.header;
    }
  }
}

// Reading a subject or status from an empty handle yields a default, while asking for its date
// throws. The first set creates the mail behind the handle and dates it.
TEST(smtp_mails, empty_handles_and_identity) {
  mail empty_mail;
  EXPECT_EQ(get(empty_mail, h::mail_subject), "");
  EXPECT_THROW((void)get_date(empty_mail), errors::constraint_error);
  EXPECT_EQ(get_status(empty_mail), mail_status::mail_pending);
  const auto before = std::chrono::system_clock::now();
  set(empty_mail, h::mail_subject, "x");
  EXPECT_GE(get_date(empty_mail), before);
  const mail copy = empty_mail;
  EXPECT_EQ(copy, empty_mail);
  // Equality means the same mail object, not equal contents.
  EXPECT_FALSE(create("a", "s", "t", "b", none, none, now, "") ==
               create("a", "s", "t", "b", none, none, now, ""));
  EXPECT_EQ(image(h::mail_precedence), "Precedence");
  EXPECT_EQ(image(h::mail_body), "Body");
}

TEST(smtp_mails, reads_of_each_attachment_kind) {
  const test_support::temp_dir folder;
  const auto path = folder.path() / "data.bin";
  // 110 is no multiple of 7, so the last piece does not fill the buffer of read_all.
  std::string contents(110, 'q');
  test_support::write_file(path, contents);
  attachment_file file("", path.string());
  EXPECT_EQ(read_all(file), contents);
  // Reading does not start over: once at its end, the file part keeps returning nothing.
  EXPECT_EQ(read_all(file), "");
  attachment_string text("", "abc");
  EXPECT_EQ(read_all(text), "abc");
}

// Queued mails form a closed ring through next and previous. Taking one out joins its neighbours
// and returns the mail after it, or null when it was the last. The handles a, b and c keep the
// objects alive, so the pointers can still be read after delete_.
TEST(smtp_mails, the_queue_ring) {
  mail a = create("a", "s", "t", "b", none, none, now, "");
  mail b = create("a", "s", "t", "b", none, none, now, "");
  mail c = create("a", "s", "t", "b", none, none, now, "");
  mail_object* pa = a.reference.ptr();
  mail_object* pb = b.reference.ptr();
  mail_object* pc = c.reference.ptr();
  // Linked as a client links them, each with the queue's share.
  pa->next = pb; pb->next = pc; pc->next = pa;
  pa->previous = pc; pb->previous = pa; pc->previous = pb;
  for (mail_object* p : {pa, pb, pc}) p->increment_count();
  try {
    // This mail has all its fields, so only its place in the ring can cause the refusal.
    check(b);
    ADD_FAILURE();
  } catch (const errors::use_error& error) {
    EXPECT_STREQ(error.what(), "The mail message is already queued");
  }
  EXPECT_EQ(delete_(pb), pc);
  EXPECT_EQ(pb->next, nullptr);
  EXPECT_EQ(pa->next, pc);
  EXPECT_EQ(pc->next, pa);
  EXPECT_EQ(delete_(pa), pc);
  EXPECT_EQ(delete_(pc), nullptr);
  EXPECT_EQ(pc->next, nullptr);
  EXPECT_EQ(delete_(nullptr), nullptr);
}

TEST(smtp_mails, paths_and_encoded_subjects) {
  EXPECT_EQ(path_of("Jane Doe <jane@x.org>"), "jane@x.org");
  EXPECT_EQ(path_of(" jane@x.org "), "jane@x.org");
  EXPECT_EQ(encode_header_value("plain text"), "plain text");
  const std::string word = encode_header_value("Temp\xC3\xA9rature");
  // The word is 28 characters: 12 octets of UTF-8 become 16 of Base64, and the markers around them
  // take 12.
  EXPECT_EQ(word, "=?UTF-8?B?VGVtcMOpcmF0dXJl?=");
  // Long texts become several words, none longer than 75 characters, no character split.
  std::string long_text;
  // 40 characters of 2 octets are 80 octets. A word of 75 characters has room for 60 of Base64,
  // thus 45 octets or 22 whole characters, so two words are needed.
  for (int i = 0; i < 40; ++i) long_text += "\xC3\xA4";
  const std::string words = encode_header_value(long_text);
  std::size_t start = 0;
  int count = 0;
  while (start < words.size()) {
    std::size_t end = words.find("\r\n ", start);
    if (end == std::string::npos) end = words.size();
    EXPECT_LE(end - start, 75u);
    ++count;
    // Skips the CR, LF and space between words; after the last word this passes the end and stops
    // the loop.
    start = end + 3;
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
