/*
 * Checks that files are read and written correctly through channel objects that sit on a
 * file_handle, by comparing return values, get_error codes and the bytes on disk. The tests work
 * in the fixture's temporary directory, with paths built by at and turned into pathnames by pn. An
 * error recorded by a channel sticks: later transfers fail or do nothing, and the first code
 * stays. A channel made over a caller's handle has its own descriptor but shares the file offset,
 * so both move together. Where a channel stands in an inner block, the end of the block destroys
 * it and closes its descriptor before the checks that follow.
 */
#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "codable/buffered_output_channel.h"
#include "fs/file_handle.h"
#include "fs/zq_pathname.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

// The byte at offset i is the last digit of i, so a byte read back tells where the channel stood:
// offset 12 holds '2', offset 120 holds '0'.
std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (char)('0' + i % 10);
    return s;
}

zq_pathname pn(const std::string &s) { return zq_pathname(s.c_str()); }

class FileChannelTest : public temp_dir_test {
protected:
    const char *tag() const override { return "fc"; }
};

TEST_F(FileChannelTest, SingleByteReadsEndWithoutError) {
    std::string p = at("three");
    // The length is given because a std::string made from the bare literal would stop at the zero
    // byte and have only two characters.
    write_file(p, std::string("a\xff\0", 3));
    file_input_channel in(pn(p));
    ASSERT_EQ(in.get_error(), 0);
    EXPECT_EQ(in.read(), 'a');
    // The byte must come back as 255. Widened from a signed char it would be -1 and look like the
    // end of the file.
    EXPECT_EQ(in.read(), 0xFF);
    EXPECT_EQ(in.read(), 0);
    EXPECT_EQ(in.read(), -1);
    EXPECT_EQ(in.get_error(), 0);

    // End of file is asked again each time: appended bytes show up.
    std::ofstream(p, std::ios::binary | std::ios::app) << "z";
    EXPECT_EQ(in.read(), 'z');
    EXPECT_EQ(in.read(), -1);
    EXPECT_EQ(in.get_error(), 0);
}

TEST_F(FileChannelTest, BlockReads) {
    std::string p = at("forty");
    write_file(p, digits(40));
    file_input_channel in(ustring(p.c_str()));
    unsigned char buf[100];
    // A count of zero or less is answered with -1 but records no error, so the channel stays
    // usable for the reads below.
    EXPECT_EQ(in.read(buf, 0), -1);
    EXPECT_EQ(in.read(buf, -5), -1);
    EXPECT_EQ(in.get_error(), 0);
    // A read that meets the end gives the count it got, 40 of the 100 asked for. Only the next
    // call, with nothing left, gives -1.
    EXPECT_EQ(in.read(buf, 100), 40);
    EXPECT_EQ(std::string((char *)buf, 40), digits(40));
    EXPECT_EQ(in.read(buf, 100), -1);
    EXPECT_EQ(in.get_error(), 0);
}

TEST_F(FileChannelTest, MissingFileFailsEveryConstructor) {
    std::string p = at("missing");
    // The makers return new objects because the overloads differ in their arguments; the loop
    // takes ownership. The null path is in the list because it must behave like a file that does
    // not exist.
    std::function<file_input_channel *()> makers[] = {
        [&] { return new file_input_channel(p.c_str()); },
        [&] { return new file_input_channel(ustring(p.c_str())); },
        [&] { return new file_input_channel(pn(p)); },
        [&] { return new file_input_channel(pn(p), 5); },
        [] { return new file_input_channel((const char *)nullptr); },
    };
    for (auto &make : makers) {
        std::unique_ptr<file_input_channel> in(make());
        // This holds for the maker with offset 5 too: its move comes after a failed open and must
        // not replace err_opening with a positioning error.
        EXPECT_EQ(in->get_error(), file_handle::err_opening);
        EXPECT_EQ(in->get_fd()->get_errno(), ENOENT);
        unsigned char buf[4];
        EXPECT_EQ(in->read(), -1);
        EXPECT_EQ(in->read(buf, 4), -1);
        EXPECT_EQ(in->ignore(3), -1);
        // The failed reads and the ignore leave the first error in place, so the caller still
        // learns the cause.
        EXPECT_EQ(in->get_error(), file_handle::err_opening);
    }
    // Opening for reading must not create the file as a side effect.
    EXPECT_FALSE(exists(p));
}

