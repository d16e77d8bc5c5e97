// Trace files: numbering styles, names, the counter file, the switch by size
// and two processes sharing one counter.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "text/default_trace_style.h"
#include "text/enlarged_trace_style.h"
#include "text/process_trace_style.h"
#include "text/ten_trace_style.h"
#include "text/time_trace_style.h"
#include "text/traced.h"
#include "text/unlimited_trace_style.h"
#include "trace_test_support.h"

using namespace trace_test;

namespace {

// What one get_next_file call yields: the number it returns, the part that stands between prefix
// and ".trc" in a file name, such as ".4711.3", and the text, which is the bare number.
struct next_result {
    int number;
    std::string part;
    std::string text;
};

next_result ask(trace_style &style, int n, int advance) {
    // Both buffers start as "?", so a style that leaves one unwritten shows up in the comparison.
    // The results are read from the arrays and not through the pointers, so the style must fill
    // the buffers it was given.
    char part_buf[trace_style::part_size] = "?";
    char text_buf[trace_style::text_size] = "?";
    char *part = part_buf;
    char *text = text_buf;
    int number = style.get_next_file(n, &part, &text, advance);
    return {number, part_buf, text_buf};
}

// n is the current number; advance 1 asks for the file after it and advance 0 for the file n
// itself.
struct style_case {
    int style;
    int n;
    int advance;
    int number;
};

// The INT_MAX rows expect 1, so advancing must not overflow. In style 2, 19 goes to 11 and 29 to
// 21, so advancing stays within the decade; 20 is kept with advance 0 but moves to 21 with advance
// 1.
const style_case style_cases[] = {
    // style 0 and the numbers that fall back to it: the cycle 1..9
    {0, 9, 1, 1}, {0, 5, 1, 6}, {0, 5, 0, 5}, {0, 0, 1, 1}, {0, -3, 1, 1},
    {0, INT_MAX, 1, 1}, {7, 9, 1, 1}, {-4, 8, 1, 9},
    // style 1: no cycle
    {1, 9, 1, 10}, {1, -5, 1, 1}, {1, 123456, 1, 123457}, {1, 40, 0, 40}, {1, INT_MAX, 1, 1},
    // style 2: d1..d9 of the counter's decade
    {2, 19, 1, 11}, {2, 25, 1, 26}, {2, 29, 1, 21}, {2, 9, 1, 1}, {2, 1, 1, 2},
    {2, 20, 0, 20}, {2, 20, 1, 21},
    // styles 10 and above: 1..N
    {25, 24, 1, 25}, {25, 25, 1, 1}, {25, 9, 1, 10}, {10, 10, 1, 1}, {10, 9, 1, 10},
    {10, INT_MAX, 1, 1},
};

TEST(TraceStyle, NumberedStylesTable) {
    for (const style_case &c : style_cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + " n " + std::to_string(c.n) +
                     " advance " + std::to_string(c.advance));
        // The unique_ptr deletes the style at the end of each round, so get_trace_style has to
        // hand out an object the caller owns.
        std::unique_ptr<trace_style> style(trace::get_trace_style(c.style));
        ASSERT_NE(nullptr, style);
        next_result r = ask(*style, c.n, c.advance);
        EXPECT_EQ(c.number, r.number);
        EXPECT_EQ(std::to_string(c.number), r.text);
        EXPECT_EQ(std::to_string(c.number), r.part);
    }
}

TEST(TraceStyle, ProcessStyleNamesCarryThePid) {
    process_trace_style style;
    // A fixed pid makes the expected names independent of the process that runs the test. The
    // number follows the same step as style 0 here: 9 advances to 1.
    style.set_process_pid(4711);
    next_result r = ask(style, 3, 0);
    EXPECT_EQ(3, r.number);
    EXPECT_EQ(".4711.3", r.part);
    EXPECT_EQ("3", r.text);
    r = ask(style, 9, 1);
    EXPECT_EQ(1, r.number);
    EXPECT_EQ(".4711.1", r.part);
}

