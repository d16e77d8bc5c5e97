// Trace lines: the gate, the bytes of a line, method tracers, errno, long
// texts and the end of tracing.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "text/traced.h"
#include "trace_test_support.h"

using namespace trace_test;

namespace {

// The index is the line level, so slot 0 is only a filler. Levels 4 and 5 share a tag; only the
// number in the text "line %d" tells their lines apart.
const char *const tags[] = {"", " [F] ", " [E] ", " [W] ", " [I] ", " [I] "};

// One traced method that writes a line of every level.
void emit_all_levels(const char *name, int own) {
    // The tracer lives until the function returns, so an exit line, when one is due, comes after
    // the five lines of the loop.
    TRACED(name, own);
    for (int l = 1; l <= 5; ++l) TLOG(l, "line %d", l);
}

struct gate_case {
    int global;
    int own;
    const char *levels;  // the line levels that are written, in order
    bool entry_exit;
};

// Written by hand from the rules: lines of 2..5 need the global level and the
// own level (or global 6); fatal lines need only global >= 1.
const gate_case gate_cases[] = {
    {0, 3, "", false},      {0, 5, "", false},      {1, 3, "1", false},
    {1, 5, "1", false},     {3, 3, "123", false},   {3, 5, "123", false},
    {5, 3, "123", false},   {5, 5, "12345", true},  {6, 3, "12345", true},
    {6, 5, "12345", true},  {-1, 3, "", false},     {-1, 5, "", false},
};

std::vector<std::string> expected_bodies(const char *name, const gate_case &c) {
    std::vector<std::string> out;
    if (c.entry_exit) out.push_back(std::string(" [I] ") + name + " >>>> ENTRY >>>>> \n");
    for (const char *p = c.levels; *p; ++p) {
        int l = *p - '0';
        out.push_back(std::string(tags[l]) + name + " line " + std::to_string(l) + "\n");
    }
    if (c.entry_exit) out.push_back(std::string(" [I] ") + name + " <<<<< EXIT <<<<<\n");
    return out;
}

TEST(TraceGate, GlobalByOwnByLineLevel) {
    for (int global : {0, 1, 3, 5, 6, -1}) {
        SCOPED_TRACE("global " + std::to_string(global));
        temp_dir dir;
        EXPECT_CHILD_PASSES([&] {
            // The size limit is far above what two calls write, so everything has to be in the
            // first file, gate1.trc.
            trace::initialize("gate", dir.path().c_str(), global, 1000000, 0);
            emit_all_levels("gate::own3", 3);
            emit_all_levels("gate::own5", 5);
            trace::terminate();
            // Level 0 ends here because there is no file to read. Level -1 goes on: it writes no
            // lines either, but its file must exist, and `want` stays empty.
            if (global == 0) {
                EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "level 0 creates no file";
                return 0;
            }
            std::vector<std::string> want;
            // The expected bodies are joined in table order, so within one global level the row
            // for own level 3 must stand before the one for 5, as the two calls above do.
            for (const gate_case &c : gate_cases) {
                if (c.global != global) continue;
                std::vector<std::string> part =
                    expected_bodies(c.own == 3 ? "gate::own3" : "gate::own5", c);
                want.insert(want.end(), part.begin(), part.end());
            }
            EXPECT_TRUE(exists(dir / "gate1.trc"));
            EXPECT_EQ(want, bodies_of(read_file(dir / "gate1.trc")));
            return 0;
        });
    }
}

TEST(TraceGate, TagsOfLevels) {
    for (int l = 1; l <= 5; ++l) EXPECT_STREQ(tags[l], trace::tag_of(l)) << l;
}

// The full bytes of a line: "[pid] ", the date as "%c" gives it, tag, name, text.
TEST(TraceLine, ExactBytesOfEntryResultAndExit) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        trace::initialize("bytes", dir.path().c_str(), 5, 1000000, 0);
        time_t before = time(nullptr);
        {
            // The inner block makes the exit line fall before `after` is taken, so the dates of
            // all three lines lie between `before` and `after`.
            TRACED("file::exists", 5);
            TLOG(5, "return data = %d", 1);
        }
        time_t after = time(nullptr);
        trace::terminate();

