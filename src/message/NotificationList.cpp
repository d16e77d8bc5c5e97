/*
 * Keeps policies in an intrusive list and guards each change with an identity check. Since the
 * links sit in the policies themselves, add and remove first ask holds whether a node is already
 * theirs.
 */
#include "message/NotificationList.h"

#include "text/traced.h"

NotificationList::~NotificationList() {}

int NotificationList::holds(const NotificationPolicy *policy) const {
    if (policy == nullptr) return 0;
    for (const newlink *n = policies.first(); n != policies.end(); n = n->next)
        if (n == policy) return 1;
    return 0;
}

void NotificationList::add(NotificationPolicy *policy, NotificationPolicy *after) {
    TRACED("NotificationList::add", 5);
    if (policy == nullptr || policy == this) return;
    // Linking a node twice would cut the list.
    if (holds(policy)) {
        TLOG(3, "policy already in the list");
        return;
    }
    // The anchor is checked too, as linking behind a foreign node would put policy into another
    // list.
    if (after != nullptr && holds(after)) {
        policies.append(policy, after);
        return;
    }
    if (after != nullptr) TLOG(3, "'after' is not in the list: appended at the end");
    policies.append(policy);
}

void NotificationList::remove(NotificationPolicy *policy) {
    TRACED("NotificationList::remove", 5);
    if (policy == nullptr) return;
    if (!holds(policy)) {
        TLOG(3, "policy not in the list");
        return;
    }
    // Unlinked first, while the node's own links can still be read.
    policies.remove(policy);
    delete policy;
}
