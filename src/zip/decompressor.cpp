#include "zip/decompressor.h"

#include <zlib.h>

#include <new>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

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
    if (stream == nullptr) stream = new (std::nothrow) z_stream;
    if (stream == nullptr) {
        status = Z_MEM_ERROR;
        TLOG(2, "cannot allocate the inflate stream");
        return status;
    }
    *stream = z_stream();  // null allocators: zlib's own
    status = inflateInit2_(stream, -15, ZLIB_VERSION, (int)sizeof(z_stream));
    if (status == Z_OK) {
        initialised = 1;
    } else {
        TLOG(2, "inflateInit2_ failed: %d", status);
    }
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
    stream->next_in = buf;
    stream->avail_in = (uInt)len;
    return status;
}

int decompressor::set_dictionary(unsigned char *buf, int len) {
    TRACED("decompressor::set_dictionary", own_level);
    if (status < 0) return status;
    if (check_buf_len(buf, len) < 0) return status;
    status = inflateSetDictionary(stream, buf, (uInt)len);
    if (status == Z_OK) dictionary_needed = 0;
    TRETURN(status);
}

int decompressor::decompress(unsigned char *buf, int len) {
    if (status < 0) return -1;
    if (check_buf_len(buf, len) < 0) return -1;
    stream->next_out = buf;
    stream->avail_out = (uInt)len;
    status = inflate(stream, Z_PARTIAL_FLUSH);
    int produced = len - (int)stream->avail_out;
    stream->next_out = nullptr;
    stream->avail_out = 0;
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

int decompressor::needs_input() { return stream == nullptr || stream->avail_in == 0; }

int decompressor::get_remaining() { return stream != nullptr ? (int)stream->avail_in : 0; }

zulong decompressor::get_total_in() { return stream != nullptr ? (zulong)stream->total_in : 0; }

zulong decompressor::get_total_out() { return stream != nullptr ? (zulong)stream->total_out : 0; }

int decompressor::reset() {
    TRACED("decompressor::reset", own_level);
    if (status < 0) {
        TRETURN(status);
    }
    status = inflateReset(stream);
    if (status >= 0) {
        stream->avail_in = 0;
        stream->next_in = nullptr;
        is_finished = 0;
        dictionary_needed = 0;
    }
    TRETURN(status);
}

int decompressor::end() {
    if (!initialised) return status;
    TRACED("decompressor::end", own_level);
    // Also for a failed stream: zlib's state is released in every case.
    int r = inflateEnd(stream);
    initialised = 0;
    // A failure stays visible; zlib refuses work on an ended stream anyway.
    if (status >= 0) status = r;
    TRETURN(status);
}
