/*
 * Writes a zip archive front to back while counting every byte given to the channel below, because
 * the count supplies the offsets that the directory needs later. put_next_entry() checks an entry,
 * settles its fields and writes its local header; write() passes on data and feeds the CRC;
 * close_entry() adds the descriptor and keeps a clone of the entry. finish() turns those clones
 * into the central directory and the end record. add() drives the same steps for a path on disk.
 * The first failure is kept in error, and from then on members, data and the directory are
 * refused.
 */
#include "zip/zipping_channel.h"

#include <memory>
#include <vector>
#include <cstring>
#include <ctime>
#include <new>

#include "codable/buffered_input_channel.h"
#include "fs/file.h"
#include "fs/file_input_channel.h"
#include "text/traced.h"
#include "text/ustring.h"
#include "zip/CRC32.h"
#include "zip/zip_entry.h"
#include "zip/zip_format.h"

// The class repeats the format's numbers so that its header needs no
// internal one.
static_assert(zipping_channel::LOCSIG == zip_format::LOCSIG && zipping_channel::EXTSIG == zip_format::EXTSIG &&
                  zipping_channel::CENSIG == zip_format::CENSIG && zipping_channel::ENDSIG == zip_format::ENDSIG,
              "zip signatures");
static_assert(zipping_channel::LOCHDR == zip_format::LOCHDR && zipping_channel::EXTHDR == zip_format::EXTHDR &&
                  zipping_channel::CENHDR == zip_format::CENHDR && zipping_channel::ENDHDR == zip_format::ENDHDR,
              "zip record sizes");
static_assert(zipping_channel::STORED == zip_format::STORED && zipping_channel::DEFLATED == zip_format::DEFLATED,
              "zip methods");

namespace {

const int own_level = default_own_level;
const int64_t max_offset = 0x7FFFFFFF;  // offsets and sizes are signed 32-bit
const int max_members = 65535;          // the end record counts in 16 bits
const zulong max_field = 65535;         // 16-bit length fields
// A full read buffer holds five copy blocks: 20480 / 4096 = 5.
const int read_buffer_size = 20480;
const int copy_block_size = 4096;
const zulong max_dostime_year = 2107;   // 7 bits of years after 1980

}  // namespace

// Packs the fields from the top bit down: 7 bits of year since 1980, 4 of month, 5 of day, 5 of
// hour, 6 of minute, 5 of half seconds. For example 2024-03-15 12:30:10 has year 44 and half
// seconds 5 and gives 0x586F63C5. Month, day and time are not range-checked, so a value too wide
// for its field would spill into the next one.
zulong dostime(int year, int month, int day, int hour, int minute, int second) {
    // The year field is unsigned and starts at 1980, so an earlier date becomes the first one it
    // can hold, 0x00210000.
    if (year < 1980) return dostime(1980, 1, 1, 0, 0, 0);
    zulong y = (zulong)(year - 1980);
    // Beyond the field's range the years would run into nothing but garbage.
    if (y > max_dostime_year - 1980) y = max_dostime_year - 1980;
    // The shift of the seconds binds tighter than the ors, so only the seconds are halved; an odd
    // second loses its last bit here.
    return y << 25 | (zulong)month << 21 | (zulong)day << 16 | (zulong)hour << 11 |
           (zulong)minute << 5 | (zulong)second >> 1;
}

// Writes through t only when it holds -1, so a caller that passes -1 also learns which time was
// used.
zulong unix2dostime(zlong *t) {
    if (*t == -1) *t = (zlong)std::time(nullptr);
    // Rounds up before dostime() halves the seconds, which would otherwise round down: 7 becomes
    // 8, and 8 stays 8. Widening to 64 bits first keeps the + 1 from overflowing a 32-bit time.
    time_t even = (time_t)(((int64_t)*t + 1) & ~(int64_t)1);
    struct tm parts;
    // localtime_r returns null when the year does not fit struct tm; the earliest DOS date stands
    // in for it.
    if (localtime_r(&even, &parts) == nullptr) return dostime(1980, 1, 1, 0, 0, 0);
    return dostime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min, parts.tm_sec);
}

