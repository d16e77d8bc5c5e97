/*
 * Turns a stream of characters into tokens, using one character of lookahead and a table of class
 * bits. The setters and parse_numbers edit the table; next_token tests the bits of the lookahead
 * in a fixed order (blank, digit, word, comment, quote), consumes the token and leaves the first
 * character after it for the next call. Words and quoted strings gather in a growing buffer before
 * they go to token_text. push_back makes next_token return the current token type once more
 * without reading.
 */
#include "text/tokenizer.h"

#include <cstdlib>
#include <cstring>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

const int k_first_buffer = 20;
const int k_dot = '.';
const int k_minus = '-';

int clip(int c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }

}  // namespace

tokenizer::tokenizer(reader *r)
    : source(r),
      token_buffer(static_cast<zunit *>(std::malloc(k_first_buffer * sizeof(zunit)))),
      lookahead(-1),
      pushed_back(0),
      line_number(1),
      type(token_none),
      token_number_value(0.0),
      buffer_size(token_buffer == nullptr ? 0 : k_first_buffer) {
    TRACED("tokenizer::tokenizer", own_level);
    set_defaults();
}

tokenizer::~tokenizer() {
    TRACED("tokenizer::~tokenizer", own_level);
    if (source != nullptr) {
        source->close();
        delete source;
    }
    std::free(token_buffer);
}

void tokenizer::set_word_chars(int lo, int hi) {
    TRACED("tokenizer::set_word_chars", own_level);
    // Tested before clipping: 300 to 400 would otherwise clip to 255 and mark that character. A
    // range that overlaps is cut, so 160 to 300 marks 160 to 255.
    if (hi < 0 || lo > 255) return;
    for (int c = clip(lo); c <= clip(hi); ++c) table[c] |= CT_ALPHA;
}

void tokenizer::set_whitespace_chars(int lo, int hi) {
    TRACED("tokenizer::set_whitespace_chars", own_level);
    if (hi < 0 || lo > 255) return;
    // Replaces all the bits, whereas set_word_chars adds its bit to those already there.
    for (int c = clip(lo); c <= clip(hi); ++c) table[c] = CT_WHITESPACE;
}

void tokenizer::set_comment_char(int c) {
    TRACED("tokenizer::set_comment_char", own_level);
    if (c >= 0 && c < 256) table[c] = CT_COMMENT;
}

void tokenizer::set_quote_char(int c) {
    TRACED("tokenizer::set_quote_char", own_level);
    if (c >= 0 && c < 256) table[c] = CT_QUOTE;
}

void tokenizer::set_ordinary_char(int c) {
    TRACED("tokenizer::set_ordinary_char", own_level);
    if (c >= 0 && c < 256) table[c] = 0;
}

void tokenizer::parse_numbers(int f) {
    TRACED("tokenizer::parse_numbers", own_level);
    // Digits keep their word bit, so "a1" stays one word; next_token tests the digit bit first, so
    // "12" becomes a number.
    for (int c = '0'; c <= '9'; ++c) table[c] |= CT_DIGIT;
    if (f == 0) {
        table[k_dot] |= CT_DIGIT;
        table[k_minus] |= CT_DIGIT;
    } else {
        table[k_dot] &= (unsigned char)~CT_DIGIT;
        table[k_minus] &= (unsigned char)~CT_DIGIT;
    }
}

void tokenizer::set_defaults() {
    TRACED("tokenizer::set_defaults", own_level);
    // Clears digit and comment bits too, so parse_numbers has to be called after this; until then
    // "12" is a word.
    std::memset(table, 0, sizeof table);
    set_word_chars('a', 'z');
    set_word_chars('A', 'Z');
    set_word_chars('0', '9');
    set_word_chars(160, 255);
    set_whitespace_chars(0, ' ');
    set_quote_char('"');
    set_quote_char('\'');
}

