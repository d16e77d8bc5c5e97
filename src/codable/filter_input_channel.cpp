/*
 * Forwards input calls to an inner channel and answers for itself when there is none: end of
 * input, 0 skipped, no error. Whether the inner channel is owned is asked anew at close and at
 * destruction, not remembered from construction.
 */
#include "codable/filter_input_channel.h"

filter_input_channel::filter_input_channel(input_channel *in) : inner(in) {}

int filter_input_channel::read() { return inner != nullptr ? inner->read() : -1; }

int filter_input_channel::read(unsigned char *buf, int n) {
    // Without an inner channel, asking for no bytes gives 0; a real request gets the end mark -1.
    if (inner == nullptr) return n < 1 ? 0 : -1;
    return inner->read(buf, n);
}

zlong filter_input_channel::ignore(zlong n) { return inner != nullptr ? inner->ignore(n) : 0; }

void filter_input_channel::close() {
    if (inner != nullptr && inner->is_to_be_deleted() == 1) inner->close();
}

filter_input_channel::~filter_input_channel() {
    // A lent (inhibited) channel goes back to its owner untouched.
    if (inner != nullptr && inner->is_to_be_deleted() == 1) {
        // Runs even after an explicit close(), so an owned channel must bear being closed twice.
        inner->close();
        delete inner;
        inner = nullptr;
    }
}

int filter_input_channel::get_error() { return inner != nullptr ? inner->get_error() : 0; }