// Never throws for want of memory: both allocations are nothrow, and a failure is recorded in
// error instead. The other methods test error before they use crc, so a writer that could not be
// set up refuses work and does not touch a null pointer.
zipping_channel::zipping_channel(output_channel *out)
    : compressing_channel(out, new (std::nothrow) compressor(-1)),
      current(nullptr),
      crc(nullptr),
      written(0),
      data_start(0),
      member_in(0),
      comment(nullptr),
      method(STORED),
      entries(1),
      error(0),
      finished(0),
      from_path(0),
      path_is_dir(0) {
    TRACED("zipping_channel::zipping_channel", own_level);
    // A member's header, data and descriptor, and the central directory,
    // go down in blocks, not one write per field.
    hold = 1;
    crc = new (std::nothrow) CRC32();
    if (out == nullptr) {
        // Nothing to write to: every member is refused.
        error = err_state;
        TLOG(2, "no output channel");
    } else if (crc == nullptr || compressing_channel::error != 0) {
        // The qualified name is needed above because this class has an error field of its own that
        // hides the base's.
        error = err_memory;
        TLOG(2, "cannot set the writer up");
    }
}

// Finishes the open member, descriptor included, but writes no central directory. Without an
// earlier finish() the output therefore lacks the records by which readers find the members.
zipping_channel::~zipping_channel() {
    TRACED("zipping_channel::~zipping_channel", own_level);
    close_entry();
    // A member whose closing failed is still ours.
    delete current;
    current = nullptr;
    delete crc;
    crc = nullptr;
}

// Keeps the first code, since later failures are usually its consequences: after err_size, a call
// with err_state leaves err_size. The constant 0 lets a caller record and return in one statement.
int zipping_channel::fail(int code) {
    if (error == 0) error = code;
    return 0;
}

// Run after a member or the directory has been written. The channel is asked first, so when it has
// failed and the archive is also too long, err_size is what gets recorded.
int zipping_channel::check_output() {
    if (compressing_channel::get_error() != 0) {
        TRACED("zipping_channel::check_output", own_level);
        TLOG(2, "the archive's channel failed: %d", compressing_channel::get_error());
        return fail(err_size);
    }
    // An archive of exactly 0x7FFFFFFF bytes still passes; one more byte does not.
    if (written > max_offset) {
        TRACED("zipping_channel::check_output", own_level);
        TLOG(2, "the archive passed 2 GB");
        return fail(err_too_big);
    }
    return 1;
}

int zipping_channel::set_comment(char *c) {
    TRACED("zipping_channel::set_comment", own_level);
    // The end record stores the length in 16 bits, so a longer comment could not be described. A
    // refusal here is recorded like any other error and stops the whole archive.
    if (c == nullptr || std::strlen(c) > max_field) {
        fail(err_state);
        TRETURN(0);
    }
    comment = c;
    TRETURN(1);
}

// Sets only the default for entries whose method is -1 when they are started. add() puts a method
// on its entry itself and is not affected.
int zipping_channel::set_method(int m) {
    TRACED("zipping_channel::set_method", own_level);
    if (m != STORED && m != DEFLATED) {
        fail(err_state);
        TRETURN(0);
    }
    method = m;
    TRETURN(1);
}

int zipping_channel::set_level(int l) {
    TRACED("zipping_channel::set_level", own_level);
    // Without a compressor the answer is -2. The result goes to the caller only and is not
    // recorded in error, so a rejected level does not stop the archive.
    int r = engine != nullptr ? engine->set_level(l) : -2;
    TRETURN(r);
}

