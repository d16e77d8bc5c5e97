/*
 * Lists the members of a zip archive from its central directory, which it finds through the end
 * record at the file's tail. readCEN() loads the tail and tries positions from the back;
 * checkEND() judges a candidate through the shared scan_offset, scan_start, scan_end and
 * file_length, which must be set before it runs. readEntries() then turns the directory into
 * zip_entry objects in `entries`. getCEN() hands out a vector made from them, so readCEN() has to
 * come first.
 */
#include "zip/zip_file.h"

#include <memory>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/owned_buffer.h"
#include "fs/zq_pathname.h"
#include "text/traced.h"
#include "zip/zip_entry.h"
#include "zip/zip_format.h"

namespace {

const int own_level = default_own_level;
using zip_format::CENHDR;
using zip_format::CENSIG;
using zip_format::ENDHDR;
using zip_format::ENDSIG;
// The end record and the longest comment it can carry.
const zulong max_endsig_len = ENDHDR + 65535;

}  // namespace

zulong zip_file::get16(const unsigned char *b) { return zip_format::get16(b); }

zulong zip_file::get32(const unsigned char *b) { return zip_format::get32(b); }

zip_file::zip_file()
    : file_handle(),
      comment(nullptr),
      entries(1),
      scan_offset(0),
      scan_start(nullptr),
      scan_end(nullptr),
      file_length(0),
      end(),
      cen_used(0) {}

zip_file::zip_file(const char *name)
    : file_handle(zq_pathname(name), O_RDONLY),
      comment(nullptr),
      entries(1),
      scan_offset(0),
      scan_start(nullptr),
      scan_end(nullptr),
      file_length(0),
      end(),
      cen_used(0) {}

zip_file::~zip_file() {
    TRACED("zip_file::~zip_file", own_level);
    delete[] comment;
    comment = nullptr;
}

// Copies the text, so c stays the caller's. The old comment is deleted only after the new
// allocation succeeded; a failure leaves it in place.
int zip_file::set_comment(char *c, zulong len) {
    if (c == nullptr) return 0;
    char *copy = new (std::nothrow) char[len + 1];
    if (copy == nullptr) return 0;
    std::memcpy(copy, c, len);
    copy[len] = '\0';
    delete[] comment;
    comment = copy;
    return 1;
}

int zip_file::readCEN() {
    TRACED("zip_file::readCEN", own_level);
    zlong length = filelength();
    if (length < 0 || get_handle() == -1) {
        TLOG(2, "read error errno=%d", (int)get_errno());
        TRETURN(0);
    }
    // With a 22-byte end record the cap is 65557: a file of 1000000 bytes is read from offset
    // 934443 on, a shorter one than the cap whole.
    zulong n = (zulong)length < max_endsig_len ? (zulong)length : max_endsig_len;
    TLOG(4, "max_endsig_len=%lu size=%lu", (unsigned long)max_endsig_len, (unsigned long)length);
    if (n < (zulong)ENDHDR) {
        TRETURN(0);
    }
    std::unique_ptr<unsigned char[]> owned = base::try_buffer<unsigned char>(n);
    unsigned char *buf = owned.get();
    if (buf == nullptr) {
        TRETURN(0);
    }
    if (!move_from_start((zulong)length - n) || !read(reinterpret_cast<char *>(buf), n) ||
        (zulong)get_bytes_read() < n) {
        TLOG(2, "read error errno=%d", errno);
        TRETURN(0);
    }
    file_length = length;
    scan_offset = (int64_t)length - (int64_t)n;
    scan_start = buf;
    scan_end = buf + n;
    int r = 0;
    // Every position where a whole end record fits, down to the very first
    // byte: an archive without members is its end record alone.
    for (zlong i = (zlong)(n - ENDHDR); i >= 0 && r == 0; --i) {
        // p is the signature's fourth byte, a cheap first test before checkEND(). In a 100-byte
        // archive without a comment the first i is 78, so p is buf + 81 and the record starts at
        // buf + 78.
        unsigned char *p = buf + i + 3;
        if (*p != 0x06) continue;
        zulong count = 0, cen_size = 0, cen_offset = 0;
        if (!checkEND(p, count, cen_size, cen_offset)) continue;
        TLOG(4, "ENDSIG found, entries=%lu len=%lu off=%lu", (unsigned long)count,
             (unsigned long)cen_size, (unsigned long)cen_offset);
        if (readEntries(count, cen_size, cen_offset) != 1) continue;
        r = 1;
        const unsigned char *rec = p - 3;
        end.offset = scan_offset + (rec - scan_start);
        end.disk = get16(rec + 4);
        end.cen_disk = get16(rec + 6);
        end.disk_count = get16(rec + 8);
        end.count = count;
        end.cen_size = cen_size;
        end.cen_offset = cen_offset;
        end.cen_used = cen_used;
    }
    // The buffer dies on return; with scan_start null, checkEND() refuses any later call instead
    // of reading freed memory.
    scan_start = nullptr;
    scan_end = nullptr;
    TLOG(4, "return data = %d", r);
    return r;
}

