// The policy of a report list: the policy of each member, in member order.
// It is executable and disposable when every policy in it is (an empty list
// is both).
#ifndef ULVEX_MESSAGE_ZRPNOTIFICATIONLIST_H
#define ULVEX_MESSAGE_ZRPNOTIFICATIONLIST_H

#include "message/NotificationList.h"

class ULVEX_EXPORT ZRPNotificationList : public NotificationList {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.ZRPNotificationList"

    ZRPNotificationList();
    // Unlinked, holding a clone of each policy in the same order; a policy
    // whose clone comes back null is left out.
    ZRPNotificationList(const ZRPNotificationList &other);

    // codable slots, in order
    codable *clone() const override;
    ~ZRPNotificationList() override;
    const char *codable_name() const override;
    // Field 100: the policies; an element that is not a policy is a decoding
    // error.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // policy slots, in order
    void execute() override;
    int is_executable() override;
    int is_disposable() override;
    // Stop at the first writer error.
    void to_text(filter &f, ustring_writer &w, formatter &fmt) override;
    void remove(filter &f, ustring_writer &w, formatter &fmt) override;
    // 0.
    zlong get_status() override;
    // Does nothing.
    void set_status(zlong s) override;

    using NotificationList::remove;

    static codable *build();

private:
    ZRPNotificationList &operator=(const ZRPNotificationList &) = delete;
};

extern "C" ULVEX_EXPORT codable *make_ZRPNotificationList();

#endif
