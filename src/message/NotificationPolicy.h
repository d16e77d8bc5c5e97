// What a queued message carries to deliver its content: executing a policy
// delivers what is still undelivered, and a disposable policy tells the queue
// that its message is finished. Every policy is a node of an intrusive list,
// so a NotificationList holds policies (and lists) without a container.
#ifndef ULVEX_MESSAGE_NOTIFICATIONPOLICY_H
#define ULVEX_MESSAGE_NOTIFICATIONPOLICY_H

#include "actions/newlink.h"
#include "base/ulvex_types.h"

class filter;
class formatter;
class ustring_writer;

class ULVEX_EXPORT NotificationPolicy : public newlink {
public:
    NotificationPolicy() {}
    // A copy is in no list.
    NotificationPolicy(const NotificationPolicy &other) : newlink(other) {}

    // codable slots, in order
    codable *clone() const override = 0;
    ~NotificationPolicy() override;
    // No server class name.
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // policy slots, in order
    virtual void execute() = 0;
    virtual int is_executable() = 0;
    virtual int is_disposable() = 0;
    virtual void to_text(filter &f, ustring_writer &w, formatter &fmt) = 0;
    virtual void remove(filter &f, ustring_writer &w, formatter &fmt) = 0;
    virtual zlong get_status() = 0;
    virtual void set_status(zlong s) = 0;

private:
    NotificationPolicy &operator=(const NotificationPolicy &) = delete;
};

#endif
