// The message file store: reservation names, commits that keep the marker
// on failure, the repair table of a load with crafted files, class checks,
// links, four concurrent loaders and a SIGKILL crash harness.
#include "fs/file_handle.h"  // before <fcntl.h>

#include "message/StatusHandler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codable/Hashtable.h"
#include "codable/pair.h"
#include "codable/vector.h"
#include "support/test_support.h"
#include "text/ustring.h"

namespace {

using ulvex_test::bytes;
using ulvex_test::present;
using ulvex_test::read_file;
using ulvex_test::write_file;

zlong fixed_second = 987654321;
zlong fixed_clock() { return fixed_second; }

std::string record_of(const codable &obj) {
    bytes b = ulvex_test::encoded(&obj);
    return std::string(b.begin(), b.end());
}

std::string text_record(const std::string &s) { return record_of(ustring(s.c_str())); }

// The text of a loaded ustring or pair ("x=y"); deletes it.
std::string text_of(codable *obj) {
    std::string r;
    if (auto *u = dynamic_cast<ustring *>(obj)) r = u->mbcs_str();
    if (auto *p = dynamic_cast<pair *>(obj)) r = std::string(p->get_x().mbcs_str()) + "=" + p->get_y().mbcs_str();
    delete obj;
    return r;
}

std::vector<std::string> texts_of(vector *v) {
    std::vector<std::string> r;
    for (int i = 0; i < v->size(); ++i) r.push_back(text_of((*v)[i]));
    delete v;
    return r;
}

// "<none>" when nothing is there under the name.
std::string content(const std::string &path) {
    return present(path) ? read_file(path) : std::string("<none>");
}

int mode_of(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// Which files a load of the loaded objects came from.
std::vector<std::string> *g_sources = nullptr;
void note_source(codable *, const zq_pathname &p) {
    if (g_sources) g_sources->push_back(p.mbcs_str());
}
const status_queue_hooks note_hooks = {nullptr, &note_source};

class StatusHandlerTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "status"; }
    void SetUp() override {
        temp_dir_test::SetUp();
        queue = dir + "/message/";
        qpath = zq_pathname(queue.c_str());
        fixed_second = 987654321;
    }
    void TearDown() override {
        StatusHandler::set_clock(nullptr);
        StatusHandler::set_hooks(nullptr);
        temp_dir_test::TearDown();
    }
    // A reservation in the queue; its path text.
    std::string reserve(char letter = 'A', zlong *t = nullptr) {
        zlong time = 0;
        zq_pathname path;
        ustring prefix("MS");
        EXPECT_EQ(1, StatusHandler::make_msg_file(time, letter, path, qpath, prefix));
        if (t) *t = time;
        return path.mbcs_str();
    }
    std::string queue_msg(const std::string &text) {
        std::string p = reserve();
        zq_pathname zp(p.c_str());
        ustring u(text.c_str());
        StatusHandler h(0);
        EXPECT_EQ(1, h.commit(zp, &u));
        return p;
    }
    std::vector<std::string> load(int no_backup = 0) {
        StatusHandler h(no_backup);
        return texts_of(h.load(qpath, ustring("MS")));
    }

    std::string queue;
    zq_pathname qpath;
};

// ---- reservation ------------------------------------------------------------

TEST_F(StatusHandlerTest, ReservationNamesTheFileByLetterAndElevenDigitSecond) {
    StatusHandler::set_clock(&fixed_clock);
    zlong t = 0;
    std::string p = reserve('B', &t);
    EXPECT_EQ(queue + "MSB00987654321", p);
    EXPECT_EQ(987654321, t);
    EXPECT_EQ("", content(p));
    EXPECT_EQ("", content(p + ".bak"));
    EXPECT_EQ(0600, mode_of(p));
    EXPECT_EQ(0600, mode_of(p + ".bak"));
    EXPECT_EQ(0700, mode_of(dir + "/message"));
}

TEST_F(StatusHandlerTest, ReservationsOfOneSecondAdvanceAndSortInCreationOrder) {
    StatusHandler::set_clock(&fixed_clock);
    std::vector<std::string> names;
    std::vector<zlong> times;
    for (int i = 0; i < 5; ++i) {
        zlong t;
        names.push_back(reserve('A', &t));
        times.push_back(t);
    }
    // A marker left behind holds its name too.
    write_file(queue + "MSA00987654326.bak", "");
    zlong t;
    names.push_back(reserve('A', &t));
    EXPECT_EQ(queue + "MSA00987654327", names.back());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(987654321 + i, times[i]);
    // Another letter has names of its own in the same second.
    EXPECT_EQ(queue + "MSC00987654321", reserve('C'));
}

