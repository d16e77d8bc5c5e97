#include "zip/decompressor.h"

#include <zlib.h>

#include <cstring>
#include <new>

#if ULVEX_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

#if ULVEX_HAVE_ISAL

// ISA-L keeps no count of the input it used, and it reads up to eight bytes
// ahead into its bit buffer: at the end of the stream those bytes are given
// back, so that the input and the remaining counts are zlib's.
struct decompressor::state {
    inflate_state s;
    unsigned char *input;   // the input last given
    zulong total_in;
    zulong total_out;       // ISA-L's own count is 32 bits
    unsigned char read_ahead[read_ahead_max];
    int read_ahead_length;

    void start() {
        isal_inflate_init(&s);
        s.next_in = nullptr;
        s.avail_in = 0;
        s.crc_flag = ISAL_DEFLATE;
        s.hist_bits = 0;  // the whole 32 KiB window
        input = nullptr;
        total_in = 0;
        total_out = 0;
        read_ahead_length = 0;
    }

    // At the end of the stream: the whole bytes left in the bit buffer follow
    // the stream. Those of the current input go back into it; those of the
    // input before are kept.
    void give_back() {
        int k = s.read_in_length / 8;  // the bit buffer holds 64 bits at most
        if (k <= 0 || k > read_ahead_max) return;
        uint64_t bits = s.read_in >> (s.read_in_length % 8);
        unsigned char bytes[8];
        for (int i = 0; i < k; ++i) bytes[i] = (unsigned char)(bits >> (8 * i));
        int from_current = input != nullptr ? (int)(s.next_in - input) : 0;
        int back = k < from_current ? k : from_current;
        s.next_in -= back;
        s.avail_in += (uint32_t)back;
        read_ahead_length = k - back;
        std::memcpy(read_ahead, bytes, (size_t)read_ahead_length);
        total_in -= (zulong)k;
        s.read_in = 0;
        s.read_in_length = 0;
    }
};

#else

struct decompressor::state : z_stream {};

#endif

decompressor::decompressor()
    : is_finished(0), dictionary_needed(0), stream(nullptr), status(0), initialised(0) {
    init(0);
}

decompressor::~decompressor() {
    end();
    delete stream;
}

int decompressor::init(int) {
    TRACED("decompressor::init", own_level);
    end();
    is_finished = 0;
    dictionary_needed = 0;
    status = 0;
    if (stream == nullptr) stream = new (std::nothrow) state;
    if (stream == nullptr) {
        status = Z_MEM_ERROR;
        TLOG(2, "cannot allocate the inflate stream");
        return status;
    }
#if ULVEX_HAVE_ISAL
    stream->start();
    initialised = 1;
#else
    static_cast<z_stream &>(*stream) = z_stream();  // null allocators: zlib's own
    status = inflateInit2_(stream, -15, ZLIB_VERSION, (int)sizeof(z_stream));
    if (status == Z_OK) {
        initialised = 1;
    } else {
        TLOG(2, "inflateInit2_ failed: %d", status);
    }
#endif
    TRETURN(status);
}

int decompressor::check_buf_len(unsigned char *buf, int len) {
    if (buf == nullptr) {
        status = Z_MEM_ERROR;
    } else if (len < 0) {
        status = Z_DATA_ERROR;
    } else {
        return 0;
    }
    TRACED("decompressor::check_buf_len", own_level);
    TLOG(2, "bad buffer (length %d): status %d", len, status);
    return status;
}

int decompressor::set_input(unsigned char *buf, int len) {
    if (status < 0) return status;
    if (check_buf_len(buf, len) < 0) return status;
#if ULVEX_HAVE_ISAL
    stream->input = buf;
    stream->s.next_in = buf;
    stream->s.avail_in = (uint32_t)len;
#else
    stream->next_in = buf;
    stream->avail_in = (uInt)len;
#endif
    return status;
}

int decompressor::set_dictionary(unsigned char *buf, int len) {
    TRACED("decompressor::set_dictionary", own_level);
    if (status < 0) return status;
    if (check_buf_len(buf, len) < 0) return status;
#if ULVEX_HAVE_ISAL
    // As zlib on an ended stream; ISA-L takes a dictionary only before the data.
    if (!initialised || isal_inflate_set_dict(&stream->s, buf, (uint32_t)len) != 0)
        status = Z_STREAM_ERROR;
    else
        status = Z_OK;
#else
    status = inflateSetDictionary(stream, buf, (uInt)len);
#endif
    if (status == Z_OK) dictionary_needed = 0;
    TRETURN(status);
}