TEST(TraceStyle, TimeStylesRestartInEveryPeriod) {
    for (const char *fmt : {"%H", "d%dh%H"}) {
        SCOPED_TRACE(fmt);
        // The stamp is taken before the calls and compared again after them. The checks wait until
        // then, because a period that changes in between would make correct results look wrong.
        std::string stamp = strftime_of(time(nullptr), fmt);
        time_trace_style style;
        style.set_fmt(ustring(fmt));
        next_result first = ask(style, 5, 0);    // no stamp stored yet: a new period
        next_result second = ask(style, 1, 1);   // same period: the next file
        next_result kept = ask(style, 2, 0);
        // A stored stamp that differs from the present one stands for a period that has passed.
        // The last call then starts at 1 and stores the present stamp again, as the final check
        // shows.
        style.set_current_time(ustring("older"));
        next_result again = ask(style, 7, 1);    // another period: 1 even when advancing
        if (strftime_of(time(nullptr), fmt) != stamp) GTEST_SKIP() << "period changed";
        EXPECT_EQ(1, first.number);
        EXPECT_EQ("." + stamp + ".1", first.part);
        EXPECT_EQ("1", first.text);
        EXPECT_EQ(2, second.number);
        EXPECT_EQ("." + stamp + ".2", second.part);
        EXPECT_EQ(2, kept.number);
        EXPECT_EQ(1, again.number);
        EXPECT_STREQ(stamp.c_str(), style.get_current_time().mbcs_str());
    }
}

// Name of trace file n under `prefix` for the styles without a time stamp.
std::string file_name(const std::string &prefix, int style, int n) {
    // getpid() names the calling process, so for style 3 this has to be called in the child that
    // does the tracing.
    if (style == 3) return prefix + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".trc";
    return prefix + std::to_string(n) + ".trc";
}

void write_line(const char *text) {
    TRACED("tf::write", 3);
    // The text is passed as an argument to "%s", so a percent sign in it would not be taken as a
    // format. The name given to TRACED appears in each line, as in " [W] tf::write first".
    TLOG(3, "%s", text);
}

// How the directory is passed to trace::initialize: with or without a trailing slash, which must
// give the same prefix, or as "" or a null pointer, which both mean the current directory and a
// prefix without any path.
enum dir_kind { in_temp, in_temp_slash, cwd_empty, cwd_null };

struct naming_case {
    const char *program;
    dir_kind dir;
    const char *base;  // expected base name
};

// The base name stops before the first digit or dot: "prog2.exe" gives "prog" and "my.app" gives
// "my". "7zip" and ".hidden" give an empty base, so their files are called just "1.trc" and
// ".tpc".
const naming_case naming_cases[] = {
    {"prog", in_temp, "prog"},  {"prog2.exe", in_temp, "prog"}, {"my.app", in_temp, "my"},
    {"7zip", in_temp, ""},      {".hidden", in_temp, ""},       {"prog", in_temp_slash, "prog"},
    {"prog", cwd_empty, "prog"}, {"prog", cwd_null, "prog"},
};

// Start-up with a new counter: file 1, counter "1\n", file 2 deleted.
TEST(TraceFiles, NamesFromProgramAndDirectory) {
    for (const naming_case &c : naming_cases) {
        SCOPED_TRACE(std::string(c.program) + " kind " + std::to_string(c.dir));
        temp_dir dir;
        EXPECT_CHILD_PASSES([&] {
            bool in_cwd = c.dir == cwd_empty || c.dir == cwd_null;
            std::string directory = c.dir == in_temp ? dir.path() : dir.path() + "/";
            if (in_cwd) {
                // The change of directory stays in the child and does not reach the next case.
                EXPECT_EQ(0, chdir(dir.path().c_str()));
            }
            // prefix is what the tracing code should build, without a path when it works in the
            // current directory. in_dir is the full path by which the test finds the same files.
            std::string prefix = (in_cwd ? "" : dir.path() + "/") + c.base;
            std::string in_dir = dir / c.base;
            write_file(in_dir + "2.trc", "old");
            trace::initialize(c.program,
                              c.dir == cwd_null ? nullptr : in_cwd ? "" : directory.c_str(), 5,
                              1000000, 0);
            EXPECT_EQ(prefix, trace::_tprefix);
            EXPECT_EQ(prefix + "1.trc", trace::_tfile);
            write_line("first");
            trace::terminate();
            EXPECT_EQ(std::vector<std::string>{" [W] tf::write first\n"},
                      bodies_of(read_file(in_dir + "1.trc")));
            EXPECT_EQ("1\n", read_file(in_dir + ".tpc"));
            EXPECT_FALSE(exists(in_dir + "2.trc"));
            return 0;
        });
    }
}

