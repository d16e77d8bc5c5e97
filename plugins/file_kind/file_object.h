// The file kind of file-system object: a regular file or a directory under
// the root that the endpoint's configuration names (setting
// "file_kind_root"; a package never chooses it). It is a plug-in library
// ("libulvex_file_kind", listed in "libs.zrp"), found by the decoder under
// its codable name "com.corvex.zq.cmObjects.CmFile" (factory make_CmFile).
// Its settings are read once a run: again after the durability barrier
// that ends one, a host override, or for another package's objects.
//
// Paths. The object's path is relative to the root. After $(name)
// substitution it must be a plain relative path: no leading '/', no empty,
// "." or ".." component; it is walked component by component with openat
// and O_NOFOLLOW from a descriptor of the root, so a symbolic link anywhere
// below the root (the last component included) refuses the operation. A
// path with a NUL inside, or one that the system could not name from the
// root in one call (its path limit), is refused as well.
//
// Data. A file's bytes are the member of the package data stream named by
// its path; a directory has no member. A file is installed atomically: its
// bytes go to a temporary file in the target directory, created exclusively
// with mode 0600, checked against the member's size and CRC-32, given its
// final mode and renamed over the target, so an interrupted install leaves
// the old file or the new one. A new name takes an unnamed file instead,
// linked once complete; it is made with its final mode where new files keep
// it (the umask, a default ACL). A temporary is locked while it is written;
// the ones that killed installs left are swept by the next replacement of
// the same file. In the prepare phase the bytes are staged
// under a name of the package's own in the target directory (the
// directories it needs are made and counted); the stage outlives the
// prepare and its cleanup. A directory gets its mode at the commit too: a
// prepare changes nothing else that a user sees. The commit renames the
// stage over the target; the rollback's walk back discards it and the
// directories it made, the last of their stages taking them, in whatever
// order the walk comes.
//
// Undo. The undo object of a file that exists keeps a copy of its bytes in
// the copies directory (setting "file_kind_copies", else "backup_dir"), by a
// plain name the object carries, so that an undo package can be saved with
// the old bytes and put them back (also when it runs from its own profile,
// which holds no data). The copies go when the engine drops the undo
// package (after an undo, an accept, a rollback, a removal of the package).
//
// Durability. Setting "file_kind_sync": "batch" (the default) writes
// without a flush per file and makes everything durable in one barrier
// (armed for the run in progress: object_run::arm_barrier()); "each"
// flushes every file and its directory before the install returns.
#ifndef ULVEX_PLUGINS_FILE_KIND_FILE_OBJECT_H
#define ULVEX_PLUGINS_FILE_KIND_FILE_OBJECT_H

#include <memory>
#include <string>

#include "actions/object_run.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class file_object : public cm_object {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmFile"
    enum kind_t { regular = 0, directory = 1 };

    file_object();
    file_object(const ustring &path, int kind, int mode);
    file_object(const file_object &other);
    file_object &operator=(const file_object &other);

    static codable *build();

    // codable slots, in order
    codable *clone() const override;
    ~file_object() override;
    const char *codable_name() const override;
    // Fields 200 path, 201 kind, 202 mode, 203 size, 204 CRC-32, 205
    // modification time, 206 copy name, 207 directories created by staging.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    zlong codable_version() const override;

    // object slots
    int get_size() override;
    int add(int phase) override;
    int remove(int phase) override;
    int check_add(int phase) override;
    int check_remove(int phase) override;
    int can_read() override;
    int exists(int phase) override;
    int is_identical(int phase) override;
    int is_newer() override;
    time_t load_modification_time() const override;
    cm_object *get_undo_object() override;
    int save(unzipping_channel *in, zipping_channel *out) override;
    int delta_save(zq_pathname *base, unzipping_channel *in, zipping_channel *out) override;
    int save(zipping_channel *out) override;
    int load() override;
    int skip_data() override;
    ustring get_name() override;

    const ustring &get_path() const { return path; }
    void set_path(const ustring &p) { path = p; }
    int get_kind() const { return kind; }
    int get_mode() const { return mode; }
    void set_mode(int m) { mode = m; }
    void set_size(int s) { size = s; }
    zlong get_crc() const { return crc; }
    void set_crc(zlong c) { crc = c; }
    int get_mtime() const { return mtime; }
    void set_mtime(int t) { mtime = t; }
    const ustring &get_copy() const;
    int get_created() const { return created; }

private:
    // The member's bytes (stream) or the copy's into an open descriptor,
    // checked against size and CRC; a result code.
    int take_data(int fd, std::string &why);
    int install(int staged_only);
    int commit_stage();
    int discard_stage(int with_directories);
    // The package's entry says a prepare walk is running.
    int preparing() const;
    int make_directory(int phase);

    // Set once this object's commit put its stage in place: the commit's
    // cleanup has nothing of it to take away. Never encoded; first, so
    // that it fills the base's tail padding.
    unsigned char stage_gone = 0;
    ustring path;
    int kind;
    int mode;
    int size;   // -1 unknown
    zlong crc;  // -1 unknown
    int mtime;  // 0 unknown
    int created;
    // What few objects need is made on first use: an install of many new
    // files keeps neither.
    std::unique_ptr<ustring> copy_name;  // null when there is no copy
    // The file whose bytes were last found to be this object's, by what
    // its lstat says; not part of the object's record nor of its copies.
    struct comparison {
        int stage = 0, mode = 0, want_size = 0;
        long long dev = 0, ino = 0, size = 0, mtime = 0, ctime = 0;
        zlong crc = 0;
    };
    std::unique_ptr<comparison> compared;  // null when none is kept

    std::string copy_text() const;
    void set_copy(const ustring &name);
};

// Host set-up, overriding the settings (null or empty: back to the
// setting). The root and the copies directory must be absolute.
extern "C" ULVEX_EXPORT void file_kind_set_root(const char *root);
extern "C" ULVEX_EXPORT void file_kind_set_copies_dir(const char *dir);
// "each" or "batch".
extern "C" ULVEX_EXPORT void file_kind_set_sync(const char *mode);
// The durability barrier of the kind: 1 when everything written is durable.
extern "C" ULVEX_EXPORT int file_kind_sync();
// Removes the copies that undo objects kept for the package's undo package
// (handed to the library: object_run::add_undo_release()).
extern "C" ULVEX_EXPORT void file_kind_release_copies(const char *package_name, const char *package_version);
extern "C" ULVEX_EXPORT codable *make_CmFile();

#endif
