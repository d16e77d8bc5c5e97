/*
 * Checks the status word that records which of a report's five channels have been served, and what
 * depends on it. Delivery calls the channels whose bits are still clear, sets the bits of those
 * that succeed and turns a complete set into -1; the listener texts and the report line are
 * derived from the same word. Separate tests cover how a filter picks reports, what initialize
 * copies, and the marker file that stops delivery. Most channel behaviour is scripted through a
 * shared host_state that also records the calls.
 */
#include "report/log_protocol.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "config/base_configuration.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "report/queue_directory.h"
#include "report_test_support.h"

namespace {

using report_test::file_protocol;
using report_test::host_state;
using report_test::never_succeeds;
using report_test::text_of;
using report_test::text_sink;

// A protocol that keeps log_protocol's channel operations and logger name.
class default_protocol : public report_test::value_keeping_protocol {
public:
    codable *clone() const override { return new default_protocol(*this); }
    const char *codable_name() const override { return "test.DefaultProtocol"; }
    void import(importer &) override {}
    void export_(exporter &) override {}
    // Counts the calls before handing on to the base, so a test can tell whether the name was
    // asked for at all.
    void get_logger_name(ustring &out) override {
        ++logger_asked;
        log_protocol::get_logger_name(out);
    }
    // Fills in the two ids that the filters and the default report line need; the other values
    // stay empty, zero or null.
    void set_ids(const char *dist, const char *ep) {
        initialize(0, 0, ustring(ep), ustring(), ustring(), ustring(), ustring(), ustring(), ustring(), ustring(),
                   ustring(), ustring(), ustring(), ustring(), 0, ustring(dist), ustring(), ustring(), ustring(),
                   zq_pathname(), 0, 0, nullptr);
    }
    int logger_asked = 0;
};

class LogProtocolTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "logp"; }
    void SetUp() override {
        // The base must run first, because the path of the log lies inside the directory it sets
        // up.
        temp_dir_test::SetUp();
        host.log_path = at("delivered.log");
    }
    host_state host;
};

// The base's own channels report success, so one delivery from 0 completes all five.
TEST(LogProtocol, DefaultChannelsAllSucceed) {
    default_protocol p;
    zlong status = 0;
    p.do_log(status);
    EXPECT_EQ(-1, status);
}

// The bits are file 1, db 2, mail 4, event 8 and notice 16, in the order of the calls and of the
// fails array. With mail failing, the result is 31 - 4 = 27. A status of exactly 31 becomes -1
// even if nothing was called. In the last row 0x16 is 16 + 4 + 2, so file and event are left to
// try.
TEST_F(LogProtocolTest, DoLogTable) {
    const struct {
        zlong before;
        int fails[5];
        zlong after;
        const char *tried;  // channels called, in order
    } cases[] = {
        {0, {0, 0, 0, 0, 0}, -1, "file db mail event notice"},
        {1, {0, 0, 0, 0, 0}, -1, "db mail event notice"},
        {1, {0, 0, never_succeeds, 0, 0}, 27, "db mail event notice"},
        {0, {never_succeeds, never_succeeds, never_succeeds, never_succeeds, never_succeeds}, 0,
         "file db mail event notice"},
        {0, {0, 0, 0, 0, never_succeeds}, 15, "file db mail event notice"},
        {31, {0, 0, 0, 0, 0}, -1, ""},
        {-1, {0, 0, 0, 0, 0}, -1, ""},
        {32, {0, 0, 0, 0, 0}, 63, "file db mail event notice"},  // a foreign bit never finishes
        {0x16, {0, 0, 0, 0, 0}, -1, "file event"},
    };
    for (const auto &c : cases) {
        // The host is shared by all rows, so the failures and the recorded calls are set afresh
        // before each one.
        for (int i = 0; i < 5; ++i) host.fails[i] = c.fails[i];
        host.tries.clear();
        file_protocol p(host, 1);
        zlong status = c.before;
        p.do_log(status);
        EXPECT_EQ(c.after, status) << "from " << c.before;
        std::string tried;
        // Drops the "1:" that the host puts before a channel's name.
        for (const std::string &t : host.tries) tried += (tried.empty() ? "" : " ") + t.substr(2);
        EXPECT_EQ(c.tried, tried) << "from " << c.before;
    }
}

