#include "host_block.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "base/sys_calls.h"
#include "actions/cm_add_object.h"
#include "actions/cm_composite_command.h"
#include "actions/cm_object.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/vector.h"
#include "config/library_loader.h"
#include "fs/file_input_channel.h"
#include "fs/zq_pathname.h"
#include "actions/list.h"
#include "package/cm_package.h"
#include "package/descriptor_output_channel.h"
#include "package/package_session.h"
#include "package/sp_object.h"
#include "text/text_of.h"
#include "text/ustring.h"
#include "zip/CRC32.h"
#include "zip/zip_entry.h"
#include "zip/zip_file.h"
#include "zip/zip_format.h"
#include "zip/zipping_channel.h"
#include "zip/unzipping_channel.h"

namespace {

struct tree_entry {
    std::string path;    // on disk
    std::string member;  // name in the block
    bool directory;
    int mode;
};

// The directories and regular files under dir, names in byte order, each
// directory after its contents. False with err set on anything else.
bool walk(const std::string &dir, const std::string &prefix, std::vector<tree_entry> &out, block_error &err) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) {
        err = {block_error::failed, "cannot read the directory " + dir + ": " + std::strerror(errno)};
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string path = dir + "/" + n;
        std::string member = prefix.empty() ? n : prefix + "/" + n;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            err = {block_error::failed, "cannot read " + path + ": " + std::strerror(errno)};
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // After its contents: an install makes a file's directories as
            // it goes, and a removal in the same order finds each directory
            // empty when its own action comes.
            if (!walk(path, member, out, err)) return false;
            out.push_back({path, member + "/", true, (int)(st.st_mode & 07777)});
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({path, member, false, (int)(st.st_mode & 07777)});
        } else {
            err = {block_error::failed, path + " is neither a regular file nor a directory"};
            return false;
        }
    }
    return true;
}

// Size and CRC-32 of a file's bytes, as its member will carry them.
bool measure(const std::string &path, long long &size, zlong &crc) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    CRC32 sum;
    std::vector<unsigned char> buffer(65536);
    size = 0;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
        sum.update(buffer.data(), (int)n);
        size += (long long)n;
    }
    bool ok = !std::ferror(f);
    std::fclose(f);
    crc = sum.get_value();
    return ok;
}

// A file object of the file kind (the plug-in named in the libraries file),
// filled through its wire fields: the kind is known to the host only as a
// cm_object.
cm_object *file_object_for(const tree_entry &e, block_error &err) {
    typedef codable *(*make_fn)();
    make_fn make = reinterpret_cast<make_fn>(library_loader::instance()->get_api(ustring("make_CmFile")));
    if (make == nullptr) {
        err = {block_error::failed,
               "the file kind is not available: list libulvex_file_kind in libs.zrp (see --help)"};
        return nullptr;
    }
    long long size = 0;
    zlong crc = -1;
    if (!e.directory && !measure(e.path, size, crc)) {
        err = {block_error::failed, "cannot read " + e.path + ": " + std::strerror(errno)};
        return nullptr;
    }
    if (size > 0x7FFFFFFF) {
        err = {block_error::failed, e.path + " is too large for a package member"};
        return nullptr;
    }
    std::string name = e.directory ? e.member.substr(0, e.member.size() - 1) : e.member;
    array_output_channel wire(256);
    {
        encode_channel channel(&wire);
        encoder en(&channel);
        en.encode_integer_field(0, 1);
        en.encode_object_field(100, nullptr);
        en.encode_integer_field(101, 0);
        en.encode_boolean_field(102, 0);
        en.encode_string_field(200, ustring(name.c_str()));
        en.encode_integer_field(201, e.directory ? 1 : 0);
        en.encode_integer_field(202, e.mode);
        en.encode_integer_field(203, e.directory ? -1 : (int)size);
        en.encode_long_field(204, e.directory ? -1 : crc);
        en.encode_integer_field(205, 0);
        en.encode_string_field(206, ustring(""));
        en.encode_integer_field(207, 0);
        en.flush();
    }
    std::unique_ptr<codable> made(make());
    cm_object *object = dynamic_cast<cm_object *>(made.get());
    if (object == nullptr) {
        err = {block_error::failed, "the file kind's factory gives no file-system object"};
        return nullptr;
    }
    decode_channel channel(new array_input_channel(wire.get_buffer(), (int)wire.get_index()), nullptr);
    decoder d(&channel);
    object->decode_object(d, 1);
    if (d.get_error() != 0) {
        err = {block_error::failed, "the file object of " + e.path + " cannot be filled"};
        return nullptr;
    }
    made.release();
    return object;
}

}  // namespace

