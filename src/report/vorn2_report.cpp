/*
 * Moves a set of properties between processes by way of a file, with the report carrying just the
 * path. On the sending side set_data saves the properties and encode_object writes the path; on
 * the receiving side decode_object checks the path and hands it to the protocol, and get_data
 * loads the file. Loading can raise a framework exception that arrives by longjmp, so it runs in a
 * separate plain C function whose result tells get_data whether to finish normally or pass the
 * exception on.
 */
#include "report/vorn2_report.h"

#include <csetjmp>
#include <memory>
#include <new>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "fs/file.h"
#include "platform/eh.h"
#include "platform/properties.h"
#include "report/data_file.h"
#include "report/log_protocol.h"
#include "report/queue_directory.h"
#include "text/traced.h"

const char *const vorn2_report::cod_name = "com.corvex.zq.cmObjects.CmVorn2Report";
const char *const vorn2_report::properties_list_key = "_vo*rn*2_re*port_prop*erties_list_";

extern "C" ULVEX_EXPORT codable *make_CmVorn2Report() { return vorn2_report::build(); }

codable *vorn2_report::build() { return new (std::nothrow) vorn2_report(); }

vorn2_report::vorn2_report() : file_prefix("vn2") {}

vorn2_report::vorn2_report(log_protocol *p) : report(p), file_prefix("vn2") {}

vorn2_report::vorn2_report(const vorn2_report &r) : report(r), file_prefix(r.file_prefix), data_file(r.data_file) {}

vorn2_report::~vorn2_report() {}

codable *vorn2_report::clone() const { return new (std::nothrow) vorn2_report(*this); }

const char *vorn2_report::codable_name() const { return cod_name; }

void vorn2_report::import(importer &) {}

void vorn2_report::export_(exporter &) {}

zlong vorn2_report::codable_version() const { return 1; }

void vorn2_report::set_data(_sequence_BXQ_Vorn2_Property *props, _sequence_sequence_BXQ_Vorn2_Property *list) {
    TRACED("vorn2_report::set_data", 5);
    // Cleared first, so that each failure below leaves the report without a data file, even when
    // an earlier call had saved one.
    data_file = zq_pathname();
    if (props == nullptr) {
        TLOG(2, "no property object: nothing saved");
    } else {
        std::unique_ptr<file> f(file::get_temp_name(queue_directory::get_work_dir(), file_prefix, 1));
        if (!f) {
            TLOG(2, "no data file could be made: nothing saved");
        } else {
            zq_pathname path = f->get_full_pathname();
            TLOG(4, "data file path : %s ...", path.mbcs_str());
            // Both property calls signal success with 0, while ok is 1 for success. A null list
            // skips the put and gives 1 at once; a failed put gives 0 and the save is not tried.
            int ok = list == nullptr || properties_put_properties_list(props, properties_list_key, list) == 0;
            if (ok) ok = properties_save(props, path.mbcs_str()) == 0;
            if (ok) {
                data_file = path;
            } else {
                // A report must not name a file that holds no properties.
                TLOG(2, "saving the properties into '%s' failed", path.mbcs_str());
                f->remove(0);
            }
        }
    }
    // The protocol names the file from now on, as after decoding.
    if (get_protocol() != nullptr) initialize_with_data_file(get_protocol(), *this, data_file);
    TLOG(4, "Exiting...");
}

namespace {

enum { loaded = 0, caught = 1, declined = 2 };

// The guarded region. It runs plain C only: a raise ends in a longjmp back
// into it, and nothing with a destructor may be alive across that. On
// `declined` the frame is still linked, for eh_again.
int load_in_frame(eh_frame *f, _sequence_BXQ_Vorn2_Property *props, _sequence_sequence_BXQ_Vorn2_Property **list,
                  const char *path) {
    eh_push_try(f);
    // The direct call of setjmp gives 0 and the load runs. A raise inside it comes back here a
    // second time with a non-zero value, and eh_catch_all then decides between the two remaining
    // branches.
    if (setjmp(f->env) == 0) {
        properties_load(props, path);
        *list = properties_get_properties_list(props, vorn2_report::properties_list_key);
        // The entry goes only after the list has been fetched through it. Left in place, it would
        // show up among the caller's properties as one that was never theirs.
        properties_remove(props, vorn2_report::properties_list_key);
    } else if (eh_catch_all(f)) {
        *list = nullptr;
        // The frame lives on the stack of get_data, so it must be unlinked before that function
        // returns; otherwise the chain would point at dead storage.
        eh_pop_try(f);
        return caught;
    } else {
        return declined;
    }
    eh_pop_try(f);
    return loaded;
}

}  // namespace

void vorn2_report::get_data(_sequence_BXQ_Vorn2_Property **props, _sequence_sequence_BXQ_Vorn2_Property **list,
                            const zq_pathname &path) {
    eh_frame frame;
    int outcome = loaded;
    {
        TRACED("vorn2_report::get_data", 5);
        if (props == nullptr || list == nullptr) return;
        *list = nullptr;
        *props = properties_new();
        if (*props == nullptr) {
            TLOG(2, "no memory for the property object");
            return;
        }
        // *props is already set here, so after a caught raise the caller still holds a property
        // object to release, along with a null list.
        outcome = load_in_frame(&frame, *props, list, path.mbcs_str());
        if (outcome == caught) TLOG(2, "got an error path=%s", path.mbcs_str());
        if (outcome != declined) TLOG(4, "Exiting...");
    }
    // Passed on with the tracer closed: nothing with a destructor is alive here.
    if (outcome == declined) eh_again(&frame);
}

codable *vorn2_report::decode_object(decoder &d, zlong version) {
    TRACED("vorn2_report::decode_object", 5);
    report::decode_object(d, version);
    ustring text;
    d.decode_string_field(200, text);
    // The received text is passed through queued_data_file before anything uses it as a path. The
    // protocol is then told the outcome even when it is the empty path.
    data_file = queued_data_file(text);
    initialize_with_data_file(get_protocol(), *this, data_file);
    TLOG(4, "exiting.....");
    return this;
}

void vorn2_report::encode_object(encoder &e) const {
    TRACED("vorn2_report::encode_object", 5);
    report::encode_object(e);
    e.encode_string_field(200, data_file.to_string());
}
