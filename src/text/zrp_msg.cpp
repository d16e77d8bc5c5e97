/*
 * Makes message handles and turns message sequences into text blocks that pass to the caller. Each
 * text grows in an mg_text, which remembers a failed allocation, so the functions append without
 * checking and test only what take() gives. zrp_msg_bind handles one message at a time and uses
 * get_MsgId for the identifier in front of it.
 */
#include "text/zrp_msg.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/mg_mem.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// Framework block that grows as text is appended; null-terminated. After a
// failed allocation it keeps failing and take() gives null.
struct mg_text {
    char *data = nullptr;
    size_t length = 0;
    size_t room = 0;
    bool failed = false;

    ~mg_text() { mg_free(data); }

    void append(const char *s) {
        if (s == nullptr || failed) return;
        size_t n = std::strlen(s);
        // Keeps length + n + 1, and the doubling of r below, from overflowing.
        if (n > SIZE_MAX / 2 - length) {
            failed = true;
            return;
        }
        if (data == nullptr || length + n + 1 > room) {
            // Doubles until the text and its terminating 0 fit: room 64, length 60 and n 80 need
            // 141, so r goes to 128 and then 256.
            size_t r = room == 0 ? 64 : room;
            while (r < length + n + 1) r *= 2;
            char *d = static_cast<char *>(mg_realloc(data, r));
            if (d == nullptr) {
                failed = true;
                return;
            }
            data = d;
            room = r;
        }
        std::memcpy(data + length, s, n + 1);
        length += n;
    }

    char *take() {
        // Gives a block even when nothing was appended, so an empty result is "" and null is left
        // to mean failure.
        append("");
        if (failed) return nullptr;
        char *d = data;
        // The block now belongs to the caller; the destructor must not free it.
        data = nullptr;
        return d;
    }
};

void append_number(mg_text &t, zulong number) {
    char digits[16];
    // Four digits are the least width, not a limit: 7 gives 0007 and 12345 stays whole.
    std::snprintf(digits, sizeof digits, "%04u", (unsigned)number);
    t.append(digits);
}

// The catalogue's text at the place the framework keeps prefixes and tags,
// or `default_text` when the catalogue has none.
const char *catalogue_tag(const char *catalog, const char *default_text) {
    bxq_any unset = {bxq_any_unset, nullptr};
    bxq_msg_result result = {nullptr, nullptr, nullptr, 1};
    real_msg_bind(catalog, default_text, 1, 3, unset, &result);
    return result.text;
}

}  // namespace

extern "C" {

bxq_msg_seq *zrp_msg_new(const char *catalog, const char *default_text, zlong number,
                         bxq_any args) {
    TRACED("zrp_msg_new", own_level);
    return bxq_msg_new(catalog, default_text, number, args);
}

char *get_MsgId(bxq_msg_seq *seq) {
    TRACED("get_MsgId", own_level);
    if (seq == nullptr) {
        TLOG(5, "no message sequence");
        return nullptr;
    }
    mg_text ids;
    for (zulong i = 0; i < seq->length; ++i) {
        const bxq_msg &m = seq->elements[i];
        if (m.catalog == nullptr) continue;
        const char *prefix = catalogue_tag(m.catalog, "KOLVE");
        if (m.number == 0) continue;
        ids.append(prefix);
        append_number(ids, (zulong)m.number);
    }
    char *r = ids.take();
    if (r == nullptr) TLOG(2, "out of memory for the message identifiers");
    return r;
}

char *zrp_msg_bind(bxq_msg_seq *seq, void *locale, void *options) {
    TRACED("zrp_msg_bind", own_level);
    if (seq == nullptr) {
        TLOG(2, "no message sequence to bind");
        return nullptr;
    }
    mg_text all;
    for (zulong i = 0; i < seq->length; ++i) {
        // A sequence of one that points at the element in place, so text and identifier both
        // concern this message alone.
        bxq_msg_seq one = {1, 1, &seq->elements[i]};
        char *text = bxq_msg_bind(&one, locale, options);
        char *id = get_MsgId(&one);
        // The identifier and the severity letter that opens the text form one word.
        all.append(id);
        all.append(text);
        mg_free(id);
        mg_free(text);
        // Newlines stand between messages only: three messages get two.
        if (i + 1 < seq->length) all.append("\n");
    }
    char *r = all.take();
    if (r == nullptr) TLOG(2, "out of memory for the bound messages");
    return r;
}

char *zrp_ep_kol_vmar(const char *catalog, zulong number, const char *text) {
    TRACED("zrp_ep_kol_vmar", own_level);
    mg_text t;
    // With the default tag and number 12 the block starts with "KOL:VMAR:0012", and the text
    // follows on the next line.
    t.append(catalogue_tag(catalog, "KOL:VMAR"));
    t.append(":");
    append_number(t, number);
    t.append("\n");
    t.append(text);
    char *r = t.take();
    if (r == nullptr) TLOG(2, "out of memory for the catalogue tag");
    return r;
}

}  // extern "C"
