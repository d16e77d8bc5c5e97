/*
 * Implements a record of two strings and two integers that can be copied, compared and encoded.
 * build() gives a blank record for decode_object to fill with the four fields that encode_object
 * writes. All four fields count for equality.
 */
#include "store/cm_report_entry.h"

#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

const char *const cm_report_entry::cod_name = "com.corvex.zq.cmObjects.cm_report_entry";

extern "C" ULVEX_EXPORT codable *make_cm_report_entry() { return cm_report_entry::build(); }

// Null when memory runs out, as with clone(); otherwise the caller gets a new object.
codable *cm_report_entry::build() { return new (std::nothrow) cm_report_entry(); }

cm_report_entry::cm_report_entry() : operation_mode(0), operation_type(0) {}

cm_report_entry::cm_report_entry(const cm_report_entry &other)
    : codable(other),
      distribution_id(other.distribution_id),
      message(other.message),
      operation_mode(other.operation_mode),
      operation_type(other.operation_type) {}

cm_report_entry &cm_report_entry::operator=(const cm_report_entry &other) {
    if (this != &other) {
        distribution_id = other.distribution_id;
        message = other.message;
        operation_mode = other.operation_mode;
        operation_type = other.operation_type;
    }
    return *this;
}

cm_report_entry::~cm_report_entry() {}

codable *cm_report_entry::clone() const { return new (std::nothrow) cm_report_entry(*this); }

int cm_report_entry::operator==(const cm_report_entry &other) const {
    // The && chain stops at the first difference, so the messages are compared only when the other
    // three fields agree.
    return distribution_id.compare(other.distribution_id, 0) == 0 &&
           operation_mode == other.operation_mode && operation_type == other.operation_type &&
           message.compare(other.message, 0) == 0;
}

// Derived from operator==, so a field added there is covered here too.
int cm_report_entry::operator!=(const cm_report_entry &other) const { return !operator==(other); }

const char *cm_report_entry::codable_name() const { return cod_name; }

codable *cm_report_entry::decode_object(decoder &d, zlong) {
    TRACED("cm_report_entry::decode_object", own_level);
    d.decode_string_field(0, distribution_id);
    // Field 2 comes before field 1, in the same order as in encode_object; change numbers or order
    // only in both.
    d.decode_integer_field(2, operation_type);
    d.decode_integer_field(1, operation_mode);
    d.decode_string_field(3, message);
    return this;
}

void cm_report_entry::encode_object(encoder &e) const {
    TRACED("cm_report_entry::encode_object", own_level);
    e.encode_string_field(0, distribution_id);
    e.encode_integer_field(2, operation_type);
    e.encode_integer_field(1, operation_mode);
    e.encode_string_field(3, message);
}

void cm_report_entry::import(importer &) {}

void cm_report_entry::export_(exporter &) {}

// decode_object ignores the version it is passed, so raising this number alone does not change how
// records are read.
zlong cm_report_entry::codable_version() const { return 1; }
