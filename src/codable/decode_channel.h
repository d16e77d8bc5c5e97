// Reads the primitive values of the object wire format, big-endian, with 512
// bytes of pushback room. A stream that ends inside a value sets error 3.
#ifndef ULVEX_CODABLE_DECODE_CHANNEL_H
#define ULVEX_CODABLE_DECODE_CHANNEL_H

#include "codable/memory_window.h"
#include "codable/pushback_input_channel.h"

class ustring;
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
    // around it until the release.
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
    // A string whose bytes lie in place whole and are all ASCII goes into s
    // (1); else nothing is read (0) and read_string is the way.
    int read_ascii_in_place(ustring &s);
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
    void refresh();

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