TEST_F(StatusHandlerTest, UnsafeOrMissingQueueDirectoryIsRefused) {
    zq_pathname path;
    zlong t;
    ustring prefix("MS");
    zq_pathname none;
    EXPECT_EQ(0, StatusHandler::make_msg_file(t, 'A', path, none, prefix));

    ASSERT_EQ(0, ::mkdir(queue.c_str(), 0700));
    std::string msg = queue_msg("kept");
    ASSERT_EQ(0, ::chmod(queue.c_str(), 0770));
    EXPECT_EQ(0, StatusHandler::make_msg_file(t, 'A', path, qpath, prefix));
    EXPECT_TRUE(load().empty());
    ASSERT_EQ(0, ::chmod(queue.c_str(), 0700));
    if (ulvex_test::is_root()) {
        ASSERT_EQ(0, ::chown(queue.c_str(), ulvex_test::nobody, ulvex_test::nobody));
        EXPECT_EQ(0, StatusHandler::make_msg_file(t, 'A', path, qpath, prefix));
        EXPECT_TRUE(load().empty());
        ASSERT_EQ(0, ::chown(queue.c_str(), 0, 0));
    }
    EXPECT_EQ(std::vector<std::string>{"kept"}, load());
    EXPECT_EQ(text_record("kept"), content(msg));
}

// ---- commit, rollback, remove -----------------------------------------------

TEST_F(StatusHandlerTest, CommitWritesOneRecordAndRemovesTheMarker) {
    std::string p = reserve();
    zq_pathname zp(p.c_str());
    pair first(ustring("a"), ustring("1"));
    StatusHandler h(0);
    EXPECT_EQ(1, h.commit(zp, &first));
    EXPECT_EQ(record_of(first), content(p));
    EXPECT_FALSE(present(p + ".bak"));
    pair second(ustring("b"), ustring("2"));
    EXPECT_EQ(1, h.commit(zp, &second));
    EXPECT_EQ(record_of(second), content(p));
    EXPECT_EQ(0600, mode_of(p));
    EXPECT_EQ(std::vector<std::string>{"b=2"}, load());
}

TEST_F(StatusHandlerTest, FailedCommitKeepsTheMarkerAndTheOldContent) {
    std::string p = reserve();
    zq_pathname zp(p.c_str());
    // A write that the file-size limit stops.
    int rc = ulvex_test::run_in_child([&]() -> int {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
        ustring big(std::string(200, 'x').c_str());
        StatusHandler h(0);
        return h.commit(zp, &big) == 0 ? 0 : 3;
    });
    EXPECT_EQ(0, rc);
    EXPECT_EQ("", content(p));
    EXPECT_EQ("", content(p + ".bak"));
    EXPECT_FALSE(present(temp_dir_test::dir + "/message/." + p.substr(p.rfind('/') + 1) + ".tmp"));

    // A rename that cannot replace the message file.
    std::string q = reserve();
    ASSERT_EQ(0, ::unlink(q.c_str()));
    ASSERT_EQ(0, ::mkdir(q.c_str(), 0700));
    write_file(q + "/x", "x");
    zq_pathname zq(q.c_str());
    ustring u("lost?");
    StatusHandler h(0);
    EXPECT_EQ(0, h.commit(zq, &u));
    EXPECT_TRUE(present(q + ".bak"));
}

TEST_F(StatusHandlerTest, RollbackAndRemove) {
    std::string p = queue_msg("m");
    EXPECT_EQ(std::vector<std::string>{"m"}, load());
    EXPECT_EQ(text_record("m"), content(p + ".bak"));
    zq_pathname zp(p.c_str());
    StatusHandler h(0);
    EXPECT_EQ(1, h.rollback(zp));
    EXPECT_FALSE(present(p + ".bak"));
    EXPECT_EQ(text_record("m"), content(p));
    EXPECT_EQ(1, h.rollback(zp));  // nothing left to remove counts as removed
    EXPECT_EQ(1, h.remove(zp));
    EXPECT_FALSE(present(p));
    EXPECT_EQ(1, h.remove(zp));
    EXPECT_TRUE(load().empty());
}

