/*
 * Runs the byte channels over memory and over probes, and checks return values, byte order, growth
 * and who deletes what. The input probe writes its counts to a log outside itself, since the
 * channel under test may delete it; that log must be declared before the channel, so that it still
 * exists when the channel's destructor runs. The output probe keeps its record of calls inside
 * itself and lives on the stack, since the output channels here close it but do not delete it. The
 * byte-only input moves its position in the one-byte read alone, so a changed position shows that
 * a base default went through that read.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/buffered_input_channel.h"
#include "codable/buffered_output_channel.h"
#include "codable/filter_input_channel.h"
#include "codable/filter_output_channel.h"
#include "codable/pushback_input_channel.h"

namespace {

// What happened to an inner channel, kept outside it so it survives its deletion.
struct inner_log {
    // Raised by close() and not by the destructor, so a filter that closes in both its own close()
    // and its destructor leaves 2 here.
    int closes = 0;
    int deletes = 0;
    // Counts calls, not bytes, and includes calls that find the end or ask for nothing.
    int reads = 0;
};

// Input over a string of bytes that records closes, deletions and reads.
class probe_input : public input_channel {
public:
    probe_input(const std::string &bytes, inner_log *log, int error = 0)
        : bytes(bytes), log(log), error(error) {}
    int read() override {
        ++log->reads;
        // The cast keeps bytes from 0x80 up positive: 0xFF comes back as 255 and cannot be
        // mistaken for the -1 of the end.
        return pos < bytes.size() ? (unsigned char)bytes[pos++] : -1;
    }
    int read(unsigned char *buf, int n) override {
        ++log->reads;
        // Tested before the end, so a request for nothing gives 0 even when no bytes are left. It
        // also keeps a negative n out of the cast to size_t below.
        if (n < 1) return 0;
        if (pos >= bytes.size()) return -1;
        size_t m = std::min(bytes.size() - pos, (size_t)n);
        std::memcpy(buf, bytes.data() + pos, m);
        pos += m;
        return (int)m;
    }
    zlong ignore(zlong n) override { return input_channel::ignore(n); }
    // Leaves the position and the bytes alone, so a test can go on reading after a close.
    void close() override { ++log->closes; }
    ~probe_input() override { ++log->deletes; }
    // Fixed at construction and untouched by reads or closes, so a wrapper that reports the same
    // number must have asked this channel.
    int get_error() override { return error; }

private:
    std::string bytes;
    size_t pos = 0;
    inner_log *log;
    int error;
};

// Input that only has the one-byte read, so the base class's defaults are used.
class byte_only_input : public input_channel {
public:
    explicit byte_only_input(const std::string &bytes) : bytes(bytes) {}
    int read() override { return pos < bytes.size() ? (unsigned char)bytes[pos++] : -1; }
    // The qualified call runs the base class's version; a plain read(buf, n) would dispatch back
    // to this override and recurse without end.
    int read(unsigned char *buf, int n) override { return input_channel::read(buf, n); }
    zlong ignore(zlong n) override { return input_channel::ignore(n); }
    void close() override { input_channel::close(); }
    int get_error() override { return 0; }
    // Public so that a test can see how many bytes a base default really consumed.
    size_t pos = 0;

private:
    std::string bytes;
};

// Output that records every call: "b" one byte, "w<n>" a block, "f" flush, "c" close.
class probe_output : public output_channel {
public:
    // A single byte answers 0 for success, while the block form below answers the number of bytes.
    int write(int c) override {
        calls.push_back("b");
        data += (char)c;
        return 0;
    }
    int write(unsigned char *buf, int n) override {
        calls.push_back("w" + std::to_string(n));
        // append takes n as an unsigned size, so n must not be negative here; the channel in front
        // has to stop such a block. Zero is fine and is still recorded as "w0".
        data.append((const char *)buf, n);
        return n;
    }
    void flush() override { calls.push_back("f"); }
    void close() override { calls.push_back("c"); }
    int get_error() override { return error; }
    ~probe_output() override {}

    std::string joined() const {
        std::string s;
        // The space goes before each entry but the first, which gives texts such as "w2 f c".
        for (const std::string &c : calls) s += (s.empty() ? "" : " ") + c;
        return s;
    }
    std::vector<std::string> calls;
    std::string data;
    int error = 0;
};

// Reads single bytes up to the first -1 and so uses the channel up. c is an int because a char
// could not tell byte 0xFF from the end.
std::string drain(input_channel &in) {
    std::string s;
    for (int c; (c = in.read()) != -1;) s += (char)c;
    return s;
}

}  // namespace

// ---- base class defaults ----

TEST(InputChannelDefaults, ReadBlockGoesThroughSingleBytes) {
    byte_only_input in("abc");
    unsigned char buf[8];
    // Sizes below 1 give 0 and consume nothing: the next block still starts at 'a'.
    EXPECT_EQ(in.read(buf, 0), 0);
    EXPECT_EQ(in.read(buf, -3), 0);
    EXPECT_EQ(in.read(buf, 2), 2);
    EXPECT_EQ(std::string((char *)buf, 2), "ab");
    EXPECT_EQ(in.read(buf, 8), 1);  // fewer than asked is a normal result
    EXPECT_EQ(buf[0], 'c');
    // The end is reported only when not even the first byte of a block is there. In the call
    // before, it came after one byte, so the count 1 was returned instead.
    EXPECT_EQ(in.read(buf, 8), -1);
}

TEST(InputChannelDefaults, IgnoreReadsNTimesAndInhibitFlag) {
    byte_only_input in("abcdef");
    EXPECT_EQ(in.ignore(2), 2);
    EXPECT_EQ(in.pos, 2u);
    // Four bytes were left and the result is 10, so the return value of this default says nothing
    // about how many bytes there really were.
    EXPECT_EQ(in.ignore(10), 10);  // past the end, still n
    EXPECT_EQ(in.ignore(-5), 0);   // refused
    // A new channel may be deleted by whoever wraps it. inhibit(1) takes that permission away and
    // inhibit(0) gives it back.
    EXPECT_EQ(in.is_to_be_deleted(), 1);
    in.inhibit(1);
    EXPECT_EQ(in.is_to_be_deleted(), 0);
    in.inhibit(0);
    EXPECT_EQ(in.is_to_be_deleted(), 1);
}

TEST(OutputChannelDefaults, BlockWriteGoesByteByByte) {
    struct bytes_only : output_channel {
        int write(int c) override {
            data += (char)c;
            return 0;
        }
        // Declaring write(int) alone would hide the inherited block overload from calls on out.
        // The qualified call reaches the base default, which then sends each byte to write(int)
        // above.
        int write(unsigned char *buf, int n) override { return output_channel::write(buf, n); }
        void flush() override { output_channel::flush(); }
        void close() override { output_channel::close(); }
        int get_error() override { return 0; }
        std::string data;
    } out;
    unsigned char buf[] = {'x', 'y', 'z'};
    EXPECT_EQ(out.write(buf, 3), 3);
    EXPECT_EQ(out.write(buf, -1), 0);
    out.flush();
    out.close();
    EXPECT_EQ(out.data, "xyz");
}

// ---- memory input ----

TEST(ArrayInputChannel, ReadsAndEnd) {
    unsigned char data[] = {1, 2, 3, 4, 5};
    array_input_channel in(data, 5);
    unsigned char buf[8];
    EXPECT_EQ(in.read(), 1);
    EXPECT_EQ(in.read(buf, 0), 0);   // not at the end: nothing asked, nothing given
    EXPECT_EQ(in.read(buf, -1), 0);  // refused
    // One byte is gone, so this takes 2, 3 and 4 and leaves the 5 alone for the next request.
    EXPECT_EQ(in.read(buf, 3), 3);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[2], 4);
    EXPECT_EQ(in.read(buf, 8), 1);
    // A caller that passes n = 0 must be ready for -1 from this class, whereas probe_input above
    // answers 0 in the same place.
    EXPECT_EQ(in.read(buf, 0), -1);  // at the end even n = 0 reports it
    EXPECT_EQ(in.read(), -1);
    EXPECT_EQ(in.get_error(), 0);
}

TEST(ArrayInputChannel, IgnoreIsUnbounded) {
    unsigned char data[] = {1, 2, 3};
    array_input_channel in(data, 3);
    EXPECT_EQ(in.ignore(1), 1);
    EXPECT_EQ(in.read(), 2);
    EXPECT_EQ(in.ignore(-1), 0);  // refused: position unchanged
    EXPECT_EQ(in.read(), 3);
    // The position is already 3, and 3 + INT_MAX does not fit in an int. A wrapped position would
    // be negative and the reads below would land before the array.
    EXPECT_EQ(in.ignore(INT_MAX), INT_MAX);  // past the end without wrapping
    EXPECT_EQ(in.ignore(INT_MAX), INT_MAX);
    EXPECT_EQ(in.read(), -1);
    unsigned char buf[2];
    EXPECT_EQ(in.read(buf, 2), -1);
}

TEST(ArrayInputChannel, CloseChangesNothingAndNegativeLengthIsEmpty) {
    unsigned char data[] = {7, 8};
    array_input_channel in(data, 2);
    in.close();
    EXPECT_EQ(in.read(), 7);
    // A negative length counts as no data, so the first read is already the end.
    array_input_channel bad(data, -4);
    EXPECT_EQ(bad.read(), -1);
}

// ---- memory output ----

TEST(ArrayOutputChannel, GrowsByDoublingAndKeepsZeroAfterData) {
    array_output_channel out(4);
    EXPECT_EQ(out.get_buffer_len(), 4);
    // Four bytes reach the capacity of 4, so one doubling to 8 serves the fifth. Each single write
    // answers 0 for success.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out.write('a' + i), 0);
    EXPECT_EQ(out.get_buffer_len(), 8);
    EXPECT_EQ(out.get_index(), 5);
    EXPECT_EQ(out.get_buffer()[5], 0);
    EXPECT_STREQ((const char *)out.get_buffer(), "abcde");
    EXPECT_EQ(out.get_error(), 0);
}

// For the blocks 3 and 10 the sum 13 beats twice the capacity, 2 x 4 = 8, so the buffer becomes
// exactly 13. Starting at 0, doubling alone would stay at 0, and the sum is what gives the first
// byte its room.
TEST(ArrayOutputChannel, BlockGrowthTable) {
    // Block writes grow when index + n reaches the capacity: to max(2 x capacity, index + n).
    struct row {
        int initial;
        // Block sizes written one after the other, each from the start of src, so none may exceed
        // its 64 bytes.
        std::vector<int> blocks;
        int capacity;
        int index;
    } rows[] = {
        {4, {3}, 4, 3},     // room left
        {4, {4}, 8, 4},     // exactly full counts as reaching it
        {4, {3, 10}, 13, 13},
        {0, {1}, 1, 1},
        {0, {0}, 0, 0},
        {2, {1, 1, 1}, 4, 3},     // 1 + 1 reaches 2: grows to 4
        {2, {1, 1, 1, 1}, 8, 4},  // 3 + 1 reaches 4: grows to 8
    };
    unsigned char src[64];
    for (int i = 0; i < 64; ++i) src[i] = (unsigned char)('A' + i % 26);
    for (const row &r : rows) {
        array_output_channel out(r.initial);
        std::string expect;
        for (int n : r.blocks) {
            // This channel's block write answers 0 for success and not the number of bytes. Each
            // block starts at 'A' again: 3 and then 10 leave "ABCABCDEFGHIJ".
            EXPECT_EQ(out.write(src, n), 0);
            expect.append((const char *)src, n);
        }
        SCOPED_TRACE("initial " + std::to_string(r.initial));
        EXPECT_EQ(out.get_buffer_len(), r.capacity);
        EXPECT_EQ(out.get_index(), r.index);
        EXPECT_EQ(std::string((const char *)out.get_buffer(), out.get_index()), expect);
        // In the row with capacity 13 the index is 13 too, so this looks one place past the
        // reported length. The channel must therefore keep a spare byte beyond get_buffer_len()
        // for the closing zero.
        EXPECT_EQ(out.get_buffer()[out.get_index()], 0);
    }
}

TEST(ArrayOutputChannel, RefusesSizesThatPassTheLimit) {
    array_output_channel out(4);
    ASSERT_EQ(out.write('x'), 0);
    unsigned char one = 'y';
    // index 1 + INT_MAX would wrap: refused before anything is read from buf.
    EXPECT_EQ(out.write(&one, INT_MAX), 1);
    EXPECT_EQ(out.get_error(), 1);
    EXPECT_EQ(out.get_index(), 1);
    EXPECT_EQ(out.write(&one, -1), 1);  // negative block refused
    EXPECT_EQ(out.get_index(), 1);
    // Still usable after the refusal.
    EXPECT_EQ(out.write('z'), 0);
    // The refused blocks left no gap: 'z' stands directly after 'x'.
    EXPECT_STREQ((const char *)out.get_buffer(), "xz");
}

TEST(ArrayOutputChannel, UnusableInitialSizeIsErrorButStillWritable) {
    // Both values are cast to zlong because a braced list needs one element type. The constructor
    // reports the error and starts with capacity 0 instead of failing, and the first write then
    // grows from there.
    for (zlong size : {(zlong)-1, (zlong)INT_MAX}) {
        array_output_channel out(size);
        EXPECT_EQ(out.get_error(), 1);
        EXPECT_EQ(out.get_buffer_len(), 0);
        EXPECT_EQ(out.write('q'), 0);
        EXPECT_STREQ((const char *)out.get_buffer(), "q");
    }
}

TEST(ArrayOutputChannel, FlushAndCloseChangeNothing) {
    array_output_channel out(2);
    unsigned char buf[] = {'h', 'i', '!'};
    // 0 + 3 passes the capacity of 2, so the buffer has already grown once before flush and close
    // are tried.
    out.write(buf, 3);
    out.flush();
    out.close();
    EXPECT_EQ(out.get_index(), 3);
    EXPECT_STREQ((const char *)out.get_buffer(), "hi!");
    out.write('?');
    EXPECT_STREQ((const char *)out.get_buffer(), "hi!?");
}

// ---- input filters and ownership ----

TEST(FilterInputChannel, PassesCallsAndError) {
    inner_log log;
    // The probe was never inhibited, so f owns it and deletes it at the end of the test.
    filter_input_channel f(new probe_input("xyz", &log, 9));
    unsigned char buf[4];
    EXPECT_EQ(f.read(), 'x');
    EXPECT_EQ(f.read(buf, 4), 2);
    EXPECT_EQ(f.read(buf, 4), -1);
    EXPECT_EQ(f.get_error(), 9);
}

// In the owned row the destructor closes again without regard to the earlier close(), so the count
// goes from 1 to 2 before the single deletion. In the inhibited row neither close nor delete gets
// through.
TEST(FilterInputChannel, OwnershipFollowsInhibitFlag) {
    struct row {
        int inhibited;
        int closes_after_close;
        int closes_after_delete;
        int deletes;
    } rows[] = {{0, 1, 2, 1}, {1, 0, 0, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.inhibited ? "inhibited" : "owned");
        inner_log log;
        probe_input *inner = new probe_input("ab", &log);
        // Set before the filter is built, so the row holds whether the filter looks at the flag
        // then or only when it closes.
        if (r.inhibited) inner->inhibit(1);
        filter_input_channel *f = new filter_input_channel(inner);
        f->close();
        EXPECT_EQ(log.closes, r.closes_after_close);
        delete f;
        EXPECT_EQ(log.closes, r.closes_after_delete);
        EXPECT_EQ(log.deletes, r.deletes);
        if (r.inhibited) {
            // Getting 'a' also shows that the filter consumed nothing while it was closed and
            // destroyed.
            EXPECT_EQ(inner->read(), 'a');  // alive and usable by its owner
            delete inner;
        }
    }
}

// ---- buffered input ----

TEST(BufferedInputChannel, BlockReadsNeverMixBufferAndRefill) {
    inner_log log;
    buffered_input_channel b(new probe_input("0123456789", &log), 4);
    EXPECT_EQ(log.reads, 0);  // nothing read before the first call
    unsigned char buf[8];
    std::string got;
    std::vector<int> counts;
    // A buffer of 4 against requests of 8: each call finds the buffer empty, fills it once and
    // hands out just that, which gives 4, 4 and 2.
    for (int r; (r = b.read(buf, 8)) != -1;) {
        counts.push_back(r);
        got.append((char *)buf, r);
    }
    EXPECT_EQ(counts, (std::vector<int>{4, 4, 2}));
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(log.reads, 4);  // one inner read per fill, the last one at the end
    EXPECT_EQ(b.read(), -1);

    // A short request leaves the rest buffered; single bytes continue from there.
    inner_log log2;
    buffered_input_channel c(new probe_input("abcdef", &log2), 4);
    EXPECT_EQ(c.read(buf, 3), 3);
    EXPECT_EQ(c.read(buf, 3), 1);  // what the buffer held, no refill in the same call
    EXPECT_EQ(buf[0], 'd');
    // The buffer ran empty with 'd', so this call refills it with the last two bytes, 'e' and 'f'.
    EXPECT_EQ(c.read(), 'e');
    EXPECT_EQ(c.read(), 'f');
    EXPECT_EQ(c.read(), -1);
    // A negative size gives 0 even after the end, unlike size 0, which the next test shows to
    // report -1 there.
    EXPECT_EQ(c.read(buf, -1), 0);
}

// A request for nothing on an empty buffer still costs an inner read, which is how it can tell
// waiting data from the end. The bytes it fetched stay buffered for the reads after it.
TEST(BufferedInputChannel, ZeroLengthReadFills) {
    inner_log log;
    buffered_input_channel b(new probe_input("xy", &log), 4);
    unsigned char buf[4];
    EXPECT_EQ(b.read(buf, 0), 0);  // filled: data came
    EXPECT_EQ(log.reads, 1);
    EXPECT_EQ(b.read(), 'x');
    EXPECT_EQ(b.read(), 'y');
    EXPECT_EQ(b.read(buf, 0), -1);  // filled again: the end
}

TEST(BufferedInputChannel, IgnoreUsesBufferThenInner) {
    struct row {
        zlong first_read;  // bytes read before the skip (fills a buffer of 4)
        zlong skip;
        zlong result;
        // The byte at index first_read + skip unless the skip is refused: 1 + 5 = 6 is 'g' in
        // "abcdefghij".
        int next;
    } rows[] = {
        {1, -1, 0, 'b'},   // refused
        {1, 0, 0, 'b'},
        {1, 3, 3, 'e'},    // within the buffer
        {1, 5, 5, 'g'},    // 3 buffered + 2 of the inner channel
        {0, 2, 2, 'c'},    // empty buffer: all from the inner channel
    };
    for (const row &r : rows) {
        SCOPED_TRACE("skip " + std::to_string(r.skip));
        inner_log log;
        buffered_input_channel b(new probe_input("abcdefghij", &log), 4);
        // One read leaves 'b', 'c' and 'd' in the buffer. With first_read 0 the buffer is still
        // empty when the skip comes.
        for (zlong i = 0; i < r.first_read; ++i) b.read();
        EXPECT_EQ(b.ignore(r.skip), r.result);
        EXPECT_EQ(b.read(), r.next);
    }
}

TEST(BufferedInputChannel, CloseKeepsBufferAndOwnershipFollowsInhibit) {
    for (int inhibited : {0, 1}) {
        SCOPED_TRACE(inhibited ? "inhibited" : "owned");
        inner_log log;
        probe_input *inner = new probe_input("abc", &log, 7);
        if (inhibited) inner->inhibit(1);
        // Eight places hold all three bytes, so the first read fetches everything and the 'b'
        // after close() needs no inner read.
        buffered_input_channel *b = new buffered_input_channel(inner, 8);
        EXPECT_EQ(b->read(), 'a');
        b->close();
        EXPECT_EQ(log.closes, inhibited ? 0 : 1);
        EXPECT_EQ(b->read(), 'b');  // still buffered after close
        EXPECT_EQ(b->get_error(), 7);
        delete b;
        EXPECT_EQ(log.deletes, inhibited ? 0 : 1);
        EXPECT_EQ(log.closes, inhibited ? 0 : 2);
        // An inhibited channel stays with the test, which has to free it itself.
        if (inhibited) delete inner;
    }
}

TEST(BufferedInputChannel, FailedInnerReadIsTheEnd) {
    struct failing : input_channel {
        int read() override { return -1; }
        // A negative result other than -1. The buffered channel reports it as the plain end, and a
        // caller learns of the failure through get_error(), which still asks this channel.
        int read(unsigned char *, int) override { return -7; }
        zlong ignore(zlong) override { return 0; }
        void close() override {}
        int get_error() override { return 3; }
    };
    buffered_input_channel b(new failing, 4);
    unsigned char buf[4];
    EXPECT_EQ(b.read(buf, 4), -1);
    EXPECT_EQ(b.read(), -1);
    EXPECT_EQ(b.get_error(), 3);
}

// ---- output filters ----

TEST(FilterOutputChannel, BlocksGoOnByteByByteAndCloseFlushesFirst) {
    probe_output inner;
    {
        // The inner scope ends the filter's life before the calls are compared, so anything its
        // destructor sent on would show.
        filter_output_channel f(&inner);
        unsigned char buf[] = {'a', 'b', 'c'};
        // The filter answers the block's length although the inner channel saw three single
        // writes.
        EXPECT_EQ(f.write(buf, 3), 3);
        f.write('d');
        // Set after the writes, so the 5 can only come from asking the inner channel at the time
        // of the call.
        inner.error = 5;
        EXPECT_EQ(f.get_error(), 5);
        f.close();
    }
    // The destructor did nothing more to the inner channel.
    EXPECT_EQ(inner.joined(), "b b b b f c");
    EXPECT_EQ(inner.data, "abcd");
}

TEST(BufferedOutputChannel, CallSequences) {
    // Each case drives a size-8 buffered channel; the inner channel's calls are compared.
    struct row {
        const char *name;
        void (*drive)(buffered_output_channel &);
        // Compared before the channel is deleted, so bytes still waiting in the buffer do not
        // appear here.
        const char *calls;
        const char *data;
    } rows[] = {
        {"two blocks of 5",
         [](buffered_output_channel &b) {
             unsigned char blk[] = {'1', '2', '3', '4', '5'};
             b.write(blk, 5);
             // 5 waiting and 5 new exceed 8, so the waiting bytes go out and the new block follows
             // straight on instead of being buffered. Both have arrived without a flush.
             b.write(blk, 5);
         },
         "w5 w5", "1234512345"},  // a spill writes what waits but does not flush the inner channel
        {"block larger than the buffer, nothing waiting",
         [](buffered_output_channel &b) {
             unsigned char blk[12] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
             b.write(blk, 12);
         },
         "w12", "abcdefghijkl"},
        {"empty flush", [](buffered_output_channel &b) { b.flush(); }, "w0 f", ""},
        {"nine single bytes",
         [](buffered_output_channel &b) {
             // The ninth byte finds the buffer full and pushes the eight out. It then waits
             // itself, so 'i' is missing from the data until the destructor runs.
             for (int i = 0; i < 9; ++i) b.write('a' + i);
         },
         "w8", "abcdefgh"},
        {"block fits exactly",
         [](buffered_output_channel &b) {
             unsigned char blk[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
             b.write(blk, 8);
             // The block had waited until now. Had it gone straight through, this flush would have
             // added a "w0", as the row with the empty flush does.
             b.flush();
         },
         "w8 f", "abcdefgh"},
        {"close", [](buffered_output_channel &b) { b.write('z'); b.close(); }, "w1 f c", "z"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        probe_output inner;
        buffered_output_channel *b = new buffered_output_channel(&inner, 8);
        r.drive(*b);
        EXPECT_EQ(inner.joined(), r.calls);
        EXPECT_EQ(inner.data, r.data);
        // Marks where the destructor's calls begin, so that they can be told from those of the
        // row.
        size_t before = inner.calls.size();
        delete b;
        // The destructor flushes (whatever waits, possibly nothing) and closes, never deletes.
        std::vector<std::string> tail(inner.calls.begin() + before, inner.calls.end());
        // The first of the three is the write of what waits: "w1" after the nine single bytes,
        // "w0" where nothing is left. It is not compared because it depends on the row.
        ASSERT_EQ(tail.size(), 3u);
        EXPECT_EQ(tail[1], "f");
        EXPECT_EQ(tail[2], "c");
    }
}

TEST(BufferedOutputChannel, DestructorFlushesWaitingBytes) {
    probe_output inner;
    {
        buffered_output_channel b(&inner, 16);
        b.write('x');
        b.write('y');
        EXPECT_TRUE(inner.calls.empty());
    }
    EXPECT_EQ(inner.joined(), "w2 f c");
    EXPECT_EQ(inner.data, "xy");
}

TEST(BufferedOutputChannel, NoBufferWritesThrough) {
    probe_output inner;
    {
        buffered_output_channel b(&inner, 0);
        b.write('x');
        unsigned char blk[] = {'y', 'z'};
        EXPECT_EQ(b.write(blk, 2), 2);
        // Stopped before the inner channel, or the probe would have recorded a "w-2". With no
        // buffer the destructor also has nothing to write and goes straight to flush and close.
        EXPECT_EQ(b.write(blk, -2), 0);
    }
    EXPECT_EQ(inner.data, "xyz");
    EXPECT_EQ(inner.joined(), "b w2 f c");
}

// ---- pushback ----

TEST(PushbackInputChannel, ReadEdgeCases) {
    inner_log log;
    pushback_input_channel p(new probe_input("INNER", &log), 16);
    unsigned char buf[10];
    EXPECT_EQ(p.read(buf, 0), 0);
    EXPECT_EQ(p.read(buf, -2), 0);
    EXPECT_EQ(log.reads, 0);
    unsigned char back[] = {'x', 'a', 'b', 'c'};
    // The arguments are length, then offset: three bytes from index 1, which leaves out the 'x'.
    p.unread(back, 3, 1);
    EXPECT_EQ(p.read(buf, 10), 3);  // only what was pushed back
    EXPECT_EQ(std::string((char *)buf, 3), "abc");
    EXPECT_EQ(log.reads, 0);
    EXPECT_EQ(p.read(buf, 10), 5);  // now the inner channel
    EXPECT_EQ(std::string((char *)buf, 5), "INNER");
    EXPECT_EQ(p.read(buf, 10), -1);
    EXPECT_EQ(p.get_error(), 0);
}

TEST(PushbackInputChannel, UnreadOrder) {
    inner_log log;
    pushback_input_channel p(new probe_input("zz", &log), 8);
    short v = 0x1234;
    p.unread(v & 0xFF);         // low byte first
    p.unread((v >> 8) & 0xFF);  // then high
    // The last byte given back is the first one read, so pushing the low byte first makes the
    // value come back high byte first, as the wire has it.
    EXPECT_EQ(p.read(), 0x12);
    EXPECT_EQ(p.read(), 0x34);
    p.unread(0x1FF);  // low 8 bits only
    EXPECT_EQ(p.read(), 0xFF);
    EXPECT_EQ(drain(p), "zz");
}

TEST(PushbackInputChannel, IgnoreSkipsInnerBytesOnly) {
    inner_log log;
    pushback_input_channel p(new probe_input("abcd", &log), 8);
    p.unread('P');
    // Takes 'a' and 'b' from the inner channel although 'P' is waiting in front of them, so 'P' is
    // still the next byte read.
    EXPECT_EQ(p.ignore(2), 2);
    EXPECT_EQ(drain(p), "Pcd");
}

TEST(PushbackInputChannel, OverflowIsRefusedAndTheProcessLives) {
    inner_log log;
    pushback_input_channel p(new probe_input("", &log, 0), 512);
    for (int i = 0; i < 512; ++i) p.unread(i);
    // Filling the pushback space exactly is no error; only a byte beyond it is.
    EXPECT_EQ(p.get_error(), 0);
    p.unread(0xAA);  // the 513th
    EXPECT_EQ(p.get_error(), pushback_input_channel::error_pushback);
    // The 512 stored bytes come back last-in first; the refused one is not among them.
    for (int i = 511; i >= 0; --i) ASSERT_EQ(p.read(), i & 0xFF) << i;
    EXPECT_EQ(p.read(), -1);
}

TEST(PushbackInputChannel, RefusedBlockUnreads) {
    struct row {
        const char *name;
        int len;
        int offset;
        int error;
    } rows[] = {
        {"fits", 4, 0, 0},       {"empty", 0, 0, 0},         {"one too many", 5, 0, 4},
        {"negative length", -1, 0, 4}, {"negative offset", 2, -1, 4},
    };
    unsigned char src[] = {'a', 'b', 'c', 'd', 'e'};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        inner_log log;
        pushback_input_channel p(new probe_input("I", &log, 0), 4);
        // A block is taken whole or not at all: five bytes into four places store none of them.
        p.unread(src, r.len, r.offset);
        EXPECT_EQ(p.get_error(), r.error);
        // A block comes back in array order, "abcd", unlike bytes given back one by one. The test
        // on the error also keeps a length of -1 away from the string constructor, which would
        // throw.
        std::string expect = r.error == 0 ? std::string((char *)src, r.len) : "";
        EXPECT_EQ(drain(p), expect + "I");
    }
}

TEST(PushbackInputChannel, ReportsInnerErrorWhenItHasNone) {
    inner_log log;
    pushback_input_channel p(new probe_input("", &log, 11), 1);
    EXPECT_EQ(p.get_error(), 11);
    p.unread('a');
    // The one place is taken by 'a', so this is refused and sets the channel's own error.
    p.unread('b');
    EXPECT_EQ(p.get_error(), pushback_input_channel::error_pushback);  // its own error comes first
}

TEST(PushbackInputChannel, DestructorDeletesOwnedInner) {
    inner_log log;
    // No close() is called, so the one close counted here comes from the destructor, along with
    // the deletion.
    delete new pushback_input_channel(new probe_input("", &log), 4);
    EXPECT_EQ(log.closes, 1);
    EXPECT_EQ(log.deletes, 1);
}
