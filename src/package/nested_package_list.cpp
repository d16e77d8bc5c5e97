/*
 * Keeps a list of name and version pairs and turns it into "package" stanzas and back. export_
 * writes each pair as a stanza, and import reads a run of such stanzas until another kind turns
 * up, adding the pairs the list lacks. The list owns its elements, so import puts in clones and
 * not its local pair.
 */
#include "package/nested_package_list.h"

#include <cstdio>
#include <new>

#include "actions/cm_command.h"
#include "codable/pair.h"
#include "config/exporter.h"
#include "config/importer.h"
#include "text/spmessage.h"
#include "text/traced.h"

namespace {
const int own_level = default_own_level;
}

const char *const nested_package_list::cod_name = "com.corvex.zq.cmObjects.NestedPackageList";

nested_package_list::nested_package_list() : vector(1) {}

nested_package_list::nested_package_list(const nested_package_list &other) : vector(other) {}

codable *nested_package_list::build() { return new (std::nothrow) nested_package_list(); }

codable *make_NestedPackageList() { return nested_package_list::build(); }

codable *nested_package_list::clone() const { return new (std::nothrow) nested_package_list(*this); }

nested_package_list::~nested_package_list() {}

const char *nested_package_list::codable_name() const { return cod_name; }

codable *nested_package_list::decode_object(decoder &, zlong) { return this; }

void nested_package_list::encode_object(encoder &) const {}

zlong nested_package_list::codable_version() const { return 1; }

void nested_package_list::import(importer &imp) {
    TRACED("nested_package_list::import", own_level);
    // Both texts live for the whole import: a stanza without a key keeps the
    // value of the stanza before.
    ustring n, v, stanza;
    for (;;) {
        // The stanza that ends the run belongs to whoever reads next, so it is put back before the
        // return.
        if (!imp.next_stanza(stanza) || stanza.compare(ustring("package")) != 0) {
            imp.unread_stanza();
            return;
        }
        imp.get_string(ustring("name"), n);
        imp.get_string(ustring("version"), v);
        pair p(n, v);
        // A pair already present is not added twice; it gives message 328 with the line number and
        // a text such as "tool^1.0", and the import goes on.
        if (index_of(p) == -1) {
            push_back(p.clone());
        } else {
            // Sixteen bytes hold any 32-bit int: "-2147483648" takes 11 characters and the
            // terminator.
            char line[16];
            std::snprintf(line, sizeof line, "%d", imp.get_line_number());
            ustring full(n);
            full += "^";
            full += v;
            spmessage *m = imp.get_message_handle();
            if (m != nullptr) m->add(328, line, cm_text(full), (const char *)nullptr);
        }
        // The pair is already in the list here, so an import that fails for a missing "end" still
        // leaves that last pair behind.
        if (!imp.next_stanza(stanza) || stanza.compare(ustring("end")) != 0) {
            imp.set_result(importer::import_unclosed_stanza);
            return;
        }
    }
}

void nested_package_list::export_(exporter &e) {
    TRACED("nested_package_list::export_", own_level);
    for (int i = 0; i < size(); ++i) {
        // An element that is not a pair is passed over without a stanza.
        const pair *p = dynamic_cast<const pair *>((*this)[i]);
        if (p == nullptr) continue;
        e.begin_stanza(ustring("package"));
        e.put_string(ustring("name"), p->get_x());
        e.put_string(ustring("version"), p->get_y());
        e.end_stanza();
    }
}
