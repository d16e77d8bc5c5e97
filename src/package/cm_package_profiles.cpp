// cm_package: its profiles and blocks on disk, and the central directory
// list of an earlier block.
#include "fs/file_handle.h"  // before <fcntl.h>, see there

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/sys_calls.h"
#include "codable/vector.h"
#include "config/base_configuration.h"
#include "fs/file.h"
#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"
#include "package/cm_package.h"
#include "package/descriptor_output_channel.h"
#include "package/sp_object.h"
#include "text/spmessage.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"
#include "zip/zipping_channel.h"

namespace {

const int own_level = default_own_level;

const zlong msg_cannot_create = 25;
const zlong msg_too_big = 356;
const int block_file_bit = m_block_file;

}  // namespace

// The path argument works both ways: the working directory is added to what the caller passes in,
// and the name of the temporary then replaces it. The result is 1 or 0, not a cm_command result
// code, and after a 0 the path holds no usable file name.
int cm_package::get_new_profile_name(zq_pathname &path) {
    TRACED("cm_package::get_new_profile_name", own_level);
    base_configuration config;
    path += config.get_work_directory();
    std::unique_ptr<file> made(file::get_temp_name(path, ustring("PP"), 1));
    if (made == nullptr) {
        TLOG(2, "Error: obtaining profile_temp_file");
        TRETURN(0);
    }
    path = made->get_path();
    TRETURN(1);
}

namespace {

// Writes the package to one descriptor: a profile when zipped is set, else
// the bare encoded package (SPB). `reached` tells whether a file was opened.
struct package_writer {
    cm_package &package;
    // Nonzero goes through save_sp, which encodes to a temporary and zips that; zero encodes
    // straight onto the descriptor.
    int zipped;
    // Used for log text and not copied, so the string behind it must outlive the writer.
    const char *where;
    int reached = 0;
    int operator()(int fd) {
        TRACED("package_writer", own_level);
        // Set before anything can fail, so download_list can tell a file that never opened from
        // one whose writing failed.
        reached = 1;
        descriptor_output_channel out(fd);
        int ok;
        if (zipped) {
            // The zip writer is gone at the end of this branch, before the channel's error is read
            // below, so whatever it still writes is covered by that check.
            zipping_channel zip(&out);
            ok = package.save_sp(&zip) == 0;
        } else {
            sp_object sp;
            sp.set_message(package.get_error_message());
            ok = sp.encode(&package, package.get_variable_list(), out, sp_object::SPB) == sp_object::success;
        }
        // The encoder can report success although the descriptor refused bytes, for example on a
        // full disk; the channel remembers that error and turns ok from 1 to 0.
        if (ok && out.get_error() != 0) {
            TLOG(2, "write error %d", out.get_error());
            ok = 0;
        }
        if (!ok) TLOG(1, "Error encoding the list on file %s", where);
        return ok;
    }
};

}  // namespace

int cm_package::download_list(zq_pathname &path, int zipped) {
    TRACED("cm_package::download_list", own_level);
    file(path.get_parent()).mk_tree();
    // Cleared before the encoding starts and not set again here, not even when the write fails.
    reset(mode, block_file_bit);
    package_writer fill{*this, zipped, path.mbcs_str()};
    sys::replace_options options;
    options.mode = 0600;
    if (!sys::replace_atomically(path.mbcs_str(), fill, options)) {
        // Saved at once, because the logging below may change errno.
        int err = errno;
        if (!fill.reached) TLOG(1, "Error opening profile %s", path.mbcs_str());
        TLOG(2, "the file '%s' is left as it was, errno %d", path.mbcs_str(), err);
        TRETURN(0);
    }
    TRETURN(1);
}

// Returns 1 or 0, and path is assigned only on success. The profile is the zipped form, so the
// work passes through package_writer to save_sp.
int cm_package::write_new_profile(zq_pathname &path) {
    TRACED("cm_package::write_new_profile", own_level);
    zq_pathname dir = base_configuration().get_work_directory();
    reset(mode, block_file_bit);
    package_writer fill{*this, 1, "a new profile"};
    // The writer travels as a plain function plus an untyped pointer to fill, so fill has to stay
    // alive until this call returns.
    std::unique_ptr<file> made(file::write_temp_name(dir, ustring("PP"), sys::fill_thunk<package_writer>, &fill, 0600));
    if (made == nullptr) {
        TLOG(1, "Error writing a new profile in '%s', errno %d", dir.mbcs_str(), errno);
        TRETURN(0);
    }
    path = made->get_path();
    TRETURN(1);
}

