/*
 * Collects messages in a sequence and turns them into one text on demand. Both add forms check the
 * number and hand their arguments to append; bind, display and get_msgstr make the text from the
 * sequence. display and get_msgstr reuse a text already bound, so messages added after it show up
 * only once bind is called again.
 */
#include "text/spmessage.h"

#include <cstring>

#include "text/spcatalog.h"
#include "text/zrp_msg.h"
#include "platform/bxq_msg.h"
#include "platform/mg_mem.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// Deletes the second newline of each pair, walking left to right; the last
// two characters are never looked at.
void shorten_newlines(char *text) {
    size_t length = std::strlen(text);
    // Written as a sum because length - 2 would wrap round for a text shorter than two characters.
    for (size_t i = 0; i + 2 < length; ++i) {
        if (text[i] == '\n' && text[i + 1] == '\n') {
            // The byte count takes in the terminator. As i moves on after a deletion, four
            // newlines between two letters become two, not one.
            std::memmove(text + i + 1, text + i + 2, length - (i + 1));
            --length;
        }
    }
}

}  // namespace

spmessage::spmessage() : bound_text(nullptr), sequence(nullptr), count(0), owns_sequence(1) {
    TRACED("spmessage::spmessage", own_level);
}

spmessage::~spmessage() {
    TRACED("spmessage::~spmessage", own_level);
    if (sequence != nullptr && owns_sequence) bxq_msg_destroy(sequence);
    mg_free(bound_text);
}

void spmessage::reset() {
    TRACED("spmessage::reset", own_level);
    mg_free(bound_text);
    bxq_msg_destroy(sequence);
    bound_text = nullptr;
    sequence = nullptr;
    count = 0;
}

zlong spmessage::append(const char *catalog, zlong number, const char *default_text,
                        va_list args) {
    sequence = vAddMsg(sequence, catalog, number, default_text, args);
    // The count before this message is its index.
    return count++;
}

zlong spmessage::add(zlong number, ...) {
    TRACED("spmessage::add", own_level);
    // The table size counts entry 0 as well, so 569 is the last number accepted.
    if (number < 1 || number >= spcatalog_size) {
        TLOG(2, "message %d is not in the catalogue", (int)number);
        TRETURN(-1);
    }
    va_list args;
    va_start(args, number);
    zlong r = append(spcatalog[0], number, spcatalog[number], args);
    va_end(args);
    TRETURN(r);
}

zlong spmessage::add(const char *const *catalogue, zlong number, ...) {
    TRACED("spmessage::add", own_level);
    // The table carries no size, so the caller must keep the number within it.
    if (catalogue == nullptr || number < 1) {
        TLOG(2, "no message %d in the given catalogue", (int)number);
        TRETURN(-1);
    }
    va_list args;
    va_start(args, number);
    zlong r = append(catalogue[0], number, catalogue[number], args);
    va_end(args);
    TRETURN(r);
}

char *spmessage::bind() {
    TRACED("spmessage::bind", own_level);
    if (sequence != nullptr) {
        char *text = zrp_msg_bind(sequence, nullptr, nullptr);
        // Pointers handed out earlier by bind or get_msgstr are invalid from here on.
        mg_free(bound_text);
        bound_text = text;
    }
    return bound_text;
}

int spmessage::display(FILE *stream) {
    TRACED("spmessage::display", own_level);
    if (stream == nullptr) {
        TLOG(2, "no stream to print the messages on");
        return -1;
    }
    if (bound_text == nullptr) {
        if (sequence == nullptr) return 0;
        // Not done through bind, which leaves the newlines alone. A later get_msgstr returns this
        // shortened text.
        bound_text = zrp_msg_bind(sequence, nullptr, nullptr);
        if (bound_text == nullptr) return 0;
        shorten_newlines(bound_text);
    }
    int r = std::fprintf(stream, "\n%s", bound_text);
    TRETURN(r);
}

char *spmessage::get_msgstr() {
    TRACED("spmessage::get_msgstr", own_level);
    if (bound_text == nullptr) bind();
    return bound_text;
}
