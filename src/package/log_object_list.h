// The operation log of a package: a directory, and the owner, group and
// permissions to give the log file. For each operation the package's walk
// writes a header block into the file named after the package and one line
// per action that ran. The open stream never travels or is copied.
#ifndef ULVEX_STORE_LOG_OBJECT_LIST_H
#define ULVEX_STORE_LOG_OBJECT_LIST_H

#include <cstdio>

#include "base/codable.h"
#include "fs/zq_pathname.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class cm_command;
class cm_package;

class ULVEX_EXPORT log_object_list : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.LogObjectList"

    log_object_list();
    log_object_list(const zq_pathname &location, int group_id, int user_id, unsigned int attributes);
    // Copies the four settings; the copy has no open stream.
    log_object_list(const log_object_list &other);
    // Copies the four settings; a stream this object had open is closed.
    log_object_list &operator=(const log_object_list &other);

    // codable slots, in order
    codable *clone() const override;
    // Closes the stream if one is open.
    ~log_object_list() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    static codable *build();

    // Opens the package's log file for appending and writes the header of
    // the operation; 1, or 0 with a message added to the package's messages.
    // The stream stays open for log_command.
    int log_package(cm_package *package);
    // One line for a command that has run, when a stream is open and the
    // command has a log text. Always 1.
    int log_command(cm_command *command, int action);

    void set_path(const zq_pathname &p) { location = p; }
    const zq_pathname &get_path() const { return location; }
    void set_groupid(int g) { group_id = g; }
    int get_groupid() const { return group_id; }
    void set_userid(int u) { user_id = u; }
    int get_userid() const { return user_id; }
    void set_attributes(unsigned int a) { attributes = a; }
    unsigned int get_attributes() const { return attributes; }

private:
    void close_stream();

    zq_pathname location;
    int group_id;             // -1 leaves the group alone
    int user_id;              // -1 leaves the owner alone
    unsigned int attributes;  // portable attribute bits; 0 leaves the mode alone
    FILE *stream;             // owned; null when no file is open
};

// The operation mode bits as text, such as "transactional | auto-commit".
ustring map_mode(unsigned int mode);
// Attribute text ("rw,r,r": owner, group, others) to attribute bits.
zulong get_unix_attributes(const ustring &text);
// Attribute bits to attribute text; 0 gives ",,".
ustring get_unix_attributes_string(zulong bits);

extern "C" ULVEX_EXPORT codable *make_LogObjectList();

#endif
