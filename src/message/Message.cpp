/*
 * Ties a creation time to an optional owned policy and forwards execution, listing and the
 * question of disposal to it. Decoding and encoding must keep the same field numbers and order.
 */
#include "message/Message.h"

#include <ctime>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "message/NotificationPolicy.h"
#include "report/owned_field.h"

Message::Message() : timestamp((zlong)::time(nullptr)) {}

Message::Message(const Message &m) : codable(m), timestamp(m.timestamp) {
    // Each message owns its policy alone, so the copy needs a clone.
    if (m.policy) policy.reset(static_cast<NotificationPolicy *>(m.policy->clone()));
}

Message::~Message() {}

codable *Message::decode_object(decoder &d, zlong v) {
    codable::decode_object(d, v);
    codable *obj = nullptr;
    // If no object comes out, obj stays null and a policy already held is kept.
    decode_owned_object_field(d, 100, obj);
    if (obj != nullptr) {
        NotificationPolicy *p = dynamic_cast<NotificationPolicy *>(obj);
        if (p == nullptr) {
            d.forget(obj);
            delete obj;
            d.flag_error();
        } else {
            policy.reset(p);
        }
    }
    // Starts from the present stamp, which survives if the decoder leaves t alone.
    int t = timestamp;
    d.decode_integer_field(101, t);
    timestamp = t;
    return this;
}

void Message::encode_object(encoder &e) const {
    codable::encode_object(e);
    e.encode_object_field(100, policy.get());
    e.encode_integer_field(101, timestamp);
}

void Message::import(importer &) {}

void Message::export_(exporter &) {}

void Message::execute() {
    if (policy) policy->execute();
}

int Message::is_disposable() { return policy ? policy->is_disposable() : 1; }

void Message::to_text(filter &f, ustring_writer &w, formatter &fmt) {
    if (policy) policy->to_text(f, w, fmt);
}

void Message::remove(filter &f, ustring_writer &w, formatter &fmt) {
    if (policy) policy->remove(f, w, fmt);
}
