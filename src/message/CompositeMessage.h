// A message made of messages, which it owns, so that a whole set can be
// sorted by time stamp, serialised, rolled back or listed in one call. It
// has no policy of its own.
#ifndef ULVEX_MESSAGE_COMPOSITEMESSAGE_H
#define ULVEX_MESSAGE_COMPOSITEMESSAGE_H

#include "codable/vector.h"
#include "message/Message.h"

class CompositeMessage : public Message {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CompositeMessage"

    CompositeMessage();
    // No policy and the current time, holding a clone of each message of c.
    CompositeMessage(const CompositeMessage &c);

    // codable slots, in order
    codable *clone() const override;
    ~CompositeMessage() override;
    const char *codable_name() const override;
    // Message's fields, then field 100: the messages; an element that is not
    // a message is a decoding error.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // message slots. serialize and rollback go through every message and
    // give 1 when each of them gave 1; to_text and remove stop at the first
    // writer error.
    int serialize(int may_dispose) override;
    int rollback() override;
    void to_text(filter &f, ustring_writer &w, formatter &fmt) override;
    void remove(filter &f, ustring_writer &w, formatter &fmt) override;

    // Takes m over, at the end; a null m, or this message, is ignored.
    virtual void add(Message *m);

    // Oldest first; messages of one second in no defined order.
    void sort();
    int size() const { return list.size(); }
    int is_empty() const { return list.size() == 0; }
    // Borrowed; its elements are Message objects.
    vector *get_list() { return &list; }

    static codable *build();

private:
    CompositeMessage &operator=(const CompositeMessage &) = delete;

    vector list;  // owning
};

extern "C" ULVEX_EXPORT codable *make_CompositeMessage();

#endif