TEST_F(FileChannelTest, OffsetConstructorAndIgnore) {
    std::string p = at("d");
    write_file(p, digits(20));
    {
        file_input_channel in(pn(p), 12);
        EXPECT_EQ(in.get_error(), 0);
        EXPECT_EQ(in.read(), '2');
    }
    {
        file_input_channel in(pn(p), -1);  // opened, then the move fails
        EXPECT_EQ(in.get_error(), file_handle::err_positioning);
        EXPECT_EQ(in.read(), -1);
    }
    {
        file_input_channel in(pn(p));
        unsigned char buf[10];
        ASSERT_EQ(in.read(buf, 10), 10);
        // Ten bytes are read, so the offset is 10. Going back 4 gives 6, the read of '6' moves to
        // 7, and skipping 5 gives 12, where '2' stands.
        EXPECT_EQ(in.ignore(-4), -4);
        EXPECT_EQ(in.read(), '6');  // the seventh byte
        EXPECT_EQ(in.ignore(5), 5);
        EXPECT_EQ(in.read(), '2');
    }
    {
        // A failed move answers n all the same; the next read reports it.
        file_input_channel in(pn(p));
        EXPECT_EQ(in.read(), '0');
        // One byte was read, so going back ten would end at offset -9, which the system refuses.
        EXPECT_EQ(in.ignore(-10), -10);
        EXPECT_EQ(in.get_error(), 0);
        EXPECT_EQ(in.read(), -1);
        EXPECT_EQ(in.get_error(), file_handle::err_positioning);
        // With an error recorded, ignore gives -1 instead of echoing its argument as it did above.
        EXPECT_EQ(in.ignore(1), -1);
    }
}

TEST_F(FileChannelTest, ChannelsOverACallersHandleShareItsOffset) {
    std::string p = at("h");
    write_file(p, digits(200));
    file_handle h(pn(p), O_RDWR);
    ASSERT_EQ(h.move_from_start(100), 1);
    {
        file_input_channel in(h);
        EXPECT_EQ(in.get_error(), 0);
        // The numbers differ because the channel holds a duplicate. Duplicated descriptors share
        // one offset, so the 20 bytes read from 100 on leave h at 120.
        EXPECT_NE(in.get_fd()->get_handle(), h.get_handle());
        unsigned char buf[20];
        ASSERT_EQ(in.read(buf, 20), 20);
        EXPECT_EQ(std::string((char *)buf, 20), digits(200).substr(100, 20));
        EXPECT_EQ(h.tell(), 120);
    }
    // Destroying the channel left the caller's descriptor open.
    char c;
    // This read takes the byte at 120 and leaves the shared offset at 121, where the output
    // channel below starts.
    ASSERT_EQ(h.read(&c, 1), 1);
    EXPECT_EQ(c, '0');
    {
        file_output_channel out(h);
        EXPECT_EQ(out.get_error(), 0);
        unsigned char w[3] = {'X', 'Y', 'Z'};
        out.write(w, 3);
        out.close();
        EXPECT_EQ(out.get_error(), 0);
        // Three bytes written from 121 on end at 124. close released only the channel's duplicate,
        // so h still works.
        EXPECT_EQ(h.tell(), 124);
    }
    // The eight bytes from 118 on are '8', '9' and '0' untouched, XYZ at 121 to 123, then the old
    // '4' and '5'. Writing replaced bytes without cutting the file.
    EXPECT_EQ(read_file(p).substr(118, 8), "89" "0XYZ" "45");
    EXPECT_EQ(h.write("!", 1), 1);
    EXPECT_EQ(read_file(p)[124], '!');
}

TEST_F(FileChannelTest, ReadFailuresReachGetError) {
    std::string p = at("wo");
    write_file(p, "abc");
    {
        file_handle wo(pn(p), O_WRONLY);
        // Opening succeeded, so the missing read permission shows only at the first read, as EBADF
        // from the system.
        file_input_channel in(wo);
        EXPECT_EQ(in.read(), -1);
        EXPECT_EQ(in.get_error(), file_handle::err_reading);
        EXPECT_EQ(in.get_fd()->get_errno(), EBADF);
    }
    {
        file_input_channel in(pn(p));
        EXPECT_EQ(in.read(nullptr, 2), -1);
        EXPECT_EQ(in.get_error(), file_handle::err_null_buffer);
        // The file itself is readable; the read fails because the earlier null buffer error sticks
        // to the channel.
        EXPECT_EQ(in.read(), -1);
    }
    {
        // A handle's recorded error travels with the copy and shows at the
        // first transfer; the channel starts sound.
        file_handle failed(pn(p), O_RDONLY);
        // The handle reports the failed read as 0, where a channel gives -1.
        ASSERT_EQ(failed.read(nullptr, 1), 0);
        file_input_channel in(failed);
        EXPECT_EQ(in.get_error(), 0);
        EXPECT_EQ(in.read(), -1);
        EXPECT_EQ(in.get_error(), file_handle::err_null_buffer);
    }
}

