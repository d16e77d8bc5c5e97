// The framework i/o input channel over memory, data blocks and descriptors,
// with the framework's chunk size and failures set by its test hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "codable/ioch_input_channel.h"
#include "platform/ioch.h"
#include "platform/mg_mem.h"
#include "support/test_support.h"

using namespace ulvex_test;

namespace {

const char k_text[] = "abcdefghijklm";  // 13 bytes
const int k_len = 13;

// Every test starts from the plain framework and must give back all blocks.
class IochInputChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ioch_test_reset();
        blocks_before_ = mg_test_live_blocks();
        std::memcpy(data_, k_text, sizeof data_);
    }
    void TearDown() override {
        ioch_test_reset();
        // The channels of a test are gone by now, so the block count must be back at the value
        // SetUp took.
        EXPECT_EQ(blocks_before_, mg_test_live_blocks()) << "received blocks not released";
        if (fd_ >= 0) ::close(fd_);
        dir_.reset();
    }

    // A descriptor on a real file holding k_text.
    int text_file_fd() {
        dir_.reset(new temp_dir("ioch"));
        if (!dir_->ok()) return -1;
        std::string file = write_file(*dir_ / "data", std::string(k_text, k_len));
        // TearDown closes fd_, so a test may call this once; a second call would overwrite the
        // open descriptor.
        fd_ = ::open(file.c_str(), O_RDONLY);
        return fd_;
    }

    // One channel per kind of source, all over k_text.
    std::unique_ptr<ioch_input_channel> make(int kind) {
        if (kind == 0) return std::make_unique<ioch_input_channel>(data_, (zlong)k_len);
        // kind is an index into k_kinds; here the third argument selects the data block
        // constructor.
        if (kind == 1) return std::make_unique<ioch_input_channel>(data_, (zlong)k_len, 0);
        return std::make_unique<ioch_input_channel>(text_file_fd());
    }

    char data_[sizeof k_text];
    long blocks_before_ = 0;
    int fd_ = -1;
    std::unique_ptr<temp_dir> dir_;
};

const char *const k_kinds[] = {"memory", "data block", "descriptor"};

}  // namespace

TEST_F(IochInputChannel, ThreeByteChunksForEverySource) {
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(k_kinds[kind]);
        // Starts the receive count over for each source, so that the exact 3 below holds for each.
        ioch_test_reset();
        ioch_test_set_chunk(3);
        auto ch = make(kind);
        ASSERT_EQ(0, ch->get_error());
        unsigned char buf[9] = {0};
        EXPECT_EQ(8, ch->read(buf, 8));
        EXPECT_EQ(3, ioch_test_recv_calls());  // 3 + 3 + 2
        EXPECT_EQ(0, std::memcmp(buf, "abcdefgh", 8));
        // A read that meets the end returns what it got; the next one has nothing to return and
        // gives -1.
        EXPECT_EQ(5, ch->read(buf, 8));  // only five left
        EXPECT_EQ(0, std::memcmp(buf, "ijklm", 5));
        EXPECT_EQ(-1, ch->read(buf, 8));
        EXPECT_EQ(-1, ch->read());
        EXPECT_EQ(0, ch->get_error());  // the end is no error
    }
}

TEST_F(IochInputChannel, SingleBytesAndIgnore) {
    auto ch = make(0);
    EXPECT_EQ('a', ch->read());
    EXPECT_EQ('b', ch->read());
    EXPECT_EQ(4, ch->ignore(4));  // the framework's own count
    EXPECT_EQ('g', ch->read());
    // a to g are used up, seven of thirteen bytes, so only six of the hundred can be skipped.
    EXPECT_EQ(6, ch->ignore(100));
    EXPECT_EQ(-1, ch->read());
}

TEST_F(IochInputChannel, CountsBelowOneMakeNoCall) {
    auto ch = make(0);
    unsigned char buf[4];
    EXPECT_EQ(-1, ch->read(buf, 0));
    EXPECT_EQ(-1, ch->read(buf, -3));
    EXPECT_EQ(-1, ch->read(nullptr, 3));
    EXPECT_EQ(0, ioch_test_recv_calls());
    // The refused calls took nothing from the source, which still starts at its first byte.
    EXPECT_EQ('a', ch->read());
}

