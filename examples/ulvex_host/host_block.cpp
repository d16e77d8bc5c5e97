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
#include "codable/array_output_channel.h"
#include "fs/file_input_channel.h"
#include "fs/zq_pathname.h"
#include "package/cm_package.h"
#include "package/descriptor_output_channel.h"
#include "package/dynamic_variable_list.h"
#include "package/sp_object.h"
#include "text/text_of.h"
#include "text/ustring.h"
#include "zip/zip_entry.h"
#include "zip/zipping_channel.h"
#include "zip/unzipping_channel.h"

namespace {

struct tree_entry {
    std::string path;    // on disk
    std::string member;  // name in the block
    bool directory;
};

// The directories and regular files under dir, parents before children,
// names in byte order. False with err set on anything else.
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
            out.push_back({path, member + "/", true});
            if (!walk(path, member, out, err)) return false;
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({path, member, false});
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
    package.set_undoable(1);
    int now = (int)std::time(nullptr);
    package.set_creation_time(now);
    package.set_last_modification_time(now);

    // The encoded package, whole, before any byte of the archive.
    array_output_channel encoded(4096);
    sp_object sp;
    if (sp.encode(&package, nullptr, encoded, sp_object::SP) != sp_object::success) {
        err = {block_error::failed, "the package could not be encoded"};
        return false;
    }

    long done = 0;
    long total = (long)tree.size();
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
            if (!zip.add(zq_pathname(e.path.c_str()), e.directory ? 0 : 1, e.member.c_str())) {
                failure = "cannot add " + e.path + " (zip error " + std::to_string(zip.get_error()) + ")";
                return 0;
            }
            if (!e.directory) {
                struct stat fs;
                if (::stat(e.path.c_str(), &fs) == 0) bytes += fs.st_size;
            }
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
                err = {block_error::damaged, block + " is damaged: its package does not decode"};
            return false;
        }
    }
    info.name = text_of(package.p->get_name());
    info.version = text_of(package.p->get_version());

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
