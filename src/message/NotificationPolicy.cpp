#include "message/NotificationPolicy.h"

NotificationPolicy::~NotificationPolicy() {}

const char *NotificationPolicy::codable_name() const { return nullptr; }

// The codable base part only: a policy adds no field of its own.
codable *NotificationPolicy::decode_object(decoder &d, zlong v) { return codable::decode_object(d, v); }

void NotificationPolicy::encode_object(encoder &e) const { codable::encode_object(e); }

void NotificationPolicy::import(importer &) {}

void NotificationPolicy::export_(exporter &) {}

zlong NotificationPolicy::codable_version() const { return 1; }
