/*
 * Wraps the C heap and keeps one process-wide count of the blocks handed out and not yet released,
 * changed atomically so that several threads can allocate at once.
 */
#include "platform/mg_mem.h"

#include <cstdlib>
#include <cstring>

namespace {

// Counted so that tests can see blocks that a caller forgot to release.
long g_live_blocks = 0;

void count_block(long delta) { __atomic_add_fetch(&g_live_blocks, delta, __ATOMIC_RELAXED); }

}  // namespace

extern "C" {

void *mg_malloc(size_t n) {
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) count_block(1);
    return p;
}

void *mg_realloc(void *p, size_t n) {
    if (p == nullptr) return mg_malloc(n);
    // The count stays as it is: a resized block replaces the old one, and after a failed resize
    // the old one is still live.
    return std::realloc(p, n == 0 ? 1 : n);
}

char *mg_strdup(const char *s) {
    if (s == nullptr) return nullptr;
    size_t n = std::strlen(s) + 1;
    char *d = static_cast<char *>(mg_malloc(n));
    if (d != nullptr) std::memcpy(d, s, n);
    return d;
}

void mg_free(void *p) {
    if (p == nullptr) return;
    count_block(-1);
    std::free(p);
}

long mg_test_live_blocks() { return __atomic_load_n(&g_live_blocks, __ATOMIC_RELAXED); }

}  // extern "C"
