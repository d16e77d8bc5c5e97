// The framework's exception frames: a raise lands in the innermost frame,
// a declined exception goes on to the next, and frames are popped on both
// paths.
#include <gtest/gtest.h>

#include <csetjmp>

#include "platform/eh.h"

namespace {

// Plain code only between the frame and the raise.
int guarded(void (*body)(int), int arg, int *caught) {
    eh_frame f;
    eh_push_try(&f);
    if (setjmp(f.env) == 0) {
        body(arg);
        eh_pop_try(&f);
        return 1;
    }
    *caught = f.code;
    if (eh_catch_all(&f)) {
        eh_pop_try(&f);
        return 0;
    }
    eh_again(&f);
    return -1;
}

void raise_it(int code) { eh_raise(code, "test"); }
void nothing(int) {}

int inner_code = 0;
void inner_frame_passes_on(int code) {
    eh_frame f;
    eh_push_try(&f);
    if (setjmp(f.env) == 0) {
        eh_raise(code, "test");
    }
    inner_code = f.code;
    // Declines: hands the exception on to the frame outside.
    eh_again(&f);
}

TEST(ExceptionFrames, RaiseCatchAndPassOn) {
    int caught = 0;
    EXPECT_EQ(1, guarded(nothing, 0, &caught));
    EXPECT_EQ(0, caught);
    EXPECT_EQ(0, eh_test_depth());

    EXPECT_EQ(0, guarded(raise_it, 7, &caught));
    EXPECT_EQ(7, caught);
    EXPECT_EQ(0, eh_test_depth());

    caught = 0;
    EXPECT_EQ(0, guarded(inner_frame_passes_on, 9, &caught));
    EXPECT_EQ(9, inner_code);
    EXPECT_EQ(9, caught);
    EXPECT_EQ(0, eh_test_depth());
}

TEST(ExceptionFrames, RaiseWithoutAFrameEndsTheProcess) {
    EXPECT_DEATH(eh_raise(3, "no frame armed"), "no frame armed");
}

}  // namespace
