// The bulk form of a text file on the wire: its lines as strings, a marker
// string and the line count. Here, above codable/, because it names files.
#include <cstdio>

#include "base/sys_calls.h"
#include "codable/decode_channel.h"
#include "codable/encode_channel.h"
#include "fs/zq_pathname.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = default_own_level;

// Ends the lines of a bulk text; the line count follows it.
const char k_bulk_marker[] = "#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#BKDT#";

}  // namespace

void encode_channel::write_bulk_string(const zq_pathname &p) {
    TRACED("encode_channel::write_bulk_string", own_level);
    const char *name = p.mbcs_str();
    zlong lines = 0;
    FILE *f = sys::fopen(name, "r");
    if (f == nullptr) {
        TLOG(3, "cannot open '%s': sending no lines", name);
    } else {
        ustring line;
        while (line.getline(f)) {
            write_string(line);
            ++lines;
        }
        std::fclose(f);
    }
    write_string(k_bulk_marker);
    write_integer(lines);
    TLOG(5, "return data = %d", (int)lines);
}

void decode_channel::read_bulk_string(const zq_pathname &p) {
    TRACED("decode_channel::read_bulk_string", own_level);
    const char *name = p.mbcs_str();
    FILE *f = sys::fopen(name, "w");
    if (f == nullptr) TLOG(2, "cannot open '%s' for writing: dropping its lines", name);
    error = 0;
    zlong lines = 0;
    const ustring marker(k_bulk_marker);
    ustring s;
    while (error == 0) {
        ended = 0;
        int ok = read_string(s);
        if (!ok && ended) {
            // A line cut by the end of the data was not received: it is not written.
            error = error_short_read;
            TLOG(2, "bulk text ended after %d lines", (int)lines);
            break;
        }
        if (s.length() == marker.length() && s.compare(marker) == 0) break;
        if (f != nullptr) {
            std::fputs(s.mbcs_str(), f);
            std::fputc('\n', f);
        }
        ++lines;
    }
    if (error == 0) {
        int count = read_integer();
        if (error != 0 || count != lines) {
            error = error_short_read;
            TLOG(2, "bulk text of %d lines announced as %d", (int)lines, count);
        }
    }
    if (f != nullptr) {
        int bad = std::ferror(f);
        if (std::fclose(f) != 0 || bad) TLOG(2, "writing '%s' failed", name);
    }
}
