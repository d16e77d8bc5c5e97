// Messages in the endpoint's queue, each case in processes of its own (the
// queue directory comes from the configuration and is kept for the life of
// a process): reservation names and time stamps, a report queued in one
// process and delivered in others, edited message files, the class check,
// and a SIGKILL crash harness at the message level.
#include "fs/file_handle.h"  // before <fcntl.h>

#include "message/CompositeMessage.h"
#include "message/StatusHandler.h"
#include "message/ZRPMessage.h"
#include "message/ZRPNotificationList.h"
#include "message/ZRPNotificationPolicy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codable/pair.h"
#include "codable/vector.h"
#include "config/base_configuration.h"
#include "report/bulk_report.h"
#include "report/proxy_bulk_log_protocol.h"
#include "report/proxy_standard_log_protocol.h"
#include "report/report_list.h"
#include "report/report.h"
#include "report/report_test_support.h"
#include "support/test_support.h"

namespace {

using report_test::host_state;
using report_test::never_succeeds;
using report_test::scripted_factory;
using ulvex_test::bytes;
using ulvex_test::present;
using ulvex_test::read_file;
using ulvex_test::write_file;

zlong fixed_second = 987654321;
zlong fixed_clock() { return fixed_second; }

report *new_report(const std::string &dist_id) {
    report *r = new report(new proxy_standard_log_protocol());
    r->set_distribution_id(ustring(dist_id.c_str()));
    r->set_name(ustring("pkg"));
    r->set_version(ustring("1.0"));
    return r;
}

report *report_of(Message *m) {
    auto *p = dynamic_cast<ZRPNotificationPolicy *>(m->get_policy());
    return p ? p->get_report() : nullptr;
}

// Names in dir that begin with "MS", sorted.
std::vector<std::string> queue_names(const std::string &dir) {
    std::vector<std::string> r;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return r;
    while (struct dirent *e = ::readdir(d))
        if (std::strncmp(e->d_name, "MS", 2) == 0) r.push_back(e->d_name);
    ::closedir(d);
    std::sort(r.begin(), r.end());
    return r;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> r;
    std::istringstream s(text);
    std::string l;
    while (std::getline(s, l))
        if (!l.empty()) r.push_back(l);
    return r;
}

// "<id> <channel>" of each delivery the protocols logged ("<kind> <channel>
// <id> ..."), in order.
std::vector<std::string> deliveries_in(const std::string &log) {
    std::vector<std::string> r;
    for (const std::string &l : lines_of(read_file(log))) {
        std::istringstream s(l);
        std::string kind, channel, id;
        s >> kind >> channel >> id;
        r.push_back(id + " " + channel);
    }
    return r;
}

// The loaded messages of the queue; the handler keeps the queue's lock.
std::vector<ZRPMessage *> load_queue(StatusHandler &h) {
    std::vector<ZRPMessage *> r;
    vector *v = h.load(ZRPMessage::get_work_dir(), ZRPMessage::get_msg_prefix());
    for (int i = 0; i < v->size(); ++i) {
        ZRPMessage *m = dynamic_cast<ZRPMessage *>((*v)[i]);
        if (m != nullptr)
            r.push_back(m);
        else
            delete (*v)[i];
    }
    delete v;
    return r;
}

void free_all(std::vector<ZRPMessage *> &v) {
    for (ZRPMessage *m : v) delete m;
    v.clear();
}

// The host's protocols, bound while alive: each delivered channel is logged
// to `log`; channel i fails fails[i] times (never_succeeds: always).
struct logging_host {
    host_state state;
    scripted_factory factory{state};
    explicit logging_host(const std::string &log, const std::array<int, 5> &fails = {}) {
        state.log_path = log;
        for (int i = 0; i < 5; ++i) state.fails[i] = fails[i];
        ZRPNotificationPolicy::set_factory(&factory);
    }
    ~logging_host() { ZRPNotificationPolicy::set_factory(nullptr); }
    logging_host(const logging_host &) = delete;
    logging_host &operator=(const logging_host &) = delete;
};

class MessageQueueTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "msgq"; }
    void SetUp() override {
        temp_dir_test::SetUp();
        if (ulvex_test::is_root()) {
            ASSERT_EQ(0, ::chown(dir.c_str(), ulvex_test::nobody, ulvex_test::nobody));
        }
        home = at("home");
        work = at("work");
        queue = work + "/message/";
        deliveries = at("delivered");
    }
    // Runs body in a child, as an ordinary user whose configuration gives
    // `working` as the working directory. The child's exit status.
    template <class F>
    int in_process(F body, const std::string *working = nullptr) {
        const std::string w = working ? *working : work;
        return ulvex_test::as_ordinary_user([&]() -> int {
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("ZRPIS_INI_SECTION");
            ::mkdir(home.c_str(), 0700);
            ::mkdir((home + "/.zrpis").c_str(), 0700);
            write_file(home + "/.zrpis/zrpis.ini", "[#MOBILE]\nworking_dir=" + w + "\n[#GENERIC]\n");
            int rc = body();
            ZRPNotificationPolicy::set_factory(nullptr);
            return rc == 0 && ulvex_test::child_leaks() ? 99 : rc;
        });
    }
    // Queues what make() builds (a report, a list, a bulk report) as one
    // message of priority p, in a process of its own.
    template <class Make>
    void queue_in_process(Make make, ZRPMessage::priority_t p = ZRPMessage::priority_a) {
        EXPECT_EQ(0, in_process([&]() -> int {
            ZRPMessage m(make(), p);
            EXPECT_EQ(1, m.get_status());
            EXPECT_EQ(1, m.serialize(0));
            return 0;
        }));
    }
    // Loads the queue in a process of its own with the host's protocols
    // logging to `deliveries`, expects `count` messages and hands each to
    // `each`; every protocol made is destroyed again.
    template <class Each>
    int deliver_in_process(size_t count, Each each, const std::array<int, 5> &fails = {}) {
        return in_process([&]() -> int {
            logging_host host(deliveries, fails);
            StatusHandler h(0);
            std::vector<ZRPMessage *> loaded = load_queue(h);
            EXPECT_EQ(count, loaded.size());
            for (ZRPMessage *m : loaded) each(m);
            free_all(loaded);
            EXPECT_EQ(host.state.made, host.state.destroyed);
            return 0;
        });
    }
    std::string home, work, queue, deliveries;
};

