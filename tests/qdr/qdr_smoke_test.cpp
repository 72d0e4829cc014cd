/*
 * Checks that the qdir_cs metalib passes its own check.
 */
#include <gtest/gtest.h>
#include "lib_src/protocol/qdir_cs.h"
TEST(Smoke, Builds) {
    char err[256];
    ASSERT_EQ(qdr_check_metalib_qdir_cs(err, sizeof err), 0) << err;
}