// Steps that decide the member's header: time, size, method, flag, version
// and the name in the archive's form.
int zipping_channel::prepare_entry(zip_entry *e) {
    TRACED("zipping_channel::prepare_entry", own_level);
    // An empty name must be refused here because the slash test further down reads the name's last
    // character at n - 1.
    if (!e->is_valid() || e->get_name()[0] == '\0') {
        TLOG(2, "an entry without a name cannot be written");
        return fail(err_state);
    }
    if (!from_path) {
        // A host's entry: unknown values come from the object it names.
        file f(e->get_name());
        if (e->get_time() == -1) {
            // A missing file leaves t at -1, which unix2dostime() replaces with the current time.
            zlong t = f.exists() ? f.last_modified() : -1;
            e->set_time((zlong)unix2dostime(&t));
        }
        if (e->get_size() == -1 && f.exists()) e->set_size(f.get_size());
        path_is_dir = f.is_directory();
    }
    // Must come before the branches below, which accept only 0 and 8 and would refuse the -1 of an
    // unset method.
    if (e->get_method() == -1) e->set_method(method);
    if (e->get_method() == STORED) {
        // Stored data has no end mark of its own, and write() and close_entry() both measure the
        // data against this size, so it has to be known before the first byte.
        if (e->get_size() == -1) {
            TLOG(2, "stored entry without a size");
            return fail(err_size);
        }
        // Storing does not change the length, so the two sizes must agree: size 100 with no
        // compressed size becomes 100 and 100, while 100 with 90 is refused.
        if (e->get_csize() == -1) e->set_csize(e->get_size());
        if (e->get_csize() != e->get_size()) {
            TLOG(2, "stored entry with a compressed size of its own");
            return fail(err_size);
        }
        // The version a reader needs, times ten: 10 is 1.0, and deflated members below ask for 20,
        // that is 2.0.
        e->set_version(10);
    } else if (e->get_method() == DEFLATED) {
        // The sizes always follow the data: readers refuse a deflated member
        // whose local header claims sizes the writer could not know yet.
        e->set_compressed_size(-1);
        e->set_version(20);
    } else {
        TLOG(2, "unknown method %d", e->get_method());
        return fail(err_state);
    }
    // Bit 3 announces the data descriptor that close_entry() writes for both methods. It replaces
    // any flags the entry came with.
    e->set_flag(8);
    if (e->get_extra_len() < 0 || (e->get_extra_len() > 0 && e->get_extra() == nullptr)) {
        TLOG(2, "extra field without its data");
        return fail(err_state);
    }
    // The stored form: '/' separators, a trailing '/' for a directory.
    size_t n = std::strlen(e->get_name());
    // The slash counts towards the limit: a directory name of 65535 bytes without one would need
    // 65536 and is refused.
    int slash = path_is_dir && e->get_name()[n - 1] != '/';
    if (n + (size_t)slash > max_field) {
        TLOG(2, "name longer than %lu bytes", (unsigned long)max_field);
        return fail(err_state);
    }
    if (slash) {
        // Two bytes more than the name: the slash and the terminating zero.
        char *stored = new (std::nothrow) char[n + 2];
        if (stored == nullptr) return fail(err_memory);
        std::memcpy(stored, e->get_name(), n);
        stored[n] = '/';
        stored[n + 1] = '\0';
        e->set_name(stored);
    }
    return 1;
}

// Every refusal both deletes the entry and leaves a code in error, so one bad entry ends the
// archive and does not just skip a member.
int zipping_channel::put_next_entry(zip_entry *e) {
    TRACED("zipping_channel::put_next_entry", own_level);
    // The previous member must be closed first: its descriptor has to precede the new header, and
    // current still points to it.
    if (e != nullptr) {
        if (!close_entry()) {
            // e is ours in every case: a caller cannot tell this refusal
            // from the later ones, so it never deletes e itself.
            delete e;
            TRETURN(0);
        }
        current = e;
        // Both may be left over from an earlier add(). Null skips this reset, which is how the
        // values add() has just set reach prepare_entry().
        from_path = 0;
        path_is_dir = 0;
    } else if (current == nullptr) {
        TLOG(2, "no entry to start");
        fail(err_state);
        TRETURN(0);
    }
    int ok = 1;
    // The checks run from the general to the particular, and prepare_entry() comes last because it
    // changes the entry. No header byte has been written yet, so a refused entry leaves no trace
    // in the archive.
    if (error != 0) {
        TLOG(2, "writer in error %d: member refused", error);
        ok = 0;
    } else if (finished) {
        TLOG(2, "the archive is finished: member refused");
        ok = fail(err_state);
    } else if (entries.size() >= max_members) {
        TLOG(2, "more than %d members", max_members);
        ok = fail(err_state);
    } else if (written > max_offset) {
        ok = fail(err_too_big);
    } else {
        ok = prepare_entry(current);
    }
    if (!ok) {
        delete current;
        current = nullptr;
        TRETURN(0);
    }
    crc->reset();
    current->set_crc(crc->get_value());
    member_in = 0;
    // Taken before writeLOC() moves the counter, because the directory must point at the header's
    // signature. data_start is taken after it, so it excludes the header, name and extra field.
    current->set_offset((zlong)written);
    writeLOC(current);
    data_start = written;
    TRETURN(1);
}

