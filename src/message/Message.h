// A message that keeps an outcome until it is delivered: it owns the
// notification policy that delivers it and carries its creation time.
#ifndef ULVEX_MESSAGE_MESSAGE_H
#define ULVEX_MESSAGE_MESSAGE_H

#include <memory>

#include "base/codable.h"
#include "base/ulvex_types.h"

class NotificationPolicy;
class filter;
class formatter;
class ustring_writer;

class ULVEX_EXPORT Message : public codable {
public:
    // No policy; the current time.
    Message();
    // The time stamp of m and a clone of its policy.
    Message(const Message &m);

    // codable slots, in order
    codable *clone() const override = 0;
    // Deletes the policy.
    ~Message() override;
    const char *codable_name() const override = 0;
    // Fields 100 (the policy; an object of another kind is a decoding error)
    // and 101 (the time stamp).
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;

    // message slots, in order. Without a policy a message has nothing to
    // deliver: executing and listing do nothing, and it is disposable.
    virtual void execute();
    virtual int is_disposable();
    virtual int serialize(int may_dispose) = 0;
    virtual int rollback() = 0;
    virtual void to_text(filter &f, ustring_writer &w, formatter &fmt);
    virtual void remove(filter &f, ustring_writer &w, formatter &fmt);

    zlong get_timestamp() const { return timestamp; }
    NotificationPolicy *get_policy() const { return policy.get(); }

protected:
    std::unique_ptr<NotificationPolicy> policy;
    zlong timestamp;

private:
    Message &operator=(const Message &) = delete;
};

#endif
