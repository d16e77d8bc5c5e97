/*
 * Translates between catalogue states, the db status word and its five-letter text by table
 * lookup. Each letter position has a list of letter and bit pairs: reading a text turns letters
 * into bits, and writing one picks the first pair whose bit is set. Catalogue states go through
 * the same word, with cm_state_table giving the bits of positions 2 and 3 and the error flag
 * becoming the E of position 5.
 */
#include "store/dbstatus.h"

#include "store/cm_state_table.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;
const int word_letters = 5;

// One letter of a position and the bit that gives it, in the order tested.
struct letter_bit {
    char letter;
    zulong bit;
};

const letter_bit position1[] = {{'I', 0x04000000u}, {'R', 0x08000000u}};
const letter_bit position2[] = {{'P', 0x00010000u}, {'C', 0x00020000u}};
const letter_bit position3[] = {{'P', 0x00000100u}, {'R', 0x00000200u}, {'U', 0x00000400u}};
// 'H' also means discovered: the text form of a hidden package sets both bits.
const letter_bit position4_text[] = {{'B', 0x01000000u}, {'D', 0x40000000u}, {'H', 0xC0000000u}};
// Order matters here: a hidden package has both high bits, 0xC0000000, and must meet 'H' before
// 'D'. With 0x40000000 alone it is shown as 'D'.
const letter_bit position4_word[] = {{'B', 0x01000000u}, {'H', 0x80000000u}, {'D', 0x40000000u}};
const letter_bit position5[] = {{'C', 0x00000001u}, {'E', 0x00000002u}};

struct position {
    const letter_bit *bits;
    int count;
};

const position text_positions[word_letters] = {
    {position1, 2}, {position2, 2}, {position3, 3}, {position4_text, 3}, {position5, 2}};
const position word_positions[word_letters] = {
    {position1, 2}, {position2, 2}, {position3, 3}, {position4_word, 3}, {position5, 2}};

// Covers positions 2 and 3, the part of the word that cm_state_table describes.
const zulong state_bits_mask = 0x00FFFF00u;
const zulong error_bit = 0x2u;

}  // namespace

extern "C" ULVEX_EXPORT zlong cmstatus_to_dbstatus(zlong cm_status) {
    TRACED("cmstatus_to_dbstatus", own_level);
    // This test has to come first, because -1 also has the error flag's bit set and would
    // otherwise give the error bit.
    if (cm_status == -1) {
        TRETURN_HEX(0);
    }
    zulong s = (zulong)cm_status;
    zulong result = 0;
    // The flag is taken off before the lookup: 0x10002 becomes index 2 with the error bit, giving
    // 0x20002.
    if (s & (zulong)cm_state_error_flag) {
        s &= ~(zulong)cm_state_error_flag;
        result |= error_bit;
    }
    if (s < (zulong)cm_state_count) {
        result |= (zulong)cm_state_table[s];
    } else {
        TLOG(3, "no catalogue state %u: no state bits", (unsigned)s);
    }
    TRETURN_HEX((zlong)result);
}

extern "C" ULVEX_EXPORT zlong current_result_to_dbstatus(int result) {
    TRACED("current_result_to_dbstatus", own_level);
    zulong r = 0;
    if (result >= 1 && result <= 5) {
        // These are the bits of 'B' in position 4 and 'C' in position 5, so the word reads
        // "---BC"; result 6 gives "----C".
        r = 0x01000001u;
    } else if (result == 6) {
        r = 0x1u;
    }
    TRETURN_HEX((zlong)r);
}

extern "C" ULVEX_EXPORT zlong lastaction_to_dbstatus(int last_action) {
    TRACED("lastaction_to_dbstatus", own_level);
    zulong r = 0;
    if (last_action == 1) {
        r = 0x04000000u;
    } else if (last_action == 2) {
        r = 0x08000000u;
    }
    TRETURN_HEX((zlong)r);
}

extern "C" ULVEX_EXPORT zlong dbstatus_to_long(const char *text) {
    TRACED("dbstatus_to_long", own_level);
    zulong r = 0;
    // A letter not listed for its position adds no bit, just like '-'. "IC--E" gives 0x04000000,
    // 0x00020000 and 0x2, together 0x04020002.
    for (int i = 0; text != nullptr && i < word_letters && text[i] != '\0'; ++i) {
        const position &p = text_positions[i];
        for (int k = 0; k < p.count; ++k) {
            if (p.bits[k].letter == text[i]) {
                r |= p.bits[k].bit;
                break;
            }
        }
    }
    TRETURN_HEX((zlong)r);
}

extern "C" ULVEX_EXPORT zlong dbstatus_to_cmstatus(const char *text) {
    TRACED("dbstatus_to_cmstatus", own_level);
    zulong b = (zulong)dbstatus_to_long(text);
    zulong key = b & state_bits_mask;
    int in_error = (b & 0xFFu) == error_bit;
    zlong r = cm_state_error_flag;
    // "IC--E" has the key 0x20000, which is index 2, and returns 0x10002. "ICP--" has the key
    // 0x20100, which matches no row, so the plain error flag stays.
    for (int i = 0; i < cm_state_count; ++i) {
        if ((zulong)cm_state_table[i] == key) {
            r = in_error ? (i | cm_state_error_flag) : i;
            break;
        }
    }
    TRETURN_HEX(r);
}

extern "C" ULVEX_EXPORT int dbstatus_to_lastaction(const char *text) {
    TRACED("dbstatus_to_lastaction", own_level);
    int r = -1;
    if (text != nullptr) {
        if (text[0] == 'I') {
            r = 1;
        } else if (text[0] == 'R') {
            r = 2;
        }
    }
    TRETURN(r);
}

extern "C" ULVEX_EXPORT char *dbstatus_to_str(zlong dbstatus, char *buf) {
    TRACED("dbstatus_to_str", own_level);
    if (buf == nullptr) {
        TLOG(2, "no buffer for the status text");
        return nullptr;
    }
    zulong b = (zulong)dbstatus;
    buf[word_letters] = '\0';
    for (int i = 0; i < word_letters; ++i) {
        const position &p = word_positions[i];
        buf[i] = '-';
        for (int k = 0; k < p.count; ++k) {
            if (b & p.bits[k].bit) {
                buf[i] = p.bits[k].letter;
                break;
            }
        }
    }
    TRETURN_TEXT(buf);
}