TEST(TraceFiles, OverlongPrefixLogsOnStderr) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        std::string err = dir / "stderr.txt";
        // Must come before initialize, since the first of the two expected lines is written ahead
        // of the traced one.
        redirect_stderr(err);
        std::string directory = dir.path() + "/" + std::string(1100, 'd');
        trace::initialize("prog", directory.c_str(), 5, 1000000, 0);
        write_line("still written");
        trace::terminate();
        fflush(stderr);
        std::vector<std::string> lines = lines_of(read_file(err));
        EXPECT_EQ(2u, lines.size());
        // EXPECT does not stop the body, so the size is tested again before lines[1] is used. An
        // ASSERT cannot stand here, because it returns without a value and this lambda returns
        // int.
        if (lines.size() == 2) {
            EXPECT_EQ(" [W] tf::write still written\n", body_of(lines[1]));
        }
        return 0;
    });
}

struct startup_case {
    int style;
    const char *counter;        // nullptr: no counter file yet
    int file;                   // the file chosen at start
    const char *counter_after;
    int deleted;                // 0: nothing deleted (file+1 must survive)
};

// The counter is overwritten from its start and not cut: "abc\n" holds no number, so file 1 is
// chosen and "1\n" replaces "ab", which leaves "1\nc\n". An empty counter file also gives file 1,
// but stays empty and nothing is deleted. A usable number such as 57 is taken over as it is.
const startup_case startup_cases[] = {
    {0, nullptr, 1, "1\n", 2},   {2, nullptr, 1, "1\n", 2},  {3, nullptr, 1, "1\n", 2},
    {0, "3\n", 3, "3\n", 0},     {1, "57\n", 57, "57\n", 0}, {0, "", 1, "", 0},
    {0, "0\n", 1, "1\n", 2},     {0, "abc\n", 1, "1\nc\n", 2},
};

TEST(TraceFiles, FileChosenAtStartUp) {
    for (const startup_case &c : startup_cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + " counter '" +
                     (c.counter ? c.counter : "none") + "'");
        temp_dir dir;
        EXPECT_CHILD_PASSES([&] {
            std::string prefix = dir / "st";
            if (c.counter) write_file(prefix + ".tpc", c.counter);
            // The file whose fate is checked: the one to be deleted, or the one after the chosen
            // file, which must then survive.
            int next = c.deleted ? c.deleted : c.file + 1;
            write_file(file_name(prefix, c.style, next), "old");
            trace::initialize("st", dir.path().c_str(), 5, 1000000, c.style);
            EXPECT_EQ(file_name(prefix, c.style, c.file), trace::_tfile);
            EXPECT_EQ(c.file, trace::_curr_file_num);
            trace::terminate();
            EXPECT_EQ(c.counter_after, read_file(prefix + ".tpc"));
            EXPECT_EQ(c.deleted == 0, exists(file_name(prefix, c.style, next)));
            return 0;
        });
    }
}

// Starting tracing again, or ending it, leaves no counter file open.
TEST(TraceFiles, RestartsKeepNoCounterFileOpen) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        // The count includes "." and ".." and the descriptor opendir itself uses. That is the same
        // on each call, so only the difference between two counts has a meaning.
        auto open_descriptors = [] {
            int n = 0;
            DIR *d = opendir("/proc/self/fd");
            if (d == nullptr) return -1;
            while (readdir(d) != nullptr) ++n;
            closedir(d);
            return n;
        };
        trace::initialize("rs", dir.path().c_str(), 5, 1000000, 0);
        trace::terminate();
        // The base count is taken after one full start and end, so anything that stays open from
        // the first use on is not mistaken for a leak.
        const int after_one = open_descriptors();
        // No terminate between these calls: each new start has to close the counter file of the
        // one before it.
        for (int i = 0; i < 5; ++i) trace::initialize("rs", dir.path().c_str(), 5, 1000000, 0);
        trace::terminate();
        EXPECT_EQ(after_one, open_descriptors());
        return 0;
    });
}

// In each row, deleted is next + 1: a switch clears the file that will follow the new one.
struct switch_case {
    int style;
    const char *counter;
    int full;  // the file in use, already full
    int next;
    const char *counter_after;
    int deleted;
};

// The counter rows with "1\n\n" show the overwriting in place: "25\n" has three bytes, "1\n"
// replaces the first two and the old line end remains. Style 25 wraps to 1 only after 25, while
// style 2 goes from 19 back to 11.
const switch_case switch_cases[] = {
    {0, "9\n", 9, 1, "1\n", 2},     {0, "5\n", 5, 6, "6\n", 7},
    {0, "10\n", 10, 1, "1\n\n", 2},  // "10\n" overwritten in place reads back as 1
    {1, "9\n", 9, 10, "10\n", 11},  {2, "19\n", 19, 11, "11\n", 12},
    {2, "25\n", 25, 26, "26\n", 27}, {25, "25\n", 25, 1, "1\n\n", 2},
    {25, "9\n", 9, 10, "10\n", 11},  {3, "3\n", 3, 4, "4\n", 5},
};

