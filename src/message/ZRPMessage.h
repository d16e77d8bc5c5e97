// A message bound to one file of the endpoint's status queue. Built from a
// report, it takes the report's notification policy (which takes the report
// over) and reserves its message file at once; serialize writes it there, or
// removes the file once the policy is disposable.
//
// A message acts only on its own file: the one it reserved, or the one a
// load of the queue found it in. The path written inside a message file is
// never used to choose what is overwritten or removed; a message that was
// only decoded (not loaded from the queue) has no file to act on.
#ifndef ULVEX_MESSAGE_ZRPMESSAGE_H
#define ULVEX_MESSAGE_ZRPMESSAGE_H

#include "fs/zq_pathname.h"
#include "message/Message.h"
#include "text/ustring.h"

class report;
struct status_queue_hooks;

class ULVEX_EXPORT ZRPMessage : public Message {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.ZRPMessage"

    // 1 and 2 have letters of their own ('B', 'C'); any other value is 'A'.
    enum priority_t : int { priority_a = 0, priority_b = 1, priority_c = 2 };

    // Message() and an empty path, then init(r, p).
    ZRPMessage(report *r, priority_t p);
    // The factory's, before decoding: reserves nothing.
    ZRPMessage();
    // Path, file and priority of m, a clone of its policy; not its status.
    ZRPMessage(const ZRPMessage &m);

    // Takes r over through its policy, then reserves the message file:
    // get_status() tells whether that succeeded. A null report, or an empty
    // working directory, reserves nothing.
    void init(report *r, priority_t p);

    // codable slots, in order
    codable *clone() const override;
    // The message file and its marker stay.
    ~ZRPMessage() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // message slots
    // With may_dispose and a disposable policy: dispose(); otherwise writes
    // the message into its file and removes the marker. 1 or 0.
    int serialize(int may_dispose) override;
    // Removes the marker; the file stays as last committed.
    int rollback() override;

    // Removes the marker and the message file.
    int dispose();

    int get_status() const { return status; }
    priority_t get_priority() const { return priority; }
    const zq_pathname &get_path() const { return path; }

    static char get_priority_char(priority_t p);
    // The queue directory: "message/" under the working directory, computed
    // once. Its first call also connects the message layer to the file store
    // (the classes a message file may hold, the file a loaded message acts
    // on) and to the reports (the policy they make), so a host gets the
    // directory it loads from here.
    static zq_pathname &get_work_dir();
    // "MS".
    static ustring &get_msg_prefix();

    static codable *build();

    // Non-zero for the server class names that a message file may hold: the
    // message, its policies, the report family with its data holders, the
    // proxy protocols, ustring and Pair.
    static int accepts_class(const char *class_name);
    // Binds a loaded message to the file it was loaded from.
    static void loaded_from(codable *obj, const zq_pathname &path);
    // Both, as the file store takes them (also its defaults).
    static const status_queue_hooks queue_hooks;

private:
    ZRPMessage &operator=(const ZRPMessage &) = delete;
    // 0 with a trace line when the message has no file of its own.
    int has_file() const;


    zq_pathname path;
    int status;
    priority_t priority;
    // 1 when path is the file this message reserved or was loaded from.
    int own_file;
};

extern "C" ULVEX_EXPORT codable *make_ZRPMessage();

#endif
