#include "host_block.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "base/sys_calls.h"
#include "actions/cm_add_object.h"
#include "actions/cm_object.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "config/library_loader.h"
#include "fs/file_input_channel.h"
#include "fs/zq_pathname.h"
#include "actions/list.h"
#include "package/cm_package.h"
#include "package/descriptor_output_channel.h"
#include "package/dynamic_variable_list.h"
#include "package/sp_object.h"
#include "text/text_of.h"
#include "text/ustring.h"
#include "zip/CRC32.h"
#include "zip/zip_entry.h"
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

// The library binds every decoded package to the process's dynamic
// variable list: unbind before deleting it.
struct package_holder {
    cm_package *p = nullptr;
    ~package_holder() {
        if (p != nullptr) {
            dynamic_variable_list::set_package(nullptr);
            delete p;
        }
    }
};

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

bool check_block(const std::string &block, const progress_fn &progress, block_info &info, block_error &err) {
    struct stat st;
    if (::stat(block.c_str(), &st) != 0) {
        err = {block_error::missing, "no block at " + block + ": " + std::strerror(errno)};
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = {block_error::missing, block + " is not a file"};
        return false;
    }
    package_holder package;
    {
        sp_object sp;
        if (sp.decode(package.p, zq_pathname(block.c_str()), 0, sp_object::SP_OR_SPB) != sp_object::success ||
            package.p == nullptr) {
            if (sp.get_bad_signature())
                err = {block_error::refused, block + " is refused: its first member is not a software package"};
            else
                err = {block_error::damaged, block + " is damaged: its package does not decode"
                                                     " (or a kind it names has no plug-in in libs.zrp)"};
            return false;
        }
    }
    info.name = text_of(package.p->get_name());
    info.version = text_of(package.p->get_version());
    info.actions = package.p->get_list_ptr()->size();

    // The members behind the package, each read to its end.
    std::unique_ptr<unzipping_channel> zip(new unzipping_channel(new file_input_channel(zq_pathname(block.c_str()))));
    if (zip->get_error() != 0 || zip->get_next_entry() == nullptr) {
        err = {block_error::damaged, block + " is damaged: no first member"};
        return false;
    }
    std::vector<unsigned char> buffer(65536);
    while (zip->read(buffer.data(), (int)buffer.size()) > 0) {
    }
    long members = 0;
    long long bytes = 0;
    for (;;) {
        zip_entry *e = zip->get_next_entry();
        if (e == nullptr) break;
        std::string member = text_of(e->get_name());
        int n;
        while ((n = zip->read(buffer.data(), (int)buffer.size())) > 0) bytes += n;
        if (zip->get_error() != 0) {
            err = {block_error::damaged, block + " is damaged: member " + member + " does not check"};
            return false;
        }
        ++members;
        if (progress) progress(members, 0);
    }
    if (zip->get_error() != 0) {
        err = {block_error::damaged, block + " is damaged after member " + std::to_string(members)};
        return false;
    }
    info.members = members;
    info.bytes = bytes;
    return true;
}
