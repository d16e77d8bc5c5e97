/*
 * Sends strings to the borrowed channel in a form chosen by utf: a UTF record made by
 * ustring::writeUTF, or multibyte text passed to writer::write. Without a channel both forms give
 * -1.
 */
#include "text/ustring_writer.h"

#include <cstring>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

ustring_writer::ustring_writer(output_channel *ch, int u) : writer(ch), utf(u), terminate_strings(1) {
    TRACED("ustring_writer::ustring_writer", own_level);
}

ustring_writer::~ustring_writer() { TRACED("ustring_writer::~ustring_writer", own_level); }

int ustring_writer::write(ustring &s) {
    TRACED("ustring_writer::write", own_level);
    if (utf != 0) {
        if (channel == nullptr) return -1;
        return s.writeUTF(*channel);
    }
    return write(s.mbcs_str());
}

int ustring_writer::write(const char *s) {
    TRACED("ustring_writer::write", own_level);
    if (s == nullptr) return -1;
    if (utf != 0) {
        if (channel == nullptr) return -1;
        ustring text(s);
        return text.writeUTF(*channel);
    }
    int length = (int)std::strlen(s);
    // The 0 byte that ends s is sent along by counting it: "abc" goes out as 4 bytes, or as 3 with
    // terminate_strings at 0.
    if (terminate_strings != 0) ++length;
    return writer::write(reinterpret_cast<unsigned char *>(const_cast<char *>(s)), length);
}

int ustring_writer::writeln(ustring &s) {
    TRACED("ustring_writer::writeln", own_level);
    write(s);
    return writeln();
}

int ustring_writer::writeln() {
    TRACED("ustring_writer::writeln", own_level);
    if (utf != 0) {
        if (channel == nullptr) return -1;
        ustring line_end("\n");
        return line_end.writeUTF(*channel);
    }
    // This goes through the same length rule, so with terminate_strings set the line end is two
    // bytes, 10 and 0.
    return write("\n");
}