TEST(TraceFiles, SwitchWhenFull) {
    const zulong size = 64;
    for (const switch_case &c : switch_cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + " at " + std::to_string(c.full));
        temp_dir dir;
        EXPECT_CHILD_PASSES([&] {
            std::string prefix = dir / "sw";
            // The file holds exactly as many bytes as the size allows, so any further line would
            // pass it.
            std::string full_content(size, 'x');
            write_file(prefix + ".tpc", c.counter);
            write_file(file_name(prefix, c.style, c.full), full_content);
            write_file(file_name(prefix, c.style, c.deleted), "old");
            trace::initialize("sw", dir.path().c_str(), 5, size, c.style);
            // Start-up still chooses the full file; the switch comes with the first line written.
            // That line goes wholly to the next file, and the full one stays as it was.
            EXPECT_EQ(file_name(prefix, c.style, c.full), trace::_tfile);
            write_line("after the switch");
            EXPECT_EQ(file_name(prefix, c.style, c.next), trace::_tfile);
            trace::terminate();
            EXPECT_EQ(full_content, read_file(file_name(prefix, c.style, c.full)));
            EXPECT_EQ(std::vector<std::string>{" [W] tf::write after the switch\n"},
                      bodies_of(read_file(file_name(prefix, c.style, c.next))));
            EXPECT_EQ(c.counter_after, read_file(prefix + ".tpc"));
            EXPECT_FALSE(exists(file_name(prefix, c.style, c.deleted)));
            return 0;
        });
    }
}

// Style 4 and 5 name files by the period; a new counter starts at file 1 of it.
TEST(TraceFiles, TimeStylesNameFilesByThePeriod) {
    struct time_case {
        int style;
        const char *fmt;
        const char *counter;
    } cases[] = {{4, "%H", nullptr}, {4, "%H", "7\n"}, {5, "d%dh%H", nullptr}};
    for (const time_case &c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + (c.counter ? " with counter" : ""));
        temp_dir dir;
        EXPECT_CHILD_PASSES([&] {
            std::string stamp = strftime_of(time(nullptr), c.fmt);
            std::string prefix = dir / "tm";
            auto name = [&](int n) { return prefix + "." + stamp + "." + std::to_string(n) + ".trc"; };
            if (c.counter) write_file(prefix + ".tpc", c.counter);
            write_file(name(2), "old");
            write_file(name(3), "old");
            trace::initialize("tm", dir.path().c_str(), 5, 40, c.style);
            // Copied into a string, because the switch caused by the next line changes
            // trace::_tfile.
            std::string chosen = trace::_tfile;
            std::string counter_at_start = read_file(prefix + ".tpc");
            bool second_kept = exists(name(2));
            // The line alone is longer than 40 bytes, so it does not fit even into the empty file
            // 1. It goes to file 2, the counter becomes "2\n" and file 3 is deleted.
            write_line("longer than the forty bytes of the trace size");
            std::string switched = trace::_tfile;
            trace::terminate();
            // The values were collected first, so a run during which the period changed can be
            // given up here before anything is compared.
            if (strftime_of(time(nullptr), c.fmt) != stamp) return child_skipped;

            EXPECT_EQ(name(1), chosen);
            if (c.counter) {
                // An existing counter is left alone at start-up.
                EXPECT_EQ("7\n", counter_at_start);
                EXPECT_TRUE(second_kept);
                return 0;
            }
            EXPECT_EQ("1\n", counter_at_start);
            EXPECT_FALSE(second_kept);
            EXPECT_EQ(name(2), switched);
            EXPECT_EQ("2\n", read_file(prefix + ".tpc"));
            EXPECT_FALSE(exists(name(3)));
            EXPECT_EQ(1u, lines_of(read_file(name(2))).size());
            return 0;
        });
    }
}

