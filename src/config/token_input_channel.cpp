/*
 * Delivers a byte stream in which variable references are already replaced. Characters come from
 * the reader in blocks and wait in the window; when the next one is the token start, the rest of
 * the window is topped up and handed to the variable list before delivery goes on. Each character
 * is then encoded into byte_buffer and given out byte by byte, and the block read and skip are
 * built on that single-byte read.
 */
#include "config/token_input_channel.h"

#include <climits>
#include <new>

#include "config/variable_list.h"
#include "platform/wup.h"
#include "text/istream_reader.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// Room for the longest character of any local code set, and its terminator.
const int k_byte_room = MB_LEN_MAX + 1;

}  // namespace

token_input_channel::token_input_channel(variable_list *l, input_channel *in)
    : filter_input_channel(in),
      list(l),
      token_len(default_token_len),
      char_buffer(new (std::nothrow) zunit[default_token_len]),
      byte_buffer(new (std::nothrow) unsigned char[k_byte_room]),
      token_open('('),
      token_close(')'),
      token_start('$'),
      reader(new (std::nothrow) istream_reader(in, 0)),
      avaiable_bytes(0),
      avaiable_chars(0),
      char_index(0),
      byte_index(0),
      error(0),
      changed(0),
      buffer_len(default_token_len) {
    TRACED("token_input_channel::token_input_channel", own_level);
    if (list == nullptr || in == nullptr || char_buffer == nullptr || byte_buffer == nullptr ||
        reader == nullptr) {
        TLOG(2, "token channel without its variable list, its channel or its buffers");
        error = 1;
    }
}

token_input_channel::~token_input_channel() {
    TRACED("token_input_channel::~token_input_channel", own_level);
    delete[] char_buffer;
    delete[] byte_buffer;
    delete reader;
}

void token_input_channel::set_token_len(short n) {
    TRACED("token_input_channel::set_token_len", own_level);
    if (n < 1) {
        TLOG(3, "window size %d refused", (int)n);
        return;
    }
    // The buffer only grows, which keeps token_len within buffer_len, the limit that read() relies
    // on. Characters still to be delivered are in the window, so replacing the buffer in
    // mid-stream loses none.
    if (n > buffer_len) {
        zunit *bigger = new (std::nothrow) zunit[n];
        if (bigger == nullptr) {
            TLOG(2, "no memory for a window of %d characters", (int)n);
            return;
        }
        delete[] char_buffer;
        char_buffer = bigger;
        buffer_len = n;
    }
    token_len = n;
}

int token_input_channel::read() {
    // Not set up, or a character could not be encoded: nothing more comes.
    if (error != 0) return -1;
    // The remaining bytes of a multi-byte character go out before the window is looked at. They
    // are unsigned, so byte 0xFF is 255 and cannot be taken for the end mark -1.
    if (avaiable_bytes > 0) {
        --avaiable_bytes;
        return byte_buffer[byte_index++];
    }
    for (;;) {
        if (avaiable_chars <= 0) {
            int n = reader->read(char_buffer, 0, token_len);
            if (n < 1) {
                avaiable_chars = 0;
                return -1;
            }
            window.assign(char_buffer, (zulong)n);
            char_index = 0;
            avaiable_chars = n;
        }
        if (window[(zulong)char_index] != token_start) break;
        // The window now begins with the token start; a reference cut off
        // at the end of the block is completed from the input first.
        window.remove(0, (zulong)char_index);
        // Example: with a size of 256 and the token start at index 250 of a full window, 6
        // characters are left and up to 254 are added. The window may thus grow beyond token_len.
        if (window.size() < (zulong)token_len && token_len > 2) {
            int more = reader->read(char_buffer, 0, token_len - 2);
            if (more > 0) window.append(char_buffer, (zulong)more);
        }
        char_index = 0;
        list->substitute_variables(window);
        // A token start that survives the substitution is delivered as it is, since the loop ends
        // without testing it again. An unresolved reference therefore cannot hold read() here
        // forever.
        avaiable_chars = (int)window.size();
        // A window that substitutes to nothing has nothing to deliver.
        if (avaiable_chars > 0) break;
    }
    zunit c = window[(zulong)char_index++];
    int n;
    // As a string, a zero character would be empty and its conversion would yield no bytes, which
    // counts as an encoding failure below.
    if (c == 0) {
        byte_buffer[0] = 0;
        n = 1;
    } else {
        zunit unit[2] = {c, 0};
        n = (int)wup_wcstombs(nullptr, reinterpret_cast<char *>(byte_buffer), unit,
                              (zulong)(k_byte_room - 1));
    }
    --avaiable_chars;
    if (n <= 0) {
        TRACED("token_input_channel::read", own_level);
        TLOG(2, "character 0x%04x has no form in the local code set", (unsigned)c);
        avaiable_bytes = 0;
        error = 14;
        return -1;
    }
    avaiable_bytes = n - 1;
    byte_index = 1;
    return byte_buffer[0];
}

int token_input_channel::read(unsigned char *buf, int n) {
    if (n < 1) return 0;
    if (buf == nullptr) return -1;
    for (int i = 0; i < n; ++i) {
        int b = read();
        // At the end of the input the bytes read so far are counted and the next call gives -1.
        // After an encoding failure the result is -1 even when bytes were already stored.
        if (b == -1) return (i == 0 || error != 0) ? -1 : i;
        buf[i] = (unsigned char)b;
    }
    return n;
}

int token_input_channel::skip(int n) {
    TRACED("token_input_channel::skip", own_level);
    // Counts delivered bytes, after substitution, not bytes of the channel beneath.
    int dropped = 0;
    while (dropped < n && read() != -1) ++dropped;
    TRETURN(dropped);
}

int token_input_channel::get_error() {
    if (error != 0) return error;
    return filter_input_channel::get_error();
}