bool build_block(const std::string &dir, const std::string &block, const std::string &name,
                 const std::string &version, const progress_fn &progress, block_info &info, block_error &err) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = {block_error::failed, dir + " is not a directory"};
        return false;
    }
    std::vector<tree_entry> tree;
    if (!walk(dir, "", tree, err)) return false;

    cm_package package;
    package.set_name(ustring(name.c_str()));
    package.set_version(ustring(version.c_str()));
    package.set_title(ustring(name.c_str()));
    int now = (int)std::time(nullptr);
    package.set_creation_time(now);
    package.set_last_modification_time(now);
    // One add action per object, in member order: the walk reads each file's
    // member as its action comes.
    for (const tree_entry &e : tree) {
        cm_object *object = file_object_for(e, err);
        if (object == nullptr) return false;
        package.add(new cm_add_object(object), nullptr);
    }

    // The encoded package, whole, before any byte of the archive.
    array_output_channel encoded(4096);
    sp_object sp;
    if (sp.encode(&package, nullptr, encoded, sp_object::SP) != sp_object::success) {
        err = {block_error::failed, "the package could not be encoded"};
        return false;
    }

    long done = 0;
    long total = 0;
    for (const tree_entry &e : tree) total += e.directory ? 0 : 1;
    long long bytes = 0;
    std::string failure;
    auto fill = [&](int fd) -> int {
        descriptor_output_channel out(fd);
        zipping_channel zip(&out);
        zip.set_method(zipping_channel::DEFLATED);
        if (!zip.put_next_entry(new zip_entry("SoftwarePackage")) ||
            zip.write(encoded.get_buffer(), (int)encoded.get_index()) != (int)encoded.get_index()) {
            failure = "the package member could not be written";
            return 0;
        }
        for (const tree_entry &e : tree) {
            // A directory is an action without data: no member.
            if (e.directory) continue;
            if (!zip.add(zq_pathname(e.path.c_str()), 1, e.member.c_str())) {
                failure = "cannot add " + e.path + " (zip error " + std::to_string(zip.get_error()) + ")";
                return 0;
            }
            struct stat fs;
            if (::stat(e.path.c_str(), &fs) == 0) bytes += fs.st_size;
            ++done;
            if (progress) progress(done, total);
        }
        if (!zip.finish() || zip.get_error() != 0 || out.get_error() != 0) {
            failure = "the archive could not be finished (zip error " + std::to_string(zip.get_error()) + ")";
            return 0;
        }
        return 1;
    };
    sys::replace_options options;
    options.mode = 0644;
    options.remove_leftovers = 1;
    if (!sys::replace_atomically(block.c_str(), fill, options)) {
        if (failure.empty()) failure = std::string("cannot write ") + block + ": " + std::strerror(errno);
        err = {block_error::failed, failure};
        return false;
    }
    info.name = name;
    info.version = version;
    info.actions = (long)tree.size();
    info.members = total;
    info.bytes = bytes;
    return true;
}

