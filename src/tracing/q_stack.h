// The open entry points of one thread, outermost first, and the thread's
// profile file "<pid>.<thread>.qpo" in the profiler directory.
#ifndef ULVEX_TRACING_Q_STACK_H
#define ULVEX_TRACING_Q_STACK_H

#include "base/codable.h"
#include "base/ulvex_types.h"

class vector;
class file_output_channel;
class buffered_output_channel;
class ustring_writer;
class ustring;

class q_stack : public codable {
public:
    // Opens (appending, creating) the profile file; writes nothing yet.
    q_stack(zulong thread, int enabled);
    // Moves ownership: the copy owns the elements and the file, the source
    // keeps its pointers but no longer frees them.
    q_stack(const q_stack &other);

    // codable slots, in order. The class never travels: the stream slots do nothing.
    codable *clone() const override;
    // The owner writes the end line and closes the file.
    ~q_stack() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    void push(ustring &name);
    // Frees the innermost element; nothing on an empty stack.
    void pop();
    // Writes the line of the open elements with the tag, timed at `now`;
    // `start` (the profiler's) is not written.
    void trace(ustring &tag, zlong start, zlong now);
    void trace(zlong start, zlong now);
    int enabled() const { return enabled_; }
    int depth() const;

private:
    q_stack &operator=(const q_stack &) = delete;

    // Cleared on the source of a copy, which may be const.
    mutable int owner;
    vector *elements;
    zulong thread;
    int enabled_;
    file_output_channel *file_channel;
    buffered_output_channel *buffered_channel;
    ustring_writer *writer;
};

#endif