// Returns n when the whole block was taken and 0 on any failure, so a 0 for a non-empty block
// means that get_error() has the reason.
int zipping_channel::write(unsigned char *buf, int n) {
    TRACED("zipping_channel::write", quiet_own_level);
    if (current == nullptr) {
        TLOG(2, "no member open");
        fail(err_state);
        return 0;
    }
    if (error != 0) return 0;
    if (n < 0 || (buf == nullptr && n > 0)) {
        fail(err_state);
        return 0;
    }
    if (current->get_method() == DEFLATED) {
        // Deflated output is not added to written here. close_entry() adds the compressor's total
        // once the member is complete.
        compressing_channel::write(buf, n);
    } else if (current->get_method() == STORED) {
        // Checked before anything is written, so a stored member never outgrows its header. With
        // size 10 and 8 bytes down, a block of 3 is refused whole.
        if (written - data_start + n > (int64_t)current->get_size()) {
            TLOG(2, "stored data beyond the member's size %ld", (long)current->get_size());
            fail(err_state);
            return 0;
        }
        writeBytes(buf, n);
    } else {
        fail(err_state);
        return 0;
    }
    if (compressing_channel::get_error() != 0) {
        TLOG(2, "the archive's channel failed: %d", compressing_channel::get_error());
        fail(err_size);
        return 0;
    }
    member_in += n;
    if (member_in > max_offset) {
        TLOG(2, "member passes 2 GB");
        fail(err_too_big);
        return 0;
    }
    // Comes after every check, so the CRC covers only accepted data. It runs over the bytes as
    // given, before compression, as the format asks.
    crc->update(buf, n);
    return n;
}

// On failure current stays set, and the destructor deletes it. A second call then stops at the
// error test below and writes no second descriptor.
int zipping_channel::close_entry() {
    TRACED("zipping_channel::close_entry", own_level);
    if (current == nullptr) {
        TRETURN(1);
    }
    if (error != 0) {
        // Nothing more goes into an archive that has failed.
        TRETURN(0);
    }
    if (current->get_method() == DEFLATED) {
        // The compressor must be finished before its totals are read, since it may still hold back
        // the end of the data.
        compressing_channel::finish();
        if (compressing_channel::get_error() != 0) {
            TLOG(2, "deflating failed: %d", compressing_channel::get_error());
            fail(err_size);
            TRETURN(0);
        }
        int64_t out = (int64_t)engine->get_total_out();
        // Every byte accepted by write() must have gone into the compressor; a difference would
        // put a wrong size in the descriptor.
        if ((int64_t)engine->get_total_in() != member_in || out > max_offset) {
            fail(member_in > max_offset || out > max_offset ? err_too_big : err_size);
            TRETURN(0);
        }
        current->set_size((zlong)member_in);
        current->set_csize((zlong)out);
        current->set_crc(crc->get_value());
        // The sizes and the CRC must be on the entry before this call, and the totals must be read
        // before the reset that follows.
        writeEXT(current);
        engine->reset();
        // writeEXT() has counted only its own 16 bytes, so the compressed data is added here. The
        // next member's offset and the directory's depend on it.
        written += out;
    } else if (current->get_method() == STORED) {
        // write() stops data beyond the size, so this mostly catches too little: size 10 with 7
        // bytes written is refused.
        if (written - data_start != (int64_t)current->get_size()) {
            TLOG(2, "stored member of %ld bytes holds %ld", (long)current->get_size(),
                 (long)(written - data_start));
            fail(err_size);
            TRETURN(0);
        }
        current->set_csize(current->get_size());
        current->set_crc(crc->get_value());
        writeEXT(current);
    } else {
        fail(err_state);
        TRETURN(0);
    }
    // The directory is written long after the entry is gone, so a copy is kept with its final
    // sizes, CRC and offset.
    codable *copy = current->clone();
    if (copy == nullptr) {
        fail(err_memory);
        TRETURN(0);
    }
    entries.push_back(copy);
    crc->reset();
    delete current;
    current = nullptr;
    // Comes before check_output(), so that the channel has been given the held bytes when its
    // error is read.
    spill();
    int r = check_output();
    TRETURN(r);
}

