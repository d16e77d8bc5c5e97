#include "text/reader.h"

#include <memory>
#include <new>

#include "base/owned_buffer.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

reader::~reader() {}

// Not traced: the tokenizer calls it once per character, and the block read
// it goes through is.
int reader::read() {
    zunit u;
    if (read(&u, 0, 1) == -1) return -1;
    return u;
}

zlong reader::skip(zlong n) {
    TRACED("reader::skip", own_level);
    if (n <= 0) return 0;
    int size = n < block_units ? (int)n : block_units;
    std::unique_ptr<zunit[]> owned = base::try_buffer<zunit>((size_t)size);
    zunit *work = owned.get();
    if (work == nullptr) {
        TLOG(2, "no memory for a buffer of %d units", size);
        return 0;
    }
    zlong remaining = n;
    while (remaining > 0) {
        int ask = remaining < size ? (int)remaining : size;
        int got = read(work, 0, ask);
        if (got == -1) break;
        remaining -= got;
    }
    TRETURN(n - remaining);
}
