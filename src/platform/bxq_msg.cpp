#include "platform/bxq_msg.h"

#include <cstdint>
#include <cstring>

#include "platform/mg_mem.h"

namespace {

const zulong first_room = 4;

// Length of the marker at s (s[0] is '%') and its number, or 0 when the text
// there is none of ours. Reads no further than the text's end.
size_t parse_marker(const char *s, int *number) {
    size_t i = 1;
    if (s[i] < '1' || s[i] > '9') return 0;
    int n = 0;
    while (s[i] >= '0' && s[i] <= '9') {
        if (n <= bxq_msg_max_args) n = n * 10 + (s[i] - '0');
        ++i;
    }
    if (s[i] != '$') return 0;
    char conversion = s[i + 1];
    if (conversion != 's' && conversion != 'd' && conversion != 'M') return 0;
    if (n < 1 || n > bxq_msg_max_args) return 0;
    *number = n;
    return i + 2;
}

// Bit n is set for each marker number n that the text uses.
unsigned marker_set(const char *text) {
    unsigned set = 0;
    if (text == nullptr) return set;
    for (const char *p = std::strchr(text, '%'); p != nullptr; p = std::strchr(p + 1, '%')) {
        int n;
        if (parse_marker(p, &n) != 0) set |= 1u << n;
    }
    return set;
}

int bit_count(unsigned v) { return __builtin_popcount(v); }

// The argument of marker n: the one whose place among the arguments is the
// place of n among the text's marker numbers.
const char *argument_of(unsigned set, int n, const bxq_msg &m) {
    zulong rank = (zulong)bit_count(set & ((1u << n) - 1u));
    if (rank >= m.arg_count || m.args[rank] == nullptr) return "";
    return m.args[rank];
}

// Growing framework block of text; stays null-terminated, `failed` once
// memory ran short.
struct text_buffer {
    char *data = nullptr;
    size_t length = 0;
    size_t room = 0;
    bool failed = false;

    bool append(const char *s, size_t n) {
        if (failed) return false;
        if (n > SIZE_MAX / 2 - length) return fail();
        if (length + n + 1 > room) {
            size_t r = room == 0 ? 64 : room;
            while (r < length + n + 1) r *= 2;
            char *d = static_cast<char *>(mg_realloc(data, r));
            if (d == nullptr) return fail();
            data = d;
            room = r;
        }
        std::memcpy(data + length, s, n);
        length += n;
        data[length] = 0;
        return true;
    }

    bool fail() {
        failed = true;
        return false;
    }

