/*
 * Hands output on to an inner channel that it only borrows. Without one the calls do nothing,
 * though a block write still returns its full count.
 */
#include "codable/filter_output_channel.h"

filter_output_channel::filter_output_channel(output_channel *out) : inner(out) {}

int filter_output_channel::write(int c) { return inner != nullptr ? inner->write(c) : 0; }

int filter_output_channel::write(unsigned char *buf, int n) {
    // A null buf is accepted when n is 0; a negative n gives 0, not a negative count.
    if (n < 0 || (buf == nullptr && n > 0)) return 0;
    if (inner != nullptr) {
        for (int i = 0; i < n; ++i) inner->write(buf[i]);
    }
    return n;
}

void filter_output_channel::flush() {
    if (inner != nullptr) inner->flush();
}

void filter_output_channel::close() {
    // The virtual flush() comes first, so bytes held by a derived channel can still reach inner
    // while it is open.
    flush();
    if (inner != nullptr) inner->close();
}

int filter_output_channel::get_error() { return inner != nullptr ? inner->get_error() : 0; }

// Whoever created the inner channel deletes it.
filter_output_channel::~filter_output_channel() {}