TEST_F(LogProtocolTest, FailedChannelIsTriedAgainAtTheNextDelivery) {
    // The status stays at 31 - 2 = 29 until the third delivery, when db succeeds and the word
    // becomes -1.
    host.fails[1] = 2;  // db fails twice
    file_protocol p(host, 1);
    zlong status = 0;
    p.do_log(status);
    EXPECT_EQ(29, status);
    p.do_log(status);
    EXPECT_EQ(29, status);
    p.do_log(status);
    EXPECT_EQ(-1, status);
    EXPECT_EQ(7u, host.tries.size());  // all five, then db alone twice
    EXPECT_EQ("1:db", host.tries.back());
    std::string log = ulvex_test::read_file(host.log_path);
    size_t db = log.find("1 db ");
    ASSERT_NE(std::string::npos, db);
    EXPECT_EQ(db, log.rfind("1 db "));  // delivered once
    EXPECT_EQ(5u, (size_t)std::count(log.begin(), log.end(), '\n'));
}

// A status of 5 is 1 + 4, so file and mail are delivered and the other three pending. Both -1 and
// 31 count as complete. The event channel is listed as qev.
TEST(LogProtocol, ListenersTable) {
    default_protocol p;
    const struct {
        zlong status;
        const char *delivered, *pending;
    } cases[] = {
        {0, "", "file, db, mail, qev, notice"},
        {-1, "file, db, mail, qev, notice", ""},
        {31, "file, db, mail, qev, notice", ""},
        {5, "file, mail", "db, qev, notice"},
        {2, "db", "file, mail, qev, notice"},
        {16, "notice", "file, db, mail, qev"},
    };
    for (const auto &c : cases) {
        ustring d, pe;
        p.get_listeners(c.status, d, pe);
        EXPECT_EQ(c.delivered, text_of(d)) << c.status;
        EXPECT_EQ(c.pending, text_of(pe)) << c.status;
    }
    // Appended to what the texts hold: "file" gets no separator, later names do.
    ustring d("x"), pe("y");
    // For the names after file, the separator depends on whether the text is already filled: "y"
    // is, so mail gets one, while in the table a lone "db" or "notice" has none.
    p.get_listeners(3, d, pe);
    EXPECT_EQ("xfile, db", text_of(d));
    EXPECT_EQ("y, mail, qev, notice", text_of(pe));
}

TEST(LogProtocol, LoggerNameAndToText) {
    default_protocol p;
    ustring logger;
    p.get_logger_name(logger);
    EXPECT_EQ("(none)", text_of(logger));
    p.set_ids("1234.567", "ep1");
    filter f;
    formatter fmt(nullptr);
    text_sink out;
    // 0x15 is 16 + 4 + 1, so db and qev are pending. The line lists the pending channels, not the
    // delivered ones.
    p.to_text(f, out.w(), fmt, 0x15);
    EXPECT_EQ("1234.567 (none) [ db, qev ] ep1\n", out.text());
    text_sink done;
    p.to_text(f, done.w(), fmt, -1);
    // The two spaces between the brackets come from the format, one on each side of the empty
    // list.
    EXPECT_EQ("1234.567 (none) [  ] ep1\n", done.text());
}

// An entry without a dot is compared with what follows the dot in the report's id, so "567" finds
// "1234.567" but "1234" does not. An entry such as "999.567" or "567.8" must equal the whole id. A
// leading dot is accepted, and a trailing space is not trimmed.
TEST(LogProtocol, DistributionIdFilter) {
    const struct {
        const char *report_id, *entry;
        int passes;
    } cases[] = {
        {"1234.567", "567", 1},      {"1234.567", "1234.567", 1}, {"1234.567", "999.567", 0},
        {"1234.567", "1234.5", 0},   {"567", "567", 1},           {"567", "1234.567", 0},
        {"1234.567", "1234", 0},     {"1234.567.8", "567.8", 0},  {"1234.567.8", "1234.567.8", 1},
        {"1234.567", ".567", 1},
        {"1234.567", "1234.567 ", 0},
    };
    for (const auto &c : cases) {
        default_protocol p;
        p.set_ids(c.report_id, "ep1");
        filter f;
        f.add_distribution_id(c.entry);
        EXPECT_EQ(c.passes, p.test(f, 1)) << c.report_id << " / " << c.entry;
    }
    // Any entry may match; searching stops at the first.
    default_protocol p;
    p.set_ids("1234.567", "ep1");
    filter f;
    f.add_distribution_id("1");
    f.add_distribution_id("567");
    EXPECT_EQ(1, p.test(f, 1));
}