namespace {

// The temporary that one member of a block is written to before the zip
// takes it: an unnamed file in the working directory, read back through
// its name under /proc, so that a crash leaves nothing behind; where the
// system has no unnamed files, a "PP" file that is removed after use.
struct member_temp {
    int fd = -1;
    // Set once a file with a real name exists, which the destructor must then remove.
    int named = 0;
    int err = 0;
    zq_pathname path;
    explicit member_temp(cm_package &p) {
        zq_pathname dir = base_configuration().get_work_directory();
        if (!dir.empty()) {
            file(dir).mk_tree();
            // O_TMPFILE takes the directory, not a file name. The kernel frees the data when the
            // last descriptor closes.
            fd = sys::open(dir.mbcs_str(), O_TMPFILE | O_RDWR, 0600);
            if (fd != -1) {
                // The longest text is 14 characters of prefix, 10 digits and the terminator, 25
                // bytes in all, so it fits.
                char proc[40];
                std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
                // Without a mounted /proc the file could not be read back by name, so it is given
                // up and the named file is used instead.
                if (sys::access(proc, F_OK) == 0) {
                    path = zq_pathname(proc);
                    return;
                }
                sys::close(fd);
                // Reset so that a failure further down is still seen as -1 by the callers and the
                // destructor does not close the same number twice.
                fd = -1;
            } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                // EOPNOTSUPP, EISDIR and EINVAL are taken to mean that unnamed files are not
                // supported here and lead to the named file. Anything else, such as ENOSPC or
                // EACCES, ends the attempt with the path still empty.
                err = errno;
                return;
            }
        }
        if (!p.get_new_profile_name(path)) return;
        // Set before the open, so the file is removed even when opening it fails.
        named = 1;
        // There is no O_CREAT: the file must already have been made by get_new_profile_name.
        fd = sys::open(path.mbcs_str(), O_WRONLY | O_TRUNC, 0600);
        if (fd == -1) err = errno;
    }
    ~member_temp() {
        if (fd != -1) sys::close(fd);
        if (named) file(path).remove(0);
    }
};

// The error text of a temporary that could not be made.
void cannot_create(cm_package &p, const member_temp &temp) {
    TRACED("cannot_create", own_level);
    TLOG(2, "Unable to create the file '%s'. errno = %d", temp.path.mbcs_str() ? temp.path.mbcs_str() : "", temp.err);
    if (p.get_error_message() != nullptr) {
        // The inserts of a message are strings, so errno is turned into text first; a typed null
        // ends the list.
        char number[16];
        std::snprintf(number, sizeof number, "%d", temp.err);
        p.get_error_message()->add(msg_cannot_create, temp.path.mbcs_str() ? temp.path.mbcs_str() : "", number,
                                   (const char *)nullptr);
    }
}

}  // namespace

// Writes the package as the single member of an archive and closes that archive, so the caller can
// add nothing afterwards. save_profile, in contrast, leaves the zip open for the members that
// follow.
int cm_package::save_sp(zipping_channel *zip) {
    TRACED("cm_package::save_sp", own_level);
    if (zip == nullptr) TRETURN(failure);
    member_temp temp(*this);
    if (temp.fd == -1) {
        if (temp.path.empty() && temp.err == 0) {
            TLOG(2, "Error: getting profile_name");
        } else {
            cannot_create(*this, temp);
        }
        TRETURN(failure);
    }
    int encoded;
    {
        // The channel's scope ends before the zip reads the file back. The descriptor itself must
        // stay open until then, since a /proc name resolves only while it is.
        descriptor_output_channel channel(temp.fd);
        sp_object sp;
        sp.set_message(get_error_message());
        encoded = sp.encode(this, get_variable_list(), channel, sp_object::SP) == sp_object::success &&
                  channel.get_error() == 0;
    }
    if (!encoded) {
        TLOG(1, "Error encoding the list on file %s", temp.path.mbcs_str());
        TRETURN(failure);
    }
    // The member is read through the path, not the descriptor, so writing and reading do not share
    // a file position.
    zip->add(temp.path, 1, "SoftwarePackage");
    if (zip->get_error() != 0) {
        TLOG(2, "Error: adding in the package the profile");
        TRETURN(failure);
    }
    zip->close();
    // Asked again after the close, because finishing the archive writes more data and can fail
    // although the add went well.
    int zip_error = zip->get_error();
    if (zip_error == zipping_channel::err_too_big) {
        TLOG(2, "2GByte overflow");
        if (get_error_message() != nullptr) get_error_message()->add(msg_too_big, (const char *)nullptr);
        TRETURN(failure);
    }
    if (zip_error != 0) {
        TLOG(2, "the archive cannot be finished: zip error %d", zip_error);
        TRETURN(failure);
    }
    TRETURN(success);
}