// A repeated call writes nothing and repeats the outcome of the first complete one.
int zipping_channel::finish() {
    TRACED("zipping_channel::finish", own_level);
    if (finished) {
        int r = error == 0 ? 1 : 0;
        TRETURN(r);
    }
    // The result can be ignored because each failure in close_entry() leaves a code in error,
    // which is tested next.
    close_entry();
    if (error != 0) {
        TLOG(2, "writer in error %d: no central directory", error);
        TRETURN(0);
    }
    if (entries.size() == 0) {
        TLOG(2, "no member written");
        fail(err_size);
        TRETURN(0);
    }
    // With one stored member of 10 bytes named a.txt, header, name, data and descriptor take 30 +
    // 5 + 10 + 16 = 61 bytes. The directory then starts at 61 and is 46 + 5 = 51 long.
    int64_t cen_offset = written;
    for (int i = 0; i < entries.size(); ++i) writeCEN(static_cast<zip_entry *>(entries[i]));
    // The length is computed before the call, so it covers the directory records and not the end
    // record itself.
    writeEND((zulong)cen_offset, (zlong)(written - cen_offset));
    spill();
    set_write_end(0);
    finished = 1;
    int r = check_output();
    TRETURN(r);
}

void zipping_channel::close() { finish(); }

int zipping_channel::add(zq_pathname path, int deflate, const char *name) {
    return add(path, deflate, name, 0);
}

// size_from_file is kept for its callers: the size is the path's in any case.
int zipping_channel::add(zq_pathname path, int deflate, const char *name, int size_from_file) {
    TRACED("zipping_channel::add", own_level);
    (void)size_from_file;
    if (error != 0 || finished) {
        TLOG(2, finished ? "the archive is finished: member refused"
                         : "writer in error: member refused");
        if (finished) fail(err_state);
        TRETURN(0);
    }
    file source(path);
    if (!source.exists()) {
        TLOG(2, "'%s' does not exist", path.mbcs_str());
        fail(err_no_file);
        TRETURN(0);
    }
    // Has to happen before current is overwritten, or the previous entry would be lost without its
    // descriptor.
    if (!close_entry()) {
        TRETURN(0);
    }
    current = name != nullptr ? new (std::nothrow) zip_entry(name)
                              : new (std::nothrow) zip_entry(path);
    if (current == nullptr) {
        fail(err_memory);
        TRETURN(0);
    }
    // Makes prepare_entry() keep the time, size and kind taken from the path, even if a different
    // file happens to bear the member's name.
    from_path = 1;
    path_is_dir = source.is_directory();
    current->set_method(STORED);
    if (deflate) current->set_method(DEFLATED);
    current->set_flag(8);
    zlong t = source.last_modified();
    current->set_time((zlong)unix2dostime(&t));
    current->set_size(path_is_dir ? 0 : source.get_size());
    // Null means the entry is already in current. On refusal it has been deleted there, so nothing
    // is left to free here.
    if (!put_next_entry(nullptr)) {
        TLOG(2, "error returned by put_next_entry()");
        TRETURN(0);
    }
    // A directory has no data to copy; its member is closed by the next one or by finish().
    if (path_is_dir) {
        TRETURN(1);
    }
    file_input_channel *in = new (std::nothrow) file_input_channel(path);
    if (in == nullptr || in->get_error() != 0) {
        TLOG(2, "cannot open '%s' for reading", path.mbcs_str());
        delete in;
        fail(in == nullptr ? err_memory : err_no_file);
        TRETURN(0);
    }
    // The buffered channel owns the file channel once it is made.
    std::unique_ptr<input_channel> owner(in);
    std::unique_ptr<buffered_input_channel> buffered(
        new (std::nothrow) buffered_input_channel(in, read_buffer_size));
    if (buffered == nullptr) {
        fail(err_memory);
        TRETURN(0);
    }
    owner.release();
    std::vector<unsigned char> block(copy_block_size);
    int r;
    // error is tested first so that a failed write() ends the copy; its return value is not needed
    // for that. The end of the file shows as -1.
    while (error == 0 && (r = buffered->read(block.data(), copy_block_size)) != -1)
        write(block.data(), r);
    // Read before the channel is closed and destroyed, because the loop ends with -1 and does not
    // tell the end of the file from a failure.
    int read_error = buffered->get_error();
    buffered->close();
    buffered.reset();
    if (read_error != 0) {
        TLOG(2, "error returned by file_handle::read()");
        // A member cut short by a read error must not pass for the file.
        fail(err_no_file);
        TRETURN(0);
    }
    if (error != 0) {
        TLOG(2, "zipping error %d", error);
        TRETURN(0);
    }
    TRETURN(1);
}

