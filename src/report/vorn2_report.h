// A report that carries the framework's properties, as the host received
// them, in a property file of its own in the queue directory (the data
// file, "vn2" and six digits); the report itself carries only the file's
// path (field 200). After decoding, the protocol is given that path, and the
// host's real protocol reads the properties back with get_data. The library
// never removes a data file: copies name the same file.
#ifndef ULVEX_REPORT_VORN2_REPORT_H
#define ULVEX_REPORT_VORN2_REPORT_H

#include "fs/zq_pathname.h"
#include "report/report.h"
#include "text/ustring.h"

class vorn2_report : public report {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmVorn2Report"
    // Key under which set_data stores the list in the property object.
    static const char *const properties_list_key;  // "_vo*rn*2_re*port_prop*erties_list_"

    vorn2_report();
    explicit vorn2_report(log_protocol *p);
    // Names the same data file as r.
    vorn2_report(const vorn2_report &r);

    // codable slots, in order
    codable *clone() const override;
    ~vorn2_report() override;
    const char *codable_name() const override;
    // A path in field 200 that names no data file in the queue directory
    // gives the empty path.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // Saves props, with list stored in it under the key when there is one,
    // into a new data file, which the report names from then on. Both stay
    // the caller's; props keeps the entry. When no file can be made or the
    // save fails the report names no data file.
    void set_data(_sequence_BXQ_Vorn2_Property *props, _sequence_sequence_BXQ_Vorn2_Property *list) override;

    // Reads a data file back: *props a new property object without the key,
    // *list the list stored under it (null when there is none, or when the
    // file cannot be loaded). The caller releases both (properties_free,
    // properties_list_free). A framework exception that is not taken is
    // passed on.
    static void get_data(_sequence_BXQ_Vorn2_Property **props, _sequence_sequence_BXQ_Vorn2_Property **list,
                         const zq_pathname &path);

    const zq_pathname &get_data_file() const { return data_file; }
    const ustring &get_file_prefix() const { return file_prefix; }

    static codable *build();

protected:
    ustring file_prefix;
    zq_pathname data_file;

private:
    vorn2_report &operator=(const vorn2_report &) = delete;
};

extern "C" ULVEX_EXPORT codable *make_CmVorn2Report();

#endif
