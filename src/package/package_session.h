// The resources of one operation on a package, with one owner: the block's
// (or profile's) reader, the package decoded from its first member, the
// package that collects a verify's failing actions, and what is bound to
// them for the run (the reader as input channel, the catalogue, the message
// collection, the process's dynamic variable list, the undo package's
// channels). They are let go in one order, whatever path the run took: the
// bindings first, then the packages, then the reader they may point into.
#ifndef ULVEX_PACKAGE_PACKAGE_SESSION_H
#define ULVEX_PACKAGE_PACKAGE_SESSION_H

#include <memory>

#include "base/ulvex_export.h"
#include "base/ulvex_types.h"

class cm_package;
class Persistent_Hashtable;
class spmessage;
class unzipping_channel;
class zq_pathname;

class ULVEX_EXPORT package_session {
public:
    package_session();
    ~package_session();

    // Opens the block at path once and decodes its first member. 1, or 0
    // (see take_block).
    int open_block(const zq_pathname &path);
    // Takes over a reader standing before a block's first member, decodes
    // that member as a package (variables substituted) and keeps both: the
    // reader then stands just past it, where the files' members begin. 1,
    // or 0 with no package (the reader is kept; bad_signature() tells a
    // member that is no package from one that does not decode).
    int take_block(std::unique_ptr<unzipping_channel> reader);
    // The package recorded in a profile (or block) at path, decoded by
    // load_list with the catalogue bound. The operations that start from a
    // profile read none of its members: its reader is closed at once. 1, or
    // 0 with nothing kept.
    int load_profile(const zq_pathname &path, Persistent_Hashtable *catalog);

    // Binds the catalogue and the message collection (neither owned) to the
    // package; with_data also the reader as its input channel, for an
    // install that reads the files' members.
    void bind(Persistent_Hashtable *catalog, spmessage *messages, int with_data);

    cm_package *package() const { return package_.get(); }
    unzipping_channel *reader() const { return reader_.get(); }
    zlong bad_signature() const { return bad_signature_; }
    // The package for verify's failing actions, made on the first call
    // (null without memory).
    cm_package *failing();

    // Lets everything go now, as the destructor does; safe to repeat.
    void release();

private:
    package_session(const package_session &) = delete;
    package_session &operator=(const package_session &) = delete;

    // Destroyed in reverse: the packages before the reader they may point into.
    std::unique_ptr<unzipping_channel> reader_;
    std::unique_ptr<cm_package> package_;
    std::unique_ptr<cm_package> failing_;
    zlong bad_signature_;
};

#endif
