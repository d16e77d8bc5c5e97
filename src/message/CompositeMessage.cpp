/*
 * Applies each message operation to a whole set by walking an owning list in index order. Messages
 * come in through add, through decoding or as clones from another composite. The list stores plain
 * codable pointers that are cast back to Message without a check, so whatever is put in must be a
 * Message.
 */
#include "message/CompositeMessage.h"

#include <vector>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "report/owned_collection.h"
#include "report/owned_field.h"
#include "text/traced.h"
#include "text/ustring_writer.h"

const char *const CompositeMessage::cod_name = "com.corvex.zq.cmObjects.CompositeMessage";

namespace {

Message *at(const vector &v, int i) { return static_cast<Message *>(v[i]); }

// Older first.
int compare_msgs_ic(const void *a, const void *b) {
    // The arguments point at list slots, hence the extra dereference. Stamps 50 and 70 give -1;
    // comparing avoids the overflow that a subtraction could have.
    zlong ta = static_cast<const Message *>(*static_cast<codable *const *>(a))->get_timestamp();
    zlong tb = static_cast<const Message *>(*static_cast<codable *const *>(b))->get_timestamp();
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

}  // namespace

CompositeMessage::CompositeMessage() : list(1) {}

CompositeMessage::CompositeMessage(const CompositeMessage &c) : Message(), list(1) {
    // Both lists own their elements, so sharing pointers would delete each message twice; a null
    // clone is skipped.
    for (int i = 0; i < c.list.size(); ++i)
        if (codable *m = c.list[i]->clone()) list.push_back(m);
}

codable *CompositeMessage::clone() const { return new CompositeMessage(*this); }

CompositeMessage::~CompositeMessage() {}

const char *CompositeMessage::codable_name() const { return cod_name; }

codable *CompositeMessage::decode_object(decoder &d, zlong v) {
    Message::decode_object(d, v);
    std::vector<codable *> read;
    decode_owned_collection(d, 100, read);
    // The error is raised after the loop, so that each decoded object is first either taken over
    // or deleted.
    int refused = 0;
    for (codable *obj : read) {
        if (dynamic_cast<Message *>(obj) == nullptr) {
            d.forget(obj);
            delete obj;
            refused = 1;
            continue;
        }
        list.push_back(obj);
    }
    if (refused) d.flag_error();
    return this;
}

void CompositeMessage::encode_object(encoder &e) const {
    Message::encode_object(e);
    encode_collection(e, 100, list);
}

void CompositeMessage::import(importer &) {}

void CompositeMessage::export_(exporter &) {}

zlong CompositeMessage::codable_version() const { return 1; }

int CompositeMessage::serialize(int may_dispose) {
    // Results 1, 0, 1 give 0 with all three messages called; an empty set gives 1.
    int all = 1;
    for (int i = 0; i < list.size(); ++i)
        if (at(list, i)->serialize(may_dispose) != 1) all = 0;
    return all;
}

int CompositeMessage::rollback() {
    int all = 1;
    for (int i = 0; i < list.size(); ++i)
        if (at(list, i)->rollback() != 1) all = 0;
    return all;
}

void CompositeMessage::to_text(filter &f, ustring_writer &w, formatter &fmt) {
    for (int i = 0; i < list.size(); ++i) {
        at(list, i)->to_text(f, w, fmt);
        // Tested after the call, so the first message is asked even if the writer already carries
        // an error.
        if (w.get_error() != 0) break;
    }
}

void CompositeMessage::remove(filter &f, ustring_writer &w, formatter &fmt) {
    for (int i = 0; i < list.size(); ++i) {
        at(list, i)->remove(f, w, fmt);
        if (w.get_error() != 0) break;
    }
}

void CompositeMessage::add(Message *m) {
    TRACED("CompositeMessage::add", 5);
    // Holding itself would make the list own its owner, and serialize or rollback would recurse
    // without end.
    if (m == nullptr || m == this) return;
    list.push_back(m);
}

void CompositeMessage::sort() {
    TRACED("CompositeMessage::sort", 5);
    list.sort(&compare_msgs_ic);
}

codable *CompositeMessage::build() { return new CompositeMessage(); }

codable *make_CompositeMessage() { return CompositeMessage::build(); }
