#include "message/ZRPMessage.h"

#include <cstring>

#include "codable/decoder.h"
#include "codable/encoder.h"
#include "message/StatusHandler.h"
#include "message/ZRPNotificationList.h"
#include "message/ZRPNotificationPolicy.h"
#include "report/queue_directory.h"
#include "report/report.h"
#include "report/report_list.h"
#include "text/traced.h"

const char *const ZRPMessage::cod_name = "com.corvex.zq.cmObjects.ZRPMessage";

namespace {

// What a message file may hold: the message, its policies, the report family
// with its data holders, the proxy protocols, and the texts and pairs inside
// them. Listed by name, so report kinds built in other parts of the library
// are accepted wherever their factories come from. CompositeMessage is not
// here: it is never a file's record, and its members would act on the paths
// written inside it.
const char *const queueable[] = {
    "com.corvex.zq.cmObjects.ZRPMessage",
    "com.corvex.zq.cmObjects.ZRPNotificationPolicy",
    "com.corvex.zq.cmObjects.ZRPNotificationList",
    "com.corvex.zq.cmObjects.CmReport",
    "com.corvex.zq.cmObjects.CmReportList",
    "com.corvex.zq.cmObjects.CmBulkReport",
    "com.corvex.zq.cmObjects.CmVorn2Report",
    "com.corvex.zq.cmObjects.CmDMReport",
    "com.corvex.zq.cmObjects.CmDeviceReport",
    "com.corvex.zq.cmObjects.CmDeviceDataHolder",
    "com.corvex.zq.cmObjects.CmInventoryReport",
    "com.corvex.zq.cmObjects.CmInventoryDataHolder",
    "com.corvex.zq.cmObjects.CmVorn2DBDataHolder",
    "com.corvex.zq.cmObjects.CmVOrn2DBReport",
    "com.corvex.zq.cmObjects.CmProxyLogProtocol",
    "com.corvex.zq.cmObjects.CmProxyStandardLogProtocol",
    "com.corvex.zq.cmObjects.CmProxyBulkLogProtocol",
    "com.corvex.zq.cmObjects.CmProxyDeleteDbEntries",
    "com.corvex.zq.cmObjects.CmProxyDeleteDbEntry",
    "com.corvex.zq.cmObjects.CmProxyAddDbEntry",
    "com.corvex.zq.cmObjects.CmProxyEditDbEntry",
    "com.corvex.zq.cmObjects.CmProxyExtLogProtocol",
    "com.corvex.zq.cmObjects.CmProxyDMLogProtocol",
    "com.corvex.zq.cmObjects.CmProxyInventoryLogProtocol",
    "com.corvex.zq.cmObjects.CmProxySendAnEvent",
    "com.corvex.zq.cmObjects.CmProxyPostLogProtocol",
    "com.corvex.zq.cmObjects.CmProxyPublish",
    "com.corvex.zq.cmObjects.CmVorn2DBLogProtocol",
    "com.corvex.zq.cmObjects.CmProxyWebProtocol",
    "com.corvex.zq.cmObjects.CmProxyDeviceLogProtocol",
    "com.corvex.zq.cmObjects.ustring",
    "com.corvex.zq.cmObjects.Pair",
};

NotificationPolicy *policy_of(report *r) { return new ZRPNotificationPolicy(r); }

// A report list hands its members' policies to one list of policies.
NotificationPolicy *policy_list() { return new ZRPNotificationList(); }

void add_to_policy_list(NotificationPolicy *list, NotificationPolicy *policy) {
    static_cast<ZRPNotificationList *>(list)->add(policy, nullptr);
}

// The message operations trace only what goes wrong.
void note(int level, const char *text) {
    TRACED("ZRPMessage::init", 5);
    TLOG(level, "%s", text);
}

}  // namespace

const status_queue_hooks ZRPMessage::queue_hooks = {&ZRPMessage::accepts_class, &ZRPMessage::loaded_from};

int ZRPMessage::accepts_class(const char *class_name) {
    for (const char *name : queueable)
        if (std::strcmp(name, class_name) == 0) return 1;
    return 0;
}

