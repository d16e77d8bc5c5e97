/*
 * Manages a report's bulk text as a file that exactly one object owns. Copying, decoding and
 * setting a path each settle _pathname first and then initialise the protocol again, because the
 * protocol is given the path as well. An empty _pathname means that there is no data file, and
 * this is also how a failure to create or copy one shows itself.
 */
#include "report/bulk_report.h"

#include <memory>
#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "config/base_configuration.h"
#include "fs/file.h"
#include "report/data_file.h"
#include "report/log_protocol.h"
#include "text/traced.h"

const char *const bulk_report::cod_name = "com.corvex.zq.cmObjects.CmBulkReport";
const char *const bulk_report::file_prefix = "re";

extern "C" ULVEX_EXPORT codable *make_CmBulkReport() { return bulk_report::build(); }

codable *bulk_report::build() { return new (std::nothrow) bulk_report(); }

namespace {

// A new empty data file in the working directory, or the empty path.
zq_pathname new_data_file() {
    std::unique_ptr<file> f(file::get_temp_name(base_configuration().get_work_directory(),
                                                ustring(bulk_report::file_prefix), 1));
    if (!f) return zq_pathname();
    return f->get_full_pathname();
}

}  // namespace

bulk_report::bulk_report() {}

bulk_report::bulk_report(log_protocol *p) : report(p) {}

bulk_report::bulk_report(const zq_pathname &path) : _pathname(path) {}

bulk_report::bulk_report(const zq_pathname &path, log_protocol *p) : report(p), _pathname(path) {}

// _pathname is not taken from r but starts empty and is set only after a whole copy. Sharing r's
// path would let the destructor of one object remove the other's file.
bulk_report::bulk_report(const bulk_report &r) : report(r) {
    TRACED("bulk_report::clone()", 5);
    if (!r._pathname.empty()) {
        zq_pathname fresh = new_data_file();
        if (fresh.empty()) {
            TLOG(2, "no data file for the copy");
        } else {
            TLOG(4, "begin copy ...");
            file source(r._pathname);
            file target(fresh);
            // Every read and write is checked: a copy that is not whole is none.
            if (source.copy(target, 0)) {
                TLOG(4, "end copy ...");
                _pathname = fresh;
                TLOG(4, "new file is %s", _pathname.mbcs_str());
            } else {
                TLOG(2, "copying '%s' failed (errno %d)", r._pathname.mbcs_str(),
                     source.error() ? source.error() : target.error());
                // Removes the partial copy; _pathname is still empty, so nothing else would clean
                // it up.
                target.remove(0);
            }
        }
    }
    // The protocol copied from r still names r's file.
    initialize_with_data_file(get_protocol(), *this, _pathname);
}

bulk_report::~bulk_report() { drop_data_file(); }

void bulk_report::drop_data_file() {
    if (_pathname.empty()) return;
    file(_pathname).remove(0);
    // Forgetting the path makes a second call do nothing, so the destructor can follow any earlier
    // drop.
    _pathname = zq_pathname();
}

codable *bulk_report::clone() const {
    bulk_report *copy = new (std::nothrow) bulk_report(*this);
    // The copy constructor cannot return a failure, so it is recognised by a source with a file
    // and a copy without one. Deleting that copy touches no file, as its path is empty.
    if (copy != nullptr && !_pathname.empty() && copy->_pathname.empty()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

const char *bulk_report::codable_name() const { return cod_name; }

void bulk_report::import(importer &) {}

void bulk_report::export_(exporter &) {}

zlong bulk_report::codable_version() const { return 1; }

void bulk_report::set_pathname(const ustring &path) {
    zq_pathname p(path);
    // Setting the path already held must not remove the file that the report goes on using.
    if (p.to_string().compare(_pathname.to_string(), 0) != 0) drop_data_file();
    _pathname = p;
    if (get_protocol() != nullptr) initialize_with_data_file(get_protocol(), *this, _pathname);
}

codable *bulk_report::decode_object(decoder &d, zlong version) {
    TRACED("bulk_report::decode_object", 5);
    report::decode_object(d, version);
    // A report decoded again does not keep its former file.
    drop_data_file();
    _pathname = new_data_file();
    TLOG(4, "_pathname = %s", _pathname.mbcs_str());
    if (_pathname.empty()) TLOG(2, "no data file: the bulk text is dropped");
    // Read also without a file, so the stream stays in step.
    d.decode_string_field(200, _pathname);
    TLOG(4, "after decoding");
    initialize_with_data_file(get_protocol(), *this, _pathname);
    TLOG(4, "exiting.....");
    return this;
}

void bulk_report::encode_object(encoder &e) const {
    TRACED("bulk_report::encode_object", 5);
    report::encode_object(e);
    // Follows the base fields, in the same order in which decode_object reads them.
    e.encode_string_field(200, _pathname);
}