TEST_F(IochInputChannel, InjectedFailures) {
    struct row {
        const char *name;
        // Number of receives that succeed before one fails; -1 turns the failure off.
        int fail_after;
        std::function<int(ioch_input_channel &)> op;
    };
    const row rows[] = {
        // The second receive of one block read fails: what arrived is lost too.
        {"block read", 1, [](ioch_input_channel &ch) { unsigned char b[8]; return ch.read(b, 8); }},
        {"first receive", 0, [](ioch_input_channel &ch) { unsigned char b[8]; return ch.read(b, 8); }},
        {"byte read", 0, [](ioch_input_channel &ch) { return ch.read(); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        ioch_test_reset();
        ioch_test_set_chunk(3);
        ioch_test_fail_after(r.fail_after);
        auto ch = make(0);
        // The block read wants 8 bytes in chunks of 3: the first receive brings 3, the second
        // fails, and the read returns -1 instead of 3.
        EXPECT_EQ(-1, r.op(*ch));
        EXPECT_EQ(ioch_input_channel::receive_failed, ch->get_error());
        int calls = ioch_test_recv_calls();
        EXPECT_EQ(r.fail_after + 1, calls);

        // Failed for good, even once the framework would deliver again.
        ioch_test_fail_after(-1);
        unsigned char buf[8];
        EXPECT_EQ(-1, ch->read(buf, 8));
        EXPECT_EQ(-1, ch->read());
        // The same count as before shows that the channel answers from its stored error without
        // asking the framework.
        EXPECT_EQ(calls, ioch_test_recv_calls());
    }
}

TEST_F(IochInputChannel, NoHandleMeansErrorTwo) {
    ioch_input_channel from_memory(nullptr, (zlong)5);
    ioch_input_channel from_data(data_, (zlong)-1, 0);
    ioch_input_channel from_fd(-1);
    for (ioch_input_channel *ch : {&from_memory, &from_data, &from_fd}) {
        unsigned char buf[4];
        EXPECT_EQ(ioch_input_channel::no_handle, ch->get_error());
        EXPECT_EQ(-1, ch->read());
        EXPECT_EQ(-1, ch->read(buf, 4));
        EXPECT_EQ(-1, ch->ignore(2));
        // With no handle there is nothing to dispose of, so close makes no framework call, as the
        // zero count below confirms.
        ch->close();
    }
    EXPECT_EQ(0, ioch_test_recv_calls());
    EXPECT_EQ(0, ioch_test_dispose_calls());
}

TEST_F(IochInputChannel, ClosedChannelCallsNothing) {
    {
        auto ch = make(1);
        EXPECT_EQ('a', ch->read());
        ch->close();
        ch->close();
        EXPECT_EQ(1, ioch_test_dispose_calls());
        int calls = ioch_test_recv_calls();
        unsigned char buf[4];
        EXPECT_EQ(-1, ch->read());
        EXPECT_EQ(-1, ch->read(buf, 4));
        EXPECT_EQ(-1, ch->ignore(1));
        EXPECT_EQ(calls, ioch_test_recv_calls());
        // Reads after close return -1, yet closing is not recorded as an error.
        EXPECT_EQ(0, ch->get_error());
    }
    EXPECT_EQ(1, ioch_test_dispose_calls());  // the destructor found it closed
    { auto ch = make(0); }
    // The destructor disposes of a channel that is still open, which adds one to the count.
    EXPECT_EQ(2, ioch_test_dispose_calls());
}

TEST_F(IochInputChannel, NeverCopiesMoreThanAsked) {
    ioch_test_set_surplus(3);  // a framework that hands over too much
    auto ch = make(0);
    unsigned char buf[8];
    // The filler makes a write past the four bytes asked for visible in the comparison.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(4, ch->read(buf, 4));
    EXPECT_EQ(0, std::memcmp(buf, "abcd####", 8));
    EXPECT_EQ('h', ch->read());  // e, f, g went with the surplus
    EXPECT_EQ(0, ch->get_error());
}

TEST_F(IochInputChannel, PipeFedByChildInSmallWrites) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    pid_t pid = fork();
    if (pid == 0) {
        ::close(p[0]);
        // Thirteen bytes go out as 3, 3, 3, 3 and 1, so ten bytes need at least four writes to
        // arrive.
        for (int i = 0; i < k_len; i += 3) {
            if (::write(p[1], k_text + i, std::min(3, k_len - i)) < 0) _exit(1);
            usleep(2000);
        }
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied output buffers; it also closes the child's write end.
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(p[1]);
    {
        ioch_input_channel ch(p[0]);
        unsigned char buf[16] = {0};
        EXPECT_EQ(10, ch.read(buf, 10));  // waits for several writes
        EXPECT_EQ(0, std::memcmp(buf, "abcdefghij", 10));
        // The end of the pipe is seen only because no write end stays open: the parent closed its
        // own above and the child's closes at exit.
        EXPECT_EQ(3, ch.read(buf, 10));
        EXPECT_EQ(-1, ch.read(buf, 10));
    }
    ::close(p[0]);  // the channel leaves the descriptor to its owner
    int status = 0;
    // Reaps the child, and its status tells whether each write succeeded.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