TEST_F(FileChannelTest, OutputModes) {
    std::string p = at("out");
    write_file(p, "old content");
    {
        file_output_channel out(pn(p), 0);
        EXPECT_EQ(out.get_error(), 0);
        // Mode 0 empties the file when the channel is made, before anything has been written.
        EXPECT_EQ(read_file(p), "");
        unsigned char w[] = {'n', 'e', 'w'};
        out.write(w, 3);
        // Only the low byte is written: 256 + 65 gives 65, which is 'A', and the -1 on the next
        // line gives 0xFF.
        out.write(256 + 65);
        out.write(-1);
    }
    EXPECT_EQ(read_file(p), "newA\xff");
    {
        file_output_channel out(pn(p), 1);
        EXPECT_EQ(out.get_error(), 0);
        out.write('+');
        out.flush();
        EXPECT_EQ(out.get_error(), 0);
    }
    EXPECT_EQ(read_file(p), "newA\xff+");

    std::string q = at("not-there");
    {
        // Mode 1 appends to an existing file and does not create a missing one. The writes below
        // are dropped, and the error of the open remains.
        file_output_channel out(pn(q), 1);
        EXPECT_EQ(out.get_error(), file_handle::err_opening);
        out.write('x');
        unsigned char w[] = {'y'};
        out.write(w, 1);
        out.flush();
        EXPECT_EQ(out.get_error(), file_handle::err_opening);
    }
    EXPECT_FALSE(exists(q));

    std::string fresh = at("fresh");
    {
        file_output_channel out(pn(fresh), 0);
        EXPECT_EQ(out.get_error(), 0);
        struct stat st;
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        // The mask covers the owner's execute bit and every bit of group and others, so a zero
        // result means at most 0600.
        EXPECT_EQ(st.st_mode & 0177, 0u);  // owner-only, whatever the umask
        // The flag keeps the descriptor from being passed on to programs started with exec.
        int f = ::fcntl(out.get_fd()->get_handle(), F_GETFD);
        EXPECT_TRUE(f != -1 && (f & FD_CLOEXEC));
    }
}

TEST_F(FileChannelTest, InitFlagsTable) {
    // A row gives the state before (a file holding "old", or none), the two flags for init, the
    // expected error and the text after 'w' was written. Appending gives "oldw", truncating gives
    // "w". Without create, a missing file is an error and stays missing.
    struct init_case {
        const char *name;
        bool exists;
        int append, create;
        int error;
        const char *after;  // nullptr: the file must not exist
    } cases[] = {
        {"append+create, missing", false, 1, 1, 0, "w"},
        {"append+create, existing", true, 1, 1, 0, "oldw"},
        {"truncate+create, existing", true, 0, 1, 0, "w"},
        {"truncate+create, missing", false, 0, 1, 0, "w"},
        {"truncate, existing", true, 0, 0, 0, "w"},
        {"truncate, missing", false, 0, 0, file_handle::err_opening, nullptr},
        {"append, missing", false, 1, 0, file_handle::err_opening, nullptr},
        {"append, existing", true, 1, 0, 0, "oldw"},
    };
    for (const init_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one path, so the file left by the row before has to go first.
        std::string p = at("init");
        ::unlink(p.c_str());
        if (c.exists) write_file(p, "old");
        {
            // A channel made without arguments has no file and no error; init is what opens one.
            file_output_channel out;
            EXPECT_EQ(out.get_error(), 0);
            out.init(pn(p), c.append, c.create);
            EXPECT_EQ(out.get_error(), c.error);
            out.write('w');
        }
        if (c.after)
            EXPECT_EQ(read_file(p), c.after);
        else
            EXPECT_FALSE(exists(p));
    }

    // A second init keeps writing to the first file.
    std::string a = at("first"), b = at("second");
    {
        file_output_channel out;
        out.init(pn(a), 0, 1);
        // The second call is ignored without an error, and it must not even create its file, which
        // the check on b proves.
        out.init(pn(b), 0, 1);
        out.write('1');
        EXPECT_EQ(out.get_error(), 0);
    }
    EXPECT_EQ(read_file(a), "1");
    EXPECT_FALSE(exists(b));
}

