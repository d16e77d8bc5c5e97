// The message queue after a power cut at every instant of queueing a report
// and of delivering one: the queue loads, and a message whose queueing was
// acknowledged is there (or delivered), whole.
#include "fs/file_handle.h"  // before <fcntl.h>
#include "message/StatusHandler.h"
#include "message/ZRPMessage.h"
#include "message/ZRPNotificationPolicy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "codable/vector.h"
#include "config/base_configuration.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/report.h"
#include "support/power_cut.h"
#include "support/test_support.h"
#include "text/ustring.h"

namespace {

report *queued_report(const char *dist_id) {
    report *r = new report(new proxy_standard_log_protocol());
    r->set_distribution_id(ustring(dist_id));
    r->set_name(ustring("pkg"));
    r->set_version(ustring("1.0"));
    return r;
}

// The distribution ids of the messages the queue loads; "!" when a file is
// there that does not load as a report.
std::vector<std::string> loaded_ids() {
    std::vector<std::string> ids;
    StatusHandler h(0);
    vector *v = h.load(ZRPMessage::get_work_dir(), ZRPMessage::get_msg_prefix());
    if (v == nullptr) return {"!"};
    for (int i = 0; i < v->size(); ++i) {
        ZRPMessage *m = dynamic_cast<ZRPMessage *>((*v)[i]);
        auto *p = m ? dynamic_cast<ZRPNotificationPolicy *>(m->get_policy()) : nullptr;
        report *r = p ? p->get_report() : nullptr;
        ids.push_back(r ? r->get_distribution_id().mbcs_str() : "!");
        delete (*v)[i];
    }
    delete v;
    return ids;
}

class PowerLossQueue : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "powerq"; }
    void configure() {
        ::setenv("HOME", at("home").c_str(), 1);
        ::unsetenv("ZRPIS_INI_SECTION");
    }
    void fresh_start() {
        ::mkdir(at("home").c_str(), 0700);
        ::mkdir(at("home/.zrpis").c_str(), 0700);
        ::mkdir(at("work").c_str(), 0700);
        ulvex_test::write_file(at("home/.zrpis/zrpis.ini"), "[#MOBILE]\nworking_dir=" + at("work") + "\n[#GENERIC]\n");
        base_configuration().deinitialize();
    }
    // Runs a power-cut trial as the queue's owner, an ordinary user: the
    // super-user's configuration lies outside the test's directory.
    void as_queue_owner(const char *what, const std::function<void()> &setup, const std::function<void()> &op,
                        const std::function<std::string(const power_cut::cut_info &)> &check) {
        if (ulvex_test::is_root()) {
            ASSERT_EQ(0, ::chown(dir.c_str(), ulvex_test::nobody, ulvex_test::nobody));
        }
        int rc = ulvex_test::as_ordinary_user([&]() -> int {
            configure();
            power_cut::figures f = power_cut::run(dir, setup, op, check);
            std::printf("power cut, %s: %s\n", what, power_cut::describe(f).c_str());
            EXPECT_EQ("", f.failed);
            EXPECT_GT(f.calls, 0);
            EXPECT_EQ(0, f.broken) << power_cut::describe(f);
            return 0;
        });
        EXPECT_EQ(0, rc);
    }
    static void queue(const char *id) {
        ZRPMessage m(queued_report(id), ZRPMessage::priority_a);
        ASSERT_EQ(1, m.get_status());
        ASSERT_EQ(1, m.serialize(0));
    }
};

TEST_F(PowerLossQueue, AnAcknowledgedMessageIsNotLost) {
    as_queue_owner(
        "message queue",
        [&] {
            fresh_start();
            queue("first");
        },
        [&] { queue("second"); },
        [&](const power_cut::cut_info &at) -> std::string {
            std::vector<std::string> ids = loaded_ids();
            bool first = false, second = false;
            for (const std::string &id : ids) {
                if (id == "first") first = true;
                else if (id == "second") second = true;
                else return "a message that does not load: " + id;
            }
            if (!first) return "the message queued before is lost";
            if (at.after_return() && !second) return "the acknowledged message is lost";
            return "";
        });
}

// A deliverer's load (which marks each message in process) and its disposal
// of a message once delivered: the queue loads after any cut, with the
// message whole or gone.
TEST_F(PowerLossQueue, ALoadAndADisposalLeaveTheMessageWholeOrGone) {
    as_queue_owner(
        "message load and disposal",
        [&] {
            fresh_start();
            queue("first");
        },
        [&] {
            StatusHandler h(0);
            vector *v = h.load(ZRPMessage::get_work_dir(), ZRPMessage::get_msg_prefix());
            ASSERT_NE(nullptr, v);
            ASSERT_EQ(1, v->size());
            ZRPMessage *m = dynamic_cast<ZRPMessage *>((*v)[0]);
            ASSERT_NE(nullptr, m);
            zq_pathname path = m->get_path();
            EXPECT_EQ(1, h.remove(path));
            delete (*v)[0];
            delete v;
        },
        [&](const power_cut::cut_info &at) -> std::string {
            std::vector<std::string> ids = loaded_ids();
            for (const std::string &id : ids)
                if (id != "first") return "a message that does not load: " + id;
            if (ids.size() > 1) return "the message is there twice";
            if (at.after_return() && !ids.empty()) return "the disposed message is back";
            return "";
        });
}

}  // namespace
