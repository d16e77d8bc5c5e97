/*
 * Loads one package, from a zipped block or through load_list, and holds it with whatever it is
 * bound to until release(). open_block builds the chain of file channel and zip reader and hands
 * it to take_block, which decodes the first member. take_block and load_profile both start with
 * release(), so a session can be loaded again, but pointers got earlier from package(), reader()
 * or failing() are then dead. bind belongs after a successful load: without a package it does
 * nothing.
 */
#include "package/package_session.h"

#include <new>

#include "fs/file_input_channel.h"
#include "package/cm_package.h"
#include "package/dynamic_variable_list.h"
#include "package/sp_object.h"
#include "text/traced.h"
#include "zip/unzipping_channel.h"

namespace {
const int own_level = default_own_level;
}

package_session::package_session() : bad_signature_(0) {}

package_session::~package_session() { release(); }

int package_session::open_block(const zq_pathname &path) {
    TRACED("package_session::open_block", own_level);
    std::unique_ptr<file_input_channel> source(new (std::nothrow) file_input_channel(path));
    if (source == nullptr || source->get_error() != 0) {
        TLOG(1, "cannot open the block %s", path.mbcs_str());
        TRETURN(0);
    }
    // The file channel is lent with get(): if this allocation yields null, source still owns the
    // channel and closes it on return.
    std::unique_ptr<unzipping_channel> reader(new (std::nothrow) unzipping_channel(source.get()));
    if (reader == nullptr) TRETURN(0);
    source.release();  // the reader owns it now
    TRETURN(take_block(std::move(reader)));
}

int package_session::take_block(std::unique_ptr<unzipping_channel> reader) {
    TRACED("package_session::take_block", own_level);
    release();
    reader_ = std::move(reader);
    bad_signature_ = 0;
    if (reader_ == nullptr || reader_->get_error() != 0 || reader_->get_next_entry() == nullptr) TRETURN(0);
    // Decoding binds the variable list to the package it makes.
    cm_package *decoded = nullptr;
    sp_object sp;
    int r = sp.decode(decoded, reader_.get(), 1, sp_object::SP_OR_SPB);
    package_.reset(decoded);
    // Copied before the result is tested, because sp goes out of scope and a caller needs the
    // value after a failure.
    bad_signature_ = sp.get_bad_signature();
    if (r != sp_object::success || decoded == nullptr) {
        package_.reset();
        dynamic_variable_list::set_package(nullptr);
        TRETURN(0);
    }
    TRETURN(1);
}

int package_session::load_profile(const zq_pathname &path, Persistent_Hashtable *catalog) {
    TRACED("package_session::load_profile", own_level);
    release();
    cm_package any;
    any.set_catalog(catalog);
    zq_pathname at = path;
    cm_package *loaded = nullptr;
    if (any.load_list(at, loaded) != 1 || loaded == nullptr) {
        dynamic_variable_list::set_package(nullptr);
        TRETURN(0);
    }
    package_.reset(loaded);
    // The profile's reader goes now: nothing after the decode reads it.
    delete loaded->get_input_channel();
    loaded->set_input_channel(nullptr);
    TRETURN(1);
}

void package_session::bind(Persistent_Hashtable *catalog, spmessage *messages, int with_data) {
    cm_package *p = package_.get();
    if (p == nullptr) return;
    // The channel is only borrowed from reader_. After load_profile there is no reader, so
    // with_data then binds null.
    if (with_data) p->set_input_channel(reader_.get());
    p->set_catalog(catalog);
    p->set_error_message(messages);
}

cm_package *package_session::failing() {
    if (failing_ == nullptr) failing_.reset(new (std::nothrow) cm_package());
    return failing_.get();
}

void package_session::release() {
    cm_package *p = package_.get();
    if (p != nullptr) {
        // An undo package that its operation did not let go of still reads
        // its own block.
        if (cm_package *u = p->get_undo_package()) {
            // The undo package's channel is deleted here, unlike the main package's below, which
            // reader_ owns and which is therefore only unbound.
            delete u->get_input_channel();
            u->set_input_channel(nullptr);
            u->set_net_channel(nullptr);
            u->set_catalog(nullptr);
            u->set_error_message(nullptr);
        }
        p->set_input_channel(nullptr);
        p->set_catalog(nullptr);
        p->set_error_message(nullptr);
    }
    // The variable list reads whichever of them was bound last.
    if (p != nullptr || failing_ != nullptr) dynamic_variable_list::set_package(nullptr);
    failing_.reset();
    package_.reset();
    reader_.reset();
}
