// Reads the primitive values of the object wire format, big-endian, with 512
// bytes of pushback room. A stream that ends inside a value sets error 3.
#ifndef ULVEX_CODABLE_DECODE_CHANNEL_H
#define ULVEX_CODABLE_DECODE_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codable/memory_window.h"
#include "codable/pushback_input_channel.h"
#include "text/ustring.h"

class zq_pathname;
class variable_list;

// get_error() const hides the virtual get_error() on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
class ULVEX_EXPORT decode_channel : public pushback_input_channel {
public:
    static constexpr int pushback_size = 512;
    static constexpr int error_short_read = 3;

    decode_channel(input_channel *inner, variable_list *table);

    int read() override;
    // Counts what it delivers.
    int read(unsigned char *buf, int n) override;
    zlong ignore(zlong n) override;
    void close() override;
    ~decode_channel() override;

    // 0..255, or -1 at the end; sets no error.
    virtual int read_byte();
    // 1 when all n bytes arrived, else 3 (and error 3).
    virtual int read_bytes(unsigned char *buf, int n);
    virtual short read_short();
    virtual int read_integer();
    // 8 bytes on the wire; the low 32 bits are kept.
    virtual zlong read_long();
    // 1 on success, 0 at the end or on malformed bytes; sets no error.
    virtual int read_string(ustring &s);
    // A string shorter than size bytes as raw modified UTF-8, zero-terminated
    // in buf; null when it does not fit (nothing more read) or is cut short.
    virtual char *read_string(char *buf, int size);
    virtual float read_float();
    // Writes the bulk text that arrives into the file p.
    virtual void read_bulk_string(const zq_pathname &p);

    // This channel's own error (0 or 3). Through an input_channel the virtual
    // get_error() reports the inner channel's error instead.
    int get_error() const { return error; }

    zlong get_bytes_read() const { return bytes_read; }

    // For a reader of this exact class: the next bytes as they lie in the
    // inner channel's memory (null when there are none or some were pushed
    // back), and the taking of the first n of them.
    const unsigned char *in_place(int &available) {
        available = 0;
        if (window == nullptr || position != size) return nullptr;
        if (held == 0) return window->window(available);
        if (cur == end) refresh();
        available = (int)(end - cur);
        return available > 0 ? cur : nullptr;
    }
    void take(int n) {
        bytes_read = (zlong)((zulong)bytes_read + (zulong)n);
        if (held != 0)
            cur += n;
        else
            window->take(n);
    }
    // Between hold_window and the matching release_window (they nest), the
    // bytes taken in place are handed to the inner channel in one step, at
    // the release or before any other use of it. For a reader that alone
    // reads this channel meanwhile; the inner channel must not be read
    // around it until the release. An inner channel that this one owns (not
    // inhibited when this one was made) is read by nobody else: its window
    // stays held from the first read to the end, ignore, close or
    // destruction of this channel.
    void hold_window() {
        if (window != nullptr) ++held;
    }
    void release_window() {
        if (held > 0 && --held == 0) settle();
    }
    // While the window is held: the next n bytes in place (null when they
    // are not there whole, or bytes were pushed back), left in place or taken.
    const unsigned char *peek_held(int n) {
        if (held == 0 || position != size) return nullptr;
        if (end - cur < n) {
            refresh();
            if (end - cur < n) return nullptr;
        }
        return cur;
    }
    const unsigned char *take_held(int n) {
        const unsigned char *p = peek_held(n);
        if (p != nullptr) {
            cur += n;
            bytes_read = (zlong)((zulong)bytes_read + (zulong)n);
        }
        return p;
    }
    // While the window is held and nothing was pushed back: the bytes in
    // place from the next one, up to limit (none once they are spent: then
    // peek_held refreshes them). For a reader that checks a whole field with
    // one test; skip_held takes the first n of them.
    const unsigned char *held_bytes(const unsigned char *&limit) const {
        limit = position == size ? end : cur;
        return cur;
    }
    void skip_held(int n) {
        cur += n;
        bytes_read = (zlong)((zulong)bytes_read + (zulong)n);
    }
    // n bytes looked at in place and left there, where the plain way reads
    // them and gives them back: counted, as that delivery would be.
    void count_given_back(int n) { bytes_read = (zlong)((zulong)bytes_read + (zulong)n); }
    // A string whose bytes lie in place whole and are all ASCII goes into s
    // (1); else nothing is read (0) and read_string is the way.
    int read_ascii_in_place(ustring &s);
    // The same for a string whose length is at p, its bytes before limit:
    // the count of bytes it spans, length included, or 0 (s untouched).
    static int ascii_string_at(const unsigned char *p, const unsigned char *limit, ustring &s) {
        if (limit - p < 2) return 0;
        size_t n = ((size_t)p[0] << 8) | p[1];
        // 65535 opens a longer length.
        if (n == 65535 || (size_t)(limit - p) - 2 < n) return 0;
        const unsigned char *text = p + 2;
        if (!all_ascii(text, n)) return 0;
        s.assign_ascii(text, (zulong)n);
        return (int)(2 + n);
    }
    void set_table(variable_list *t) { table = t; }
    variable_list *get_table() const { return table; }

private:
    // n bytes taken in place from the inner channel's memory, or null (then
    // nothing was taken): only with no byte pushed back.
    const unsigned char *take_in_place(int n);
    // The held window: hands over what was taken and drops it.
    void settle() {
        if (cur != start) window->take((int)(cur - start));
        start = cur = end = nullptr;
    }
    // Settles and takes the inner channel's current window.
    void refresh() {
        settle();
        int available = 0;
        const unsigned char *p = window->window(available);
        if (p == nullptr || available <= 0) return;
        start = cur = p;
        end = p + available;
    }
    // Whole words, the last one overlapping the one before: most texts are
    // short, and up to 16 bytes take two words and no loop.
    static int all_ascii(const unsigned char *s, size_t n) {
        uint64_t high = 0;
        if (n >= 8) {
            high = load64(s) | load64(s + n - 8);
            for (size_t i = 8; i + 8 < n && (high & 0x8080808080808080ull) == 0; i += 8) high |= load64(s + i);
        } else if (n >= 4) {
            high = load32(s) | load32(s + n - 4);
        } else {
            for (size_t i = 0; i < n; ++i) high |= s[i];
        }
        return (high & 0x8080808080808080ull) == 0;
    }
    static uint64_t load64(const unsigned char *p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    static uint64_t load32(const unsigned char *p) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    variable_list *table;
    memory_window *window;  // the inner channel's, when it has one
    zlong error;
    zlong bytes_read;
    int ended;  // the inner read reported the end since this was last cleared
    int held;   // nesting of hold_window
    // The held window: start .. end as the inner channel lent it, cur the
    // next byte; start .. cur are taken but not yet handed over.
    const unsigned char *start;
    const unsigned char *cur;
    const unsigned char *end;
};
#pragma GCC diagnostic pop

#endif