TEST_F(MessageQueueTest, ReservationNamesTheFileAndStampsTheMessage) {
    EXPECT_EQ(0, in_process([&]() -> int {
        StatusHandler::set_clock(&fixed_clock);
        ZRPMessage b1(new_report("1"), ZRPMessage::priority_b);
        ZRPMessage b2(new_report("2"), ZRPMessage::priority_b);
        ZRPMessage c(new_report("3"), ZRPMessage::priority_c);
        ZRPMessage a(new_report("4"), static_cast<ZRPMessage::priority_t>(7));
        const struct {
            ZRPMessage *m;
            const char *name;
            zlong stamp;
        } rows[] = {{&b1, "MSB00987654321", 987654321},
                    {&b2, "MSB00987654322", 987654322},  // the same second: the next one
                    {&c, "MSC00987654321", 987654321},
                    {&a, "MSA00987654321", 987654321}};
        for (auto &r : rows) {
            EXPECT_EQ(1, r.m->get_status());
            EXPECT_EQ(queue + r.name, r.m->get_path().mbcs_str());
            EXPECT_EQ(r.stamp, r.m->get_timestamp());
            EXPECT_EQ("", read_file(queue + r.name));
            EXPECT_TRUE(present(queue + r.name + ".bak"));
        }
        EXPECT_EQ(7, (int)a.get_priority());
        // A finished message: serialize(0) still writes it back, serialize(1)
        // removes both files.
        a.get_policy()->set_status(-1);
        EXPECT_TRUE(a.is_disposable());
        EXPECT_EQ(1, a.serialize(0));
        EXPECT_NE("", read_file(queue + "MSA00987654321"));
        EXPECT_FALSE(present(queue + "MSA00987654321.bak"));
        EXPECT_EQ(1, a.serialize(1));
        EXPECT_FALSE(present(queue + "MSA00987654321"));
        // Computed once: a later change of the setting is not seen.
        write_file(home + "/.zrpis/zrpis.ini", "[#MOBILE]\nworking_dir=/elsewhere\n[#GENERIC]\n");
        base_configuration().deinitialize();
        EXPECT_EQ(queue, ZRPMessage::get_work_dir().mbcs_str());
        EXPECT_EQ(std::string("MS"), ZRPMessage::get_msg_prefix().mbcs_str());
        StatusHandler::set_clock(nullptr);
        return 0;
    }));
    // Deleting the other messages left their reservations.
    EXPECT_EQ(6u, queue_names(queue).size());
}

