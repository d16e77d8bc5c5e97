// Exception frames of the framework (stand-in), over setjmp/longjmp.
//
// A guarded call arms a frame, calls, and pops the frame on both paths:
//
//     eh_frame f;
//     eh_push_try(&f);
//     if (setjmp(f.env) == 0) {
//         ... the call that may raise ...
//         eh_pop_try(&f);
//     } else if (eh_catch_all(&f)) {
//         eh_pop_try(&f);   ... f.exception says what arrived ...
//     } else {
//         eh_again(&f);     // declined: on to the next frame
//     }
//
// A raise jumps over everything between it and the frame: nothing with a
// destructor may be alive in that region, on either side of the jump.
#ifndef ULVEX_PLATFORM_EH_H
#define ULVEX_PLATFORM_EH_H

#include <csetjmp>

#include "base/ulvex_types.h"

extern "C" {

struct eh_frame {
    jmp_buf env;
    eh_frame *previous;  // the frame armed before this one
    int exception;       // code of the exception that arrived, 0 none
};

// Arms f as the innermost frame.
ULVEX_EXPORT void eh_push_try(eh_frame *f);
// Takes f off the frames; f must be the innermost frame (else nothing changes).
ULVEX_EXPORT void eh_pop_try(eh_frame *f);
// 1 when the frame takes the exception that arrived (this stand-in declines
// none); 0 when there is none.
ULVEX_EXPORT int eh_catch_all(eh_frame *f);
// Takes f off the frames and raises its exception in the next frame.
ULVEX_EXPORT void eh_again(eh_frame *f);
// Raises `code` (non-zero) in the innermost frame. With no frame armed the
// framework ends the process, as the real one does.
ULVEX_EXPORT void eh_raise(int code);
// Frames armed now (for tests).
ULVEX_EXPORT int eh_frame_depth();

}  // extern "C"

#endif
