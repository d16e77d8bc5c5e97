// Exception frames of the framework (stand-in). A caller that wants to see
// the framework's exceptions pushes a frame, arms it with setjmp and pops it
// again on every path:
//
//     eh_frame f;
//     eh_push_try(&f);
//     if (setjmp(f.env) == 0) {
//         ... calls that may raise ...
//     } else if (!eh_catch_all(&f)) {
//         eh_again(&f);            // does not return
//     }
//     eh_pop_try(&f);
//
// A raise jumps with longjmp to the innermost frame, so no object with a
// destructor may be alive between the setjmp and the raise: the code inside
// a frame stays plain C. The process has one chain of frames (the library
// starts no thread).
#ifndef ULVEX_PLATFORM_EH_H
#define ULVEX_PLATFORM_EH_H

#include <csetjmp>

#include "base/ulvex_types.h"

extern "C" {

enum { eh_text_size = 256 };

struct eh_frame {
    jmp_buf env;
    struct eh_frame *prev;  // the enclosing frame, or null
    int code;               // of the exception that arrived, 0 before
    char text[eh_text_size];
};

// Links f as the innermost frame.
ULVEX_EXPORT void eh_push_try(struct eh_frame *f);
// Unlinks f, which must be the innermost frame; anything else is ignored.
ULVEX_EXPORT void eh_pop_try(struct eh_frame *f);
// 1 when the exception that arrived in f is taken, 0 when it is declined:
// codes below 0 are fatal and declined.
ULVEX_EXPORT int eh_catch_all(struct eh_frame *f);
// Unlinks f and raises its exception again in the enclosing frame.
ULVEX_EXPORT void eh_again(struct eh_frame *f);
// Raises an exception (code other than 0) in the innermost frame. Without a
// frame the exception is uncaught: the text goes to stderr and the process
// aborts, as the framework does.
ULVEX_EXPORT void eh_raise(int code, const char *text);

// Test hook: the number of frames linked.
ULVEX_EXPORT int eh_test_depth();

}  // extern "C"

#endif
