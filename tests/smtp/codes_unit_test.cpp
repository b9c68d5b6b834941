// Reply codes, enhanced status codes and the lines shown to users.
#include <gtest/gtest.h>

#include "sockets/smtp.hpp"
#include "textora/errors.hpp"

namespace {

using namespace sockets::smtp;

// The subject and detail types check their range when built, so a number outside it throws here.
enhanced_status_code status(code_class kind, int subject, int detail) {
  return {kind, code_subject{subject}, code_detail{detail}};
}

// Leaves the enhanced flag at its default, which the tests below rely on to mean that there is no
// enhanced code.
error_code plain(int reply) {
  error_code result;
  result.reply = reply_code{reply};
  return result;
}

// The flag and the status have to be set together: without the flag the status is ignored.
error_code enhanced(int reply, code_class kind, int subject, int detail) {
  error_code result = plain(reply);
  result.enhanced = true;
  result.error = status(kind, subject, detail);
  return result;
}

// Codes with an entry of their own, such as 354 or 554, give that text. Others fall back on a text
// for their first digit: 299 reads as success and 599 as not accepted.
TEST(smtp_codes, reply_texts_by_table_and_range) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {354, "Start mail input; end with <CRLF>.<CRLF>"},
      {299, "The requested action has been successfully completed"},
      {455, "The command was not accepted, the action may be requested again"},
      {554, "Transaction failed"},
      {553, "Requested action not taken: mailbox name not allowed"},
      {555, "The command was not accepted"},
      {599, "The command was not accepted"},
      {334, "Receipt of further information is pending"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(reply_code{c.code}), c.text) << c.code;
}

// Reply codes run from 200 to 599, so 199 and 600 are the nearest values refused. The check sits
// in the constructors, and later code need not repeat it.
TEST(smtp_codes, codes_outside_the_range_cannot_be_formed) {
  EXPECT_THROW(reply_code{199}, errors::constraint_error);
  EXPECT_THROW(reply_code{600}, errors::constraint_error);
  EXPECT_THROW(code_subject{1000}, errors::constraint_error);
  EXPECT_THROW(code_detail{-1}, errors::constraint_error);
}

TEST(smtp_codes, status_texts_ignore_the_class) {
  EXPECT_EQ(image(reply_code{250}), "250");
  EXPECT_EQ(image(status(code_class::permanent_failure, 1, 10)), "5.1.10");
  EXPECT_EQ(image(status(code_class::success, 0, 0)), "2.0.0");
  EXPECT_EQ(text(status(code_class::persistent_transient_failure, 0, 0)), "Other undefined Status");
  // Subject 0 has a text for detail 0 only; a pair without an entry gives Unknown.
  EXPECT_EQ(text(status(code_class::persistent_transient_failure, 0, 1)), "Unknown");
  // Details 8 and 10 of subject 6 share one text.
  EXPECT_EQ(text(status(code_class::permanent_failure, 6, 10)),
            text(status(code_class::permanent_failure, 6, 8)));
  // One past the last known detail of subject 7, which is 27.
  EXPECT_EQ(text(status(code_class::permanent_failure, 7, 28)), "Unknown");
  EXPECT_EQ(text(status(code_class::permanent_failure, 8, 0)), "Unknown");
  EXPECT_EQ(text(status(code_class::success, 2, 2)), text(status(code_class::permanent_failure, 2, 2)));
  EXPECT_EQ(text(status(code_class::permanent_failure, 7, 27)), "Sender address has null MX");
  // The trailing blank belongs to the text.
  EXPECT_EQ(text(code_subject{6}), "Message content or media status ");
  EXPECT_EQ(text(code_subject{8}), "Unknown");
  EXPECT_EQ(text(code_class::persistent_transient_failure), "Persistent transient failure");
}

// The enhanced text is used when there is one: 5.7.8 replaces the text of 530. For 4.9.9, which
// has none, the line falls back on the reply text of 451. The brackets still show both codes, so
// nothing is lost.
TEST(smtp_codes, the_user_line_never_says_unknown) {
  EXPECT_EQ(image(enhanced(530, code_class::permanent_failure, 7, 8)),
            "Authentication credentials invalid [530 5.7.8]");
  EXPECT_EQ(image(plain(530)), "Access denied [530]");
  EXPECT_EQ(image(enhanced(451, code_class::persistent_transient_failure, 9, 9)),
            "Requested action aborted: local error in processing [451 4.9.9]");
  EXPECT_EQ(image(enhanced(550, code_class::permanent_failure, 9, 9)),
            "Requested action not taken: mailbox unavailable [550 5.9.9]");
  EXPECT_EQ(image(plain(421)), "Service not available, closing transmission channel [421]");
}

TEST(smtp_codes, equality_compares_the_enhanced_part_only_when_present) {
  EXPECT_EQ(plain(550), plain(550));
  EXPECT_NE(plain(550), enhanced(550, code_class::permanent_failure, 1, 1));
  // The subject and detail agree here, so the class alone makes the two differ.
  EXPECT_NE(enhanced(550, code_class::persistent_transient_failure, 1, 1),
            enhanced(550, code_class::permanent_failure, 1, 1));
  error_code left = plain(550);
  // A status that is filled in while the flag is off must not affect the comparison.
  left.error = status(code_class::success, 3, 3);
  EXPECT_EQ(left, plain(550));
}

TEST(smtp_codes, mechanism_sets) {
  // Each mechanism is a bit of its own, so sets are built with | and 15 means all four. Other
  // tests write 15 directly and depend on these values.
  EXPECT_EQ(smtp_plain | smtp_login | smtp_cram_md5 | smtp_digest_md5, 15);
  // Anonymous is the empty set, not a bit, so it cannot be tested for with a mask.
  EXPECT_EQ(smtp_anonymous, 0);
}

}  // namespace
