/*
 * Makes a group of reports usable as a single one by passing each overridden call on to its
 * members in order. Members enter as clones through add, or ready-made from a decoded record, and
 * the list owns them until createNotificationPolicy moves them into policies. Each member keeps
 * its own values, status and protocol. The list inherits a report part of its own, which its
 * record leaves out.
 */
#include "report/report_list.h"

#include <memory>
#include <new>
#include <vector>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "report/log_protocol.h"
#include "report/owned_collection.h"
#include "text/traced.h"
#include "text/ustring_writer.h"

const char *const report_list::cod_name = "com.corvex.zq.cmObjects.CmReportList";

// Both are constant-initialized, so a registration made during another file's static
// initialization is not overwritten.
report_list::policy_list_maker report_list::_make_list = nullptr;
report_list::policy_list_adder report_list::_add_to_list = nullptr;

extern "C" ULVEX_EXPORT codable *make_CmReportList() { return report_list::build(); }

codable *report_list::build() { return new (std::nothrow) report_list(); }

void report_list::set_policy_list_maker(policy_list_maker make, policy_list_adder add) {
    _make_list = make;
    _add_to_list = add;
}

report_list::report_list() : _reports(1) {}

// The call to add is virtual, but during construction it resolves to this class's add even when a
// subclass is being built.
report_list::report_list(const report_list &l) : report(l), _reports(1) {
    TRACED("report_list::report_list(const report_list& rep)", 5);
    for (int i = 0; i < l.size(); ++i) {
        TLOG(4, "before add ....");
        add(l[i]);
        TLOG(4, "after add ....");
    }
    TLOG(4, "exiting ....");
}

report_list::~report_list() {}

codable *report_list::clone() const { return new (std::nothrow) report_list(*this); }

const char *report_list::codable_name() const { return cod_name; }

void report_list::import(importer &) {}

void report_list::export_(exporter &) {}

zlong report_list::codable_version() const { return 1; }

void report_list::clear() { _reports.resize(0); }

void report_list::add(report *r) {
    TRACED("report_list::add", 5);
    if (r == nullptr) return;
    codable *c = r->clone();
    // The cast fails for a clone of another class and for a null clone alike, and deleting null
    // does nothing. Checking here lets operator[] use an unchecked static_cast.
    if (dynamic_cast<report *>(c) == nullptr) {
        TLOG(2, "cannot copy a report of class %s", r->codable_name() ? r->codable_name() : "(none)");
        delete c;
        return;
    }
    _reports.push_back(c);
    TLOG(4, "exiting ....");
}

void report_list::add_list(report_list *l) {
    TRACED("report_list::add_list", 5);
    if (l == nullptr) return;
    // Counted once, so adding a list to itself doubles it and ends.
    const int n = l->size();
    // Adding a list holding A and B to itself runs for i = 0 and 1 and leaves A, B and clones of
    // both. The member is looked up anew on every pass, so growth of the vector in between does no
    // harm.
    for (int i = 0; i < n; ++i) add((*l)[i]);
    TLOG(4, "exiting ....");
}

namespace {

// Given to decode_owned_collection as the test for field 100, since operator[] casts elements to
// report without checking.
int is_report(const codable *c) { return dynamic_cast<const report *>(c) != nullptr; }

}  // namespace

codable *report_list::decode_object(decoder &d, zlong version) {
    TRACED("report_list::decode_object", 5);
    // Goes to codable directly, skipping report::decode_object: in a plain report's record field
    // 100 is distribution_id, while here it is the collection. encode_object skips the report part
    // in the same way, and the two must stay matched.
    codable::decode_object(d, version);
    clear();
    std::vector<codable *> members;
    decode_owned_collection(d, 100, &is_report, members);
    for (codable *m : members) _reports.push_back(m);
    TLOG(4, "exiting ....");
    return this;
}

void report_list::encode_object(encoder &e) const {
    TRACED("report_list::encode_object", 5);
    codable::encode_object(e);
    encode_collection(e, 100, _reports);
}

// Only the overridden setters reach the members. An inherited one such as set_name or set_status
// changes the list's own report part alone.
void report_list::set_endpoint_guid(const ustring &v) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_endpoint_guid(v);
}
void report_list::set_endpoint_name(const ustring &v) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_endpoint_name(v);
}
void report_list::set_endpoint_id(const ustring &v) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_endpoint_id(v);
}
void report_list::set_spo_oid(const ustring &v) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_spo_oid(v);
}
void report_list::set_base_name(const ustring &v) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_base_name(v);
}
void report_list::set_base_version(const ustring &v) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_base_version(v);
}
void report_list::set_base_oid(const ustring &v) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_base_oid(v);
}
void report_list::set_origin_user(const ustring &v) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_origin_user(v);
}