// ---- the repair table -------------------------------------------------------

const char *const kNone = "<none>";
const char *const kEmpty = "";
const std::string kGarbage("\x01\x00\x05junk", 8);  // a record cut short

struct repair_row {
    const char *name;
    std::string message, marker;  // what is crafted (kNone: no file)
    int no_backup;
    std::vector<std::string> loaded;
    std::string message_after, marker_after;
};

TEST_F(StatusHandlerTest, RepairTableWithCraftedFiles) {
    const std::string A = text_record("A"), B = text_record("B");
    Hashtable table;
    const std::string refused = record_of(table);
    const std::vector<std::string> none, a{"A"}, b{"B"};
    const std::vector<repair_row> rows = {
        {"nothing", kNone, kNone, 0, none, kNone, kNone},
        {"abandoned", kEmpty, kNone, 0, none, kEmpty, kNone},
        {"reserved", kEmpty, kEmpty, 0, none, kEmpty, kEmpty},
        {"lone empty marker", kNone, kEmpty, 0, none, kNone, kEmpty},
        {"committed", A, kNone, 0, a, A, A},
        {"committed, no backup", A, kNone, 1, a, A, kNone},
        {"first commit before its marker went", A, kEmpty, 0, a, A, A},
        {"same, no backup", A, kEmpty, 1, a, A, kNone},
        {"in process", A, A, 0, a, A, A},
        {"rewritten, not committed", B, A, 0, a, A, A},
        {"rewritten, no backup", B, A, 1, a, A, kNone},
        {"empty message, marker holds it", kEmpty, A, 0, a, A, A},
        {"orphaned marker", kNone, A, 0, a, A, A},
        {"undecodable message", kGarbage, kNone, 0, none, kNone, kNone},
        {"undecodable, empty marker", kGarbage, kEmpty, 0, none, kNone, kNone},
        {"undecodable, marker holds it", kGarbage, A, 0, a, A, A},
        {"undecodable marker", A, kGarbage, 0, a, A, A},
        {"undecodable marker, empty message", kEmpty, kGarbage, 0, none, kEmpty, kNone},
        {"undecodable marker alone", kNone, kGarbage, 0, none, kNone, kNone},
        {"both undecodable", kGarbage, kGarbage, 0, none, kNone, kNone},
        {"class that is not queued", refused, kNone, 0, none, kNone, kNone},
        {"marker of a class that is not queued", B, refused, 0, b, B, B},
    };
    ASSERT_EQ(0, ::mkdir(queue.c_str(), 0700));
    const std::string m = queue + "MSA00000000100";
    for (const repair_row &row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(m.c_str());
        ::unlink((m + ".bak").c_str());
        if (row.message != kNone) write_file(m, row.message);
        if (row.marker != kNone) write_file(m + ".bak", row.marker);
        EXPECT_EQ(row.loaded, load(row.no_backup));
        EXPECT_EQ(row.message_after, content(m));
        EXPECT_EQ(row.marker_after, content(m + ".bak"));
        // The repair is done once: a second load with a rollback between
        // finds the committed state.
        if (!row.loaded.empty()) {
            zq_pathname zp(m.c_str());
            StatusHandler(0).rollback(zp);
            EXPECT_EQ(row.loaded, load(1));
        }
    }
}

TEST_F(StatusHandlerTest, LoadSkipsForeignNamesAndListsTheQueue) {
    std::string a = queue_msg("a");
    write_file(queue + "MSA00000000001.BAK", text_record("caps"));  // not a marker
    write_file(queue + "other", text_record("foreign"));
    write_file(queue + "MSA00000000002.bak", text_record("orphan"));
    ASSERT_EQ(0, ::mkdir((queue + "MSdir").c_str(), 0700));
    StatusHandler h(0);
    EXPECT_EQ(4, h.load_dir_test(qpath, ustring("MS")));  // files, markers, directories
    vector paths(1);
    int total = h.load_dir(qpath, ustring("MS"), paths);
    EXPECT_EQ((int)(text_record("a").size() + text_record("caps").size() +
                    text_record("orphan").size()),
              total);
    std::set<std::string> listed;
    for (int i = 0; i < paths.size(); ++i) listed.insert(static_cast<zq_pathname *>(paths[i])->mbcs_str());
    EXPECT_EQ((std::set<std::string>{a, queue + "MSA00000000001.BAK", queue + "MSA00000000002"}),
              listed);
    h.unlock();
    std::vector<std::string> got = load();
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"a", "caps", "orphan"}), got);

    zq_pathname missing((dir + "/none/").c_str());
    StatusHandler g(0);
    EXPECT_TRUE(texts_of(g.load(missing, ustring("MS"))).empty());
    EXPECT_EQ(0, g.load_dir(missing, ustring("MS"), paths));
    EXPECT_EQ(0, g.load_dir_test(missing, ustring("MS")));
}

