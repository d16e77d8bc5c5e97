/*
 * Keeps a linked stack of caller-owned frames and raises by writing code and text into the top one
 * before jumping to its setjmp.
 */
#include "platform/eh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

eh_frame *g_top = nullptr;

}  // namespace

extern "C" {

void eh_push_try(eh_frame *f) {
    if (f == nullptr) return;
    f->prev = g_top;
    f->code = 0;
    f->text[0] = 0;
    g_top = f;
}

void eh_pop_try(eh_frame *f) {
    if (f == nullptr || f != g_top) return;
    g_top = f->prev;
}

int eh_catch_all(eh_frame *f) { return f != nullptr && f->code >= 0 ? 1 : 0; }

void eh_again(eh_frame *f) {
    char text[eh_text_size];
    int code = f != nullptr ? f->code : -1;
    std::snprintf(text, sizeof text, "%s", f != nullptr ? f->text : "");
    eh_pop_try(f);
    eh_raise(code, text);
}

void eh_raise(int code, const char *text) {
    // Code 0 in a frame means that nothing has arrived, so a raise with 0 is stored as 1.
    if (code == 0) code = 1;
    if (g_top == nullptr) {
        std::fprintf(stderr, "uncaught framework exception %d: %s\n", code, text ? text : "");
        std::abort();
    }
    eh_frame *f = g_top;
    f->code = code;
    std::snprintf(f->text, sizeof f->text, "%s", text ? text : "");
    // The frame is still linked after the jump: until the catcher pops it, another raise lands in
    // it again.
    std::longjmp(f->env, 1);
}

int eh_test_depth() {
    int n = 0;
    for (eh_frame *f = g_top; f != nullptr; f = f->prev) ++n;
    return n;
}

}  // extern "C"