// The second argument of test decides whether target names count. Within one list a single match
// is enough, but each list that has entries must match, so the wrong logger alone rejects
// all_three.
TEST(LogProtocol, TargetAndLoggerFilters) {
    default_protocol p;
    p.set_ids("1.2", "ep1");
    filter targets;
    targets.add_target_name("ep2");
    EXPECT_EQ(1, p.test(targets, 0));  // targets ignored
    EXPECT_EQ(0, p.test(targets, 1));
    targets.add_target_name("ep1");
    EXPECT_EQ(1, p.test(targets, 1));
    filter upper;
    upper.add_target_name("EP1");
    EXPECT_EQ(0, p.test(upper, 1));  // exact, with case

    filter loggers;
    loggers.add_logger_name("(none)");
    EXPECT_EQ(1, p.test(loggers, 1));
    filter other;
    other.add_logger_name("db");
    EXPECT_EQ(0, p.test(other, 1));

    filter all_three;
    all_three.add_distribution_id("2");
    all_three.add_target_name("ep1");
    all_three.add_logger_name("db");
    EXPECT_EQ(0, p.test(all_three, 1));
}

TEST(LogProtocol, EmptyFilterPassesWithoutAskingTheLogger) {
    default_protocol p;
    filter f;
    EXPECT_EQ(1, p.test(f, 1));
    EXPECT_EQ(0, p.logger_asked);
    // One target name is enough to end the shortcut: the logger is asked even though targets are
    // ignored here and the filter has no logger names. That matters for proxies, which may have to
    // make a real protocol to answer.
    f.add_target_name("ep");
    p.test(f, 0);
    EXPECT_EQ(1, p.logger_asked);
}

TEST_F(LogProtocolTest, InitializeCopiesEveryValueAndBorrowsTheHolder) {
    file_protocol p(host, 1);
    // Declared after the protocol and therefore destroyed before it, so the protocol must neither
    // delete the holder nor touch it in its destructor.
    ustring holder("held");
    p.initialize(7, 0x44, ustring("ep"), ustring("eid"), ustring("g"), ustring("o"), ustring("bn"), ustring("bv"),
                 ustring("bo"), ustring("u"), ustring("t"), ustring("un"), ustring("m"), ustring("x"), 0x20,
                 ustring("1.2"), ustring("n"), ustring("v"), ustring("s"), zq_pathname("/p/q"), 1, 0, &holder);
    // 0x20 and 0x44 appear as 32 and 68. The ustring arguments were temporaries that are gone by
    // now, so these texts must be copies.
    EXPECT_EQ("1.2 ep n v m 32 7 68 com.corvex.zq.cmObjects.ustring /p/q", p.values());
    ustring out;
    p.get_endpoint_name(out);
    EXPECT_EQ("ep", text_of(out));
    // Uses the same text again: the getter replaces what it held, unlike get_listeners, which
    // appends.
    p.get_distribution_id(out);
    EXPECT_EQ("1.2", text_of(out));
}

// The marker file: the queue directory comes from the configuration, which
// is process-wide, so this runs in a child with its own HOME.
TEST_F(LogProtocolTest, TestMarkerHoldsDeliveryBack) {
    if (::geteuid() == 0) {
        // The child runs without root's rights and has to create its directories here, so it needs
        // to own this one.
        ASSERT_EQ(0, ::chown(dir.c_str(), ulvex_test::nobody, ulvex_test::nobody));
    }
    const std::string home = at("home"), work = at("work");
    int rc = ulvex_test::as_ordinary_user([&]() -> int {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("ZRPIS_INI_SECTION");
        if (::mkdir(home.c_str(), 0700) != 0 || ::mkdir((home + "/.zrpis").c_str(), 0700) != 0 ||
            ::mkdir(work.c_str(), 0700) != 0 || ::mkdir((work + "/message").c_str(), 0700) != 0)
            return 101;
        // Must be written before get_work_dir is first called, because that call fixes the
        // directory for the rest of the process.
        ulvex_test::write_file(home + "/.zrpis/zrpis.ini", "[#MOBILE]\nworking_dir=" + work + "\n[#GENERIC]\n");
        EXPECT_EQ(work + "/message/", queue_directory::get_work_dir().mbcs_str());
        default_protocol p;
        EXPECT_EQ(1, p.is_executable());
        // An empty file is enough, as its presence alone counts. It is looked for at each call, so
        // removing it lets delivery go on without a restart.
        ulvex_test::write_file(work + "/message/test", "");
        EXPECT_EQ(0, p.is_executable());
        ::unlink((work + "/message/test").c_str());
        EXPECT_EQ(1, p.is_executable());
        // Computed once: a later change of the setting is not seen.
        ulvex_test::write_file(home + "/.zrpis/zrpis.ini", "[#MOBILE]\nworking_dir=/elsewhere\n[#GENERIC]\n");
        base_configuration().deinitialize();
        EXPECT_EQ(work + "/message/", queue_directory::get_work_dir().mbcs_str());
        return 0;
    });
    EXPECT_EQ(0, rc);
}

}  // namespace