// Descriptors this process holds open on trace files under `dir`.
int open_trace_files(const std::string &dir) {
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d)) {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not put a zero after the result, so the string below is built from the
        // returned length. For "." and ".." it fails, and they are passed over.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string t(target, (size_t)n);
        // The length test keeps the subtraction for substr from going below zero. Linux adds "
        // (deleted)" to the link of a removed file, so a removed trace file that is still open is
        // not counted.
        if (t.compare(0, dir.size(), dir) == 0 && t.size() > 4 && t.substr(t.size() - 4) == ".trc")
            ++count;
    }
    closedir(d);
    return count;
}

// Size 0: every line finds the file full, but two switches never follow each
// other, so each new file gets two lines; the old file closes one line later.
TEST(TraceFiles, SizeZeroSwitchesEverySecondLine) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        std::string prefix = dir / "zero";
        trace::initialize("zero", dir.path().c_str(), 5, 0, 0);
        std::vector<int> open_after;
        for (int i = 0; i < 6; ++i) {
            write_line(("line " + std::to_string(i)).c_str());
            open_after.push_back(open_trace_files(dir.path()));
        }
        trace::terminate();
        EXPECT_EQ((std::vector<int>{2, 1, 2, 1, 2, 1}), open_after);
        EXPECT_EQ("", read_file(prefix + "1.trc"));
        for (int f = 2; f <= 4; ++f) {
            int first = (f - 2) * 2;
            std::vector<std::string> want = {
                " [W] tf::write line " + std::to_string(first) + "\n",
                " [W] tf::write line " + std::to_string(first + 1) + "\n"};
            EXPECT_EQ(want, bodies_of(read_file(file_name(prefix, 0, f)))) << "file " << f;
        }
        EXPECT_EQ("4\n", read_file(prefix + ".tpc"));
        EXPECT_FALSE(exists(prefix + "5.trc"));
        return 0;
    });
}

TEST(TraceFiles, NegativeSizeNeverSwitches) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        trace::initialize("huge", dir.path().c_str(), 5, (zulong)-1, 0);
        for (int i = 0; i < 6; ++i) write_line("a line");
        trace::terminate();
        EXPECT_EQ(6u, lines_of(read_file(dir / "huge1.trc")).size());
        // The counter still has the "1\n" from start-up, so no switch took place, not even one
        // that came back to the same file.
        EXPECT_EQ("1\n", read_file(dir / "huge.tpc"));
        return 0;
    });
}

// A file takes lines until the next one would carry it past the size.
TEST(TraceFiles, SmallSizeSpreadsLinesInOrder) {
    const zulong size = 300;
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        std::string prefix = dir / "small";
        trace::initialize("small", dir.path().c_str(), 5, size, 0);
        std::vector<std::string> want;
        for (int i = 0; i < 12; ++i) {
            // The dashes grow by one per line, so the files do not all fill up at the same point.
            std::string text = "line " + std::to_string(i) + " " + std::string(20 + i, '-');
            write_line(text.c_str());
            want.push_back(" [W] tf::write " + text + "\n");
        }
        trace::terminate();
        std::vector<std::string> got;
        std::vector<std::string> contents;
        // Reading the files by rising number gives the lines in the order written only while the
        // cycle 1..9 has not wrapped, so the sizes here must keep the run below ten files.
        for (int f = 1; exists(file_name(prefix, 0, f)); ++f) {
            contents.push_back(read_file(file_name(prefix, 0, f)));
            for (const std::string &b : bodies_of(contents.back())) got.push_back(b);
        }
        EXPECT_EQ(want, got);
        EXPECT_GE(contents.size(), 3u);
        // The last file is left out because nothing followed it. For the others both limits are
        // checked: a file of 280 bytes is within 300, and leaving it was right only if the next
        // line had more than 20 bytes.
        for (size_t f = 0; f + 1 < contents.size(); ++f) {
            EXPECT_LE(contents[f].size(), size) << "file " << f + 1;
            EXPECT_GT(contents[f].size() + lines_of(contents[f + 1])[0].size(), size)
                << "file " << f + 1 << " switched early";
        }
        return 0;
    });
}