TEST_F(FileChannelTest, WriteFailuresStick) {
    // Writes to this device fail with ENOSPC, which gives a full disk on demand. Systems without
    // it skip the test.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    file_output_channel out;
    out.init(zq_pathname("/dev/full"), 0, 0);
    ASSERT_EQ(out.get_error(), 0);
    out.write('a');
    // The error is there right after the write, with no flush in between, so the byte went to the
    // system at once.
    EXPECT_EQ(out.get_error(), file_handle::err_writing);
    EXPECT_EQ(out.get_fd()->get_errno(), ENOSPC);
    unsigned char w[] = {'b'};
    out.write(w, 1);
    out.flush();
    EXPECT_EQ(out.get_error(), file_handle::err_writing);

    std::string p = at("ro");
    write_file(p, "keep");
    file_handle ro(pn(p), O_RDONLY);
    file_output_channel over_ro(ro);
    over_ro.write(w, 1);
    EXPECT_EQ(over_ro.get_error(), file_handle::err_writing);
    EXPECT_EQ(read_file(p), "keep");

    file_output_channel nul;
    nul.write(nullptr, 3);
    // This channel was never given a file, so the null buffer is noticed even when there is
    // nothing to write to.
    EXPECT_EQ(nul.get_error(), file_handle::err_null_buffer);
}

TEST_F(FileChannelTest, CloseLeavesStandardOutputOpen) {
    // Run in a child whose descriptor 1 is a file of ours.
    std::string p = at("stdout");
    // The child keeps the test program's own standard output untouched. The return codes name the
    // step that failed, and 0 means that all steps held.
    int status = run_in_child([&] {
        ::close(1);
        int rc = 0;
        {
            file_output_channel out(pn(p), 0);
            // open takes the lowest free number, which is 1 once standard output is closed. Any
            // other number would leave the case untested, so the child stops here.
            if (out.get_fd()->get_handle() != 1) return 10;
            out.write('a');
            out.close();
            if (::fcntl(1, F_GETFD) == -1) rc = 11;
            // Descriptor 1 stayed open through close, so this byte still arrives; the parent
            // expects "ab".
            out.write('b');
            if (out.get_error() != 0) rc = 12;
        }
        // Destruction closes it after all.
        if (::fcntl(1, F_GETFD) != -1) rc = 13;
        return rc;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(p), "ab");
}

TEST_F(FileChannelTest, CloseAndDestructionReleaseTheDescriptor) {
    std::string p = at("rel");
    write_file(p, "xyz");
    int fd;
    {
        file_input_channel in(pn(p));
        // The number is kept to ask the system about it after the channel is gone. Nothing may
        // open a file in between, or the number could be in use again.
        fd = in.get_fd()->get_handle();
        ASSERT_NE(fd, -1);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    file_output_channel out(pn(p), 1);
    fd = out.get_fd()->get_handle();
    out.close();
    EXPECT_EQ(out.get_fd()->get_handle(), -1);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    // The handle is -1 by now, so a second close has nothing to release and must not record an
    // error.
    out.close();
    EXPECT_EQ(out.get_error(), 0);
}

TEST_F(FileChannelTest, BufferedWritesRoundTrip) {
    std::string p = at("buffered");
    std::string data;
    // 7 has no common factor with 256, so the data runs through all 256 byte values before it
    // repeats, zero and 0xFF included.
    for (int i = 0; i < 10000; ++i) data += (char)(i * 7 % 256);
    {
        file_output_channel file(pn(p), 0);
        // 19 times 512 is 9728, so the 10000 single bytes end off a buffer boundary. The block
        // that follows is larger than the buffer and must land after them in order. buf points to
        // file and, declared later, is destroyed first.
        buffered_output_channel buf(&file, 512);
        for (unsigned char c : data) buf.write(c);
        buf.write((unsigned char *)&data[0], 3000);
        // Bytes still held in the buffer have to reach the file before its error is checked and
        // its contents are read back.
        buf.close();
        EXPECT_EQ(file.get_error(), 0);
    }
    data += data.substr(0, 3000);
    file_input_channel in(pn(p));
    std::string back;
    unsigned char chunk[777];
    // 13000 is 16 times 777 plus 568, so the last block is a short one. The loop then ends on the
    // -1 that marks the end of the file.
    for (int n; (n = in.read(chunk, sizeof chunk)) > 0;) back.append((char *)chunk, n);
    EXPECT_EQ(in.get_error(), 0);
    EXPECT_EQ(back, data);
}

}  // namespace