// Low byte first, whatever the host's byte order: 0x0102 goes out as 02 01. Bits above 16 are
// dropped, so callers must pass a value that fits.
void zipping_channel::writeShort(int v) {
    unsigned char b[2] = {(unsigned char)(v & 0xFF), (unsigned char)((v >> 8) & 0xFF)};
    stage(b, 2);
    written += 2;
}

// Going through the unsigned type makes the shifts well defined for negative values; -1 goes out
// as FF FF FF FF. LOCSIG goes out as 50 4B 03 04.
void zipping_channel::writeInt(zlong v) {
    zulong u = (zulong)v;
    unsigned char b[4] = {(unsigned char)(u & 0xFF), (unsigned char)((u >> 8) & 0xFF),
                          (unsigned char)((u >> 16) & 0xFF), (unsigned char)((u >> 24) & 0xFF)};
    stage(b, 4);
    written += 4;
}

// Writes the bytes without the terminating zero; the record's own length field tells a reader
// where the text ends.
void zipping_channel::writeAscii(char *s) {
    if (s == nullptr) return;
    int n = (int)std::strlen(s);
    stage(reinterpret_cast<unsigned char *>(s), n);
    written += n;
}

void zipping_channel::writeBytes(unsigned char *b, int n) {
    if (b == nullptr || n <= 0) return;
    stage(b, n);
    written += n;
}

// The fixed fields add up to LOCHDR, 30 bytes, and their order is the format's. The CRC goes out
// as 0 because no data has been seen yet; the descriptor brings it later.
void zipping_channel::writeLOC(zip_entry *e) {
    writeInt((zlong)LOCSIG);
    writeShort(e->get_version());
    writeShort(e->get_flag());
    writeShort(e->get_method());
    writeInt(e->get_time());
    writeInt(0);
    writeInt(0);
    // 0xFFFFFFFF is the unknown size of a deflated member.
    writeInt(e->get_size());
    writeShort((int)std::strlen(e->get_name()));
    writeShort(e->get_extra() != nullptr ? e->get_extra_len() : 0);
    writeAscii(e->get_name());
    if (e->get_extra() != nullptr) writeBytes(e->get_extra(), e->get_extra_len());
}

void zipping_channel::writeEXT(zip_entry *e) {
    writeInt((zlong)EXTSIG);
    writeInt(e->get_crc());
    writeInt(e->get_csize());
    writeInt(e->get_size());
}

// Must run after close_entry() has settled the entry. The fixed fields add up to CENHDR, 46 bytes,
// followed by name, extra field and comment in the order of their lengths.
void zipping_channel::writeCEN(zip_entry *e) {
    writeInt((zlong)CENSIG);
    writeShort(e->get_version());
    writeShort(e->get_version());
    writeShort(e->get_flag());
    writeShort(e->get_method());
    writeInt(e->get_time());
    writeInt(e->get_crc());
    writeInt(e->get_csize());
    writeInt(e->get_size());
    writeShort((int)std::strlen(e->get_name()));
    writeShort(e->get_extra() != nullptr ? e->get_extra_len() : 0);
    writeShort(e->get_comment() != nullptr ? (int)std::strlen(e->get_comment()) : 0);
    writeShort(0);
    writeShort(0);
    writeInt(0);
    writeInt(e->get_offset());
    writeAscii(e->get_name());
    if (e->get_extra() != nullptr) writeBytes(e->get_extra(), e->get_extra_len());
    if (e->get_comment() != nullptr) writeAscii(e->get_comment());
}

// The fixed part is ENDHDR, 22 bytes. put_next_entry() admits no more than 65535 members, so the
// mask leaves the count unchanged.
void zipping_channel::writeEND(zulong offset, zlong length) {
    int count = entries.size() & 0xFFFF;
    writeInt((zlong)ENDSIG);
    // Both disk numbers are 0 because the archive is one piece, which is also why the count
    // appears twice: members on this disk and members in total.
    writeShort(0);
    writeShort(0);
    writeShort(count);
    writeShort(count);
    writeInt(length);
    writeInt((zlong)offset);
    writeShort(comment != nullptr ? (int)std::strlen(comment) : 0);
    if (comment != nullptr) writeAscii(comment);
}
