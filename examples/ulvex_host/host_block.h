// Package blocks: building one from a directory tree through the library's
// package classes and zip writer, and checking one through its central
// directory reader and its reader.
#ifndef ULVEX_HOST_BLOCK_H
#define ULVEX_HOST_BLOCK_H

#include <functional>
#include <memory>
#include <string>


// Members done of total (total 0 when not known yet).
typedef std::function<void(long done, long total)> progress_fn;

struct block_info {
    std::string name;
    std::string version;
    long actions = 0;  // of the package's top level
    long members = 0;  // behind the package's own member
    long long bytes = 0;
};

// What a failed block operation says; kind picks the exit status.
struct block_error {
    enum kind_t { none = 0, missing, damaged, refused, failed };
    kind_t kind = none;
    std::string reason;
};

// Writes the block for the tree under dir: the member "SoftwarePackage"
// (the encoded package, SP signature: one add action with a file object of
// the file kind per directory and regular file, names in byte order, each
// directory after its contents), then one member per regular file in the same order, named by its
// path under dir. The file at
// block is replaced only once the archive is whole. A symbolic link or a
// special file in the tree is refused.
bool build_block(const std::string &dir, const std::string &block, const std::string &name,
                 const std::string &version, const progress_fn &progress, block_info &info, block_error &err);

class package_session;

// Checks the block from its records and names, without its members' data:
// the end record and the central directory are whole, each member's local
// header (and descriptor) agrees with its directory record, the members lie
// end to end from the first byte up to the directory, no member name is
// unsafe, the first member decodes to a package, and the members behind it
// begin with the ones its file actions read, in the order the walk reads
// them. With read_data every further member is then read to its end as
// well, so that its size and CRC-32 are checked (an install leaves that to
// its own single pass). The block is opened once: on success the session
// holds its reader, just past the package's member, and the package.
bool check_block(const std::string &block, bool read_data, const progress_fn &progress, block_info &info,
                 block_error &err, package_session &session);

#endif
