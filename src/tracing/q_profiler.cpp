#include "tracing/q_profiler.h"

#include "fs/file_input_channel.h"  // before <fcntl.h>, see fs/file_handle.h

#include <climits>
#include <cstdio>
#include <ctime>

#include "codable/Hashtable.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "config/base_configuration.h"
#include "fs/file.h"
#include "text/istream_reader.h"
#include "text/q_entrypoint.h"
#include "tracing/q_stack.h"
#include "text/tokenizer.h"
#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = default_own_level;
const int bytes_per_megabyte = 1048576;

// Bytes besides the tokenizer's default word characters that may stand in an
// entry-point name: all the punctuation but the quotes, ',' and ';'.
const unsigned char name_punctuation[][2] = {
    {0x21, 0x21}, {0x23, 0x26}, {0x28, 0x2B}, {0x2D, 0x2F},
    {0x3A, 0x3A}, {0x3C, 0x40}, {0x5B, 0x60},
};

}  // namespace

q_profiler *q_profiler::instance = nullptr;

zlong now_msec() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    zulong ms = (zulong)ts.tv_sec * 1000u + (zulong)(ts.tv_nsec / 1000000);
    return (zlong)ms;
}

zulong get_thread_id() { return 0; }

void ulong_to_string(zulong v, ustring &s) {
    char text[16];
    snprintf(text, sizeof text, "%ld", (long)(zlong)v);
    s = text;
}

q_profiler::q_profiler()
    : entries(nullptr), _halted(1), stacks(), _start(0), _enabled(0), directory(), buffer_size(0) {
    TRACED("q_profiler::q_profiler", own_level);
    base_configuration config;
    _enabled = config.get_profiler_enabled();
    // Megabytes; a size that does not fit an int in bytes is capped, 0 or
    // less leaves the profile lines unbuffered.
    long long size = (long long)config.get_profiler_buffer_size() * bytes_per_megabyte;
    if (size < 0) size = 0;
    if (size > INT_MAX) size = INT_MAX;
    buffer_size = (int)size;
    zq_pathname work = config.get_work_directory();
    directory = work;
    directory += "profiler";
    TLOG(4, "profiler enabled = %d, directory '%s', buffer %d bytes", _enabled, directory.mbcs_str(),
         buffer_size);

    if (_enabled) {
        file dir(directory);
        if (!dir.mk_tree()) TLOG(2, "cannot create the directory '%s'", directory.mbcs_str());
        zq_pathname list(work);
        list += "entries.txt";
        if (file(list).exists()) read_entries(list);
    }
    _start = now_msec();
    _halted = 0;
}

void q_profiler::read_entries(const zq_pathname &list) {
    TRACED("q_profiler::read_entries", own_level);
    file_input_channel channel(list);
    if (channel.get_error() != 0) {
        TLOG(3, "cannot read '%s': every entry point is recorded", list.mbcs_str());
        return;
    }
    entries = new Hashtable();
    // The tokenizer closes and frees the reader, the reader closes the channel.
    tokenizer names(new istream_reader(&channel, 1));
    for (const auto &range : name_punctuation) names.set_word_chars(range[0], range[1]);
    const ustring no_value;
    while (names.next_token() != tokenizer::token_end) {
        ustring &name = names.get_token_string();
        if (name == "," || name == ";") continue;
        // A name listed twice is refused by the table (and the clones freed).
        entries->put(name, no_value);
    }
}

q_profiler::~q_profiler() {
    TRACED("q_profiler::~q_profiler", own_level);
    _halted = 1;
    exit_all_stacks();
    delete entries;
    entries = nullptr;
    // The stacks go with the table, each writing its end line.
}

// init and finalize open no entry point of their own: it would be recorded
// by the profiler they end, as if a method of the host were still open.
namespace {

int profiler_exists() { return q_profiler::get_instance() != nullptr; }

const profiler_calls k_profiler_calls = {
    &get_thread_id,         &q_profiler::halted, &q_profiler::is_entry_enabled, &q_profiler::entry,
    &q_profiler::exit,      &q_profiler::bookmark, &profiler_exists,           &q_profiler::profiler_enabled,
};

}  // namespace