// p points at the signature's last byte, and the outputs are written only on success. Example: a
// directory of 60 bytes at offset 40 must have its end record at 100, and with an 8-byte comment
// the file must be 130 bytes long. As the comment ends with the file, copying it stays inside the
// buffer.
int zip_file::checkEND(unsigned char *p, zulong &count, zulong &cen_size, zulong &cen_offset) {
    TRACED("zip_file::checkEND", own_level);
    if (scan_start == nullptr || p < scan_start + 3 || p + ENDHDR - 3 > scan_end) return 0;
    unsigned char *rec = p - 3;
    if (get32(rec) != ENDSIG) return 0;
    zulong com_len = get16(rec + 20);
    int64_t rec_offset = scan_offset + (rec - scan_start);
    // The record and its comment end the file, and the directory ends
    // right where the record begins; sums in 64 bits cannot wrap round.
    if (rec_offset + ENDHDR + (int64_t)com_len != file_length) return 0;
    int64_t cen_end = (int64_t)get32(rec + 16) + (int64_t)get32(rec + 12);
    if (cen_end != rec_offset) return 0;
    count = get16(rec + 10);
    cen_size = get32(rec + 12);
    cen_offset = get32(rec + 16);
    set_comment(reinterpret_cast<char *>(rec + ENDHDR), com_len);
    TRETURN(1);
}

int zip_file::readEntries(zulong count, zulong cen_size, zulong cen_offset) {
    TRACED("zip_file::readEntries", own_level);
    // cen_size was checked against the file's length: it is data that exists.
    std::unique_ptr<unsigned char[]> owned =
        base::try_buffer<unsigned char>(cen_size > 0 ? cen_size : 1);
    unsigned char *buf = owned.get();
    if (buf == nullptr) {
        TRETURN(0);
    }
    if (!move_from_start(cen_offset) || !read(reinterpret_cast<char *>(buf), cen_size) ||
        (zulong)get_bytes_read() < cen_size) {
        TLOG(2, "read error errno=%d", errno);
        TRETURN(0);
    }
    zulong pos = 0;
    cen_used = 0;
    for (zulong i = 0; i < count; ++i) {
        // pos never exceeds cen_size, so this subtraction cannot wrap, and passing this test keeps
        // the one with CENHDR below from wrapping too. A broken record ends the loop, but the
        // entries before it are kept.
        if (cen_size - pos < (zulong)CENHDR) break;
        unsigned char *rec = buf + pos;
        if (get32(rec) != CENSIG) break;
        zulong name_len = get16(rec + 28);
        zulong extra_len = get16(rec + 30);
        zulong com_len = get16(rec + 32);
        if (cen_size - pos - CENHDR < name_len + extra_len + com_len) break;
        std::unique_ptr<zip_entry> e(new (std::nothrow) zip_entry());
        std::unique_ptr<char[]> name = base::try_zeroed_buffer<char>(name_len + 1);
        if (e == nullptr || name == nullptr) break;
        // The header values as they stand; 0xFFFFFFFF reads as -1, "unknown".
        e->version_needed = (int)get16(rec + 6);
        e->flag = (int)get16(rec + 8);
        // Written directly because set_method() would refuse methods other than 0 and 8, which a
        // directory may well list.
        e->method = (int)get16(rec + 10);
        e->time = (zlong)get32(rec + 12);
        e->crc = (zlong)get32(rec + 16);
        e->csize = (zlong)get32(rec + 20);
        e->size = (zlong)get32(rec + 24);
        e->offset = (zlong)get32(rec + 42);
        const unsigned char *field = rec + CENHDR;
        // A zero byte ends the name.
        for (zulong k = 0; k < name_len && field[k] != 0; ++k) name[k] = (char)field[k];
        e->set_name(name.release());
        // Advances by the stated length, not the text's: a 5-byte field holding "a", a zero byte
        // and three more bytes gives the name "a", yet the extra data starts 5 bytes on.
        field += name_len;
        // extra_len in the entry is a short, so a field above 32767 bytes is left out while pos
        // still steps over it.
        if (extra_len > 0 && extra_len <= 0x7FFF) {
            std::unique_ptr<unsigned char[]> extra = base::try_buffer<unsigned char>(extra_len);
            if (extra != nullptr) {
                std::memcpy(extra.get(), field, extra_len);
                e->set_extra_len((short)extra_len);
                e->set_extra(extra.release());
            }
        }
        // Entry comments are not kept (set_comment takes none).
        entries.push_back(e.release());
        pos += CENHDR + name_len + extra_len + com_len;
    }
    // Less than cen_size when the loop stopped before the directory's end; the result is 1 all the
    // same.
    cen_used = pos;
    TLOG(4, "return data = %d", 1);
    return 1;
}

vector *zip_file::getCEN() {
    TRACED("zip_file::getCEN", own_level);
    return new (std::nothrow) vector(entries);
}