// Writes the first member of a block in the SPB form. A failed load_command hands its own result
// to the caller, a failed encoding gives fatal_failure, and the other errors give failure.
int cm_package::save_profile(zipping_channel *zip, int load_first) {
    TRACED("cm_package::save_profile", own_level);
    if (zip == nullptr) TRETURN(failure);
    member_temp temp(*this);
    if (temp.fd == -1) {
        TLOG(2, "Error: getting profile_name");
        TRETURN(failure);
    }
    if (load_first) {
        // Has to run before the encoding, so that the profile describes the loaded commands; its
        // outcome is read from the package's result.
        load_command();
        int loaded = (int)get_result();
        if (loaded != success) {
            TLOG(2, "Error: loading_command failed with result %d", loaded);
            TRETURN(loaded);
        }
    }
    TLOG(4, "profile file name = %s", temp.path.mbcs_str());
    TLOG(4, "download the list of commands in the profile");
    reset(mode, block_file_bit);
    package_writer fill{*this, 0, temp.path.mbcs_str()};
    if (!fill(temp.fd)) {
        TLOG(1, "Error downloading the list");
        TRETURN(fatal_failure);
    }
    TLOG(3, "save the profile in the package returned");
    // The same member name as in save_sp. It goes in first because load_list decodes the first
    // entry it finds.
    zip->add(temp.path, 1, "SoftwarePackage");
    int added = zip->get_error() == 0;
    if (!added) TLOG(2, "Error: adding in the package the profile");
    TRETURN(added ? success : failure);
}

namespace {

// The common tail of the three block saves: the actions' members were
// written by `write`; checks the package's result and finishes the archive.
int finish_block(cm_package *package, zipping_channel *zip) {
    TRACED("cm_package::save", own_level);
    // The save_command variants leave their outcome in the package, so this must be read before
    // anything else changes it. On a failure the code is passed on unchanged and the archive is
    // not closed here.
    int written = (int)package->get_result();
    if (written != cm_command::success) {
        TLOG(2, "Error: save_command failed with result %d", written);
        TRETURN(written);
    }
    zip->close();
    int zip_error = zip->get_error();
    if (zip_error == zipping_channel::err_too_big) {
        TLOG(2, "2GByte overflow");
        if (package->get_error_message() != nullptr)
            package->get_error_message()->add(msg_too_big, (const char *)nullptr);
        TRETURN(cm_command::failure);
    }
    if (zip_error != 0) {
        // Any other writer error is a failure too: the archive is not whole.
        TLOG(2, "the archive cannot be finished: zip error %d", zip_error);
        TRETURN(cm_command::failure);
    }
    TRETURN(cm_command::success);
}

// The actions' members come in sizes known only once written: a stored
// member would need its size up front. The writer takes no member after the
// block, so its default method is ours to set.
void deflate_members(zipping_channel *zip) { zip->set_method(zipping_channel::DEFLATED); }

}  // namespace

int cm_package::save(zipping_channel *zip) {
    TRACED("cm_package::save", own_level);
    if (zip == nullptr) TRETURN(failure);
    // Must precede save_profile, so that the profile is deflated like the members after it.
    deflate_members(zip);
    int r = save_profile(zip, 1);
    if (r != success) TRETURN(r);
    TLOG(3, "save the rest of commands in package");
    save_command(zip);
    TRETURN(finish_block(this, zip));
}

int cm_package::save(unzipping_channel *source, zipping_channel *zip) {
    TRACED("cm_package::save", own_level);
    if (zip == nullptr) TRETURN(failure);
    deflate_members(zip);
    // With 0 no load_command is run; the source is handed to save_command instead.
    int r = save_profile(zip, 0);
    if (r != success) TRETURN(r);
    TLOG(3, "save the rest of commands in package");
    save_command(source, zip);
    TRETURN(finish_block(this, zip));
}

int cm_package::delta_save(zq_pathname *previous, unzipping_channel *source, zipping_channel *zip) {
    TRACED("cm_package::save", own_level);
    if (zip == nullptr) TRETURN(failure);
    deflate_members(zip);
    // Without a source the commands are loaded first, as in the plain save: a null source passes 1
    // here, any other passes 0.
    int r = save_profile(zip, source == nullptr ? 1 : 0);
    if (r != success) TRETURN(r);
    TLOG(3, "save the rest of commands in package");
    delta_save_command(previous, source, zip);
    TRETURN(finish_block(this, zip));
}

