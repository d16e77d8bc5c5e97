#include "platform/eh.h"

#include <cstdio>
#include <cstdlib>

namespace {

eh_frame *innermost = nullptr;

}  // namespace

extern "C" {

void eh_push_try(eh_frame *f) {
    if (f == nullptr) return;
    f->exception = 0;
    f->previous = innermost;
    innermost = f;
}

void eh_pop_try(eh_frame *f) {
    if (f != nullptr && innermost == f) innermost = f->previous;
}

int eh_catch_all(eh_frame *f) { return f != nullptr && f->exception != 0 ? 1 : 0; }

void eh_again(eh_frame *f) {
    int code = f != nullptr && f->exception != 0 ? f->exception : 1;
    eh_pop_try(f);
    eh_raise(code);
}

void eh_raise(int code) {
    if (code == 0) code = 1;
    eh_frame *f = innermost;
    if (f == nullptr) {
        std::fprintf(stderr, "framework exception %d with no frame armed\n", code);
        std::abort();
    }
    f->exception = code;
    std::longjmp(f->env, 1);
}

int eh_frame_depth() {
    int n = 0;
    for (eh_frame *f = innermost; f != nullptr; f = f->previous) ++n;
    return n;
}

}  // extern "C"
