// One piece of a listing format: literal text, a line end, a tab, or the
// keyword of one report value. Tokens live only inside a formatter: they
// never travel, are never stored and have no factory.
#ifndef ULVEX_REPORT_FORMATTER_TOKEN_H
#define ULVEX_REPORT_FORMATTER_TOKEN_H

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class formatter_token : public codable {
public:
    // Kinds: 0 literal text, 1 line end, 2 tab, 3 to 25 the keywords in the
    // order of choose_kind.
    enum {
        literal = 0,
        line_end = 1,
        tab = 2,
        first_keyword = 3,
        last_keyword = 25
    };

    formatter_token();
    formatter_token(zlong kind, const ustring &text);

    // codable slots, in order
    codable *clone() const override;  // none: tokens are not copied by name
    ~formatter_token() override;
    const char *codable_name() const override;  // none
    codable *decode_object(decoder &d, zlong version) override;  // none
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    zlong get_kind() const { return kind; }
    const ustring &get_text() const { return text; }
    void set_kind(zlong k) { kind = k; }
    void set_text(const ustring &t) { text = t; }

    // The kind of a keyword (exact, with case); 0 for any other text.
    static zlong choose_kind(const ustring &keyword);
    // Appends the keywords a format may hold, joined by ", ".
    static void kind_list(ustring &out);

private:
    zlong kind;
    ustring text;
};

// Appends word and ", " to out.
void _format(const char *word, ustring &out);

#endif
