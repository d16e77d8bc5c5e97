// The network stream channel over the distribution client stand-in: chunk
// boundaries, the end of the stream, scripted failures with no further
// client calls, one give-back per chunk, and a whole block read through it.
#include "codec_test_support.h"

#include "package/net_stream_input_channel.h"
#include "platform/eh.h"
#include "platform/net_stream.h"
#include "zip/unzipping_channel.h"

using namespace codec_test;
using loader_test::run_isolated;

namespace {

class NetStream : public ::testing::Test {
protected:
    void SetUp() override { net_stream_test_reset(); }
    void TearDown() override { net_stream_test_reset(); }

    // Serves `data` in chunks of `chunk` bytes.
    static void serve(const std::string &data, zlong chunk) {
        net_stream_test_serve_buffer(reinterpret_cast<const unsigned char *>(data.data()), (zlong)data.size());
        net_stream_test_set_chunk(chunk);
    }
};

_sequence_octet no_request = {0, 0, nullptr};

TEST_F(NetStream, ReadsNeverSpanChunksAndGiveEachChunkBackOnce) {
    serve("abcdefghij", 6);  // chunks "abcdef", "ghij"
    unsigned char buf[16] = {0};
    {
        net_stream_input_channel c(&no_request);
        ASSERT_EQ(0, c.get_error());
        // Two of the six bytes are taken, so the chunk stays with the channel and no give-back is
        // counted yet.
        EXPECT_EQ(2, c.read(buf, 2));  // fetches the first chunk
        EXPECT_EQ(1, net_stream_test_chunks());
        EXPECT_EQ(0, net_stream_test_frees());
        // 10 asked, 4 left: 4, and the chunk goes back at once.
        EXPECT_EQ(4, c.read(buf, 10));
        EXPECT_EQ("cdef", std::string((char *)buf, 4));
        EXPECT_EQ(1, net_stream_test_frees());
        EXPECT_EQ(1, net_stream_test_chunks());  // the next one only on the next read
        // Exactly what remains: all of it, handed back at once.
        EXPECT_EQ(4, c.read(buf, 4));
        EXPECT_EQ("ghij", std::string((char *)buf, 4));
        EXPECT_EQ(2, net_stream_test_frees());
        EXPECT_EQ(0, net_stream_test_outstanding());
        // The end: -1 with no error, flagged.
        EXPECT_EQ(-1, c.read(buf, 4));
        EXPECT_EQ(0, c.get_error());
        EXPECT_EQ(1, c.is_end_of_stream());
        int calls = net_stream_test_calls();
        // The end is remembered: skip makes no client call here, so the one extra call counted
        // below belongs to begin_write.
        c.skip();
        EXPECT_EQ(0, c.begin_write());
        EXPECT_EQ(calls + 1, net_stream_test_calls());  // only write_begin
        // A read of zero bytes answers 0 even after the end, where a read of four gave -1.
        EXPECT_EQ(0, c.read(buf, 0));
    }
    // Checked after the inner block, so that the channel's destructor has run and its effects are
    // counted too.
    EXPECT_EQ(0, net_stream_test_bad_frees());
    EXPECT_EQ(0, net_stream_test_closes());  // releasing leaves the stream open
}

// read() returns -1 for the end, so a byte 0xff passed on as a signed char would look like the end
// of the stream. It must come back as 255.
TEST_F(NetStream, SingleBytesAboveSevenBitsAreNotNegative) {
    std::string data = {'\x00', '\x7f', '\x80', '\xff'};
    // Chunks of three split the data into 00 7f 80 and ff, so the single-byte read also crosses a
    // boundary and two chunks are given back.
    serve(data, 3);
    net_stream_input_channel c(&no_request);
    EXPECT_EQ(0, c.read());
    EXPECT_EQ(127, c.read());
    EXPECT_EQ(128, c.read());
    EXPECT_EQ(255, c.read());
    EXPECT_EQ(-1, c.read());
    EXPECT_EQ(2, net_stream_test_frees());
}

TEST_F(NetStream, IgnorePassesOverTheChunkWithoutScratch) {
    // 102 bytes arrive as chunks of 64 and 38. The first ignore takes the 64, the next two take 30
    // and 6 of the 38, and "yz" is left for the read.
    serve(std::string(100, 'x') + "yz", 64);
    net_stream_input_channel c(&no_request);
    EXPECT_EQ(64, c.ignore(1 << 30));  // bounded by the chunk, no allocation of n
    EXPECT_EQ(30, c.ignore(30));
    EXPECT_EQ(6, c.ignore(6));
    EXPECT_EQ('y', c.read());
    EXPECT_EQ(0, c.ignore(0));
    EXPECT_EQ(0, c.get_error());
}

TEST_F(NetStream, ReleaseHandsBackAHalfReadChunkAndForceCloseClosesOnce) {
    serve("abcdefgh", 8);
    net_stream_input_channel *c = new net_stream_input_channel(&no_request);
    unsigned char buf[4];
    EXPECT_EQ(3, c->read(buf, 3));
    // Three of eight bytes are read, so the channel still holds the chunk when force_close is
    // called.
    EXPECT_EQ(0, net_stream_test_frees());
    EXPECT_EQ(0, c->force_close());
    EXPECT_EQ(1, net_stream_test_frees());  // the chunk went back before the close
    EXPECT_EQ(1, net_stream_test_closes());
    // Closing again succeeds without reaching the client: the count of closes stays at 1.
    EXPECT_EQ(0, c->force_close());
    EXPECT_EQ(1, net_stream_test_closes());
    // After the close a read is refused by the channel itself, which the unchanged call count
    // shows.
    int calls = net_stream_test_calls();
    EXPECT_EQ(-1, c->read(buf, 1));
    EXPECT_EQ(calls, net_stream_test_calls());
    delete c;

    // There is no reset here, so the counters carry on: the give-backs go from 1 to 2, while the
    // closes must stay at 1 because a plain delete only releases the chunk.
    serve("abcdefgh", 8);
    c = new net_stream_input_channel(&no_request);
    EXPECT_EQ(3, c->read(buf, 3));
    delete c;
    EXPECT_EQ(2, net_stream_test_frees());
    EXPECT_EQ(1, net_stream_test_closes());  // the second stream stays open
    EXPECT_EQ(0, net_stream_test_bad_frees());
}

// Each scripted failure gives its error, and no later read reaches the client.
TEST_F(NetStream, ScriptedFailures) {
    // Pairs what the client's read is scripted to do with the error the channel must report.
    // Canceled and expired streams are fatal; the paused stream, the unlisted status -9 and the
    // exception count as network errors.
    struct row {
        const char *what;
        zlong status;
        int error;
    } rows[] = {
        {"paused", net_stream_paused, net_stream_input_channel::network_error},
        {"canceled", net_stream_canceled, net_stream_input_channel::fatal_error},
        {"expired", net_stream_expired, net_stream_input_channel::fatal_error},
        {"other status", -9, net_stream_input_channel::network_error},
        {"framework exception", net_stream_test_raise, net_stream_input_channel::network_error},
    };
    for (const row &r : rows) {
        // The first read fails before any chunk was delivered, the third after two whole chunks
        // have come and gone.
        for (int nth : {1, 3}) {
            net_stream_test_reset();
            serve(std::string(40, 'a'), 10);
            net_stream_test_fail_read(nth, r.status);
            net_stream_input_channel c(&no_request);
            unsigned char buf[10];
            // Each read takes a full chunk of ten, which is handed back at once. The next read
            // therefore has to fetch, and the nth channel read meets the nth client read.
            for (int i = 1; i < nth; ++i) ASSERT_EQ(10, c.read(buf, 10)) << r.what;
            EXPECT_EQ(-1, c.read(buf, 10)) << r.what;
            EXPECT_EQ(r.error, c.get_error()) << r.what;
            // The depth must be back at 0 however the read failed, including the row that raises
            // an exception.
            EXPECT_EQ(0, eh_test_depth()) << r.what;
            int calls = net_stream_test_calls();
            for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, c.read(buf, 10)) << r.what;
            EXPECT_EQ(-1, c.read()) << r.what;
            EXPECT_EQ(-1, (int)c.ignore(5)) << r.what;
            EXPECT_EQ(calls, net_stream_test_calls()) << r.what;
            // A failed read delivers no chunk to give back: with nth at 3, only the two earlier
            // chunks are counted.
            EXPECT_EQ(nth - 1, net_stream_test_frees()) << r.what;
            EXPECT_EQ(0, net_stream_test_outstanding()) << r.what;
        }
    }
}

