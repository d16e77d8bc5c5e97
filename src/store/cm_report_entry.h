// A small record of a distribution id, an operation mode and type and a
// message, kept by host programs.
#ifndef ULVEX_STORE_CM_REPORT_ENTRY_H
#define ULVEX_STORE_CM_REPORT_ENTRY_H

#include "base/codable.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

// Carries two texts and two integers as one codable value. Callers fill and read it through the
// inline accessors, while the overridden slots let code that knows just the codable base clone it,
// ask its name and encode or decode it. The setters keep whatever they are given, with no range
// check on mode or type.
class cm_report_entry : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.cm_report_entry"

    cm_report_entry();
    cm_report_entry(const cm_report_entry &other);
    cm_report_entry &operator=(const cm_report_entry &other);

    // codable slots, in order (hash_code and operator== are codable's)
    codable *clone() const override;
    ~cm_report_entry() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    using codable::operator==;
    // Without the using declaration above, this overload would hide the operator== inherited from
    // codable.
    int operator==(const cm_report_entry &other) const;
    int operator!=(const cm_report_entry &other) const;

    // The text getters return references into this object: they end with it and show later
    // changes.
    const ustring &get_distribution_id() const { return distribution_id; }
    const ustring &get_message() const { return message; }
    int get_operation_mode() const { return operation_mode; }
    int get_operation_type() const { return operation_type; }
    void set_distribution_id(const ustring &s) { distribution_id = s; }
    void set_message(const ustring &s) { message = s; }
    void set_operation_mode(int m) { operation_mode = m; }
    void set_operation_type(int t) { operation_type = t; }

private:
    ustring distribution_id;
    ustring message;
    int operation_mode;
    int operation_type;
};

extern "C" ULVEX_EXPORT codable *make_cm_report_entry();

#endif
