// Test-only log of the calls that change files and directories, kept while
// it is on, so that a test can replay an operation's writes in any order a
// power cut allows. Files are named by inode number and a generation (which
// grows each time the number is given to a new file), directory entries by
// their directory and name, so that renames and reused numbers replay right.
// It calls through whatever table was in use when it started, so it stacks
// on the fault seam. Not for the library's own use.
#ifndef ULVEX_BASE_SYS_RECORD_H
#define ULVEX_BASE_SYS_RECORD_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace sys {
namespace record {

// A file, directory or link: its inode number and generation (0 for what
// existed when recording started).
struct node_id {
    unsigned long ino = 0;
    unsigned gen = 0;
    bool operator==(const node_id &o) const { return ino == o.ino && gen == o.gen; }
    bool operator<(const node_id &o) const { return ino < o.ino || (ino == o.ino && gen < o.gen); }
};

enum op_kind {
    create_file,   // node made as `name` in dir (unnamed when dir.ino is 0)
    make_dir,      // node made as directory `name` in dir
    make_symlink,  // node made as link `name` in dir, pointing at data
    write_data,    // data written to node at offset
    truncate_file, // node cut or grown to size
    sync_file,     // node's data and size made durable
    sync_dir,      // the entries of directory node made durable
    sync_all,      // everything made durable
    rename_entry,  // dir/name moved to dir2/name2 (node), replacing what was there
    exchange_entries,  // dir/name (node) and dir2/name2 (node2) swapped
    link_entry,    // node linked in as dir2/name2
    unlink_entry,  // dir/name (node) removed
    remove_dir,    // directory dir/name (node) removed
    change_mode    // node's permission bits set to mode
};

struct op {
    op_kind kind;
    node_id node, node2, dir, dir2;
    std::string name, name2, data;
    off_t offset = 0;  // write_data: where; truncate_file: the size
    mode_t mode = 0;
};

// Starts a new log of the calls on the file system of `path`.
void start(const char *path);
// Stops logging and puts back the table that was in use at start().
void stop();
// The calls logged since start(), in order.
const std::vector<op> &log();
// The generation `ino` has now (as node_id for a file found by stat).
node_id current(unsigned long ino);

struct scope {
    explicit scope(const char *path) { start(path); }
    ~scope() { stop(); }
    scope(const scope &) = delete;
    scope &operator=(const scope &) = delete;
};

}  // namespace record
}  // namespace sys

#endif
