/*
 * Delivers the units of a string from position onward, up to its end or its first 0 unit. position
 * moves only past units copied, so each read goes on where the last one stopped. Closing puts an
 * empty string in place, after which reads give -1.
 */
#include "text/string_reader.h"

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

string_reader::string_reader(const ustring &s) : text(s), position(0) {
    TRACED("string_reader::string_reader", own_level);
}

string_reader::~string_reader() { TRACED("string_reader::~string_reader", own_level); }

int string_reader::read(zunit *buf, int off, int len) {
    TRACED("string_reader::read", own_level);
    if (buf == nullptr || off < 0) return -1;
    int copied = 0;
    // The unit at the length is the terminator, so the text's end stops it too.
    while (copied < len && (zulong)position <= text.length() && text[(zulong)position] != 0) {
        buf[off + copied] = text[(zulong)position];
        ++copied;
        ++position;
    }
    // A len below 1 copies nothing and so gives -1 too.
    int result = copied == 0 ? -1 : copied;
    TRETURN(result);
}

void string_reader::close() {
    TRACED("string_reader::close", own_level);
    reset_stream(ustring());
}

void string_reader::reset_stream(const ustring &s) {
    TRACED("string_reader::reset_stream", own_level);
    text = s;
    position = 0;
}