TEST_F(StatusHandlerTest, OneFileSteps) {
    ASSERT_EQ(0, ::mkdir(queue.c_str(), 0700));
    const std::string m = queue + "MSA00000000100";
    zq_pathname zm(m.c_str());
    StatusHandler h(0);
    EXPECT_EQ(nullptr, h._load(zm));  // missing
    write_file(m, std::string("\x01\x00\x05junk", 8));
    EXPECT_EQ(nullptr, h._load(zm));
    EXPECT_FALSE(present(m));  // removed
    write_file(m, text_record("B"));
    write_file(m + ".bak", text_record("A"));
    EXPECT_EQ("B", text_of(h._load(zm)));  // the file alone, no repair
    EXPECT_EQ("A", text_of(h._load_obj(zm)));
    EXPECT_EQ(text_record("A"), content(m));
    EXPECT_EQ(text_record("A"), content(m + ".bak"));
}

// ---- what a message file may contain ----------------------------------------

int accept_hashtable_only(const char *name) {
    return std::strcmp(name, "com.corvex.zq.cmObjects.Hashtable") == 0 ||
           std::strcmp(name, "com.corvex.zq.cmObjects.HashtableEntry") == 0;
}
int accept_hashtable_and_texts(const char *name) {
    return accept_hashtable_only(name) || std::strcmp(name, "com.corvex.zq.cmObjects.ustring") == 0;
}

TEST_F(StatusHandlerTest, OnlyAcceptedClassesAreDecodedNestedOnesToo) {
    Hashtable table;
    table.put(ustring("k"), ustring("v"));
    const std::string rec = record_of(table);
    ASSERT_EQ(0, ::mkdir(queue.c_str(), 0700));
    const std::string m = queue + "MSA00000000100";
    struct {
        int (*accepts)(const char *);
        int loaded;
    } cases[] = {{nullptr, 0}, {&accept_hashtable_only, 0}, {&accept_hashtable_and_texts, 1}};
    for (auto &c : cases) {
        status_queue_hooks hooks = {c.accepts, nullptr};
        StatusHandler::set_hooks(&hooks);
        write_file(m, rec);
        StatusHandler h(1);
        vector *v = h.load(qpath, ustring("MS"));
        EXPECT_EQ(c.loaded, v->size());
        for (int i = 0; i < v->size(); ++i) delete (*v)[i];
        delete v;
        EXPECT_EQ(c.loaded ? rec : std::string(kNone), content(m));
        StatusHandler::set_hooks(nullptr);
    }
}

// ---- nothing outside the queue ----------------------------------------------