int decompressor::decompress(unsigned char *buf, int len) {
    if (status < 0) return -1;
    if (check_buf_len(buf, len) < 0) return -1;
#if ULVEX_HAVE_ISAL
    int produced = 0;
    if (!initialised) {
        status = Z_STREAM_ERROR;
    } else if (!is_finished) {
        inflate_state &s = stream->s;
        uint32_t in_before = s.avail_in;
        s.next_out = buf;
        s.avail_out = (uint32_t)len;
        int r = isal_inflate(&s);
        produced = len - (int)s.avail_out;
        s.next_out = nullptr;
        s.avail_out = 0;
        uint32_t consumed = in_before - s.avail_in;
        stream->total_in += consumed;
        stream->total_out += (zulong)produced;
        if (r < 0) {
            status = Z_DATA_ERROR;
        } else if (s.block_state == ISAL_BLOCK_FINISH) {
            stream->give_back();
            status = Z_STREAM_END;
        } else if (consumed == 0 && produced == 0) {
            // zlib's verdict on a call that could make no progress.
            status = Z_BUF_ERROR;
        } else {
            status = Z_OK;
        }
    }
#else
    stream->next_out = buf;
    stream->avail_out = (uInt)len;
    status = inflate(stream, Z_PARTIAL_FLUSH);
    int produced = len - (int)stream->avail_out;
    stream->next_out = nullptr;
    stream->avail_out = 0;
#endif
    if (status == Z_STREAM_END) {
        is_finished = 1;
    } else if (status == Z_NEED_DICT) {
        dictionary_needed = 1;
    } else if (status < 0) {
        TRACED("decompressor::decompress", quiet_own_level);
        TLOG(2, "inflate failed: %d", status);
    }
    return produced;
}

#if ULVEX_HAVE_ISAL

int decompressor::needs_input() { return stream == nullptr || stream->s.avail_in == 0; }

int decompressor::get_remaining() { return stream != nullptr ? (int)stream->s.avail_in : 0; }

int decompressor::get_read_ahead(unsigned char *out) {
    if (stream == nullptr || !is_finished || out == nullptr) return 0;
    std::memcpy(out, stream->read_ahead, (size_t)stream->read_ahead_length);
    return stream->read_ahead_length;
}

zulong decompressor::get_total_in() { return stream != nullptr ? stream->total_in : 0; }

zulong decompressor::get_total_out() { return stream != nullptr ? stream->total_out : 0; }

#else

int decompressor::needs_input() { return stream == nullptr || stream->avail_in == 0; }

int decompressor::get_remaining() { return stream != nullptr ? (int)stream->avail_in : 0; }

// zlib reads no further than the stream goes.
int decompressor::get_read_ahead(unsigned char *) { return 0; }

zulong decompressor::get_total_in() { return stream != nullptr ? (zulong)stream->total_in : 0; }

zulong decompressor::get_total_out() { return stream != nullptr ? (zulong)stream->total_out : 0; }

#endif

int decompressor::reset() {
    TRACED("decompressor::reset", own_level);
    if (status < 0) {
        TRETURN(status);
    }
#if ULVEX_HAVE_ISAL
    status = initialised ? Z_OK : Z_STREAM_ERROR;
    if (status >= 0) stream->start();
#else
    status = inflateReset(stream);
    if (status >= 0) {
        stream->avail_in = 0;
        stream->next_in = nullptr;
    }
#endif
    if (status >= 0) {
        is_finished = 0;
        dictionary_needed = 0;
    }
    TRETURN(status);
}

int decompressor::end() {
    if (!initialised) return status;
    TRACED("decompressor::end", own_level);
#if ULVEX_HAVE_ISAL
    // ISA-L holds nothing outside the stream, which goes with the engine.
    int r = Z_OK;
#else
    // Also for a failed stream: zlib's state is released in every case.
    int r = inflateEnd(stream);
#endif
    initialised = 0;
    // A failure stays visible; an ended stream refuses work anyway.
    if (status >= 0) status = r;
    TRETURN(status);
}
