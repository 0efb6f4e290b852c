/*
 * Pins the byte sizes of two records shared with hosts.
 */
#include <gtest/gtest.h>

#include "tessaron/vfw.h"

TEST(Interface, RecordSizes) {
  EXPECT_EQ(sizeof(tsr::vfw::BITMAPINFOHEADER), 40u);
  EXPECT_EQ(sizeof(tsr::vfw::ICINFO), 568u);
}
