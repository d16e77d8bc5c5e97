// Package blocks: building one from a directory tree through the library's
// package classes and zip writer, and checking one through its reader.
#ifndef ULVEX_HOST_BLOCK_H
#define ULVEX_HOST_BLOCK_H

#include <functional>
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

// Decodes the package of the block and reads every further member to its
// end, so that each member's size and CRC-32 are checked.
bool check_block(const std::string &block, const progress_fn &progress, block_info &info, block_error &err);

#endif