        const char *bodies[] = {" [I] file::exists >>>> ENTRY >>>>> \n",
                                " [I] file::exists return data = 1\n",
                                " [I] file::exists <<<<< EXIT <<<<<\n"};
        std::vector<std::string> lines = lines_of(read_file(dir / "bytes1.trc"));
        EXPECT_EQ(3u, lines.size());
        // The bound of 3 keeps the index inside `bodies` when the file holds more lines than
        // expected; the count itself has already been checked.
        for (size_t i = 0; i < lines.size() && i < 3; ++i) {
            bool matched = false;
            // The clock may tick while the lines are written, so a line may carry any second of
            // the span. Each second is tried until one gives exactly the same bytes.
            for (time_t t = before; t <= after && !matched; ++t)
                matched = lines[i] == pid_prefix() + strftime_of(t, "%c") + bodies[i];
            EXPECT_TRUE(matched) << "line " << i << ": '" << lines[i] << "'";
        }
        return 0;
    });
}

TEST(TraceLine, ExitFollowsTheLevelCapturedOnEntry) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        trace::initialize("captured", dir.path().c_str(), 4, 1000000, 0);
        {
            // The global level is 4 here, so no entry line is written, and none may appear on exit
            // even though the level is 5 by then.
            TRACED("m::raised", 5);
            trace::_level = 5;  // too late for this method's exit line
            TLOG(5, "inside");
        }
        {
            // The level is still 5 from the block above, which is what lets this entry line
            // through.
            TRACED("m::lowered", 5);
            trace::_level = 0;  // the exit line is still due
        }
        trace::terminate();
        std::vector<std::string> want = {" [I] m::raised inside\n",
                                          " [I] m::lowered >>>> ENTRY >>>>> \n",
                                          " [I] m::lowered <<<<< EXIT <<<<<\n"};
        EXPECT_EQ(want, bodies_of(read_file(dir / "captured1.trc")));
        return 0;
    });
}

// Returns `value` if errno survived each line, or -1 at the first line that changed it. The entry
// line is written before errno is set and is not covered.
int traced_with_errno(int value) {
    TRACED("m::fails", 5);
    errno = value;
    for (int i = 0; i < 20; ++i) {
        TLOG(4, "line %d with a text long enough to fill a small trace file", i);
        if (errno != value) return -1;
    }
    // The result is taken before the tracer writes its exit line, so the caller has to look at
    // errno itself to check that line.
    return errno;
}

// Also across the switches to new files that the tiny trace size forces.
TEST(TraceLine, ErrnoIsKeptAcrossTraceCalls) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        trace::initialize("errno", dir.path().c_str(), 6, 300, 0);
        EXPECT_EQ(EDOM, traced_with_errno(EDOM));
        EXPECT_EQ(EDOM, errno) << "the exit line keeps errno too";
        errno = ENOENT;
        // A line built by hand in its three steps: header, text, write. In glibc's printf family
        // %m stands for the message of the current errno, and ENOENT differs from the EDOM used
        // before, so a leftover value would be noticed.
        trace::prepare_header(" [E] ", "m::direct");
        trace::prepare_text("%m");
        trace::write_trace_text();
        EXPECT_EQ(ENOENT, errno);
        trace::terminate();
        // Twenty texts of at least 57 characters make over 1100 bytes against a limit of 300.
        // Without a second file the errno checks would not have covered a switch.
        EXPECT_TRUE(exists(dir / "errno2.trc")) << "the size limit must have switched files";
        return 0;
    });
}

TEST(TraceLine, LongTextsAreCutAndKeepTheLineEnd) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        trace::initialize("long", dir.path().c_str(), 5, 1000000, 0);
        std::string big(5000, 'x');
        std::string long_name(3000, 'n');
        {
            // Own level 3 keeps entry and exit lines out, so the file holds just the three lines
            // counted below.
            TRACED("m::long", 3);
            TLOG(3, "%s", big.c_str());
        }
        // The name alone is longer than a whole line may be, which leaves no room for the text
        // that follows.
        trace::prepare_header(" [I] ", long_name.c_str());
        trace::prepare_text("%s", "never seen");
        trace::write_trace_text();
        {
            TRACED("m::after", 3);
            TLOG(2, "short");
        }
        trace::terminate();

        std::vector<std::string> lines = lines_of(read_file(dir / "long1.trc"));
        EXPECT_EQ(3u, lines.size());
        // The checks below index three lines, so the child stops here on any other count; the
        // failure is already recorded.
        if (lines.size() != 3) return 0;
        // The 1023 bytes include the process id, the date and the line end.
        EXPECT_EQ(1023u, lines[0].size());
        EXPECT_EQ('\n', lines[0].back());
        std::string body = body_of(lines[0]);
        std::string head = " [W] m::long ";
        EXPECT_EQ(0u, body.find(head));
        // The search starts behind the header, and the first character that is not an x must be
        // the last one, the line end.
        EXPECT_EQ(body.size() - 1, body.find_first_not_of('x', head.size()))
            << "the text runs on to the cut";
        EXPECT_EQ(1023u, lines[1].size());
        EXPECT_EQ('\n', lines[1].back());
        EXPECT_EQ(std::string::npos, lines[1].find("never seen"));
        EXPECT_EQ(" [E] m::after short\n", body_of(lines[2])) << "the next line starts afresh";
        return 0;
    });
}

