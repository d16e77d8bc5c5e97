// A policy made of an ordered list of policies, which it owns; a list is a
// policy itself, so lists nest.
#ifndef ULVEX_MESSAGE_NOTIFICATIONLIST_H
#define ULVEX_MESSAGE_NOTIFICATIONLIST_H

#include "actions/list.h"
#include "message/NotificationPolicy.h"

class ULVEX_EXPORT NotificationList : public NotificationPolicy {
public:
    NotificationList() {}
    // Deletes every policy still in the list.
    ~NotificationList() override;

    // list slots, appended after the policy slots
    // Takes policy over: at the end with `after` null, else right after
    // `after`, which must be in this list (otherwise at the end). A null
    // policy, or one already in this list, is ignored.
    virtual void add(NotificationPolicy *policy, NotificationPolicy *after);
    // Unlinks policy from this list and deletes it; a null policy or one that
    // is not in this list is left alone.
    virtual void remove(NotificationPolicy *policy);
    using NotificationPolicy::remove;

    int is_empty() const { return policies.empty(); }
    int size() const { return policies.size(); }
    const list &get_policies() const { return policies; }

protected:
    // True when policy is one of this list's own nodes.
    int holds(const NotificationPolicy *policy) const;
    // Copies hold clones; see ZRPNotificationList.
    NotificationList(const NotificationList &other) : NotificationPolicy(other) {}

    list policies;
};

#endif
