/*
 * Holds several notification policies and acts as one policy towards its owner. Calls to execute,
 * print or remove pass along the chain in list order, while the two yes/no questions are answered
 * by all members together. The chain runs through the policies' own next pointers, so copying
 * clones the nodes. Decoding admits only objects proven to be policies, because later walks cast
 * nodes without a check.
 */
#include "message/ZRPNotificationList.h"

#include <vector>

#include "actions/list_iterator.h"
#include "codable/decoder.h"
#include "codable/encoder.h"
#include "report/owned_field.h"
#include "text/ustring_writer.h"

const char *const ZRPNotificationList::cod_name = "com.corvex.zq.cmObjects.ZRPNotificationList";

namespace {

// Every node of a policy list is a policy.
NotificationPolicy *as_policy(newlink *n) { return static_cast<NotificationPolicy *>(n); }

}  // namespace

ZRPNotificationList::ZRPNotificationList() {}

ZRPNotificationList::ZRPNotificationList(const ZRPNotificationList &other) : NotificationList(other) {
    // A node carries its own next pointer and so cannot sit in two lists; a clone that is null or
    // no policy is left out of the copy.
    for (const newlink *n = other.policies.first(); n != other.policies.end(); n = n->next) {
        codable *c = n->clone();
        if (c == nullptr) continue;
        NotificationPolicy *p = dynamic_cast<NotificationPolicy *>(c);
        if (p == nullptr) {
            delete c;
            continue;
        }
        policies.append(p);
    }
}

codable *ZRPNotificationList::clone() const { return new ZRPNotificationList(*this); }

ZRPNotificationList::~ZRPNotificationList() {}

const char *ZRPNotificationList::codable_name() const { return cod_name; }

codable *ZRPNotificationList::decode_object(decoder &d, zlong v) {
    NotificationList::decode_object(d, v);
    std::vector<codable *> read;
    // Field 100 must match encode_object.
    decode_owned_collection(d, 100, read);
    int refused = 0;
    for (codable *obj : read) {
        NotificationPolicy *p = dynamic_cast<NotificationPolicy *>(obj);
        // A record can decode well and still be no policy, such as a ustring. It must not reach
        // the list, where as_policy would cast it blindly.
        if (p == nullptr) {
            d.forget(obj);
            delete obj;
            refused = 1;
            continue;
        }
        policies.append(p);
    }
    // Flagged only after the loop, so that each decoded object has by then been appended or
    // deleted.
    if (refused) d.flag_error();
    return this;
}

void ZRPNotificationList::encode_object(encoder &e) const {
    NotificationList::encode_object(e);
    list_iterator it(&policies, 0);
    e.encode_iterator(100, it);
}

void ZRPNotificationList::import(importer &) {}

void ZRPNotificationList::export_(exporter &) {}

zlong ZRPNotificationList::codable_version() const { return 1; }

void ZRPNotificationList::execute() {
    for (newlink *n = policies.first(); n != policies.end(); n = n->next) as_policy(n)->execute();
}

int ZRPNotificationList::is_executable() {
    for (newlink *n = policies.first(); n != policies.end(); n = n->next)
        if (!as_policy(n)->is_executable()) return 0;
    // An empty list answers 1.
    return 1;
}

int ZRPNotificationList::is_disposable() {
    for (newlink *n = policies.first(); n != policies.end(); n = n->next)
        if (!as_policy(n)->is_disposable()) return 0;
    // One member that is not disposable keeps the whole list; an empty list is disposable.
    return 1;
}

void ZRPNotificationList::to_text(filter &f, ustring_writer &w, formatter &fmt) {
    for (newlink *n = policies.first(); n != policies.end(); n = n->next) {
        as_policy(n)->to_text(f, w, fmt);
        // A writer error ends the walk, leaving later policies unwritten.
        if (w.get_error() != 0) break;
    }
}

void ZRPNotificationList::remove(filter &f, ustring_writer &w, formatter &fmt) {
    for (newlink *n = policies.first(); n != policies.end(); n = n->next) {
        as_policy(n)->remove(f, w, fmt);
        if (w.get_error() != 0) break;
    }
}

// The list keeps no status: set_status discards its value and this stays 0.
zlong ZRPNotificationList::get_status() { return 0; }

void ZRPNotificationList::set_status(zlong) {}

codable *ZRPNotificationList::build() { return new ZRPNotificationList(); }

codable *make_ZRPNotificationList() { return ZRPNotificationList::build(); }