TEST(TraceLine, SystemErrorTexts) {
    EXPECT_STREQ("System error 13\n", trace::system_error_to_string(13));
    // The second function takes its number from errno, so errno is set directly before the call.
    errno = ENOENT;
    EXPECT_EQ("System error " + std::to_string(ENOENT) + "\n",
              std::string(trace::last_system_error_to_string()));
}

// Without initialise (the state of this test process) lines go nowhere.
TEST(TraceLifecycle, UninitialisedDropsLines) {
    // This test runs in the test process itself, not in a child, so the static level must be put
    // back for later tests.
    int saved = trace::_level;
    trace::_level = 6;
    // A marker in the line buffer: had any line been prepared, even without being written, the
    // text would be different afterwards.
    strcpy(trace::_line_buffer, "untouched");
    {
        TRACED("m::quiet", 5);
        TLOG(1, "dropped");
    }
    trace::_level = saved;
    EXPECT_STREQ("untouched", trace::_line_buffer);
}

TEST(TraceLifecycle, TerminateDropsLaterLinesAndInitialiseActsOnce) {
    temp_dir dir, other;
    EXPECT_CHILD_PASSES([&] {
        trace::initialize("life", dir.path().c_str(), 5, 1000000, 0);
        // Both the directory and the level differ from the first call, so taking over either one
        // would show: level() would give 3, or a file would appear in `other`.
        trace::initialize("life", other.path().c_str(), 3, 1000000, 0);
        EXPECT_EQ(5, trace::level()) << "a second initialise changes nothing";
        {
            TRACED("m::before", 3);
            TLOG(1, "kept");
        }
        trace::terminate();
        // Kept to prove at the end that neither the later lines nor the second initialise touched
        // the file.
        std::string written = read_file(dir / "life1.trc");

        strcpy(trace::_line_buffer, "untouched");
        {
            TRACED("m::after", 5);
            TLOG(1, "dropped");
        }
        EXPECT_STREQ("untouched", trace::_line_buffer);
        trace::terminate();  // a second end does nothing
        trace::initialize("life", other.path().c_str(), 5, 1000000, 0);
        {
            TRACED("m::again", 5);
            TLOG(1, "dropped too");
        }
        EXPECT_STREQ("untouched", trace::_line_buffer);
        EXPECT_EQ(written, read_file(dir / "life1.trc"));
        EXPECT_EQ(std::vector<std::string>{" [F] m::before kept\n"}, bodies_of(written));
        EXPECT_TRUE(std::filesystem::is_empty(other.path()));
        return 0;
    });
}

// A trace file that cannot be opened: the lines go to standard error.
TEST(TraceLifecycle, UnopenableFileLogsOnStderr) {
    temp_dir dir;
    EXPECT_CHILD_PASSES([&] {
        std::string err = dir / "stderr.txt";
        // Standard error must point at the file before initialise runs, or the message about the
        // trace file could be missed.
        redirect_stderr(err);
        std::string missing = dir / "no/such/dir";
        trace::initialize("lost", missing.c_str(), 5, 1000000, 0);
        {
            TRACED("m::lost", 3);
            TLOG(2, "on stderr");
        }
        trace::terminate();
        fflush(stderr);
        std::vector<std::string> lines = lines_of(read_file(err));
        EXPECT_EQ(2u, lines.size());
        if (lines.size() != 2) return 0;
        // This message carries no process id or date, so the whole line is compared; the traced
        // line after it has both and goes through body_of.
        EXPECT_EQ("Could not open trace file " + missing + "/lost1.trc, logging on stderr\n",
                  lines[0]);
        EXPECT_EQ(" [E] m::lost on stderr\n", body_of(lines[1]));
        return 0;
    });
}

}  // namespace