// An empty working_dir setting reads its default (a queue under the
// product directory), never the root; a message without a report reserves
// nothing.
TEST_F(MessageQueueTest, AnEmptyWorkingDirectoryReadsItsDefault) {
    const std::string none;
    EXPECT_EQ(0, in_process(
                     [&]() -> int {
                         ZRPMessage m(new_report("1"), ZRPMessage::priority_a);
                         EXPECT_EQ(1, m.get_status());
                         std::string dir = ZRPMessage::get_work_dir().mbcs_str();
                         EXPECT_EQ(0u, dir.rfind(home + "/", 0)) << dir;
                         EXPECT_EQ(0u, std::string(m.get_path().to_string().mbcs_str()).rfind(dir, 0));
                         EXPECT_NE(nullptr, report_of(&m));
                         ZRPMessage none_at_all(nullptr, ZRPMessage::priority_a);
                         EXPECT_EQ(0, none_at_all.get_status());
                         return 0;
                     },
                     &none));
    EXPECT_FALSE(present("/message"));
}

// A report queued in one process, delivered in a second with the mail
// channel failing, written back, then delivered in a third and disposed.
TEST_F(MessageQueueTest, AReportIsQueuedDeliveredWithAFailingChannelThenDisposed) {
    queue_in_process([] {
        report *r = new_report("1234.567");
        r->set_endpoint_name(ustring("ep1"));
        return r;
    });
    std::vector<std::string> names = queue_names(queue);
    ASSERT_EQ(1u, names.size());
    const std::string file = queue + names[0];

    auto round = [&](int mail_fails, zlong expected_status, int expected_result) {
        return deliver_in_process(
            1,
            [&](ZRPMessage *m) {
                EXPECT_EQ(file, m->get_path().mbcs_str());
                EXPECT_TRUE(present(file + ".bak"));  // in process
                m->execute();
                EXPECT_EQ(expected_status, report_of(m)->get_status());
                EXPECT_EQ(expected_result, m->serialize(1));
            },
            {0, 0, mail_fails, 0, 0});
    };
    EXPECT_EQ(0, round(never_succeeds, 31 & ~4, 1));
    // Written back with the channels delivered so far; committed.
    EXPECT_FALSE(present(file + ".bak"));
    {
        int error = 0;
        bytes b = ulvex_test::from_hex("");
        std::string content = read_file(file);
        b.assign(content.begin(), content.end());
        std::unique_ptr<codable> back(ulvex_test::decoded(b, &error));
        auto *m = dynamic_cast<ZRPMessage *>(back.get());
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(27, report_of(m)->get_status());
    }
    EXPECT_EQ(0, round(0, -1, 1));
    EXPECT_TRUE(queue_names(queue).empty());
    // Each channel once, the failed one in the second round.
    std::vector<std::string> got;
    for (const std::string &l : lines_of(read_file(deliveries))) got.push_back(l.substr(0, l.find(" ", 2)));
    EXPECT_EQ((std::vector<std::string>{"1 file", "1 db", "1 event", "1 notice", "1 mail"}), got);
    EXPECT_NE(std::string::npos, read_file(deliveries).find("1 mail 1234.567 ep1 pkg 1.0"));
}

// The path written inside a message file names another file: the loaded
// message still acts only on the file it was found in.
TEST_F(MessageQueueTest, AnEditedMessageFileCannotTouchAFileOutsideTheQueue) {
    const std::string outside = at("precious");
    write_file(outside, "precious");
    write_file(outside + ".bak", "precious too");
    if (ulvex_test::is_root()) {
        // Writable by the processes below, so only the code keeps them off.
        ASSERT_EQ(0, ::chown(outside.c_str(), ulvex_test::nobody, ulvex_test::nobody));
        ASSERT_EQ(0, ::chown((outside + ".bak").c_str(), ulvex_test::nobody, ulvex_test::nobody));
    }
    for (const char *id : {"a", "b"}) queue_in_process([&] { return new_report(id); });
    std::vector<std::string> names = queue_names(queue);
    ASSERT_EQ(2u, names.size());
    // a's file names the outside file, b's names a's file.
    auto edit = [&](const std::string &file, const std::string &to) {
        std::string c = read_file(queue + file);
        bytes from_b = ulvex_test::utf_form(queue + file), to_b = ulvex_test::utf_form(to);
        std::string from(from_b.begin(), from_b.end()), with(to_b.begin(), to_b.end());
        size_t at = c.find(from);
        ASSERT_NE(std::string::npos, at);
        c.replace(at, from.size(), with);
        write_file(queue + file, c);
    };
    edit(names[0], outside);
    edit(names[1], queue + names[0]);
    EXPECT_EQ(0, deliver_in_process(2, [&](ZRPMessage *m) {
        std::string id = report_of(m)->get_distribution_id().mbcs_str();
        EXPECT_EQ(queue + (id == "a" ? names[0] : names[1]), m->get_path().mbcs_str());
        // Written back, rolled back, then delivered and disposed: all in the
        // queue.
        EXPECT_EQ(1, m->serialize(0));
        EXPECT_EQ(1, m->rollback());
        if (id == "a") {
            m->execute();
            EXPECT_EQ(1, m->serialize(1));
        }
    }));
    EXPECT_EQ("precious", read_file(outside));
    EXPECT_EQ("precious too", read_file(outside + ".bak"));
    EXPECT_EQ(std::vector<std::string>{names[1]}, queue_names(queue));
}