// A child that runs one step per command from the test and answers whether
// its checks so far passed.
class stepped_child {
public:
    template <class F>
    explicit stepped_child(F step) {
        // On failure pid stays -1, which the test checks before it sends any step.
        if (pipe(to) != 0 || pipe(from) != 0) return;
        // Output still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(stdout);
        fflush(stderr);
        pid = fork();
        if (pid == 0) {
            close(to[1]);
            close(from[0]);
            char c;
            // 'q' ends the child: a later sibling holds copies of our pipe ends,
            // so the end of input cannot be relied on.
            while (read(to[0], &c, 1) == 1 && c != 'q') {
                // Each command byte gets one answer byte. The answer covers all checks so far, so
                // after one failed step every later step is reported as failed too.
                step(c);
                char failed = ::testing::Test::HasFailure() ? 1 : 0;
                if (write(from[1], &failed, 1) != 1) break;
            }
            // _exit ends the child here, without exit handlers and without destructors of the
            // test's objects, which fork copied. The child must not run on into the rest of the
            // test.
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        // The parent keeps only the end it writes commands to and the end it reads answers from.
        close(to[0]);
        close(from[1]);
    }
    bool run(char step) {
        // Starts as failed, so a broken pipe or a child that died also gives false. The read waits
        // for the answer, which puts the steps of two children into the strict order in which the
        // test calls them.
        char failed = 1;
        return write(to[1], &step, 1) == 1 && read(from[0], &failed, 1) == 1 && failed == 0;
    }
    // Returns the child's exit status, 128 plus the signal number if a signal ended it, or -1 if
    // it could not be told to quit or waited for. A pid of 0 or less is refused, since waitpid
    // would take it to mean other children as well.
    int finish() {
        char quit = 'q';
        if (write(to[1], &quit, 1) != 1) return -1;
        close(to[1]);
        close(from[0]);
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid = -1;

private:
    // Commands go from parent to child through to, answers come back through from; index 0 is the
    // reading end.
    int to[2] = {-1, -1};
    int from[2] = {-1, -1};
};

// A and B both write file 3. A finds it full and moves everyone on: counter
// "4\n", file 5 deleted. B then follows to file 4 without advancing again.
TEST(TraceFiles, TwoProcessesShareOneCounter) {
    const zulong size = 100;
    temp_dir dir;
    std::string prefix = dir / "shared";
    std::string full(size, 'x');
    // The shared files are set up before the children are forked, so both find the same counter
    // and the same full file 3.
    write_file(prefix + ".tpc", "3\n");
    write_file(prefix + "3.trc", full);
    write_file(prefix + "5.trc", "old");

    auto process = [&](const char *who) {
        // who is captured by value because it is a parameter of the outer lambda and is gone once
        // that returns. The rest is captured by reference and belongs to the test, which outlives
        // both children.
        return [&, who](char step) {
            if (step == 'i') {
                trace::initialize("shared", dir.path().c_str(), 5, size, 0);
                EXPECT_EQ(prefix + "3.trc", trace::_tfile);
            } else if (step == 'w') {
                write_line(who);
                EXPECT_EQ(prefix + "4.trc", trace::_tfile);
                EXPECT_EQ(4, trace::_curr_file_num);
            } else if (step == 't') {
                trace::terminate();
            }
        };
    };
    // Forking does not start any tracing: each child waits for its first command, so both can be
    // brought to file 3 before either of them writes.
    stepped_child a(process("from A"));
    stepped_child b(process("from B"));
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);

    EXPECT_TRUE(a.run('i'));
    EXPECT_TRUE(b.run('i'));
    EXPECT_EQ("3\n", read_file(prefix + ".tpc")) << "an existing counter is not rewritten";

    EXPECT_TRUE(a.run('w'));
    EXPECT_EQ("4\n", read_file(prefix + ".tpc"));
    EXPECT_FALSE(exists(prefix + "5.trc"));
    write_file(prefix + "5.trc", "old");  // B must leave this one alone

    // B still has file 3 in use and finds it full, but the counter already says 4. It takes that
    // number over, so the counter does not go on to 5 and file 5 is not deleted.
    EXPECT_TRUE(b.run('w'));
    EXPECT_EQ("4\n", read_file(prefix + ".tpc"));
    EXPECT_EQ("old", read_file(prefix + "5.trc"));
    EXPECT_EQ(full, read_file(prefix + "3.trc"));
    std::vector<std::string> lines = lines_of(read_file(prefix + "4.trc"));
    EXPECT_EQ(2u, lines.size());
    if (lines.size() == 2) {
        // The lines were written by the children, so body_of is given the pid of the child each
        // line must come from. Their order follows from A having finished its step before B began.
        EXPECT_EQ(" [W] tf::write from A\n", body_of(lines[0], a.pid));
        EXPECT_EQ(" [W] tf::write from B\n", body_of(lines[1], b.pid));
    }

    EXPECT_TRUE(a.run('t'));
    EXPECT_TRUE(b.run('t'));
    EXPECT_EQ(0, a.finish());
    EXPECT_EQ(0, b.finish());
}

}  // namespace
