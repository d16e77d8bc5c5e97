// Decodes arbitrary bytes as one object record and, when it is a report,
// delivers and lists it through a host factory whose protocols deliver
// nothing: no crash, no double delete, no leak, whatever back-references or
// classes the record holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "report/log_protocol.h"
#include "report/log_protocol_factory.h"
#include "report/report.h"
#include "text/ustring_writer.h"

namespace {

// A protocol without effects of its own: do_mail_log returns a fixed result and import and export_
// are empty, so whatever a report does with it stays inside the process.
class quiet_protocol : public log_protocol {
public:
    codable *clone() const override { return new quiet_protocol(*this); }
    const char *codable_name() const override { return nullptr; }
    void import(importer &) override {}
    void export_(exporter &) override {}
    int do_mail_log() override { return 0; }  // one channel always fails
    void initialize(zlong a, zlong b, const ustring &c, const ustring &d, const ustring &e, const ustring &f,
                    const ustring &g, const ustring &h, const ustring &i, const ustring &j, const ustring &k,
                    const ustring &l, const ustring &m, const ustring &n, zlong o, const ustring &p,
                    const ustring &q, const ustring &r, const ustring &s, const zq_pathname &t, int u, int v,
                    codable *w) override {
        // Passes all 23 values on unchanged and in order. Long runs of them share the type
        // ustring, so two swapped names would still compile.
        set_values(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w);
    }
};

// Each creator call but one returns a fresh heap object and keeps no pointer to it, so the factory
// never frees a protocol.
class quiet_factory : public log_protocol_factory {
public:
    log_protocol *create_standard_log_protocol() override { return new quiet_protocol(); }
    log_protocol *create_bulk_log_protocol() override { return new quiet_protocol(); }
    log_protocol *create_delete_db_entries() override { return new quiet_protocol(); }
    log_protocol *create_delete_db_entry() override { return new quiet_protocol(); }
    log_protocol *create_add_db_entry() override { return new quiet_protocol(); }
    log_protocol *create_edit_db_entry() override { return new quiet_protocol(); }
    log_protocol *create_ext_log_protocol() override { return new quiet_protocol(); }
    log_protocol *create_dm_log_protocol() override { return new quiet_protocol(); }
    log_protocol *create_inventory_log_protocol() override { return new quiet_protocol(); }
    log_protocol *create_gw_protocol() override { return new quiet_protocol(); }
    log_protocol *create_post_log_protocol() override { return new quiet_protocol(); }
    log_protocol *create_publish() override { return new quiet_protocol(); }
    log_protocol *create_vorn2_db_log_protocol() override { return new quiet_protocol(); }
    log_protocol *create_web_protocol() override { return new quiet_protocol(); }
    // The one creator that gives null, so a report asking for this kind has to cope without a
    // protocol.
    log_protocol *create_device_log_protocol() override { return nullptr; }
    // Gives out itself, not a copy. The instance used below is a local variable, so a receiver
    // must not delete this pointer.
    log_protocol_factory *factory_for_copy() override { return this; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // 65536 bytes still pass and 65537 do not, which also keeps the cast of the size to int in
    // range. Empty input goes on to the decoder.
    if (size > (1u << 16)) return 0;
    std::vector<unsigned char> copy(data, data + size);
    decode_channel channel(
        new array_input_channel(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size())), nullptr);
    decoder d(&channel);
    // The first record of a stream cannot be a back-reference: what it gives is new.
    codable *obj = nullptr;
    d.decode_object(obj);
    // The cast gives null both for a failed decode and for an object of another class; either way
    // only the final delete is left to do.
    report *r = dynamic_cast<report *>(obj);
    if (r != nullptr) {
        quiet_factory factory;
        r->set_factory(&factory);
        // Cloned after the factory is set and before do_log, so the copy is taken from a report
        // that delivery has not yet touched.
        codable *twin = r->clone();
        r->do_log();
        array_output_channel out(64);
        ustring_writer w(&out, 0);
        filter f;
        f.add_logger_name("(none)");
        formatter fmt("%distribution_id% %state% %listeners%\\n");
        r->to_text(f, w, fmt);
        r->remove(f, w, fmt);
        array_output_channel again(64);
        {
            // The inner block ends the channel before the array it writes to and before the twin
            // is deleted.
            encode_channel ch(&again);
            encoder(&ch).encode_object(r);
        }
        delete twin;
    }
    // r points to this same object, so this is its only delete; on null it does nothing.
    delete obj;
    return 0;
}
