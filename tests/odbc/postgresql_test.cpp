#include <gtest/gtest.h>
TEST(postgresql, placeholder) {}
