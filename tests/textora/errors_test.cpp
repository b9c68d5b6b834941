#include "textora/errors.hpp"

#include <gtest/gtest.h>

// Callers catch by kind and report the kind's name with the message, so both must survive
// being thrown through the common base.
TEST(Errors, KindAndMessageSurviveTheCommonBase) {
  try {
    throw errors::end_error("No such room");
  } catch (const errors::error& e) {
    EXPECT_STREQ(e.kind(), "end_error");
    EXPECT_STREQ(e.what(), "No such room");
  }
  EXPECT_THROW(throw errors::layout_error(), errors::error);
}