TEST_F(NetStream, FailedOpen) {
    // Scripted before the channel is built, because the constructor opens the stream and its error
    // can be read straight afterwards.
    net_stream_test_fail_open(1);
    net_stream_input_channel c(&no_request);
    EXPECT_EQ(net_stream_input_channel::network_error, c.get_error());
    unsigned char b;
    EXPECT_EQ(-1, c.read(&b, 1));
    EXPECT_EQ(0, net_stream_test_reads());
    // No stream was opened, so force_close succeeds and the client sees no close.
    EXPECT_EQ(0, c.force_close());
    EXPECT_EQ(0, net_stream_test_closes());
}

TEST_F(NetStream, SkipPassesOverTheRestChunkByChunk) {
    // 25 bytes make chunks of 10, 10 and 5. After four bytes are read, skip drops the other six of
    // the first chunk, then fetches and returns the remaining two, which gives three chunks and
    // three give-backs.
    serve(std::string(25, 's'), 10);
    net_stream_input_channel c(&no_request);
    unsigned char buf[4];
    EXPECT_EQ(4, c.read(buf, 4));
    c.skip();
    EXPECT_EQ(3, net_stream_test_chunks());
    EXPECT_EQ(3, net_stream_test_frees());
    EXPECT_EQ(0, net_stream_test_outstanding());
    EXPECT_EQ(0, c.get_error());

    // An exception while skipping stops there as a network error instead of
    // jumping over the caller.
    net_stream_test_reset();
    serve(std::string(25, 's'), 10);
    // The first chunk arrives and goes back; the second read raises. That leaves exactly one
    // give-back.
    net_stream_test_fail_read(2, net_stream_test_raise);
    net_stream_input_channel d(&no_request);
    d.skip();
    EXPECT_EQ(net_stream_input_channel::network_error, d.get_error());
    EXPECT_EQ(0, eh_test_depth());
    EXPECT_EQ(1, net_stream_test_frees());
}