// Appends c to the token buffer, doubling it when full. Without memory the
// unit is dropped: the token comes out short rather than the process ending.
void tokenizer::store(int &used, int c) {
    if (used >= buffer_size) {
        int bigger = buffer_size == 0 ? k_first_buffer : buffer_size * 2;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated and still owned.
        zunit *grown = static_cast<zunit *>(std::realloc(token_buffer, (size_t)bigger * sizeof(zunit)));
        if (grown == nullptr) return;
        token_buffer = grown;
        buffer_size = bigger;
    }
    token_buffer[used++] = (zunit)c;
}

void tokenizer::push_back() {
    TRACED("tokenizer::push_back", own_level);
    if (type != token_none) pushed_back = 1;
}

int tokenizer::next_token() {
    TRACED("tokenizer::next_token", own_level);
    if (pushed_back != 0) {
        pushed_back = 0;
        TRETURN(type);
    }
    token_text.remove();
    if (type == token_none) {
        lookahead = read_char();
        // Any value but token_none, so that the first character is read once.
        type = token_end;
    }

    // A comment starts the search again after it; a loop, not a recursion,
    // so that many comment lines cannot exhaust the stack.
    for (;;) {
        int c = lookahead;
        // The lookahead stays -1, so later calls return token_end again without reading.
        if (c == -1) return type = token_end;
        int cls = class_of(c);

        while (cls & CT_WHITESPACE) {
            if (c == '\r') {
                ++line_number;
                c = read_char();
                // A "\r\n" pair counts as one line end.
                if (c == '\n') c = read_char();
            } else {
                if (c == '\n') ++line_number;
                c = read_char();
            }
            if (c == -1) {
                lookahead = -1;
                return type = token_end;
            }
            cls = class_of(c);
        }

        if (cls & CT_DIGIT) {
            int negative = 0;
            if (c == '-') {
                c = read_char();
                // The minus is already consumed, so without a digit or '.' after it, it is
                // returned as a single character.
                if (c != '.' && (c < '0' || c > '9')) {
                    lookahead = c;
                    return type = '-';
                }
                negative = 1;
            }
            double v = 0.0;
            int dot = 0;
            int decimals = 0;
            for (;;) {
                // Only one '.' is taken: "1.2.3" gives 1.2, then .3 from the next call.
                if (c == '.' && (table[k_dot] & CT_DIGIT) && dot == 0) {
                    dot = 1;
                } else if (c >= '0' && c <= '9') {
                    v = v * 10.0 + (c - '0');
                    if (dot != 0) ++decimals;
                } else {
                    break;
                }
                c = read_char();
            }
            lookahead = c;
            // The digits were gathered as a whole number: "3.25" has v = 325 and decimals = 2, so
            // it is divided by 100.
            if (decimals > 0) {
                double scale = 10.0;
                for (int i = 1; i < decimals; ++i) scale *= 10.0;
                v /= scale;
            }
            token_number_value = negative ? -v : v;
            TLOG(5, "number %g", token_number_value);
            return type = token_number;
        }

        if (cls & CT_ALPHA) {
            int used = 0;
            do {
                store(used, c);
                c = read_char();
                // The end of input must not reach class_of, which would index the table with -1;
                // blank ends the word.
                cls = c == -1 ? CT_WHITESPACE : class_of(c);
            } while (cls & (CT_ALPHA | CT_DIGIT));
            lookahead = c;
            token_text.assign(token_buffer, (zulong)used);
            TLOG(5, "word '%s'", token_text.mbcs_str());
            return type = token_word;
        }

        if (cls & CT_COMMENT) {
            do {
                c = read_char();
            } while (c != '\n' && c != '\r' && c != -1);
            // The line end is left unread so that the blank loop counts it.
            lookahead = c;
            continue;
        }

        if (cls & CT_QUOTE) {
            type = c;
            int used = 0;
            lookahead = read_char();
            while (lookahead != -1 && lookahead != c) {
                if (lookahead == '\r') ++line_number;
                store(used, lookahead);
                lookahead = read_char();
            }
            // Skips the closing quote; an unclosed string ends with the input.
            if (lookahead == c) lookahead = read_char();
            token_text.assign(token_buffer, (zulong)used);
            TLOG(5, "quoted '%s'", token_text.mbcs_str());
            return type;
        }

        lookahead = read_char();
        TLOG(5, "return data = %d", c);
        return type = c;
    }
}