// A host that loads the queue by its path, before the message layer was
// asked for anything, still gets its messages bound to their files.
TEST_F(MessageQueueTest, ALoadBeforeTheLayerIsAskedStillBindsMessagesToTheirFiles) {
    queue_in_process([] { return new_report("early"); });
    std::vector<std::string> names = queue_names(queue);
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(0, in_process([&]() -> int {
        StatusHandler h(0);
        vector *v = h.load(zq_pathname(queue.c_str()), ustring("MS"));
        EXPECT_EQ(1, v->size());
        for (int i = 0; i < v->size(); ++i) {
            auto *m = dynamic_cast<ZRPMessage *>((*v)[i]);
            EXPECT_NE(nullptr, m);
            if (m == nullptr) continue;
            EXPECT_EQ(queue + names[0], m->get_path().mbcs_str());
            EXPECT_EQ(1, m->dispose());
            delete m;
        }
        delete v;
        return 0;
    }));
    EXPECT_TRUE(queue_names(queue).empty());
}

// A message file may hold only what can be queued; a composite, a foreign
// class deep inside a report, are refused (and the file dropped).
TEST_F(MessageQueueTest, OnlyQueueableClassesAreLoaded) {
    queue_in_process([] {
        report *r = new_report("pair");
        r->set_opt_params(new pair(ustring("x"), ustring("y")));
        return r;
    });
    ASSERT_EQ(1u, queue_names(queue).size());
    CompositeMessage c;
    c.add(new ZRPMessage());
    bytes composite = ulvex_test::encoded(&c);
    write_file(queue + "MSA00000000001", std::string(composite.begin(), composite.end()));
    // A report whose data holder is a class that has a factory but is not
    // queueable.
    std::string foreign = read_file(queue + queue_names(queue)[1]);
    bytes pair_b = ulvex_test::utf_form("com.corvex.zq.cmObjects.Pair");
    bytes table_b = ulvex_test::utf_form("com.corvex.zq.cmObjects.Hashtable");
    size_t at = foreign.find(std::string(pair_b.begin(), pair_b.end()));
    ASSERT_NE(std::string::npos, at);
    foreign.replace(at, pair_b.size(), std::string(table_b.begin(), table_b.end()));
    write_file(queue + "MSA00000000002", foreign);
    for (const char *n : {"MSA00000000001", "MSA00000000002"})
        if (ulvex_test::is_root()) {
            EXPECT_EQ(0, ::chown((queue + n).c_str(), ulvex_test::nobody, ulvex_test::nobody));
        }
    EXPECT_EQ(0, in_process([&]() -> int {
        StatusHandler h(1);
        std::vector<ZRPMessage *> loaded = load_queue(h);
        EXPECT_EQ(1u, loaded.size());
        for (ZRPMessage *m : loaded) {
            auto *p = dynamic_cast<pair *>(report_of(m)->get_opt_params());
            EXPECT_NE(nullptr, p);
        }
        free_all(loaded);
        return 0;
    }));
    EXPECT_EQ(1u, queue_names(queue).size());
}

// The process tests run in memory when they can: a kill cuts the same steps,
// and the run does not wait for the disk.
class MessageProcessTest : public MessageQueueTest {
protected:
    void SetUp() override {
        const char *t = ::getenv("TMPDIR");
        std::string saved = t ? t : "";
        int moved = ::access("/dev/shm", W_OK) == 0;
        if (moved) ::setenv("TMPDIR", "/dev/shm", 1);
        MessageQueueTest::SetUp();
        if (moved) {
            if (saved.empty())
                ::unsetenv("TMPDIR");
            else
                ::setenv("TMPDIR", saved.c_str(), 1);
        }
    }
};