void ZRPMessage::loaded_from(codable *obj, const zq_pathname &where) {
    ZRPMessage *m = dynamic_cast<ZRPMessage *>(obj);
    if (m == nullptr) return;
    m->path = where;
    m->own_file = 1;
}

ZRPMessage::ZRPMessage(report *r, priority_t p) : status(0), priority(p), own_file(0) { init(r, p); }

ZRPMessage::ZRPMessage() : status(0), priority(priority_a), own_file(0) {}

ZRPMessage::ZRPMessage(const ZRPMessage &m)
    : Message(m), path(m.path), status(0), priority(m.priority), own_file(m.own_file) {}

void ZRPMessage::init(report *r, priority_t p) {
    zq_pathname &dir = get_work_dir();
    priority = p;
    status = 0;
    if (r == nullptr) {
        note(2, "no report: no message file reserved");
        return;
    }
    NotificationPolicy *made = r->createNotificationPolicy();
    if (made == nullptr) {
        // The report must still belong to the message.
        note(3, "the report made no policy: a plain policy carries it");
        made = new ZRPNotificationPolicy(r);
    } else if (auto *l = dynamic_cast<report_list *>(r)) {
        // A list's policy takes its members, not the list: the emptied list
        // is freed, one with members left is carried beside them.
        if (l->size() == 0)
            delete l;
        else
            add_to_policy_list(made, new ZRPNotificationPolicy(l));
    }
    policy.reset(made);
    if (!queue_directory::has_working_directory()) {
        note(2, "no working directory: no message file reserved");
        return;
    }
    zq_pathname reserved;
    zlong t = timestamp;
    status = StatusHandler::make_msg_file(t, get_priority_char(p), reserved, dir, get_msg_prefix());
    if (status == 1) {
        path = reserved;
        timestamp = t;
        own_file = 1;
    }
}

codable *ZRPMessage::clone() const { return new ZRPMessage(*this); }

ZRPMessage::~ZRPMessage() {}

const char *ZRPMessage::codable_name() const { return cod_name; }

codable *ZRPMessage::decode_object(decoder &d, zlong v) {
    Message::decode_object(d, v);
    ustring text = path.to_string();
    d.decode_string_field(100, text);
    path = zq_pathname(text);
    int p = priority;
    d.decode_integer_field(101, p);
    priority = static_cast<priority_t>(p);
    // What the content says is no file of this message's own.
    own_file = 0;
    return this;
}

void ZRPMessage::encode_object(encoder &e) const {
    Message::encode_object(e);
    e.encode_string_field(100, path.to_string());
    e.encode_integer_field(101, priority);
}

void ZRPMessage::import(importer &) {}

void ZRPMessage::export_(exporter &) {}

zlong ZRPMessage::codable_version() const { return 1; }

int ZRPMessage::has_file() const {
    if (own_file && !path.empty()) return 1;
    TRACED("ZRPMessage::serialize", 5);
    TLOG(2, "the message has no file of its own ('%s' was only read from its content)", path.mbcs_str());
    return 0;
}

int ZRPMessage::serialize(int may_dispose) {
    if (may_dispose && is_disposable()) return dispose();
    if (!has_file()) return 0;
    StatusHandler h(0);
    return h.commit(path, this);
}

int ZRPMessage::rollback() {
    if (!has_file()) return 0;
    return StatusHandler(0).rollback(path);
}

int ZRPMessage::dispose() {
    if (!has_file()) return 0;
    return StatusHandler(0).remove(path);
}

char ZRPMessage::get_priority_char(priority_t p) {
    switch (static_cast<int>(p)) {
    case 1:
        return 'B';
    case 2:
        return 'C';
    default:
        return 'A';
    }
}

zq_pathname &ZRPMessage::get_work_dir() {
    StatusHandler::set_hooks(&queue_hooks);
    report::set_policy_maker(&policy_of);
    report_list::set_policy_list_maker(&policy_list, &add_to_policy_list);
    return queue_directory::get_work_dir();
}

ustring &ZRPMessage::get_msg_prefix() {
    // Destroyed at process exit.
    static ustring msg_prefix("MS");
    return msg_prefix;
}

codable *ZRPMessage::build() { return new ZRPMessage(); }

codable *make_ZRPMessage() { return ZRPMessage::build(); }
