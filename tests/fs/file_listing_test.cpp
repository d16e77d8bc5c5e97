// Directory listings (names and file_info records) and temporary names.
#include "fs/file_test_support.h"

#include <algorithm>
#include <unistd.h>
#include <sys/wait.h>
#include <memory>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/sys_fault.h"
#include "codable/vector.h"
#include "fs/file_info.h"
#include "fs/zq_pathname.h"
#include "text/ustring.h"

using namespace file_test;

namespace {

class FileListingTest : public TempDirTest {
protected:
    const char *tag() const override { return "fl"; }
};

// The elements must be ustring objects. A set is used because a directory has no fixed order; it
// also hides duplicates, so tests that care check size() as well.
std::set<std::string> names_of(const vector &v, int from = 0) {
    std::set<std::string> s;
    for (int i = from; i < v.size(); ++i) s.insert(static_cast<ustring *>(v[i])->mbcs_str());
    return s;
}

// The result points to the vector's own element, so it is good only as long as that element lives.
// An absent name gives nullptr.
const file_info *record(const vector &v, const std::string &name) {
    for (int i = 0; i < v.size(); ++i) {
        const file_info *r = static_cast<const file_info *>(v[i]);
        if (name == r->name) return r;
    }
    return nullptr;
}

TEST_F(FileListingTest, NamesByPattern) {
    file d(dir.c_str());
    vector empty_result(1);
    EXPECT_EQ(d.list(empty_result, ustring("*")), 1);
    EXPECT_EQ(empty_result.size(), 0);

    for (const char *n : {"a.log", "a.txt", "A.LOG", "b.log", ".hidden.log"}) write_file(at(n), "x");
    ::mkdir(at("sub.log").c_str(), 0755);

    vector v(1);
    // list appends to what the vector holds, so this entry must stay at index 0 and the found
    // names start at 1.
    v.push_back(new ustring("kept"));
    EXPECT_EQ(d.list(v, ustring("*.log")), 1);
    EXPECT_EQ(static_cast<ustring *>(v[0])->mbcs_str(), std::string("kept"));
    // Matching respects case, so A.LOG is left out. The star also matches a leading dot, unlike in
    // a shell, and directories such as sub.log are listed like files.
    EXPECT_EQ(names_of(v, 1), (std::set<std::string>{"a.log", "b.log", ".hidden.log", "sub.log"}));

    vector all(1);
    EXPECT_EQ(d.list(all, ustring("*")), 1);
    // Five files and one directory; the entries . and .. are not listed.
    EXPECT_EQ(all.size(), 6);
    EXPECT_EQ(names_of(all).count("."), 0u);
    EXPECT_EQ(names_of(all).count(".."), 0u);

    vector q(1);
    EXPECT_EQ(d.list(q, ustring("?.txt")), 1);
    EXPECT_EQ(names_of(q), (std::set<std::string>{"a.txt"}));
}

TEST_F(FileListingTest, ListingFailures) {
    write_file(at("plain"), "x");
    vector v(1);
    file plain(at("plain").c_str());
    // Listing something that is not a directory returns 0 with error() still 0, so callers must
    // look at the return value and not at error() alone.
    EXPECT_EQ(plain.list(v, ustring("*")), 0);
    EXPECT_EQ(plain.list_file_info(v, ustring("*")), 0);
    EXPECT_EQ(plain.error(), 0);  // no directory: nothing recorded
    file missing(at("missing").c_str());
    EXPECT_EQ(missing.list(v, ustring("*")), 0);
    EXPECT_EQ(missing.error(), ENOENT);
    // A second object, so that the ENOENT below comes from list_file_info and is not left over
    // from list.
    file missing2(at("missing").c_str());
    EXPECT_EQ(missing2.list_file_info(v, ustring("*")), 0);
    EXPECT_EQ(missing2.error(), ENOENT);
    EXPECT_EQ(v.size(), 0);
}

TEST_F(FileListingTest, FileInfoRecords) {
    write_file(at("reg"), std::string(300, 'r'));
    ::chmod(at("reg").c_str(), 0640);
    // Access time first, then modification time; they differ so that a record holding the wrong
    // one would be caught.
    struct utimbuf t = {1100000000, 1300000000};
    ::utime(at("reg").c_str(), &t);
    ::mkdir(at("sub").c_str(), 0755);
    ::mkdir(at("outside").c_str(), 0755);
    ::symlink("outside", at("dirlink").c_str());
    ::symlink("nothing", at("dangling").c_str());

    file d(dir.c_str());
    vector v(1);
    EXPECT_EQ(d.list_file_info(v, ustring("*")), 1);
    // reg, sub, outside and the two links: a link without a target still gets a record.
    EXPECT_EQ(v.size(), 5);

    const file_info *reg = record(v, "reg");
    ASSERT_NE(reg, nullptr);
    EXPECT_FALSE(reg->is_directory());
    EXPECT_EQ(reg->is_link(), 0u);
    EXPECT_EQ(reg->mode, 0640u);  // the type bits are cleared for a file
    EXPECT_EQ(reg->size, 300);
    EXPECT_EQ(reg->modification_time, 1300000000);

    const file_info *sub = record(v, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->is_directory());
    EXPECT_EQ(sub->is_link(), 0u);

    const file_info *dl = record(v, "dirlink");
    ASSERT_NE(dl, nullptr);
    EXPECT_NE(dl->is_link(), 0u);
    EXPECT_FALSE(dl->is_directory());
    // The type bits of the link and of its target are combined: 0xA000 for a link and 0x4000 for a
    // directory give 0xE000. is_directory is nevertheless false, so code that walks a tree by it
    // does not follow the link.
    EXPECT_EQ(dl->mode & 0xF000u, 0xE000u);

    const file_info *gone = record(v, "dangling");
    ASSERT_NE(gone, nullptr);
    // Without a target only the link type is left, and size and time are 0. The listing as a whole
    // still returned 1; the failed lookup shows only in d.error().
    EXPECT_EQ(gone->mode, 0xA000u);
    EXPECT_EQ(gone->size, 0);
    EXPECT_EQ(gone->modification_time, 0);
    EXPECT_EQ(d.error(), ENOENT);

    // a clone is a full copy
    codable *c = reg->clone();
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(static_cast<file_info *>(c)->name, "reg");
    EXPECT_EQ(static_cast<file_info *>(c)->size, 300);
    EXPECT_EQ(c->codable_name(), nullptr);
    // The clone belongs to the caller, who deletes it through the codable base.
    delete c;

    vector logs(1);
    EXPECT_EQ(d.list_file_info(logs, ustring("s*")), 1);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_STREQ(static_cast<file_info *>(logs[0])->name, "sub");
}

TEST_F(FileListingTest, NamesTooLongForTheRecordAreLeftOut) {
    // One character decides: a name of 254 fits into the record, one of 255 does not.
    std::string longest(255, 'n');  // the longest name the system allows
    write_file(at(longest), "x");
    write_file(at(std::string(254, 'm')), "y");
    write_file(at("short"), "z");
    file d(dir.c_str());
    vector v(1);
    // The result is 1 although an entry was dropped; ENAMETOOLONG in error() is the only sign of
    // it.
    EXPECT_EQ(d.list_file_info(v, ustring("*")), 1);
    EXPECT_EQ(v.size(), 2);
    EXPECT_NE(record(v, std::string(254, 'm')), nullptr);
    EXPECT_NE(record(v, "short"), nullptr);
    EXPECT_EQ(d.error(), ENAMETOOLONG);
    vector names(1);
    EXPECT_EQ(d.list(names, ustring("*")), 1);  // names have no such limit
    EXPECT_EQ(names.size(), 3);
}

// ---- temporary names --------------------------------------------------------

class TempNameTest : public TempDirTest {
protected:
    const char *tag() const override { return "ftn"; }
    // Returns the path as text, or "(null)" when no name could be made. Deleting the object does
    // not remove the entry from the disk, which is why repeated calls count downward.
    std::string take(const std::string &in, const char *prefix, int kind = 1) {
        file *t = file::get_temp_name(zq_pathname(in.c_str()), ustring(prefix), kind);
        if (t == nullptr) return "(null)";
        std::string r = t->to_string().mbcs_str();
        delete t;
        return r;
    }
};

TEST_F(TempNameTest, SequenceInAnEmptyDirectory) {
    // Numbers run down from 999999, separately for each prefix: UP starts at the top although PP
    // already has three names.
    EXPECT_EQ(take(dir, "PP"), at("PP999999"));
    EXPECT_EQ(take(dir, "PP"), at("PP999998"));
    EXPECT_EQ(take(dir, "PP"), at("PP999997"));
    EXPECT_EQ(take(dir, "UP"), at("UP999999"));
    EXPECT_TRUE(S_ISREG(mode_of(at("PP999999"))));
    EXPECT_EQ(mode_of(at("PP999999")) & 0777, 0600u);
    EXPECT_EQ(take(dir, ""), at("999999"));

    // Kind 0 makes a directory, where kind 1 made a regular file.
    EXPECT_EQ(take(dir, "D", 0), at("D999999"));
    EXPECT_TRUE(S_ISDIR(mode_of(at("D999999"))));
    EXPECT_EQ(mode_of(at("D999999")) & 0777, 0755u);
}

TEST_F(TempNameTest, ContinuesBelowABlockInUse) {
    for (int n = 999990; n <= 999999; ++n) write_file(at("PP" + std::to_string(n)), "");
    // The ten names 999990 to 999999 are in use, so the next one is 999989.
    EXPECT_EQ(take(dir, "PP"), at("PP999989"));
    EXPECT_EQ(take(dir, "PP"), at("PP999988"));
}

TEST_F(TempNameTest, PrefixLength) {
    EXPECT_EQ(take(dir, "ABCDEFG"), at("ABCDEFG999999"));
    // Seven characters are the longest prefix accepted. The eighth makes the call fail, and the
    // listing below shows that it left nothing on the disk.
    EXPECT_EQ(take(dir, "ABCDEFGH"), "(null)");
    vector v(1);
    file(dir.c_str()).list(v, ustring("ABCDEFGH*"));
    EXPECT_EQ(v.size(), 0);
}

TEST_F(TempNameTest, MissingDirectoriesAreMade) {
    std::string deep = at("a/b/c");
    EXPECT_EQ(take(deep, "PP"), deep + "/PP999999");
    EXPECT_TRUE(S_ISDIR(mode_of(at("a/b"))));
}

TEST_F(TempNameTest, EmptyDirectoryMeansTheWorkingDirectory) {
    // Runs in a child because chdir changes the directory of the whole process. Exit code 2 means
    // that chdir failed, 1 that the name was wrong.
    EXPECT_EQ(0, run_in_child([&] {
        if (::chdir(dir.c_str()) != 0) return 2;
        file *t = file::get_temp_name(zq_pathname(), ustring("W"), 1);
        // The returned name has no directory part, yet the file appears in the working directory.
        int ok = t != nullptr && std::string(t->to_string().mbcs_str()) == "W999999";
        delete t;
        return ok ? 0 : 1;
    }));
    EXPECT_TRUE(present(at("W999999")));
}

TEST_F(TempNameTest, GivesUpAfter200Attempts) {
    // The super-user is not bound by directory permissions, so the refusal can only be provoked as
    // another user.
    if (!is_root()) GTEST_SKIP() << "needs the super-user to drop to another user";
    // nobody may search this directory but not create in it
    std::string locked = at("locked");
    ::mkdir(locked.c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    int rc = as_ordinary_user([&] {
        // The directory can be searched but not written, so no name can be created and the call
        // must end with nullptr instead of trying forever.
        file *t = file::get_temp_name(zq_pathname(locked.c_str()), ustring("PP"), 1);
        if (t != nullptr) {
            delete t;
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    vector v(1);
    file(locked.c_str()).list(v, ustring("*"));
    EXPECT_EQ(v.size(), 0);
}

// A name that appears only with its content: the written file takes the
// next free name, complete; a fill that fails, or a writer killed while it
// fills, leaves no name and no file at all.
TEST_F(TempNameTest, WrittenNameComesWithItsContent) {
    // The callback gets the open descriptor and the caller's pointer and returns nonzero for
    // success; a short write counts as failure, and a 0 makes write_temp_name return null.
    struct fill_with {
        std::string text;
        int ok;
        static int call(int fd, void *c) {
            fill_with *f = static_cast<fill_with *>(c);
            return f->ok && ::write(fd, f->text.data(), f->text.size()) == (ssize_t)f->text.size();
        }
    };
    write_file(at("PP999999"), "taken");
    fill_with good{"the profile", 1};
    std::unique_ptr<file> made(file::write_temp_name(zq_pathname(dir.c_str()), ustring("PP"), fill_with::call, &good, 0600));
    ASSERT_TRUE(made);
    EXPECT_EQ(at("PP999998"), std::string(made->to_string().mbcs_str()));
    EXPECT_EQ("the profile", read_file(at("PP999998")));
    EXPECT_EQ(mode_of(at("PP999998")) & 0777, 0600u);
    EXPECT_EQ("taken", read_file(at("PP999999")));

    fill_with bad{"half", 0};
    EXPECT_FALSE(file::write_temp_name(zq_pathname(dir.c_str()), ustring("PP"), fill_with::call, &bad, 0600));
    // A writer killed while it fills.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writes part of its content and then waits, so that the kill arrives in the middle of the
        // fill. The exit codes 3 and 2 would mean that it never got that far or returned too
        // early.
        struct stall {
            static int call(int fd, void *) {
                if (::write(fd, "partial", 7) != 7) ::_exit(3);
                ::pause();
                return 1;
            }
        };
        file::write_temp_name(zq_pathname(dir.c_str()), ustring("PP"), stall::call, nullptr, 0600);
        ::_exit(2);
    }
    ::usleep(100000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // Death by signal proves that the writer was still inside the callback.
    EXPECT_TRUE(WIFSIGNALED(status));
    vector v(1);
    file(dir.c_str()).list(v, ustring("*"));
    // Only PP999999 and PP999998 remain; neither the failed fill nor the killed one added an
    // entry.
    EXPECT_EQ(v.size(), 2);
}

// Content that holds its own name: it is written for the name it gets; a
// name taken while it was written is left alone and the content is written
// again for the next one.
TEST_F(TempNameTest, ContentNamingItselfIsWrittenForTheNameItGets) {
    struct own_name {
        std::string taker;
        std::string taken;
        int calls = 0;
        // This form of the callback also receives the path being tried, and may be called again
        // with another path if that one is lost.
        static int call(int fd, const char *path, void *c) {
            own_name *f = static_cast<own_name *>(c);
            ++f->calls;
            // Another writer takes the first free name while this one writes.
            if (!f->taker.empty() && f->taken.empty() && !present(path)) {
                // Happens once: setting taken keeps later calls out of this branch, so a following
                // attempt can keep its name.
                write_file(path, f->taker);
                f->taken = path;
            }
            return ::write(fd, path, std::strlen(path)) == (ssize_t)std::strlen(path);
        }
    };
    write_file(at("UP999999"), "taken");
    // With taker empty the racing branch is never entered, and the content is simply written for
    // UP999998.
    own_name plain;
    std::unique_ptr<file> made(file::write_temp_name(zq_pathname(dir.c_str()), ustring("UP"), own_name::call, &plain, 0600));
    ASSERT_TRUE(made);
    EXPECT_EQ(at("UP999998"), read_file(at("UP999998")));
    EXPECT_EQ(mode_of(at("UP999998")) & 0777, 0600u);

    own_name raced;
    raced.taker = "another writer's";
    std::unique_ptr<file> second(file::write_temp_name(zq_pathname(dir.c_str()), ustring("UP"), own_name::call, &raced, 0600));
    ASSERT_TRUE(second);
    // One call for the name that was lost and at least one for the name finally used.
    EXPECT_GE(raced.calls, 2);
    ASSERT_FALSE(raced.taken.empty());
    EXPECT_EQ("another writer's", read_file(raced.taken));
    std::string name = second->to_string().mbcs_str();
    EXPECT_NE(raced.taken, name);
    // The content must be the final name; text left from the first attempt would name the other
    // writer's file.
    EXPECT_EQ(name, read_file(name));
    // UP999999, UP999998, the name the other writer took and the final one; the lost attempt
    // leaves no entry.
    EXPECT_EQ(4u, entry_names(dir).size());
}

// The bisection starts at the highest free number or at most two above it,
// for blocks of names in use from 999999 downward.
TEST_F(TempNameTest, BisectionFindsTheEndOfTheBlock) {
    char name[ULVEX_TEMP_NAME_SIZE];
    zq_pathname d(dir.c_str());
    int made = 0;
    for (int block : {0, 1, 2, 3, 5, 29, 30, 31, 64, 100, 777, 2000}) {
        // The block sizes rise, so only the missing files are added: going from 5 to 29 writes 24.
        for (; made < block; ++made) write_file(at("T" + std::to_string(999999 - made)), "");
        // Leaves a candidate in name and returns its number. With a block of 5, 999995 to 999999
        // are in use and 999994 is the highest free number, so 999994 to 999996 are accepted.
        zulong n = binary_search(name, d, ustring("T"), 999999);
        zulong highest_free = 999999 - (zulong)block;
        EXPECT_GE(n, highest_free) << block;
        EXPECT_LE(n, highest_free + 2) << block;
        EXPECT_EQ(std::strncmp(name, "T", 1), 0);
        EXPECT_EQ(std::strlen(name), 7u);
        // Wherever the bisection starts, the name really created must be the highest free one.
        EXPECT_EQ(take(dir, "T"), at("T" + std::to_string(highest_free))) << block;
        ::unlink(at("T" + std::to_string(highest_free)).c_str());
    }
}

}  // namespace

// A file system without unnamed files: the name is taken first and the
// content replaces the empty file, for content that holds its name and for
// content that does not.
TEST_F(TempNameTest, WithoutUnnamedFilesTheNameComesFirst) {
    struct plain {
        static int call(int fd, void *) { return ::write(fd, "plain", 5) == 5; }
    };
    struct named {
        static int call(int fd, const char *path, void *) {
            return ::write(fd, path, std::strlen(path)) == (ssize_t)std::strlen(path);
        }
    };
    zq_pathname here(dir.c_str());
    std::unique_ptr<file> a, b;
    {
        sys::fault::scope counting;
        // Makes the first open fail with EOPNOTSUPP, the error O_TMPFILE gives on a file system
        // that cannot make unnamed files.
        sys::fault::fail_nth(sys::fault::open_call, 1, EOPNOTSUPP);
        a.reset(file::write_temp_name(here, ustring("PP"), plain::call, nullptr, 0600));
        // Without this check the test could pass although the fallback had never run.
        EXPECT_TRUE(sys::fault::triggered());
    }
    {
        sys::fault::scope counting;
        sys::fault::fail_nth(sys::fault::open_call, 1, EOPNOTSUPP);
        b.reset(file::write_temp_name(here, ustring("PP"), named::call, nullptr, 0600));
        EXPECT_TRUE(sys::fault::triggered());
    }
    ASSERT_TRUE(a && b);
    EXPECT_EQ("plain", read_file(at("PP999999")));
    // The file that replaces the empty one must keep the requested mode.
    EXPECT_EQ(mode_of(at("PP999999")) & 0777, 0600u);
    EXPECT_EQ(at("PP999998"), std::string(b->to_string().mbcs_str()));
    EXPECT_EQ(at("PP999998"), read_file(at("PP999998")));
    // Any other failure to open is a failure, with nothing left.
    {
        sys::fault::scope counting;
        // EIO does not mean that unnamed files are unsupported, so there is no fallback: the
        // result is null, and the listing below still finds only the two earlier files.
        sys::fault::fail_nth(sys::fault::open_call, 1, EIO);
        EXPECT_FALSE(file::write_temp_name(here, ustring("PP"), plain::call, nullptr, 0600));
    }
    vector v(1);
    file(dir.c_str()).list(v, ustring("*"));
    EXPECT_EQ(v.size(), 2);
}