// Four processes deliver from one queue while a fifth goes on queueing:
// every channel of every message is delivered exactly once.
TEST_F(MessageProcessTest, FourLoadersDeliverEachMessageOnce) {
    const std::string done = at("produced");
    const int count = 80;
    EXPECT_EQ(0, in_process([&]() -> int {
        ZRPMessage::get_work_dir();
        auto queue_ids = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                ZRPMessage m(new_report(std::to_string(i)), ZRPMessage::priority_a);
                if (m.serialize(0) != 1) ::_exit(7);
                if (i % 10 == 0) ::usleep(10000);
            }
        };
        queue_ids(0, count / 2);
        std::vector<pid_t> kids;
        pid_t producer = ::fork();
        if (producer == 0) {
            queue_ids(count / 2, count);
            write_file(done, "1");
            ::_exit(0);
        }
        for (int k = 0; k < 4; ++k) {
            pid_t pid = ::fork();
            if (pid == 0) {
                logging_host host(deliveries);
                for (;;) {
                    int finished = present(done);
                    StatusHandler h(0);
                    std::vector<ZRPMessage *> loaded = load_queue(h);
                    size_t n = loaded.size();
                    for (ZRPMessage *m : loaded) {
                        m->execute();
                        if (m->serialize(1) != 1) ::_exit(8);
                    }
                    free_all(loaded);
                    h.unlock();
                    if (n == 0 && finished) break;
                    if (n == 0) ::usleep(2000);
                }
                ::_exit(0);
            }
            kids.push_back(pid);
        }
        int status = 0;
        ::waitpid(producer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (pid_t p : kids) {
            ::waitpid(p, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return 0;
    }));
    std::map<std::string, int> times;
    for (const std::string &d : deliveries_in(deliveries)) ++times[d];
    EXPECT_EQ(count * 5, (int)times.size());
    for (auto &t : times) EXPECT_EQ(1, t.second) << t.first;
    EXPECT_TRUE(queue_names(queue).empty());
}

// ---- crash harness ------------------------------------------------------------

// Each trial forks a worker that queues zero to two new reports as messages
// ("C id" once serialize returned 1), then loads the queue, executes every
// message with some channels failing in this trial, and serialises it with
// may_dispose ("S id status" once that returned 1). The real protocols log
// every delivered channel ("<kind> <channel> <id> ...") before they report
// success. The worker is killed with SIGKILL at a random instant; every
// eighth trial instead stops itself at a chosen point and is killed there, so
// that each kind of kill the test claims happens whatever the machine's
// speed: before anything was queued, between the queueing and the load, and
// after a delivery that was not acknowledged yet.
//
// Checked after every trial: a channel whose delivery was committed (an
// acknowledged serialize recorded it) is never delivered again, a disposed
// message never comes back, nothing is delivered twice within one run; a
// channel comes again only when the worker that delivered it died before
// acknowledging it. Every 25 trials and at the end the queue holds every
// committed message that is not finished. A last clean run delivers what is
// left: every channel of every committed message was delivered.
TEST_F(MessageProcessTest, KilledWorkersLoseNoCommittedMessageAndRepeatNoCommittedDelivery) {
    const int trials = 240;
    int rc = in_process([&]() -> int {
        ZRPMessage::get_work_dir();
        std::mt19937 rng(4242);
        std::map<int, zlong> committed;             // id -> acknowledged channel status
        std::set<int> disposed, attempted;          // acknowledged removals; ids a worker tried to queue
        std::set<std::pair<int, int>> unacked;      // (id, channel bit) delivered, not yet committed
        std::set<std::pair<int, int>> ever;         // (id, channel bit) delivered at all
        size_t seen_bytes = 0;
        int next_id = 0, kills = 0, redeliveries = 0;
        // Where the kills landed: before any acknowledgement or delivery (in
        // a reservation or commit), after one but before the load delivered
        // anything, and after a delivery. The placed kills are sure to hit
        // each; the random ones land where they may.
        int killed_early = 0, killed_in_load = 0, killed_after_delivery = 0, placed = 0;
        enum stop_point { nowhere, at_start, before_load, after_delivery };
        double span_us = 6000;
        auto bit_of = [](const std::string &w) {
            const char *words[] = {"file", "db", "mail", "event", "notice"};
            for (int i = 0; i < 5; ++i)
                if (w == words[i]) return 1 << i;
            return 0;
        };
        auto run_worker = [&](int produce, const std::array<int, 5> &fails, bool kill_it, std::string &acks,
                              stop_point stop = nowhere) -> bool {
            int pipefd[2];
            if (::pipe(pipefd) != 0) return false;
            const int first = next_id;
            next_id += produce;
            for (int i = first; i < first + produce; ++i) attempted.insert(i);
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(pipefd[0]);
                auto ack = [&](const std::string &l) {
                    std::string line = l + "\n";
                    if (::write(pipefd[1], line.data(), line.size()) != (ssize_t)line.size()) ::_exit(9);
                };
                logging_host host(deliveries, fails);
                if (stop == at_start) ::raise(SIGSTOP);
                for (int i = first; i < first + produce; ++i) {
                    ZRPMessage m(new_report(std::to_string(i)), ZRPMessage::priority_a);
                    if (m.serialize(0) == 1) ack("C " + std::to_string(i));
                }
                if (stop == before_load) ::raise(SIGSTOP);
                StatusHandler h(0);
                std::vector<ZRPMessage *> loaded = load_queue(h);
                for (ZRPMessage *m : loaded) {
                    struct stat before;
                    const bool had = ::stat(deliveries.c_str(), &before) == 0;
                    m->execute();
                    struct stat after;
                    if (stop == after_delivery && ::stat(deliveries.c_str(), &after) == 0 &&
                        (!had || after.st_size > before.st_size))
                        ::raise(SIGSTOP);
                    zlong st = report_of(m)->get_status();
                    if (m->serialize(1) == 1)
                        ack("S " + std::string(report_of(m)->get_distribution_id().mbcs_str()) + " " +
                            std::to_string((long)st));
                }
                ::_exit(0);
            }
            ::close(pipefd[1]);
            bool killed = false;
            int status = 0;
            if (stop != nowhere) {
                // Killed where it stopped; a worker that ends first is a fault
                // the caller sees as no kill.
                if (::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) ::kill(pid, SIGKILL);
            } else if (kill_it) {
                ::usleep((useconds_t)(rng() % (unsigned)span_us));
                ::kill(pid, SIGKILL);
            }
            ::waitpid(pid, &status, 0);
            killed = WIFSIGNALED(status);
            char buf[4096];
            ssize_t n;
            while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) acks.append(buf, (size_t)n);
            ::close(pipefd[0]);
            return killed;
        };
        // Reads the deliveries and acknowledgements of one run; false on a
        // broken rule.
        auto account = [&](const std::string &acks, bool killed) -> bool {
            std::string all = read_file(deliveries);
            // A worker killed inside an append that crossed a page of the log
            // leaves a torn last line: that delivery was never acknowledged.
            if (killed && !all.empty() && all.back() != '\n') {
                size_t keep = all.rfind('\n') + 1;  // npos + 1 == 0
                all.resize(keep);
                EXPECT_EQ(0, ::truncate(deliveries.c_str(), (off_t)keep));
            }
            std::string fresh = all.substr(seen_bytes);
            seen_bytes = all.size();
            std::set<std::pair<int, int>> in_this_run;
            for (const std::string &l : lines_of(fresh)) {
                std::istringstream s(l);
                int kind, id;
                std::string word;
                s >> kind >> word >> id;
                int bit = bit_of(word);
                EXPECT_NE(0, bit) << l;
                EXPECT_TRUE(attempted.count(id)) << l;
                EXPECT_EQ(0u, disposed.count(id)) << "a disposed message was delivered: " << l;
                zlong c = committed.count(id) ? committed[id] : 0;
                EXPECT_TRUE(c != -1 && (c & bit) == 0) << "a committed delivery came again: " << l;
                EXPECT_TRUE(in_this_run.insert({id, bit}).second) << "delivered twice in one run: " << l;
                if (unacked.count({id, bit})) ++redeliveries;
                unacked.insert({id, bit});
                ever.insert({id, bit});
            }
            for (const std::string &l : lines_of(acks)) {
                std::istringstream s(l.substr(2));
                int id;
                long st = 0;
                s >> id;
                if (l[0] == 'C') {
                    committed[id] = 0;
                    continue;
                }
                s >> st;
                committed[id] = st;
                for (int b = 1; b < 32; b <<= 1)
                    if (st == -1 || (st & b)) unacked.erase({id, b});
                if (st == -1) {
                    disposed.insert(id);
                    committed.erase(id);
                }
            }
            // A clean run acknowledges everything it delivered.
            if (!killed) {
                for (auto &d : in_this_run) EXPECT_EQ(0u, unacked.count(d)) << d.first << " " << d.second;
            }
            return !::testing::Test::HasFailure();
        };
        // Every committed message that is not finished is in the queue (a
        // message whose channels were all delivered may have been disposed by
        // a worker that died before acknowledging it).
        auto check_queue = [&]() -> bool {
            StatusHandler h(0);
            std::vector<ZRPMessage *> loaded = load_queue(h);
            std::map<int, zlong> there;
            for (ZRPMessage *m : loaded) {
                int id = std::stoi(report_of(m)->get_distribution_id().mbcs_str());
                EXPECT_EQ(0u, there.count(id)) << "message " << id << " twice in the queue";
                there[id] = report_of(m)->get_status();
                EXPECT_EQ(0u, disposed.count(id)) << "disposed message " << id << " came back";
                m->rollback();
            }
            free_all(loaded);
            for (auto &c : committed) {
                int all_delivered = 1;
                for (int b = 1; b < 32; b <<= 1)
                    if (!ever.count({c.first, b})) all_delivered = 0;
                if (!there.count(c.first)) {
                    EXPECT_TRUE(all_delivered) << "committed message " << c.first << " lost";
                    continue;
                }
                EXPECT_EQ(c.second, c.second & there[c.first]) << "message " << c.first << " lost a status";
            }
            return !::testing::Test::HasFailure();
        };
        int trial = 0;
        for (; trial < trials; ++trial) {
            std::array<int, 5> fails;
            for (int &f : fails) f = rng() % 4 == 0 ? never_succeeds : 0;
            int produce = (int)(rng() % 3);
            std::string acks;
            // The placed kills: two new messages and no failing channel, so
            // that the stop after a delivery is sure to come.
            const stop_point stop = trial % 8 != 0 ? nowhere : stop_point(at_start + trial / 8 % 3);
            if (stop != nowhere) {
                produce = 2;
                fails = {};
            }
            bool killed = run_worker(produce, fails, true, acks, stop);
            if (stop != nowhere) {
                EXPECT_TRUE(killed) << "trial " << trial << ": the worker did not stop at point " << stop;
                ++placed;
            }
            if (killed) {
                size_t before = read_file(deliveries).size();
                if (acks.empty() && before == seen_bytes)
                    ++killed_early;
                else if (before == seen_bytes)
                    ++killed_in_load;
                else
                    ++killed_after_delivery;
                ++kills;
                span_us = std::min(span_us * 1.05, 60000.0);
            } else {
                span_us = std::max(span_us * 0.9, 500.0);
            }
            if (!account(acks, killed)) break;
            if ((trial % 25 == 24 || trial == trials - 1) && !check_queue()) break;
        }
        // Nothing left to fail: every committed message is delivered whole.
        std::string acks;
        EXPECT_FALSE(run_worker(0, {}, false, acks));
        account(acks, false);
        // Left in `committed`: messages whose disposal a killed worker did
        // not acknowledge; all their channels were delivered too.
        for (int id : attempted) {
            if (!committed.count(id) && !disposed.count(id)) continue;
            for (int b = 1; b < 32; b <<= 1) {
                EXPECT_TRUE(ever.count({id, b})) << "message " << id << " channel " << b << " never delivered";
            }
        }
        EXPECT_TRUE(queue_names(queue).size() <= 2 * attempted.size());
        {
            StatusHandler h(0);
            std::vector<ZRPMessage *> left = load_queue(h);
            EXPECT_TRUE(left.empty());
            free_all(left);
        }
        // Sure because of the placed kills; how many random kills landed
        // where depends on the machine and is only reported.
        EXPECT_GE(kills, placed);
        EXPECT_GE(killed_early, placed / 3);
        EXPECT_GE(killed_in_load, placed / 3);
        EXPECT_GE(killed_after_delivery, placed / 3);
        std::printf("message crash harness: %d trials, %d killed, %d of them placed (%d before any step, %d in the "
                    "load, %d after a delivery), %d messages, %zu disposed, %d redeliveries of unacknowledged "
                    "channels\n",
                    trial, kills, placed, killed_early, killed_in_load, killed_after_delivery, next_id,
                    disposed.size(), redeliveries);
        return 0;
    });
    EXPECT_EQ(0, rc);
}

