/*
 * Serves bytes in freshly allocated blocks from either a memory range or a descriptor, through one
 * handle type. Three constructors set the source, with a negative fd marking memory. Receive and
 * skip branch on that mark and move the same read position, which is kept in the handle for memory
 * and by the system for a descriptor. The test settings and call counters are shared by all
 * handles and last until the reset.
 */
#include "platform/ioch.h"

#include <cstdlib>
#include <cstring>

#include "base/sys_calls.h"
#include "platform/mg_mem.h"

struct ioch_stream {
    const char *data;  // memory source (null for a descriptor)
    char *own_copy;    // set when the handle copied its data
    zlong length;
    zlong position;
    int fd;            // -1 for a memory source
};

namespace {

// Test settings: plain data, shared by every handle.
zlong g_chunk = 0;
// Negative means no failure. A count n lets n receives through and then stays at 0: with 2, the
// third valid call and those after it fail until the setting changes.
int g_fail_after = -1;
zlong g_surplus = 0;
int g_recv_calls = 0;
int g_dispose_calls = 0;

// One descriptor read never asks for more than this.
const zlong k_fd_block = 65536;

ioch_handle new_handle() {
    ioch_handle h = static_cast<ioch_handle>(std::calloc(1, sizeof(ioch_stream)));
    // calloc leaves fd at 0, which is a valid descriptor, so a memory source needs the explicit
    // -1.
    if (h != nullptr) h->fd = -1;
    return h;
}

// The failure that the test hook set up, if it is due now.
int injected_failure() {
    if (g_fail_after < 0) return 0;
    if (g_fail_after == 0) return 1;
    --g_fail_after;
    return 0;
}

}  // namespace

extern "C" {

ioch_handle ioch_mdata_init(char *data, zlong length) {
    if (data == nullptr || length < 0) return nullptr;
    ioch_handle h = new_handle();
    if (h == nullptr) return nullptr;
    // The range is borrowed and must outlive the handle; own_copy stays null, so dispose frees
    // nothing of it.
    h->data = data;
    h->length = length;
    return h;
}

ioch_handle ioch_data_init(char *data, zlong length) {
    if (data == nullptr || length < 0) return nullptr;
    ioch_handle h = new_handle();
    if (h == nullptr) return nullptr;
    // malloc(0) may return null, which would pass for a lack of memory, hence one byte for empty
    // data.
    h->own_copy = static_cast<char *>(std::malloc(length == 0 ? 1 : (size_t)length));
    if (h->own_copy == nullptr) {
        std::free(h);
        return nullptr;
    }
    std::memcpy(h->own_copy, data, (size_t)length);
    h->data = h->own_copy;
    h->length = length;
    return h;
}

ioch_handle ioch_fd_init(int fd) {
    if (fd < 0) return nullptr;
    ioch_handle h = new_handle();
    if (h == nullptr) return nullptr;
    h->fd = fd;
    return h;
}

zlong ioch_recv(ioch_handle h, char **buf, zlong max) {
    ++g_recv_calls;
    if (h == nullptr || buf == nullptr || max < 0) return -1;
    if (injected_failure()) {
        // A failing framework may still have handed over a block.
        *buf = static_cast<char *>(mg_malloc(1));
        return -1;
    }
    zlong want = max;
    if (g_chunk > 0 && want > g_chunk) want = g_chunk;
    // The surplus comes after the chunk limit and can exceed max: max 100, chunk 30 and surplus 5
    // ask for 35, and without a chunk for 105.
    want += g_surplus;
    if (want == 0) return 0;

    if (h->fd < 0) {
        zlong left = h->length - h->position;
        if (want > left) want = left;
        if (want <= 0) return 0;
        char *block = static_cast<char *>(mg_malloc((size_t)want));
        if (block == nullptr) return -1;
        std::memcpy(block, h->data + h->position, (size_t)want);
        h->position += want;
        *buf = block;
        return want;
    }

    if (want > k_fd_block) want = k_fd_block;
    char *block = static_cast<char *>(mg_malloc((size_t)want));
    if (block == nullptr) return -1;
    ssize_t got = sys::read(h->fd, block, (size_t)want);
    if (got <= 0) {
        mg_free(block);
        return got < 0 ? -1 : 0;
    }
    *buf = block;
    return (zlong)got;
}

zlong ioch_skip(ioch_handle h, zlong n) {
    if (h == nullptr) return -1;
    if (n <= 0) return 0;
    if (h->fd < 0) {
        zlong left = h->length - h->position;
        if (n > left) n = left;
        h->position += n;
        return n;
    }
    char scratch[4096];
    zlong skipped = 0;
    while (skipped < n) {
        size_t ask = sizeof scratch;
        if ((zlong)ask > n - skipped) ask = (size_t)(n - skipped);
        ssize_t got = sys::read(h->fd, scratch, ask);
        // Bytes already consumed are reported instead of the error, so the caller still learns how
        // far the stream moved.
        if (got < 0) return skipped > 0 ? skipped : -1;
        if (got == 0) break;
        skipped += (zlong)got;
    }
    return skipped;
}

void ioch_dispose(ioch_handle h) {
    ++g_dispose_calls;
    if (h == nullptr) return;
    // A descriptor stays open; only the handle's own memory goes.
    std::free(h->own_copy);
    std::free(h);
}

void ioch_test_set_chunk(zlong size) { g_chunk = size; }

void ioch_test_fail_after(int n) { g_fail_after = n; }

void ioch_test_set_surplus(zlong extra) { g_surplus = extra < 0 ? 0 : extra; }

int ioch_test_recv_calls() { return g_recv_calls; }

int ioch_test_dispose_calls() { return g_dispose_calls; }

void ioch_test_reset() {
    g_chunk = 0;
    g_fail_after = -1;
    g_surplus = 0;
    g_recv_calls = 0;
    g_dispose_calls = 0;
}

}  // extern "C"