    // The text (an empty one when nothing was appended), or null after a
    // failure; the buffer gives it up.
    char *release() {
        if (!failed && data == nullptr) append("", 0);
        char *d = data;
        if (failed) {
            mg_free(d);
            d = nullptr;
        }
        data = nullptr;
        length = room = 0;
        return d;
    }
};

void bind_one(const bxq_msg &m, text_buffer &out) {
    const char *text = m.default_text != nullptr ? m.default_text : "";
    unsigned set = marker_set(text);
    const char *p = text;
    for (;;) {
        const char *pct = std::strchr(p, '%');
        if (pct == nullptr) {
            out.append(p, std::strlen(p));
            return;
        }
        out.append(p, (size_t)(pct - p));
        int n;
        size_t len = parse_marker(pct, &n);
        if (len == 0) {
            out.append(pct, 1);
            p = pct + 1;
        } else {
            const char *arg = argument_of(set, n, m);
            out.append(arg, std::strlen(arg));
            p = pct + len;
        }
    }
}

// Makes room for one more element; false when memory is short.
bool grow(bxq_msg_seq *seq) {
    if (seq->length < seq->maximum) return true;
    zulong room = seq->maximum == 0 ? first_room : seq->maximum * 2;
    size_t bytes = (size_t)room * sizeof(bxq_msg);
    if (room <= seq->maximum || bytes / sizeof(bxq_msg) != room) return false;
    void *e = mg_realloc(seq->elements, bytes);
    if (e == nullptr) return false;
    seq->elements = static_cast<bxq_msg *>(e);
    seq->maximum = room;
    return true;
}

void release(bxq_msg &m) {
    mg_free(m.catalog);
    mg_free(m.default_text);
    for (zulong i = 0; i < m.arg_count; ++i) mg_free(m.args[i]);
    mg_free(m.args);
}

// Fills m from the given values; false (with nothing kept) when memory is
// short. `next` yields the arguments one by one, null at their end.
template <typename next_arg>
bool fill(bxq_msg &m, const char *catalog, zlong number, const char *default_text,
          next_arg next) {
    m.catalog = mg_strdup(catalog);
    m.number = number;
    m.default_text = mg_strdup(default_text);
    m.arg_count = 0;
    m.args = nullptr;
    bool ok = (catalog == nullptr || m.catalog != nullptr) &&
              (default_text == nullptr || m.default_text != nullptr);
    int wanted = bit_count(marker_set(default_text));
    if (ok && wanted > 0) {
        m.args = static_cast<char **>(mg_malloc(sizeof(char *) * (size_t)wanted));
        ok = m.args != nullptr;
    }
    while (ok && m.arg_count < (zulong)wanted) {
        const char *a = next();
        if (a == nullptr) break;
        char *copy = mg_strdup(a);
        if (copy == nullptr) ok = false;
        else m.args[m.arg_count++] = copy;
    }
    if (!ok) release(m);
    return ok;
}

bxq_msg_seq *new_sequence() {
    bxq_msg_seq *seq = static_cast<bxq_msg_seq *>(mg_malloc(sizeof(bxq_msg_seq)));
    if (seq == nullptr) return nullptr;
    seq->maximum = 0;
    seq->length = 0;
    seq->elements = nullptr;
    return seq;
}

}  // namespace

extern "C" {

bxq_msg_seq *bxq_msg_new(const char *catalog, const char *default_text, zlong number,
                         bxq_any args) {
    bxq_msg_seq *seq = new_sequence();
    if (seq == nullptr) return nullptr;
    const char *const *texts = nullptr;
    if (args.kind == bxq_any_texts) texts = static_cast<const char *const *>(args.value);
    size_t i = 0;
    auto next = [&]() -> const char * { return texts == nullptr ? nullptr : texts[i++]; };
    if (!grow(seq) || !fill(seq->elements[0], catalog, number, default_text, next)) {
        bxq_msg_destroy(seq);
        return nullptr;
    }
    seq->length = 1;
    return seq;
}

bxq_msg_seq *vAddMsg(bxq_msg_seq *seq, const char *catalog, zlong number,
                     const char *default_text, va_list args) {
    bxq_msg_seq *target = seq != nullptr ? seq : new_sequence();
    if (target == nullptr) return nullptr;
    auto next = [&]() -> const char * { return va_arg(args, const char *); };
    if (!grow(target) ||
        !fill(target->elements[target->length], catalog, number, default_text, next)) {
        if (seq == nullptr) bxq_msg_destroy(target);
        return seq;
    }
    ++target->length;
    return target;
}

char *bxq_msg_bind(const bxq_msg_seq *seq, void *, void *) {
    if (seq == nullptr) return nullptr;
    text_buffer out;
    for (zulong i = 0; i < seq->length; ++i) bind_one(seq->elements[i], out);
    return out.release();
}

void bxq_msg_destroy(bxq_msg_seq *seq) {
    if (seq == nullptr) return;
    for (zulong i = 0; i < seq->length; ++i) release(seq->elements[i]);
    mg_free(seq->elements);
    mg_free(seq);
}

void real_msg_bind(const char *, const char *default_text, int, int, bxq_any,
                   bxq_msg_result *result) {
    if (result != nullptr) result->text = default_text;
}

}  // extern "C"
