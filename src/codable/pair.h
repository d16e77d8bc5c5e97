// A codable name and value pair, written in text form as x '=' y.
#ifndef ULVEX_CODABLE_PAIR_H
#define ULVEX_CODABLE_PAIR_H

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class ULVEX_EXPORT pair : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.Pair"
    static const zunit separator = '=';

    // Inline: decoding makes one per record.
    pair() {}
    pair(const ustring &x, const ustring &y);
    // Parsed by set_from.
    explicit pair(const ustring &text);
    pair(const pair &other);
    pair &operator=(const pair &other);

    // codable slots, in order
    codable *clone() const override;
    int operator==(const codable &other) const override;
    ~pair() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    const ustring &get_x() const { return x; }
    const ustring &get_y() const { return y; }
    void set_x(const ustring &s);
    void set_y(const ustring &s);
    // "x = y" with blanks stripped around both parts; without '=' the whole
    // text, untouched, is y and x is empty.
    void set_from(const ustring &text);
    ustring to_string() const;

    int operator!=(const pair &other) const;
    // 1 when the text, read as a pair, DIFFERS from this pair; 0 when equal.
    int operator==(const char *text) const;
    int equal_x(const ustring &s) const;
    int equal_y(const ustring &s) const;

private:
    ustring x;
    ustring y;
};

extern "C" ULVEX_EXPORT codable *make_Pair();

#endif
