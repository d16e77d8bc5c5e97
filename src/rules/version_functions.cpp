#include "rules/version_functions.h"

#include <cstring>

#include "text/traced.h"

namespace {

const zulong k_max_version_bytes = 64;
const char k_forbidden[] = {'*', '?', '!', ',', ' ', ';', ':', '^', '\'', '"'};

// The tokens of a version text, as a stream tokenizer cuts it with word
// characters 0x21 to 0xFF, numbers of digits only and '.' standing alone.
// A scanner of our own rather than the tokenizer: the tokenizer keeps no
// text for a number, and a digit run of any length must compare exactly.
enum version_token_kind { vt_end = -1, vt_number = -2, vt_word = -3, vt_dot = '.' };

struct version_token {
    int kind;
    const zunit *text;  // the digits or the word
    zulong length;
};

class version_scanner {
public:
    explicit version_scanner(const ustring &s) : at(s.data()), end(s.data() + s.size()) {}

    version_token next() {
        // 0x00 to 0x20 separate tokens; a 0 unit ends the text, as it ends a
        // string reader.
        while (at < end && *at != 0 && *at <= 0x20) ++at;
        if (at == end || *at == 0) return {vt_end, at, 0};
        const zunit *start = at;
        if (*at == '.') {
            ++at;
            return {vt_dot, start, 0};
        }
        if (is_digit(*at)) {
            while (at < end && is_digit(*at)) ++at;
            return {vt_number, start, (zulong)(at - start)};
        }
        while (at < end && *at > 0x20 && *at != '.') ++at;
        return {vt_word, start, (zulong)(at - start)};
    }

private:
    static bool is_digit(zunit c) { return c >= '0' && c <= '9'; }

    const zunit *at;
    const zunit *end;
};

// The digits without their leading zeros.
void trim_zeros(version_token &t) {
    while (t.length > 0 && t.text[0] == '0') {
        ++t.text;
        --t.length;
    }
}

// The value of a digit run that fits a 32-bit signed integer, else -1.
zlong fitting_value(const version_token &t) {
    if (t.length > 10) return -1;
    int64_t v = 0;
    for (zulong i = 0; i < t.length; ++i) v = v * 10 + (t.text[i] - '0');
    return v > 0x7FFFFFFF ? -1 : (zlong)v;
}

// Exact order of two digit runs without leading zeros.
int compare_digits(const version_token &a, const version_token &b) {
    if (a.length != b.length) return a.length < b.length ? -1 : 1;
    for (zulong i = 0; i < a.length; ++i) {
        if (a.text[i] != b.text[i]) return a.text[i] < b.text[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace

int sp_check_version(const ustring &version) {
    TRACED("sp_check_version", 5);
    int ok = 0;
    do {
        if (version.size() == 0) break;
        const char *mb = version.mbcs_str();
        if (mb == nullptr || std::strlen(mb) > k_max_version_bytes) break;
        if (version.find("..", 0, 0) != ustring::npos) break;
        if (version[0] == '.' || version[version.size() - 1] == '.') break;
        ok = 1;
        for (char c : k_forbidden) {
            if (version.find((zunit)(unsigned char)c, 0, 0) != ustring::npos) {
                ok = 0;
                break;
            }
        }
    } while (0);
    TRETURN(ok);
}

void sp_split_name(const ustring &full, ustring &name, ustring &version) {
    TRACED("sp_split_name", 5);
    zulong p = full.find((zunit)'^', 0, 0);
    if (p == ustring::npos) p = full.find((zunit)'.', 0, 0);
    if (p == ustring::npos) {
        ustring whole(full);  // full may be name or version itself
        version = ustring();
        name = whole;
        return;
    }
    ustring n(full, 0, p);
    ustring v(full, p + 1, ustring::npos);
    name = n;
    version = v;
}

int compare_versions_zrp(const ustring &a, const ustring &b) {
    TRACED("compare_versions_zrp", 5);
    version_scanner sa(a);
    version_scanner sb(b);
    int r = 0;
    for (;;) {
        version_token t1 = sa.next();
        version_token t2 = sb.next();
        if (t1.kind == vt_end && t2.kind == vt_end) break;
        if (t1.kind == vt_end) {
            r = -1;
            break;
        }
        if (t1.kind == vt_dot && t2.kind != vt_dot && t2.kind != vt_end) {
            r = -1;
            break;
        }
        if (t2.kind == vt_end) {
            r = 1;
            break;
        }
        if (t2.kind == vt_dot && t1.kind != vt_dot) {
            r = 1;
            break;
        }
        if (t1.kind == vt_dot) continue;  // both separators
        if (t1.kind == vt_number && t2.kind == vt_number) {
            trim_zeros(t1);
            trim_zeros(t2);
            zlong v1 = fitting_value(t1);
            zlong v2 = fitting_value(t2);
            if (v1 >= 0 && v2 >= 0) {
                TLOG(4, "found number token1 : %ld ...", (long)v1);
                TLOG(4, "found number token2 : %ld ...", (long)v2);
                if (v1 != v2) {
                    r = v1 - v2;  // both lie in 0 to 2^31 - 1
                    break;
                }
                continue;
            }
            TLOG(4, "found number token1 : %s ...", ustring(t1.text, t1.length).mbcs_str());
            TLOG(4, "found number token2 : %s ...", ustring(t2.text, t2.length).mbcs_str());
            r = compare_digits(t1, t2);
            if (r != 0) break;
            continue;
        }
        // Two words, or a word and a number, whose text counts as empty;
        // the order of ustring::compare, exact case.
        zulong n1 = t1.kind == vt_word ? t1.length : 0;
        zulong n2 = t2.kind == vt_word ? t2.length : 0;
        TLOG(4, "found string token1 : %s ...", ustring(t1.text, n1).mbcs_str());
        TLOG(4, "found string token2 : %s ...", ustring(t2.text, n2).mbcs_str());
        int c = string_char_traits::compare(t1.text, t2.text, n1 < n2 ? n1 : n2);
        if (c == 0) c = (int)(n1 - n2);
        if (c != 0) {
            r = c;
            break;
        }
    }
    TRETURN(r);
}

int compare_versions_zrp(const void *a, const void *b) {
    const ustring *x = *static_cast<const ustring *const *>(a);
    const ustring *y = *static_cast<const ustring *const *>(b);
    if (x != nullptr && y != nullptr) return compare_versions_zrp(*x, *y);
    // A null element orders as the empty version.
    const ustring none;
    return compare_versions_zrp(x != nullptr ? *x : none, y != nullptr ? *y : none);
}