TEST_F(StatusHandlerTest, EditedOrLinkedFilesCannotTouchFilesOutsideTheQueue) {
    ASSERT_EQ(0, ::mkdir(queue.c_str(), 0700));
    const std::string outside = dir + "/outside";
    const std::string secret = text_record("secret");
    write_file(outside, secret);

    // A message file that is a link: not read, only the link goes.
    const std::string m1 = queue + "MSA00000000001";
    ASSERT_EQ(0, ::symlink(outside.c_str(), m1.c_str()));
    // A marker that is a link, beside a real message: the backup replaces
    // the link and never writes through it.
    const std::string m2 = queue_msg("real");
    ASSERT_EQ(0, ::symlink(outside.c_str(), (m2 + ".bak").c_str()));
    // An orphaned marker that is a link: not restored from.
    const std::string m3 = queue + "MSA00000000003";
    ASSERT_EQ(0, ::symlink(outside.c_str(), (m3 + ".bak").c_str()));
    // A message whose content names the outside file.
    const std::string m4 = reserve();
    {
        pair p(ustring(outside.c_str()), ustring("../outside"));
        zq_pathname zp(m4.c_str());
        StatusHandler(0).commit(zp, &p);
    }

    std::vector<std::string> sources;
    g_sources = &sources;
    StatusHandler::set_hooks(&note_hooks);
    StatusHandler h(0);
    std::vector<std::string> got = texts_of(h.load(qpath, ustring("MS")));
    g_sources = nullptr;
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{outside + "=../outside", "real"}), got);
    std::sort(sources.begin(), sources.end());
    std::vector<std::string> want{m2, m4};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, sources);  // where they lay, not what they say
    EXPECT_FALSE(present(m1));
    EXPECT_FALSE(present(m3 + ".bak"));
    EXPECT_FALSE(present(m3));
    EXPECT_EQ(text_record("real"), content(m2 + ".bak"));
    EXPECT_EQ(secret, content(outside));

    // The operations on the files the load named stay in the queue.
    for (const std::string &s : sources) {
        zq_pathname zp(s.c_str());
        ustring again("again");
        EXPECT_EQ(1, StatusHandler(0).commit(zp, &again));
        EXPECT_EQ(1, StatusHandler(0).remove(zp));
    }
    // A message path that is a link is replaced, not written through.
    const std::string m5 = queue + "MSA00000000005";
    ASSERT_EQ(0, ::symlink(outside.c_str(), m5.c_str()));
    zq_pathname zp5(m5.c_str());
    ustring over("over");
    EXPECT_EQ(1, h.commit(zp5, &over));
    EXPECT_EQ(text_record("over"), content(m5));
    EXPECT_EQ(1, h.remove(zp5));
    EXPECT_EQ(secret, content(outside));
}

// ---- processes --------------------------------------------------------------

// One line of an append-only log, written whole.
void log_line(int fd, const std::string &line) {
    std::string l = line + "\n";
    if (::write(fd, l.data(), l.size()) != (ssize_t)l.size()) ::_exit(9);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> r;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        r.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return r;
}

std::vector<std::string> *g_loaded_paths = nullptr;
void keep_path(codable *, const zq_pathname &p) {
    if (g_loaded_paths) g_loaded_paths->push_back(p.mbcs_str());
}
const status_queue_hooks path_hooks = {nullptr, &keep_path};

// One round of a consumer: load, deliver (log), dispose. Gives the count.
int consume_round(const zq_pathname &q, int log_fd, const std::string &who) {
    std::vector<std::string> paths;
    g_loaded_paths = &paths;
    StatusHandler h(0);
    vector *v = h.load(q, ustring("MS"));
    g_loaded_paths = nullptr;
    int n = v->size();
    for (int i = 0; i < n; ++i) {
        log_line(log_fd, "D " + text_of((*v)[i]) + " " + who);
        zq_pathname zp(paths[i].c_str());
        h.remove(zp);
    }
    delete v;
    return n;
}

// The process tests run in memory when they can: a kill cuts the same steps,
// and the run is not spent waiting for the disk.
class StatusHandlerProcessTest : public StatusHandlerTest {
protected:
    void SetUp() override {
        if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1), moved = 1;
        StatusHandlerTest::SetUp();
        if (moved) {
            if (saved.empty()) ::unsetenv("TMPDIR");
            else ::setenv("TMPDIR", saved.c_str(), 1);
        }
    }
    std::string saved = ::getenv("TMPDIR") ? ::getenv("TMPDIR") : "";
    int moved = 0;
};