TEST_F(NetStream, WritesPassThrough) {
    serve("abc", 2);
    net_stream_input_channel c(&no_request);
    // One byte of the chunk "ab" is read, so a chunk is still held when writing begins.
    unsigned char buf[2];
    EXPECT_EQ(1, c.read(buf, 1));
    EXPECT_EQ(0, c.begin_write());  // drops the rest of the chunk
    EXPECT_EQ(1, net_stream_test_frees());
    unsigned char out[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(5, c.write(out, 5));
    EXPECT_EQ(0, c.end_write());
    EXPECT_EQ(5, net_stream_test_bytes_written());
    EXPECT_EQ(0, c.change_offset(nullptr));
    net_stream_test_fail_write(1);
    // The scripted write failure gives a negative result, and the end_write that follows must be
    // negative as well.
    EXPECT_GT(0, c.write(out, 5));
    EXPECT_GT(0, c.end_write());
    c.set_status(nullptr);
    c.get_segments_size(nullptr);
}

TEST_F(NetStream, RequestNamesTheServedFile) {
    ulvex_test::temp_dir dir("netstream");
    std::string path = ulvex_test::write_file(dir.path() + "/block", std::string(70000, 'q') + "end");
    // With no buffer to serve, the bytes come from the file whose path the request carries.
    net_stream_test_serve_buffer(nullptr, 0);
    _sequence_octet request = {(zulong)path.size(), (zulong)path.size(), (unsigned char *)&path[0]};
    net_stream_input_channel c(&request);
    ASSERT_EQ(0, c.get_error());
    std::string got;
    // The buffer is larger than the whole file of 70003 bytes, yet one read returns no more than
    // one chunk. The loop therefore runs until the read at the end gives -1.
    unsigned char buf[100000];
    int n;
    while ((n = c.read(buf, sizeof buf)) > 0) got.append((char *)buf, n);
    EXPECT_EQ(70003u, got.size());
    EXPECT_EQ(2, net_stream_test_chunks());
    EXPECT_EQ(2, net_stream_test_frees());
    EXPECT_EQ(0, c.force_close());
}

// A block read through the stream decodes to the same package as the block
// file, whatever the chunk size, and the next member follows.
TEST_F(NetStream, BlockDecodesIdenticallyAtEveryChunkSize) {
    run_isolated([](const std::string &home) {
        std::unique_ptr<cm_package> p(small_package(20));
        std::unique_ptr<variable_list> vars(variables_of({{"codec_v", "value"}}));
        std::string block = home + "/block.spb";
        write_block(block, encoded_package(p.get(), vars.get(), sp_object::SPB), std::string(5000, 'd'), "second");

        sp_object from_file;
        cm_package *reference = nullptr;
        ASSERT_EQ(0, from_file.decode(reference, zq_pathname(block.c_str()), 1, sp_object::SP_OR_SPB));
        std::string want = package_record(reference);
        // Cleared before the package is deleted, so that dynamic_variable_list is not left with a
        // package that is gone.
        dynamic_variable_list::set_package(nullptr);
        delete reference;

        std::string data = ulvex_test::read_file(block);
        // A chunk size of 1 puts a boundary after every byte, and 7 lets boundaries fall in the
        // middle of headers and fields.
        for (zlong chunk : {1, 7, 65536}) {
            net_stream_test_reset();
            net_stream_test_serve_buffer(reinterpret_cast<const unsigned char *>(data.data()), (zlong)data.size());
            net_stream_test_set_chunk(chunk);
            net_stream_input_channel *net = new net_stream_input_channel(&no_request);
            // The test deletes net itself further down, after zip is gone, so zip must not dispose
            // of it.
            net->inhibit(1);  // the host keeps the stream channel
            {
                unzipping_channel zip(net);
                ASSERT_NE(nullptr, zip.get_next_entry());
                sp_object sp;
                cm_package *q = nullptr;
                ASSERT_EQ(0, sp.decode(q, &zip, 1, sp_object::SP_OR_SPB)) << chunk;
                ASSERT_NE(nullptr, q);
                EXPECT_EQ(want, package_record(q)) << chunk;
                dynamic_variable_list::set_package(nullptr);
                delete q;
                // The decoding must leave zip in a state from which the next member can be found,
                // whatever the chunk size.
                zip_entry *e = zip.get_next_entry();
                ASSERT_NE(nullptr, e) << chunk;
                EXPECT_STREQ("data1", e->get_name());
                unsigned char buf[8192];
                int n, total = 0;
                while ((n = zip.read(buf, sizeof buf)) > 0) total += n;
                EXPECT_EQ(5000, total);
            }
            EXPECT_EQ(0, net->get_error());
            delete net;
            // Compared only after the delete, since a chunk that is still partly unread goes back
            // when the channel is released.
            EXPECT_EQ(net_stream_test_chunks(), net_stream_test_frees()) << chunk;
            EXPECT_EQ(0, net_stream_test_outstanding()) << chunk;
            EXPECT_EQ(0, net_stream_test_bad_frees()) << chunk;
        }
        // A break in the middle of the package: refused, the channel in error.
        net_stream_test_reset();
        net_stream_test_serve_buffer(reinterpret_cast<const unsigned char *>(data.data()), (zlong)data.size());
        net_stream_test_set_chunk(7);
        // Nineteen chunks of 7 bytes, 133 in all, get through before the twentieth read fails.
        // That is enough for the first entry to be found but not for its package to be decoded.
        net_stream_test_fail_read(20, net_stream_canceled);
        net_stream_input_channel net(&no_request);
        net.inhibit(1);
        {
            unzipping_channel zip(&net);
            ASSERT_NE(nullptr, zip.get_next_entry());
            sp_object sp;
            cm_package *q = nullptr;
            // The decoder reports the break with 9 and gives no package; the cause stays in the
            // channel, where canceled shows as a fatal error.
            EXPECT_EQ(9, sp.decode(q, &zip, 1, sp_object::SP_OR_SPB));
            EXPECT_EQ(nullptr, q);
        }
        EXPECT_EQ(net_stream_input_channel::fatal_error, net.get_error());
        net.close();
        EXPECT_EQ(0, net_stream_test_outstanding());
        net_stream_test_reset();
        variable_list_builder::free_variables();
    });
}

}  // namespace
