/*
 * Drives one zlib deflate stream through buffers lent by the caller. After init(), set_input()
 * stores a pointer without copying, so that memory must stay valid until needs_input() reports it
 * consumed by compress(). finish() merely changes what later compress() calls ask of zlib, and
 * they must be repeated until finished() is true. A zlib failure in starting, deflating or
 * resetting is kept in status, which blocks further work.
 */
#include "zip/compressor.h"

#include <zlib.h>

#include <new>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

int valid_level(int l) { return l == -1 || (l >= 0 && l <= 9); }

}  // namespace

compressor::compressor()
    : level(-1), strategy(0), finish_called(0), is_finished(0), stream(nullptr), status(0),
      initialised(0) {
    init(-1, 0);
}

compressor::compressor(int l)
    : level(l), strategy(0), finish_called(0), is_finished(0), stream(nullptr), status(0),
      initialised(0) {
    init(l, 0);
}

compressor::~compressor() {
    // Must come before the delete, because deflateEnd reads the stream structure to free zlib's
    // own memory.
    end();
    delete stream;
}

void compressor::init(int l, int) {
    TRACED("compressor::init", own_level);
    // Releases the state of an earlier stream, which would leak once the structure is overwritten
    // below. The structure itself is reused.
    end();
    level = l;
    strategy = 0;
    finish_called = 0;
    is_finished = 0;
    status = 0;
    if (stream == nullptr) stream = new (std::nothrow) z_stream;
    if (stream == nullptr) {
        status = Z_MEM_ERROR;
        TLOG(2, "cannot allocate the deflate stream");
        return;
    }
    *stream = z_stream();  // null allocators: zlib's own
    // The level is not checked beforehand: zlib rejects one such as 12, and the error ends up in
    // status.
    int r = deflateInit2_(stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                          (int)sizeof(z_stream));
    if (r != Z_OK) {
        fail(r, "deflateInit2_");
        return;
    }
    initialised = 1;
}

void compressor::fail(int r, const char *what) {
    TRACED("compressor::fail", own_level);
    status = r;
    TLOG(2, "%s failed: %d", what, r);
}

void compressor::set_input(unsigned char *buf, int len) {
    if (stream == nullptr) return;
    if (len < 0 || (buf == nullptr && len > 0)) {
        TRACED("compressor::set_input", quiet_own_level);
        TLOG(3, "input refused (length %d)", len);
        // Refused input becomes empty input, so the previous buffer is not read any further.
        buf = nullptr;
        len = 0;
    }
    stream->next_in = buf;
    stream->avail_in = (uInt)len;
}

int compressor::set_dictionary(unsigned char *buf, int len) {
    TRACED("compressor::set_dictionary", own_level);
    // The error that stopped the engine takes precedence; an engine that was ended without one
    // reports Z_STREAM_ERROR.
    if (!initialised || status < 0) return status < 0 ? status : Z_STREAM_ERROR;
    if (buf == nullptr || len < 0) return len < 0 ? Z_DATA_ERROR : Z_MEM_ERROR;
    int r = deflateSetDictionary(stream, buf, (uInt)len);
    TRETURN(r);
}

int compressor::set_strategy(int s) {
    TRACED("compressor::set_strategy", own_level);
    // This comes before the state check, so asking for the current value succeeds even on a failed
    // engine.
    if (s == strategy) return Z_OK;
    // zlib's further strategies, Z_RLE and Z_FIXED, are refused here as well.
    if (s < 0 || s > 2) {
        TLOG(3, "invalid strategy %d", s);
        return Z_STREAM_ERROR;
    }
    if (!initialised || status < 0) return status < 0 ? status : Z_STREAM_ERROR;
    int r = params(level, s);
    if (r == Z_OK) strategy = s;
    TRETURN(r);
}

int compressor::set_level(int l) {
    TRACED("compressor::set_level", own_level);
    if (l == level) return Z_OK;
    if (!valid_level(l)) {
        TLOG(3, "invalid level %d", l);
        return Z_STREAM_ERROR;
    }
    if (!initialised || status < 0) return status < 0 ? status : Z_STREAM_ERROR;
    int r = params(l, strategy);
    if (r == Z_OK) level = l;
    TRETURN(r);
}

int compressor::params(int l, int s) {
    // No output space: zlib may not write into a buffer that nobody reads. When
    // it has data to flush under the old parameters it refuses (Z_BUF_ERROR)
    // and the old ones stay.
    unsigned char none = 0;
    stream->next_out = &none;
    stream->avail_out = 0;
    int r = deflateParams(stream, l, s);
    // The byte lives in this call's frame, so its address must not stay in the stream.
    stream->next_out = nullptr;
    return r;
}

int compressor::needs_input() {
    if (!initialised || status < 0) return 1;
    return stream->avail_in == 0;
}

// The flag stays set until init() or reset(), so input supplied afterwards still belongs to the
// ending stream.
void compressor::finish() { finish_called = 1; }

int compressor::finished() { return is_finished; }

int compressor::compress(unsigned char *buf, int len) {
    TRACED("compressor::compress", quiet_own_level);
    if (!initialised || status < 0) return 0;
    if (buf == nullptr || len <= 0) {
        TLOG(3, "no output space (length %d)", len);
        return 0;
    }
    stream->next_out = buf;
    stream->avail_out = (uInt)len;
    int r = deflate(stream, finish_called ? Z_FINISH : Z_PARTIAL_FLUSH);
    // With 512 bytes offered and 112 left over, 400 were produced. The count is returned even when
    // this call fails.
    int produced = len - (int)stream->avail_out;
    // The caller's buffer is not ours beyond this call.
    stream->next_out = nullptr;
    stream->avail_out = 0;
    if (r == Z_STREAM_END) {
        if (finish_called) is_finished = 1;
    } else if (r < 0 && r != Z_BUF_ERROR) {
        // Z_BUF_ERROR only means no progress was possible; anything else is final.
        fail(r, "deflate");
    }
    return produced;
}

// Counts the current stream only, restarting at 0 with init() or a successful reset(). Comparing
// it before and after a call shows whether zlib took any input.
zulong compressor::get_total_in() { return stream != nullptr ? (zulong)stream->total_in : 0; }

zulong compressor::get_total_out() { return stream != nullptr ? (zulong)stream->total_out : 0; }

void compressor::reset() {
    TRACED("compressor::reset", own_level);
    finish_called = 0;
    is_finished = 0;
    if (!initialised) return;  // a stream that never started cannot be restarted
    // Keeps zlib's memory along with the level and strategy, where init() would allocate anew and
    // return to the default strategy.
    int r = deflateReset(stream);
    if (r != Z_OK) {
        fail(r, "deflateReset");
        return;
    }
    // Cleared only after success, so an engine that could not be reset stays stopped.
    status = 0;
}

void compressor::end() {
    // Makes repeated calls harmless, such as end() followed by the destructor.
    if (!initialised) return;
    TRACED("compressor::end", own_level);
    // Z_DATA_ERROR only says that an unfinished stream was dropped.
    deflateEnd(stream);
    // From here compress() returns 0 and needs_input() returns 1. Only init() opens a stream
    // again; reset() does not.
    initialised = 0;
}