TEST_F(StatusHandlerProcessTest, FourLoadersDeliverEachMessageOnce) {
    StatusHandler::set_hooks(&path_hooks);
    const int count = 120;
    for (int i = 0; i < count / 2; ++i) queue_msg("m" + std::to_string(i));
    const std::string log = dir + "/delivered";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_NE(-1, fd);
    const std::string done = dir + "/produced";
    std::vector<pid_t> kids;
    // A producer goes on queueing while the loaders run.
    pid_t prod = ::fork();
    if (prod == 0) {
        for (int i = count / 2; i < count; ++i) {
            queue_msg("m" + std::to_string(i));
            if (i % 10 == 0) ::usleep(20000);
        }
        write_file(done, "1");
        ::_exit(0);
    }
    for (int k = 0; k < 4; ++k) {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::string who = std::to_string(k);
            for (;;) {
                int finished = present(done);
                int n = consume_round(qpath, fd, who);
                if (n == 0 && finished) break;
                if (n == 0) ::usleep(5000);
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    int status;
    ASSERT_EQ(prod, ::waitpid(prod, &status, 0));
    for (pid_t p : kids) {
        ASSERT_EQ(p, ::waitpid(p, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(fd);
    std::map<std::string, std::set<std::string>> by;
    std::map<std::string, int> times;
    for (const std::string &l : lines_of(read_file(log))) {
        size_t sp = l.rfind(' ');
        std::string id = l.substr(2, sp - 2);
        ++times[id];
        by[l.substr(sp + 1)].insert(id);
    }
    EXPECT_EQ(count, (int)times.size());
    for (auto &t : times) EXPECT_EQ(1, t.second) << t.first;
    EXPECT_TRUE(load().empty());
}

// The crash harness. Messages are texts "id:version". A child queues new
// messages, then processes the queue: each loaded message is delivered
// (logged), then rewritten with the next version (a partial delivery that
// goes back into the queue) or, at version 2, disposed of. Every step that
// succeeded is logged after it returned. The child is killed with SIGKILL at
// a random instant; the log tells what was acknowledged.
TEST_F(StatusHandlerProcessTest, CrashHarnessLosesNothingAndDeliversNothingTwice) {
    StatusHandler::set_hooks(&path_hooks);
    ASSERT_EQ(0, ::mkdir(queue.c_str(), 0700));
    std::mt19937 rng(12345);
    std::map<int, int> acked;        // id -> acknowledged version (live messages)
    std::set<int> disposed;          // acknowledged removals
    std::map<int, int> delivered_v;  // id -> last version delivered by a clean step
    // Delivered at the last version by a child killed before it acknowledged
    // the removal: the removal may have happened.
    std::set<int> maybe_disposed;
    int next_id = 0, kills = 0, duplicates_after_kill = 0;
    // Where the kills landed: before anything was acknowledged, after a
    // commit (producing or loading), after a delivery (rewriting, removing).
    int killed_early = 0, killed_after_commit = 0, killed_after_delivery = 0;
    // Kill instants are drawn from [0, span); span follows the children's
    // run time so that about two in three are cut off.
    double span_us = 8000;
    const int trials = 240;
    for (int trial = 0; trial < trials; ++trial) {
        int pipefd[2];
        ASSERT_EQ(0, ::pipe(pipefd));
        const int first = next_id;
        const int produce = (int)(rng() % 3);
        next_id += produce;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipefd[0]);
            for (int i = first; i < first + produce; ++i) {
                std::string p = reserve();
                zq_pathname zp(p.c_str());
                ustring u((std::to_string(i) + ":0").c_str());
                if (StatusHandler(0).commit(zp, &u) == 1) log_line(pipefd[1], "C " + std::to_string(i));
            }
            std::vector<std::string> paths;
            g_loaded_paths = &paths;
            StatusHandler h(0);
            vector *v = h.load(qpath, ustring("MS"));
            for (int i = 0; i < v->size(); ++i) {
                std::string t = text_of((*v)[i]);
                log_line(pipefd[1], "D " + t);
                size_t colon = t.find(':');
                int id = std::stoi(t.substr(0, colon)), ver = std::stoi(t.substr(colon + 1));
                zq_pathname zp(paths[i].c_str());
                if (ver >= 2) {
                    if (h.remove(zp) == 1) log_line(pipefd[1], "X " + std::to_string(id));
                } else {
                    ustring u((std::to_string(id) + ":" + std::to_string(ver + 1)).c_str());
                    if (h.commit(zp, &u) == 1)
                        log_line(pipefd[1], "W " + std::to_string(id) + " " + std::to_string(ver + 1));
                }
            }
            delete v;
            ::_exit(0);
        }
        ::close(pipefd[1]);
        ::usleep((useconds_t)(rng() % (unsigned)span_us));
        ::kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        if (WIFSIGNALED(status)) {
            ++kills;
            span_us = std::min(span_us * 1.05, 50000.0);
        } else {
            span_us = std::max(span_us * 0.9, 500.0);
        }
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        ::close(pipefd[0]);
        std::set<int> open_in_this_child;  // delivered here, not yet acknowledged
        for (const std::string &l : lines_of(out)) {
            std::istringstream s(l.substr(2));
            int id, ver = 0;
            char c;
            if (l[0] == 'C') {
                s >> id;
                acked[id] = 0;
            } else if (l[0] == 'D') {
                s >> id >> c >> ver;
                ASSERT_EQ(0u, disposed.count(id)) << "a disposed message came back: " << l;
                // A commit cut off after its file was written may be
                // delivered though it never returned.
                if (!acked.count(id)) {
                    ASSERT_EQ(0, ver) << l;
                    acked[id] = 0;
                }
                // The acknowledged version, or the next one when its rewrite
                // was cut off after the file was replaced; a loaded version
                // stays (its load made it the backup).
                ASSERT_TRUE(ver == acked[id] || ver == acked[id] + 1) << l << " acked " << acked[id];
                acked[id] = ver;
                ASSERT_EQ(0u, open_in_this_child.count(id)) << "loaded twice in one load: " << l;
                if (delivered_v.count(id) && delivered_v[id] == ver) ++duplicates_after_kill;
                delivered_v[id] = ver;
                open_in_this_child.insert(id);
            } else if (l[0] == 'W') {
                s >> id >> ver;
                acked[id] = ver;
                open_in_this_child.erase(id);
                delivered_v.erase(id);
            } else if (l[0] == 'X') {
                s >> id;
                disposed.insert(id);
                acked.erase(id);
                open_in_this_child.erase(id);
            }
        }
        for (int id : open_in_this_child)
            if (delivered_v.count(id) && delivered_v[id] >= 2) maybe_disposed.insert(id);
        if (WIFSIGNALED(status)) {
            char last = out.size() >= 2 ? out[out.rfind('\n', out.size() - 2) + 1] : 0;
            if (out.empty()) ++killed_early;
            else if (last == 'C' || last == 'W' || last == 'X') ++killed_after_commit;
            else ++killed_after_delivery;
        }
        // Only a delivery that its process never acknowledged may come again.
        if (!WIFSIGNALED(status)) {
            ASSERT_TRUE(open_in_this_child.empty());
        }
        // Now and then the whole queue is checked: every live message is
        // there, at its acknowledged version or the next.
        if (trial % 20 == 19 || trial == trials - 1) {
            std::vector<std::string> paths;
            g_loaded_paths = &paths;
            StatusHandler h(0);
            vector *v = h.load(qpath, ustring("MS"));
            g_loaded_paths = nullptr;
            std::map<int, int> seen;
            for (int i = 0; i < v->size(); ++i) {
                std::string t = text_of((*v)[i]);
                size_t colon = t.find(':');
                int id = std::stoi(t.substr(0, colon));
                EXPECT_EQ(0u, seen.count(id));
                seen[id] = std::stoi(t.substr(colon + 1));
                zq_pathname zp(paths[i].c_str());
                h.rollback(zp);
            }
            delete v;
            for (auto &a : acked) {
                if (maybe_disposed.count(a.first) && !seen.count(a.first)) continue;
                ASSERT_TRUE(seen.count(a.first))
                    << "committed message " << a.first << " v" << a.second << " lost; queue:\n"
                    << ulvex_test::command_output("ls -la " + queue + "; cd " + queue +
                                                  " && for f in MS*; do echo $f; od -c $f | head -3; done");
                EXPECT_TRUE(seen[a.first] == a.second || seen[a.first] == a.second + 1);
            }
            for (auto &s2 : seen) EXPECT_EQ(0u, disposed.count(s2.first));
        }
    }
    g_loaded_paths = nullptr;
    // The kills hit: most trials were cut off.
    EXPECT_GT(kills, trials / 2);
    RecordProperty("kills", kills);
    RecordProperty("redeliveries_after_kill", duplicates_after_kill);
    EXPECT_GT(killed_after_commit, 0);
    EXPECT_GT(killed_after_delivery, 0);
    std::printf("crash harness: %d trials, %d killed (%d before any step, %d after a commit, %d after "
                "a delivery), %d redeliveries of unacknowledged messages, %zu live, %zu disposed\n",
                trials, kills, killed_early, killed_after_commit, killed_after_delivery,
                duplicates_after_kill, acked.size(), disposed.size());
}

}  // namespace