// A list of three reports is one message: queued in one process, loaded in
// another, each member delivered once and in member order, then disposed.
TEST_F(MessageQueueTest, AReportListIsQueuedAsOneMessageAndDeliveredMemberByMember) {
    queue_in_process([] {
        report_list *l = new report_list();
        for (const char *id : {"1.1", "1.2", "1.3"}) {
            std::unique_ptr<report> r(new_report(id));
            l->add(r.get());  // the list keeps a copy
        }
        l->set_endpoint_name(ustring("ep"));
        return l;
    });
    ASSERT_EQ(1u, queue_names(queue).size());
    EXPECT_EQ(0, deliver_in_process(1, [&](ZRPMessage *m) {
        auto *all = dynamic_cast<ZRPNotificationList *>(m->get_policy());
        EXPECT_NE(nullptr, all);
        if (all != nullptr) {
            EXPECT_EQ(3, all->size());
        }
        m->execute();
        EXPECT_TRUE(m->is_disposable());
        EXPECT_EQ(1, m->serialize(1));
    }));
    EXPECT_TRUE(queue_names(queue).empty());
    std::vector<std::string> want;
    for (const char *dist : {"1.1", "1.2", "1.3"})
        for (const char *ch : {"file", "db", "mail", "event", "notice"}) want.push_back(std::string(dist) + " " + ch);
    EXPECT_EQ(want, deliveries_in(deliveries));
    EXPECT_NE(std::string::npos, read_file(deliveries).find("1 file 1.2 ep pkg 1.0"));
}

