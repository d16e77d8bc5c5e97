/*
 * Saves property sequences to real files in a temporary directory, loads them back and compares
 * the result, then does the same with damaged files and with system calls made to fail. The two
 * directions report failure differently: properties_save returns 0 or -1, while properties_load
 * raises, so the tests go through load_code, which arms a frame and turns the raise into a number.
 * Live block counts and the frame depth are compared at the end of tests to show that nothing
 * stays allocated or armed. The last test nests two frames without using properties.
 */
#include "platform/properties.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <filesystem>
#include <string>

#include "base/sys_fault.h"
#include "platform/eh.h"
#include "platform/mg_mem.h"
#include "support/test_support.h"

namespace {

class PropertiesTest : public ulvex_test::temp_dir_test {
protected:
    const char *tag() const override { return "properties"; }
};

// Loads inside a frame (plain C between the setjmp and the raise); the
// exception code, 0 when none arrived.
int load_code(_sequence_BXQ_Vorn2_Property *p, const char *path) {
    eh_frame f;
    volatile int code = 0;  // set after the longjmp
    eh_push_try(&f);
    if (setjmp(f.env) == 0) {
        properties_load(p, path);
    } else {
        code = f.code;
    }
    // Reached after a normal load and after a raise alike. A raise leaves its landing frame armed,
    // so without this pop the depth checked by the tests would not return to 0.
    eh_pop_try(&f);
    return code;
}

TEST_F(PropertiesTest, SaveAndLoadKeepTextsListsAndOrder) {
    // Taken before the first allocation and compared after the last free, so any sequence, list or
    // text left over in between shows as a difference.
    long blocks = mg_test_live_blocks();
    _sequence_BXQ_Vorn2_Property *p = properties_new();
    ASSERT_EQ(0, properties_put(p, "a", "tab\there\nnew line\\ and \r"));
    ASSERT_EQ(0, properties_put(p, "b", ""));
    // The second put under "a" replaces the value in its old place: after loading, "a" is still
    // entry 0 and is not stored twice.
    ASSERT_EQ(0, properties_put(p, "a", "replaced"));
    _sequence_sequence_BXQ_Vorn2_Property *l = properties_list_new();
    _sequence_BXQ_Vorn2_Property *s = properties_new();
    properties_put(s, "k", "v1");
    properties_list_append(l, s);
    // Freed straight after the append, yet its "v1" is found after the round trip: the list keeps
    // a copy, and the caller still frees its own sequence.
    properties_free(s);
    s = properties_new();  // an empty sequence
    properties_list_append(l, s);
    properties_free(s);
    ASSERT_EQ(0, properties_put_properties_list(p, "list", l));
    properties_list_free(l);
    const std::string path = at("p.props");
    ASSERT_EQ(0, properties_save(p, path.c_str()));
    properties_free(p);

    _sequence_BXQ_Vorn2_Property *q = properties_new();
    ASSERT_EQ(0, load_code(q, path.c_str()));
    // Three names were put, but the list is not counted among the text entries, so "a" and "b"
    // make 2.
    ASSERT_EQ(2u, q->_length);
    EXPECT_STREQ("a", q->_buffer[0].name);
    EXPECT_STREQ("replaced", q->_buffer[0].value);
    EXPECT_STREQ("", properties_get(q, "b"));
    _sequence_sequence_BXQ_Vorn2_Property *got = properties_get_properties_list(q, "list");
    ASSERT_NE(nullptr, got);
    ASSERT_EQ(2u, got->_length);
    EXPECT_STREQ("v1", properties_get(got->_buffer[0], "k"));
    EXPECT_EQ(0u, got->_buffer[1]->_length);
    // The getter hands out a list that the caller must free; the stored one is still there for the
    // remove that follows.
    properties_list_free(got);
    properties_remove(q, "list");
    EXPECT_EQ(nullptr, properties_get_properties_list(q, "list"));
    properties_free(q);
    EXPECT_EQ(0, eh_test_depth());
    EXPECT_EQ(blocks, mg_test_live_blocks());
}

TEST_F(PropertiesTest, BadFilesRaiseAndChangeNothing) {
    const std::string good = "ulvex-properties 1\nP\ta\tb\nend\n";
    const struct {
        const char *what;
        // A std::string and not a char pointer because one case holds a NUL byte. Its explicit
        // length of 30 is 19 bytes of header line plus 11 after it; without the length the text
        // would end at the NUL.
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no header", "P\ta\tb\nend\n"},
        {"cut before the end", "ulvex-properties 1\nP\ta\tb\n"},
        {"last line cut", "ulvex-properties 1\nP\ta\tb\nen"},
        {"unknown record", "ulvex-properties 1\nX\ta\tb\nend\n"},
        {"bad escape", "ulvex-properties 1\nP\ta\\q\tb\nend\n"},
        {"list shorter than its count", "ulvex-properties 1\nL\tk\t2\nS\t0\nend\n"},
        {"huge count, no data", "ulvex-properties 1\nL\tk\t2000000000\nend\n"},
        {"text after the end", good + "P\tc\td\n"},
        {"NUL byte", std::string("ulvex-properties 1\nP\ta\0\tb\nend\n", 30)},
    };
    for (const auto &c : cases) {
        const std::string path = ulvex_test::write_file(at("bad"), c.text);
        _sequence_BXQ_Vorn2_Property *p = properties_new();
        properties_put(p, "keep", "1");
        EXPECT_EQ(properties_load_error, load_code(p, path.c_str())) << c.what;
        // In cases such as "text after the end" a valid pair a=b comes before the fault. A loader
        // that stored entries while reading would leave 2 here, so the file must be accepted whole
        // before the sequence changes.
        EXPECT_EQ(1u, p->_length) << c.what;
        properties_free(p);
    }
    _sequence_BXQ_Vorn2_Property *p = properties_new();
    // A file that cannot be found raises the same code as a damaged one, and the sequence can
    // still be loaded into afterwards.
    EXPECT_EQ(properties_load_error, load_code(p, at("missing").c_str()));
    EXPECT_EQ(0, load_code(p, ulvex_test::write_file(at("good"), good).c_str()));
    EXPECT_STREQ("b", properties_get(p, "a"));
    properties_free(p);
    EXPECT_EQ(0, eh_test_depth());
}

// The file is replaced whole or not at all: any failing call leaves the old
// content and no temporary file.
TEST_F(PropertiesTest, AFailedSaveLeavesTheOldFile) {
    const std::string path = at("p.props");
    _sequence_BXQ_Vorn2_Property *p = properties_new();
    properties_put(p, "a", "b");
    const struct {
        sys::fault::call_kind kind;
        int err;
        const char *what;
    } cases[] = {
        {sys::fault::open_call, EACCES, "the temporary file"},
        {sys::fault::write_call, ENOSPC, "the write"},
        {sys::fault::write_call, 0, "a short write"},
        {sys::fault::fsync_call, EIO, "the sync"},
        {sys::fault::rename_call, EIO, "the rename"},
    };
    for (const auto &c : cases) {
        // Written anew for each case, since the short write case ends in a successful save that
        // replaces the content.
        ulvex_test::write_file(path, "old");
        {
            sys::fault::scope faults;
            // For the open case the second open is the one that fails, as the first is not that of
            // the temporary file; the other kinds fail at their first call. An err of 0 stands for
            // the short write.
            sys::fault::fail_nth(c.kind, c.kind == sys::fault::open_call ? 2 : 1, c.err);
            int r = properties_save(p, path.c_str());
            EXPECT_TRUE(sys::fault::triggered()) << c.what;
            // A short write is finished by the next one.
            EXPECT_EQ(c.err == 0 ? 0 : -1, r) << c.what;
        }
        if (c.err != 0) {
            EXPECT_EQ("old", ulvex_test::read_file(path)) << c.what;
        }
        // Only p.props may be in the directory; a temporary file left behind would make the count
        // 2.
        EXPECT_EQ(1, (int)std::distance(std::filesystem::directory_iterator(dir), {})) << c.what;
    }
    EXPECT_EQ(0, properties_save(p, path.c_str()));
    EXPECT_EQ("ulvex-properties 1\nP\ta\tb\nend\n", ulvex_test::read_file(path));
    properties_free(p);
}

// A new file is private to its owner; an existing one keeps its mode.
TEST_F(PropertiesTest, SaveMakesANewFilePrivate) {
    _sequence_BXQ_Vorn2_Property *p = properties_new();
    properties_put(p, "a", "b");
    const std::string fresh = at("new.props");
    ASSERT_EQ(0, properties_save(p, fresh.c_str()));
    struct stat st;
    ASSERT_EQ(0, ::stat(fresh.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    const std::string shared = ulvex_test::write_file(at("shared.props"), "old");
    // Set explicitly, as the mode of a newly written file depends on the umask. 0640 also differs
    // from the 0600 of a new file, so a save that dropped the old mode would be noticed.
    ASSERT_EQ(0, ::chmod(shared.c_str(), 0640));
    ASSERT_EQ(0, properties_save(p, shared.c_str()));
    ASSERT_EQ(0, ::stat(shared.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777u);
    EXPECT_EQ("ulvex-properties 1\nP\ta\tb\nend\n", ulvex_test::read_file(shared));
    properties_free(p);
}

// Frames nest: a declined exception goes on to the enclosing frame.
int inner_declines(int code) {
    eh_frame f;
    eh_push_try(&f);
    if (setjmp(f.env) == 0) {
        eh_raise(code, "inner");
    } else if (!eh_catch_all(&f)) {
        // Does not return: control jumps to the enclosing frame, and this frame is taken off on
        // the way. The pop below therefore runs only when the exception was taken here.
        eh_again(&f);
    }
    eh_pop_try(&f);
    return 0;
}

int outer(int code) {
    eh_frame f;
    volatile int got = 0;  // set after the longjmp
    eh_push_try(&f);
    if (setjmp(f.env) == 0) {
        inner_declines(code);
    } else {
        got = f.code;
    }
    eh_pop_try(&f);
    return got;
}

TEST(ExceptionFrames, NestAndPassOnWhatIsDeclined) {
    // eh_catch_all declines -3, so the code travels on and lands in the frame of outer; 4 is taken
    // by the inner frame and outer keeps its initial 0.
    EXPECT_EQ(-3, outer(-3));
    EXPECT_EQ(0, outer(4));  // taken inside
    EXPECT_EQ(0, eh_test_depth());
}

}  // namespace
