// A report that carries a body of bulk text in a data file of its own. On
// the wire the file's lines travel inside the report (field 200); on the
// endpoint they always live in a file "re" and six digits in the working
// directory, which the report owns: decoding and copying make a fresh one,
// destruction removes it. After decoding, the protocol is given the file's
// path, so the host's real protocol can read the text.
#ifndef ULVEX_REPORT_BULK_REPORT_H
#define ULVEX_REPORT_BULK_REPORT_H

#include "fs/zq_pathname.h"
#include "report/report.h"

class bulk_report : public report {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmBulkReport"
    static const char *const file_prefix;  // "re"

    bulk_report();
    explicit bulk_report(log_protocol *p);
    // The report owns the file at path from now on.
    explicit bulk_report(const zq_pathname &path);
    bulk_report(const zq_pathname &path, log_protocol *p);
    // r's values and a copy of r's data file of its own. When the data
    // cannot be copied whole the copy has no data file.
    bulk_report(const bulk_report &r);

    // codable slots, in order
    // Null when the data file cannot be copied whole.
    codable *clone() const override;
    // Removes the data file.
    ~bulk_report() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // The report owns that file from now on; a different file it owned
    // before is removed.
    void set_pathname(const ustring &path);
    const zq_pathname &get_pathname() const { return _pathname; }

    static codable *build();

private:
    bulk_report &operator=(const bulk_report &) = delete;
    // Removes the data file, if any, and forgets it.
    void drop_data_file();

    zq_pathname _pathname;
};

extern "C" ULVEX_EXPORT codable *make_CmBulkReport();

#endif
