// Cuts the characters of a reader into words, numbers, quoted strings and
// single characters, after a table of class bits for the characters 0 to 255.
#ifndef ULVEX_TEXT_TOKENIZER_H
#define ULVEX_TEXT_TOKENIZER_H

#include "text/reader.h"
#include "text/ustring.h"

class tokenizer {
public:
    // Class bits of the table. A character of 256 or more is a word character.
    static constexpr unsigned char CT_WHITESPACE = 1;
    static constexpr unsigned char CT_DIGIT = 2;
    static constexpr unsigned char CT_ALPHA = 4;
    static constexpr unsigned char CT_QUOTE = 8;
    static constexpr unsigned char CT_COMMENT = 16;

    // Token types besides a quote character (a quoted string) and any other
    // character (that single character).
    static constexpr int token_end = -1;
    static constexpr int token_number = -2;
    static constexpr int token_word = -3;
    static constexpr int token_none = -4;

    // Takes r over: the destructor closes and deletes it.
    explicit tokenizer(reader *r);
    ~tokenizer();

    // Each setter ignores the characters outside 0 to 255.
    void set_word_chars(int lo, int hi);
    void set_whitespace_chars(int lo, int hi);
    void set_comment_char(int c);
    void set_quote_char(int c);
    void set_ordinary_char(int c);
    // Marks '0' to '9' as digits; f of 0 marks '.' and '-' too, other f unmark them.
    void parse_numbers(int f);
    // Words: letters, digits and 160 to 255; blanks: 0 to 32; quotes " and '.
    void set_defaults();

    int next_token();
    void push_back();

    ustring &get_token_string() { return token_text; }
    double get_token_number() const { return token_number_value; }
    int get_line_number() const { return line_number; }

private:
    tokenizer(const tokenizer &) = delete;
    tokenizer &operator=(const tokenizer &) = delete;

    int read_char() { return source == nullptr ? -1 : source->read(); }
    int class_of(int c) const { return c >= 256 ? CT_ALPHA : table[c]; }
    void store(int &used, int c);

    reader *source;
    zunit *token_buffer;  // owned
    int lookahead;
    int pushed_back;
    int line_number;
    unsigned char table[256];
    int type;
    ustring token_text;
    double token_number_value;
    int buffer_size;      // units that token_buffer holds
};

#endif