// A bulk report's data travels inside its message: the loading process gets
// a data file of its own with every line, and nothing stays after dispose.
TEST_F(MessageQueueTest, ABulkReportSurvivesTheQueueWithItsDataFile) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the bulk text\n";
    queue_in_process(
        [&] {
            ::mkdir(work.c_str(), 0700);
            const std::string source = write_file(work + "/source", text);
            bulk_report *b = new bulk_report(zq_pathname(source.c_str()), new proxy_bulk_log_protocol());
            b->set_distribution_id(ustring("7.8"));
            return b;
        },
        ZRPMessage::priority_b);
    ASSERT_EQ(1u, queue_names(queue).size());
    EXPECT_EQ((std::vector<std::string>{"message"}), report_test::names_in(work));
    EXPECT_EQ(0, deliver_in_process(1, [&](ZRPMessage *m) {
        auto *b = dynamic_cast<bulk_report *>(report_of(m));
        EXPECT_NE(nullptr, b);
        if (b == nullptr) return;
        const std::string data = b->get_pathname().mbcs_str();
        EXPECT_EQ(0u, data.rfind(work + "/re", 0)) << data;
        EXPECT_EQ(text, read_file(data));
        EXPECT_EQ("7.8", std::string(b->get_distribution_id().mbcs_str()));
        m->execute();
        EXPECT_NE(std::string::npos, read_file(deliveries).find("2 file 7.8     0 0 0 " + data))
            << read_file(deliveries);
        EXPECT_EQ(1, m->serialize(1));
    }));
    EXPECT_TRUE(queue_names(queue).empty());
    EXPECT_EQ((std::vector<std::string>{"message"}), report_test::names_in(work));
}

// A member that makes no policy stays in the list, which a plain policy then
// carries beside the members' own: nothing is lost or leaked.
class no_policy_report : public report {
public:
    using report::report;
    codable *clone() const override { return new no_policy_report(*this); }
    NotificationPolicy *createNotificationPolicy() override { return nullptr; }
};

TEST_F(MessageQueueTest, AListMemberWithoutAPolicyIsStillCarried) {
    EXPECT_EQ(0, in_process([&]() -> int {
        report_list *l = new report_list();
        std::unique_ptr<report> a(new_report("a"));
        no_policy_report b(new proxy_standard_log_protocol());
        l->add(a.get());
        l->add(&b);
        ZRPMessage m(l, ZRPMessage::priority_a);
        auto *all = dynamic_cast<ZRPNotificationList *>(m.get_policy());
        EXPECT_NE(nullptr, all);
        if (all != nullptr) {
            EXPECT_EQ(2, all->size());
        }
        EXPECT_EQ(1, l->size());
        return 0;
    }));
}

}  // namespace
