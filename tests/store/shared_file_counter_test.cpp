/*
 * Checks that the counter calls report success while no count is ever kept, whatever the order of
 * calls.
 */
#include "store/shared_file_counter.h"

#include <gtest/gtest.h>

#include "text/ustring.h"

namespace {

TEST(SharedFileCounter, KeepsNothing) {
    EXPECT_EQ(1, shared_file_counter::load_table());
    ustring name("counter");
    // The 1 is a fixed result, not a running total, which would differ on each pass.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(1, shared_file_counter::inc_counter(name, 3));
    EXPECT_EQ(0, shared_file_counter::get_counter(name));
    EXPECT_EQ(0, shared_file_counter::get_counter(ustring()));
    shared_file_counter::clear_table();
    shared_file_counter::commit();
    // Growing the unused room is harmless, also before any table exists.
    shared_file_counter::resize_table();
    shared_file_counter::resize_table();
    EXPECT_EQ(0, shared_file_counter::get_counter(name));
    // A second load, now after the resizes, must succeed like the first.
    EXPECT_EQ(1, shared_file_counter::load_table());
}

}  // namespace
