// Input filter that delivers the bytes of the channel beneath it with every
// $(name) reference replaced by the variable's value. The bytes are decoded
// into characters in the local code set, substituted over a window that
// starts at each token start character, and encoded back.
#ifndef ULVEX_CONFIG_TOKEN_INPUT_CHANNEL_H
#define ULVEX_CONFIG_TOKEN_INPUT_CHANNEL_H

#include "codable/filter_input_channel.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class istream_reader;
class variable_list;

class token_input_channel : public filter_input_channel {
public:
    // Owns `in` unless it is inhibited. A null list or channel, or a buffer
    // that cannot be had, leaves the channel with error 1: it reads nothing.
    token_input_channel(variable_list *list, input_channel *in);

    // input_channel slots, in order
    int read() override;
    int read(unsigned char *buf, int n) override;
    ~token_input_channel() override;
    int get_error() override;
    // Reads and drops n bytes; n, or the number dropped before the end.
    virtual int skip(int n);

    void set_variable_list(variable_list *l) { list = l; }
    variable_list *get_variable_list() const { return list; }
    // The window size in characters; a larger one than the buffer holds
    // grows the buffer, a size below 1 is refused.
    void set_token_len(short n);
    short get_token_len() const { return token_len; }
    void set_token_start(zunit c) { token_start = c; }
    void set_token_open(zunit c) { token_open = c; }
    void set_token_close(zunit c) { token_close = c; }
    zunit get_token_start() const { return token_start; }
    zunit get_token_open() const { return token_open; }
    zunit get_token_close() const { return token_close; }
    int get_avaiable_bytes() const { return avaiable_bytes; }
    int get_avaiable_chars() const { return avaiable_chars; }
    int is_changed() { return changed; }

    static const short default_token_len = 256;

private:
    token_input_channel(const token_input_channel &) = delete;
    token_input_channel &operator=(const token_input_channel &) = delete;

    variable_list *list;
    short token_len;
    zunit *char_buffer;           // owned, buffer_len characters
    unsigned char *byte_buffer;   // owned, the encoding of one character
    zunit token_open;             // kept for callers; substitution uses "$(" and ')'
    zunit token_close;
    zunit token_start;            // the character that starts a substitution
    istream_reader *reader;       // owned; never closes or deletes `in`
    int avaiable_bytes;           // bytes of the current character still to deliver
    int avaiable_chars;           // characters of the window still to deliver
    int char_index;               // next character of the window
    int byte_index;               // next byte of byte_buffer
    ustring window;
    int error;                    // 0, 1 (not set up), 14 (character not encodable)
    int changed;                  // never set
    int buffer_len;
};

#endif