namespace {

// One member as the central directory gives it, while it is checked.
struct member_record {
    std::string name;
    uint32_t crc;
    uint32_t csize;
    uint32_t size;
};

// The names of the members, kept for as long as the package decodes beside
// them: one text for all (each name ends with a NUL) rather than a string
// and a record each, so that a block of many files costs little more than
// its names.
struct member_names {
    std::string text;
    std::vector<uint32_t> starts;
    long long bytes = 0;  // the sizes of the members after the first

    size_t size() const { return starts.size(); }
    const char *operator[](size_t i) const { return text.c_str() + starts[i]; }
    void add(const std::string &name) {
        starts.push_back((uint32_t)text.size());
        text.append(name.c_str(), name.size() + 1);
    }
};

// Names the reader refuses to put under a directory, and the file kind too:
// empty, holding a NUL, absolute, with a drive letter or a ".." component
// (either separator).
bool name_is_unsafe(const std::string &n) {
    if (n.empty() || n.find('\0') != std::string::npos) return true;
    if (n[0] == '/' || n[0] == '\\') return true;
    if (n.size() > 1 && n[1] == ':' && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'))) return true;
    size_t start = 0;
    for (;;) {
        size_t end = n.find_first_of("/\\", start);
        if (n.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Reads n bytes at offset into buf through the one descriptor of the
// block; false when fewer come (got says how many did).
bool read_at(int fd, unsigned char *buf, size_t n, int64_t offset, size_t &got) {
    got = 0;
    while (got < n) {
        ssize_t r = sys::pread(fd, buf + got, n - got, (off_t)(offset + (int64_t)got));
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

// The end record, the central directory and the local headers of the open
// block z, read without the members' data: members holds the directory's
// records once they all agree. A member's local header comes in one read,
// together with the data descriptor of the member before it, which lies
// right in front of it. False with err set.
bool read_records(zip_file &z, const std::string &block, member_names &members, block_error &err) {
    using namespace zip_format;
    auto damaged = [&](const std::string &why) {
        err = {block_error::damaged, block + " is damaged: " + why};
        return false;
    };
    if (z.readCEN() != 1) return damaged("its end record or central directory is missing or cut");
    const zip_file::end_record &end = z.get_end_record();
    std::unique_ptr<vector> cen(z.getCEN());
    if (cen == nullptr) {
        err = {block_error::failed, "no memory for the central directory of " + block};
        return false;
    }
    if (end.disk != 0 || end.cen_disk != 0) return damaged("its end record speaks of other disks");
    if (end.disk_count != end.count) return damaged("the two counts of records in its end record disagree");
    if ((zulong)cen->size() != end.count || end.cen_used != end.cen_size)
        return damaged("its central directory does not hold the " + std::to_string((unsigned long)end.count) +
                       " records its end record counts");
    if (cen->size() == 0) return damaged("it has no members");
    const int fd = z.get_handle();
    members.starts.reserve((size_t)cen->size());
    std::vector<unsigned char> buffer;
    int64_t at = 0;  // where the next local header must begin
    // The member before, while its data descriptor waits to be read with
    // the next header (or alone after the last member).
    bool pending = false;
    member_record described{"", 0, 0, 0};
    std::string described_which;
    auto descriptor_agrees = [&](const unsigned char *d, size_t got) {
        return got >= EXTHDR && get32(d) == EXTSIG && get32(d + 4) == described.crc &&
               get32(d + 8) == described.csize && get32(d + 12) == described.size;
    };
    for (int i = 0; i < cen->size(); ++i) {
        const zip_entry *e = static_cast<const zip_entry *>((*cen)[i]);
        member_record m{e->get_name() != nullptr ? e->get_name() : "", (uint32_t)e->get_crc(),
                        (uint32_t)e->get_csize(), (uint32_t)e->get_size()};
        const std::string which = "member " + std::to_string(i + 1) + " (" + m.name + ")";
        const size_t before = pending ? EXTHDR : 0;
        buffer.resize(before + LOCHDR + m.name.size());
        size_t got = 0;
        bool whole = read_at(fd, buffer.data(), buffer.size(), at - (int64_t)before, got);
        if (pending) {
            if (!descriptor_agrees(buffer.data(), got))
                return damaged(described_which + ": its data descriptor does not agree with the central directory");
            pending = false;
        }
        if ((int64_t)(uint32_t)e->get_offset() != at)
            return damaged(which + " does not begin where the one before it ends");
        if (!whole) return damaged(which + ": its local header cannot be read");
        const unsigned char *h = buffer.data() + before;
        int flag = (int)get16(h + 6);
        int method = (int)get16(h + 8);
        if (get32(h) != LOCSIG || get16(h + 26) != m.name.size() ||
            std::memcmp(h + LOCHDR, m.name.data(), m.name.size()) != 0 || flag != e->get_flag() ||
            method != e->get_method())
            return damaged(which + ": its local header does not agree with the central directory");
        if (flag & FLAG_ENCRYPTED || (method != STORED && method != DEFLATED)) {
            err = {block_error::refused, block + " is refused: " + which + " is encrypted or packed in a way"
                                                                       " the reader does not take"};
            return false;
        }
        bool descriptor = (flag & FLAG_DESCRIPTOR) != 0;
        // Without a descriptor the header carries the values; a stored
        // member's size always comes from it.
        if ((!descriptor && (get32(h + 14) != m.crc || get32(h + 18) != m.csize || get32(h + 22) != m.size)) ||
            (descriptor && method == STORED && get32(h + 22) != m.size))
            return damaged(which + ": its local header does not agree with the central directory");
        at += LOCHDR + (int64_t)m.name.size() + (int64_t)get16(h + 28) + m.csize;
        if (descriptor) {
            if (at + EXTHDR > (int64_t)end.cen_offset)
                return damaged(which + ": its data descriptor does not agree with the central directory");
            pending = true;
            described = m;
            described_which = which;
            at += EXTHDR;
        }
        if (at > (int64_t)end.cen_offset) return damaged(which + " runs into the central directory");
        if (i > 0) members.bytes += m.size;
        members.add(m.name);
    }
    if (pending) {
        unsigned char d[EXTHDR];
        size_t got = 0;
        read_at(fd, d, EXTHDR, at - EXTHDR, got);
        if (!descriptor_agrees(d, got))
            return damaged(described_which + ": its data descriptor does not agree with the central directory");
    }
    if (at != (int64_t)end.cen_offset) return damaged("its central directory does not begin where the last member ends");
    members.text.shrink_to_fit();
    return true;
}

// Whether an object of the file kind reads a member: a regular file does, a
// directory (or an object without a path, as the kind skips it) does not. The kind is known to the host only through its wire
// fields (those that build writes), read from a copy without its package.
bool reads_member(const cm_object &object) {
    if (std::strcmp(object.codable_name(), "com.corvex.zq.cmObjects.CmFile") != 0) return false;
    std::unique_ptr<codable> copy(object.clone());
    cm_object *alone = dynamic_cast<cm_object *>(copy.get());
    if (alone == nullptr) return true;
    alone->set_package(nullptr);
    array_output_channel wire(256);
    {
        encode_channel channel(&wire);
        encoder en(&channel);
        alone->encode_object(en);
        en.flush();
    }
    decode_channel channel(new array_input_channel(wire.get_buffer(), (int)wire.get_index()), nullptr);
    decoder d(&channel);
    int version = 0, ref_count = 0, shared = 0, kind = -1;
    codable *package = nullptr;
    ustring path;
    d.decode_integer_field(0, version);
    d.decode_object_field(100, package);
    d.decode_integer_field(101, ref_count);
    d.decode_boolean_field(102, shared);
    d.decode_string_field(200, path);
    d.decode_integer_field(201, kind);
    delete package;
    // Anything but a directory is taken to read one: a block that lacks it
    // is refused rather than failing half-way.
    return d.get_error() != 0 || (kind != 1 && !path.empty());
}

// Whether the members that the install's walk reads (one per add action
// whose object has data, depth first through the composites) come first
// behind the package's member, in its order; next is the place of the one
// the next such action must find. False with why set.
bool members_read(list &actions, const member_names &members, size_t &next, std::string &why) {
    for (newlink *n = actions.first(); n != actions.end(); n = n->next) {
        if (auto *add = dynamic_cast<cm_add_object *>(n)) {
            if (add->get_object() == nullptr || !reads_member(*add->get_object())) continue;
            const std::string wanted = text_of(add->get_object()->get_name());
            if (next >= members.size()) {
                why = "the file " + wanted + " has no member";
                return false;
            }
            if (wanted != members[next]) {
                why = "the file " + wanted + " has no member in its place (member " + std::to_string(next + 1) +
                      " is " + members[next] + ")";
                return false;
            }
            ++next;
        } else if (auto *composite = dynamic_cast<cm_composite_command *>(n)) {
            if (!members_read(*composite->get_list_ptr(), members, next, why)) return false;
        }
    }
    return true;
}

}  // namespace

bool check_block(const std::string &block, bool read_data, const progress_fn &progress, block_info &info,
                 block_error &err, package_session &session) {
    struct stat st;
    if (::stat(block.c_str(), &st) != 0) {
        err = {block_error::missing, "no block at " + block + ": " + std::strerror(errno)};
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = {block_error::missing, block + " is not a file"};
        return false;
    }
    member_names members;
    std::unique_ptr<unzipping_channel> reader;
    {
        // The directory's entries go before the package is decoded.
        zip_file z(block.c_str());
        if (z.get_handle() == -1) {
            err = {block_error::missing, "cannot read the block " + block + ": " + std::strerror(errno)};
            return false;
        }
        if (!read_records(z, block, members, err)) return false;
        for (size_t i = 0; i < members.size(); ++i) {
            if (name_is_unsafe(members[i])) {
                err = {block_error::refused,
                       block + " is refused: the member name '" + members[i] + "' is unsafe"};
                return false;
            }
        }
        // The reader goes on through the same open file, from its first byte.
        if (!z.move_from_start(0)) {
            err = {block_error::failed, "cannot read the block " + block + ": " + std::strerror(errno)};
            return false;
        }
        reader.reset(new unzipping_channel(new file_input_channel(z)));
    }
    if (!session.take_block(std::move(reader))) {
        if (session.bad_signature())
            err = {block_error::refused, block + " is refused: its first member is not a software package"};
        else
            err = {block_error::damaged, block + " is damaged: its package does not decode"
                                                 " (or a kind it names has no plug-in in libs.zrp)"};
        return false;
    }
    cm_package *decoded = session.package();
    info.name = text_of(decoded->get_name());
    info.version = text_of(decoded->get_version());
    info.actions = decoded->get_list_ptr()->size();
    info.members = (long)members.size() - 1;
    info.bytes = members.bytes;

    // The walk takes the members one after the other, each by its name;
    // members after the last one it takes are not read.
    size_t next = 1;
    std::string why;
    if (!members_read(*decoded->get_list_ptr(), members, next, why)) {
        err = {block_error::refused, block + " is refused: " + why};
        return false;
    }
    if (!read_data) return true;

    // Each member read to its end: the reader checks its size and CRC-32.
    unzipping_channel &zip = *session.reader();
    std::vector<unsigned char> buffer(65536);
    long done = 0;
    for (size_t i = 1; i < members.size(); ++i) {
        if (zip.get_next_entry() == nullptr) break;
        while (zip.read(buffer.data(), (int)buffer.size()) > 0) {
        }
        if (zip.get_error() != 0) break;
        ++done;
        if (progress) progress(done, info.members);
    }
    if (done != info.members || zip.get_error() != 0) {
        err = {block_error::damaged,
               block + " is damaged: member " + std::string(members[(size_t)done + 1]) + " does not check"};
        return false;
    }
    return true;
}
