#include <gtest/gtest.h>

#include "host/resource_ids.h"
#include "synthetic_source.h"
#include "test_host.h"

TEST(FrameInit, LoadsAndInitialises) {
    test_host host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    EXPECT_EQ(host.init(), 0);
    EXPECT_EQ(headless::children(host.bar()).size(), 7u);
}
