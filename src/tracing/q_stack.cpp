/*
 * Records the nested method calls of one thread and writes a comma-separated line whenever trace()
 * is called. push() adds an element whose clock starts at that moment, and trace() measures from
 * the innermost one, so it has to run before the pop() that frees that element. Text goes through
 * the writer into the buffered channel and from there into the file channel. Whichever object
 * holds the owner flag ends the file and frees all of these.
 */
#include "tracing/q_stack.h"

#include "fs/file_output_channel.h"  // before <fcntl.h>, see fs/file_handle.h

#include <unistd.h>

#include <cstdio>

#include "codable/buffered_output_channel.h"
#include "codable/vector.h"
#include "fs/zq_pathname.h"
#include "tracing/q_profiler.h"
#include "tracing/q_stackelement.h"
#include "text/traced.h"
#include "text/ustring.h"
#include "text/ustring_writer.h"

namespace {

const int own_level = default_own_level;
const char *const end_line = "************** END OF PROFILING **************\n";

}  // namespace

q_stack::q_stack(zulong t, int e)
    : codable(),
      owner(1),
      elements(nullptr),
      thread(t),
      enabled_(e),
      file_channel(nullptr),
      buffered_channel(nullptr),
      writer(nullptr) {
    TRACED("q_stack::q_stack", own_level);
    ustring pid;
    // Process and thread number together make the name, so process 4711 with thread 0 writes to
    // "4711.0.qpo".
    ulong_to_string((zulong)getpid(), pid);
    ustring number;
    ulong_to_string(thread, number);
    ustring name(pid);
    name += ".";
    name += number;
    name += ".qpo";
    zq_pathname path(q_profiler::get_work_directory());
    path += name;
    TLOG(4, "profile file '%s'", path.mbcs_str());

    // A file that cannot be opened keeps its error in the channel; the lines
    // written to it are lost, nothing else fails.
    file_channel = new file_output_channel();
    file_channel->init(path, 1, 1);
    buffered_channel = new buffered_output_channel(file_channel, q_profiler::get_profiler_buffer_size());
    writer = new ustring_writer(buffered_channel, 0);
    writer->set_terminate_strings(0);
    elements = new vector(1);
}

q_stack::q_stack(const q_stack &other)
    : codable(other),
      owner(other.owner),
      elements(other.elements),
      thread(other.thread),
      enabled_(other.enabled_),
      file_channel(other.file_channel),
      buffered_channel(other.buffered_channel),
      writer(other.writer) {
    TRACED("q_stack::q_stack", own_level);
    // Both objects now point to the same elements and channels, so the source is usable only as
    // long as the copy lives. Copying a source that has already given up ownership yields another
    // non-owner.
    other.owner = 0;
}

codable *q_stack::clone() const {
    TRACED("q_stack::clone", own_level);
    return new q_stack(*this);
}

q_stack::~q_stack() {
    TRACED("q_stack::~q_stack", own_level);
    // Without this return a copied-from source would write a second end line and free everything
    // twice.
    if (!owner) return;
    writer->write(end_line);
    writer->flush();
    delete elements;
    // Taken down from the top: the writer uses the buffered channel, which in turn still needs the
    // file channel for its last flush.
    delete writer;
    // Flushes and closes the file channel.
    delete buffered_channel;
    delete file_channel;
}

const char *q_stack::codable_name() const { return nullptr; }

codable *q_stack::decode_object(decoder &, zlong) { return nullptr; }

void q_stack::encode_object(encoder &) const {}

void q_stack::import(importer &) {}

void q_stack::export_(exporter &) {}

zlong q_stack::codable_version() const { return 1; }

int q_stack::depth() const { return elements->size(); }

void q_stack::push(ustring &name) {
    TRACED("q_stack::push", own_level);
    elements->push_back(new q_stackelement(name));
}

void q_stack::pop() {
    TRACED("q_stack::pop", own_level);
    if (elements->size() > 0) elements->pop_back(1);
}

// With A, B and C open, C entered at 1000, tag x and now 1250, the line is "C,x,250,B,A". A single
// open C gives "C,x,250," with the comma kept, and an empty stack gives an empty line.
void q_stack::trace(ustring &tag, zlong, zlong now) {
    TRACED("q_stack::trace", own_level);
    int k = elements->size() - 1;
    if (k >= 0) {
        q_stackelement *inner = static_cast<q_stackelement *>((*elements)[k]);
        // Unsigned difference: right also when the millisecond counter wraps.
        zlong elapsed = (zlong)((zulong)now - (zulong)inner->get_start());
        char number[16];
        snprintf(number, sizeof number, "%ld", (long)elapsed);
        writer->write(inner->get_name());
        writer->write(",");
        writer->write(tag);
        writer->write(",");
        writer->write(number);
        writer->write(",");
        for (int i = k - 1; i >= 0; --i) {
            writer->write(static_cast<q_stackelement *>((*elements)[i])->get_name());
            if (i > 0) writer->write(",");
        }
    }
    writer->writeln();
}

void q_stack::trace(zlong start, zlong now) {
    ustring tag;
    trace(tag, start, now);
}