void q_profiler::init() {
    func_tracer tracer("q_profiler::init", trace::level(), own_level);
    // A profiler that is replaced is ended first: its buffered lines reach
    // its files, which get their end line.
    if (instance != nullptr) finalize();
    q_profiler *made = new q_profiler();
    instance = made;
    // A new number, so that an entry point left after its profiler ended is
    // not taken for one of this profiler.
    ++q_entrypoint::_generation;
    q_entrypoint::_calls = &k_profiler_calls;
    q_entrypoint::_profiling = made->_enabled;
}

void q_profiler::finalize() {
    func_tracer tracer("q_profiler::finalize", trace::level(), own_level);
    if (instance == nullptr) return;
    q_profiler *ending = instance;
    q_entrypoint::_profiling = 0;
    instance = nullptr;
    delete ending;
}

zq_pathname q_profiler::get_work_directory() {
    return instance != nullptr ? instance->directory : zq_pathname();
}

int q_profiler::get_profiler_buffer_size() { return instance != nullptr ? instance->buffer_size : 0; }

int q_profiler::halted(zulong) { return instance != nullptr ? instance->_halted : 0; }

int q_profiler::is_entry_enabled(ustring &name) {
    return instance != nullptr ? instance->_is_entry_enabled(name) : 0;
}

int q_profiler::_is_entry_enabled(ustring &name) {
    if (entries == nullptr) return 1;
    // The lookup runs traced methods of the table: halted keeps them from
    // asking here again, without end.
    int was_halted = _halted;
    _halted = 1;
    int found = entries->get(name) != nullptr;
    _halted = was_halted;
    return found;
}

void q_profiler::entry(ustring &name, zulong thread) {
    q_profiler *p = instance;
    if (p == nullptr) return;
    p->lock(thread);
    q_stack *stack = p->stacks.get_stack(thread, 1);
    if (stack != nullptr && stack->enabled()) stack->push(name);
    p->unlock(thread);
}

void q_profiler::exit(zulong thread) {
    q_profiler *p = instance;
    if (p == nullptr) return;
    p->lock(thread);
    q_stack *stack = p->stacks.get_stack(thread, 0);
    if (stack != nullptr && stack->enabled()) {
        stack->trace(p->_start, now_msec());
        stack->pop();
        p->stacks.set_stack(thread, stack);
    }
    p->unlock(thread);
}

void q_profiler::bookmark(ustring &tag, zulong thread) {
    q_profiler *p = instance;
    if (p == nullptr) return;
    p->lock(thread);
    // A thread that entered nothing yet has no stack: nothing to mark.
    q_stack *stack = p->stacks.get_stack(thread, 0);
    if (stack != nullptr && stack->enabled()) stack->trace(tag, p->_start, now_msec());
    p->unlock(thread);
}

void q_profiler::exit_all() {
    if (instance != nullptr) instance->exit_all_stacks();
}

void q_profiler::exit_all_stacks() {
    TRACED("q_profiler::exit_all", own_level);
    Keyslist *list = stacks.get_list();
    while (list->hasMoreElements()) {
        HashtableEntry *pair = static_cast<HashtableEntry *>(list->nextElement());
        if (pair == nullptr) break;
        q_stack *stack = static_cast<q_stack *>(pair->value);
        if (stack->enabled()) {
            stack->trace(_start, now_msec());
            stack->pop();
        }
    }
    delete list;
}

void q_profiler::lock(zulong) { set_halted(0); }

void q_profiler::unlock(zulong) { unset_halted(0); }

void q_profiler::set_halted(zlong) { _halted = 1; }

void q_profiler::unset_halted(zlong) { _halted = 0; }

void q_profiler::start(zulong) {}

void q_profiler::stop(zulong) {}