int cm_package::save(const zq_pathname &path) {
    TRACED("cm_package::save", own_level);
    file(path.get_parent()).mk_tree();
    // Stays failure if the file cannot be opened and fill never runs.
    int result = failure;
    auto fill = [&](int fd) -> int {
        descriptor_output_channel out(fd);
        {
            zipping_channel zip(&out);
            // The callback can answer only yes or no, so the exact code is kept outside it. If
            // save gives fatal_failure, fill returns 0, the replacement is refused and the caller
            // still receives fatal_failure.
            result = save(&zip);
        }
        if (result == success && out.get_error() != 0) {
            TLOG(2, "write error %d", out.get_error());
            result = failure;
        }
        return result == success;
    };
    sys::replace_options options;
    options.mode = 0600;
    if (!sys::replace_atomically(path.mbcs_str(), fill, options)) {
        TLOG(2, "the block '%s' is left as it was, errno %d", path.mbcs_str(), errno);
        // Covers a replacement that fails after the block itself was written well; an earlier,
        // more precise code is kept.
        if (result == success) result = failure;
    }
    TRETURN(result);
}

// Returns 1 or 0. If the file, the zip or its first entry cannot be opened, package is left
// untouched; if decoding fails, it becomes null.
int cm_package::load_list(zq_pathname &path, cm_package *&package) {
    TRACED("cm_package::load_list", own_level);
    std::unique_ptr<file_input_channel> source(new file_input_channel(path));
    if (source->get_error() != 0) {
        TLOG(1, "Error opening profile %s", path.mbcs_str());
        TRETURN(0);
    }
    // The reader owns the file channel from here on.
    std::unique_ptr<unzipping_channel> zip(new unzipping_channel(source.release()));
    if (zip->get_error() != 0) {
        TLOG(1, "Error opening unzipping channel");
        TRETURN(0);
    }
    if (zip->get_next_entry() == nullptr) {
        TLOG(1, "Error: get_next_entry(). Software Package Block is '%s'", path.mbcs_str());
        TRETURN(0);
    }
    sp_object sp;
    sp.set_message(get_error_message());
    cm_package *loaded = nullptr;
    // Accepts both forms, the SP written by save_sp and the SPB written by save_profile.
    if (sp.decode(loaded, zip.get(), 1, sp_object::SP_OR_SPB) != sp_object::success) {
        TLOG(1, "Error decoding Software Package '%s'", path.mbcs_str());
        package = nullptr;
        TRETURN(0);
    }
    // The new package works with the same reference counts and catalog as this one.
    loaded->set_ref_count_table(get_ref_count_table());
    loaded->set_catalog(get_cm_catalog());
    // The reader is given up only after a successful decode and stays open as the input of the
    // loaded package; on the earlier returns it is destroyed here.
    loaded->set_input_channel(zip.release());
    package = loaded;
    TRETURN(1);
}

// Looks a file up in the central directory list by its zip name. Zero stands for no list, no
// usable name and no match, and it is also the CRC-32 of empty data, so a caller cannot tell these
// apart.
zlong cm_package::get_crc_from_CEN(zq_pathname path) {
    TRACED("cm_package::get_crc_from_CEN()", own_level);
    if (cen_vector == nullptr) TRETURN_LONG((zlong)0);
    ustring name = file::convert_to_zip_format(path.mbcs_str());
    // Points into name, which must therefore live until the search ends.
    const char *wanted = name.mbcs_str();
    TLOG(4, "file is %s", wanted != nullptr ? wanted : "");
    if (wanted == nullptr) TRETURN_LONG((zlong)0);
    for (int i = 0; i < cen_vector->size(); ++i) {
        // Elements of another type and entries without a name are skipped.
        const zip_entry *e = dynamic_cast<const zip_entry *>((*cen_vector)[i]);
        if (e == nullptr || e->get_name() == nullptr) continue;
        // The comparison is exact, including case, and the first of several equal names wins.
        if (std::strcmp(e->get_name(), wanted) == 0) {
            TLOG(4, "entry found!!");
            TRETURN_LONG(e->get_crc());
        }
    }
    TRETURN_LONG((zlong)0);
}

int package_write_new_profile(cm_package *package, zq_pathname &name) {
    // A null package gives the same 0 as a failed write, and name is then left alone.
    return package != nullptr ? package->write_new_profile(name) : 0;
}