void report_list::set_user_name(const ustring &endpoint_id, const ustring &user_name) {
    for (int i = 0; i < size(); ++i) {
        report *r = (*this)[i];
        // There is no early exit, as several members may share an endpoint. With members for E1,
        // E2 and E1, a call for E1 changes the first and the third.
        if (r->get_endpoint_id() == endpoint_id) r->set_user_name(user_name);
    }
}

void report_list::set_data(_sequence_BXQ_Vorn2_Property *props, _sequence_sequence_BXQ_Vorn2_Property *list) {
    for (int i = 0; i < size(); ++i) (*this)[i]->set_data(props, list);
}

NotificationPolicy *report_list::createNotificationPolicy() {
    TRACED("report_list::createNotificationPolicy", 5);
    // This check and the next come before any member is taken out, so a null result leaves the
    // list as it was.
    if (_make_list == nullptr || _add_to_list == nullptr) return nullptr;
    NotificationPolicy *all = _make_list();
    if (all == nullptr) return nullptr;
    // Take the members out in order; a member whose policy cannot be made stays.
    std::vector<codable *> members;
    while (_reports.size() > 0) {
        // Taken from the back and inserted at the front, which restores the order: from A, B, C
        // the vector becomes C, then B C, then A B C.
        members.insert(members.begin(), _reports[_reports.size() - 1]);
        // Must remove the element without destroying it, because the pointer just saved is used
        // below.
        _reports.pop_back(0);
    }
    for (codable *c : members) {
        report *r = static_cast<report *>(c);
        NotificationPolicy *p = r->createNotificationPolicy();
        if (p == nullptr) {
            TLOG(2, "no policy for a member: it stays in the list");
            _reports.push_back(r);
            continue;
        }
        _add_to_list(all, p);  // the policy holds the member now
    }
    // Returned even when no member yielded a policy; the list of policies is then empty and the
    // members are all back here.
    return all;
}

void report_list::to_text(filter &f, ustring_writer &w, formatter &fmt) {
    for (int i = 0; i < size(); ++i) {
        (*this)[i]->to_text(f, w, fmt);
        if (w.get_error() != 0) break;
    }
}

void report_list::remove(filter &f, ustring_writer &w, formatter &fmt) {
    for (int i = 0; i < size(); ++i) {
        (*this)[i]->remove(f, w, fmt);
        // Members after this point keep their status, so a later call can still remove them.
        if (w.get_error() != 0) break;
    }
}

void report_list::do_log() {
    TRACED("report_list::do_log", 5);
    for (int i = 0; i < size(); ++i) {
        TLOG(4, "before log ....");
        (*this)[i]->do_log();
        TLOG(4, "after log ....");
    }
    TLOG(4, "exiting ....");
}

void report_list::set_protocol(log_protocol *p) {
    TRACED("report_list::set_protocol", 5);
    // Owns p from the start, so it is destroyed on return even if the list is empty. A null p ends
    // the loop at once and the members keep their protocols, whereas report::set_protocol with
    // null drops the one held.
    std::unique_ptr<log_protocol> given(p);
    for (int i = 0; i < size() && given; ++i) {
        TLOG(4, "before add ....");
        codable *c = given->clone();
        log_protocol *copy = dynamic_cast<log_protocol *>(c);
        if (copy == nullptr) {
            // The member keeps the protocol it had.
            TLOG(2, "cannot copy a protocol of class %s",
                 given->codable_name() ? given->codable_name() : "(none)");
            delete c;
        } else {
            (*this)[i]->set_protocol(copy);
        }
        TLOG(4, "after add ....");
    }
    TLOG(4, "exiting ....");
}

// All members borrow the same factory. Each passes it to the protocol it holds at that moment, so
// set_protocol has to come first.
void report_list::set_factory(log_protocol_factory *f) {
    TRACED("report_list::set_factory", 5);
    for (int i = 0; i < size(); ++i) {
        TLOG(4, "before add ....");
        (*this)[i]->set_factory(f);
        TLOG(4, "after add ....");
    }
    TLOG(4, "exiting ....");
}

int report_list::add_fail_good_targets(void *a, void *b) {
    int sum = 0;
    // A plain report contributes 0, so the sum differs from 0 only through members whose class
    // overrides the method.
    for (int i = 0; i < size(); ++i) sum += (*this)[i]->add_fail_good_targets(a, b);
    return sum;
}
