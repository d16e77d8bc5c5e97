/*
 * Answers counter calls with fixed results, so callers can run the same sequence without a shared
 * file. The one method with real work is resize_table, which replaces the static array with a
 * larger one.
 */
#include "store/shared_file_counter.h"

#include <climits>
#include <cstring>
#include <new>

#include "text/traced.h"
#include "text/ustring.h"

namespace {

const int own_level = default_own_level;
// Room made by a resize while no table exists yet.
const int first_capacity = 16;

}  // namespace

zlong *shared_file_counter::_table = nullptr;
int shared_file_counter::_table_size = -1;
int shared_file_counter::_table_capacity = 0;

int shared_file_counter::load_table() {
    TRACED("shared_file_counter::load_table", own_level);
    TRETURN(1);
}

int shared_file_counter::get_counter(const ustring &name) {
    TRACED("shared_file_counter::get_counter", own_level);
    (void)name;
    TRETURN(0);
}

int shared_file_counter::inc_counter(const ustring &name, int n) {
    TRACED("shared_file_counter::inc_counter", own_level);
    (void)name;
    (void)n;
    TRETURN(1);
}

void shared_file_counter::clear_table() {
    TRACED("shared_file_counter::clear_table", own_level);
}

void shared_file_counter::commit() {
    TRACED("shared_file_counter::commit", own_level);
}

void shared_file_counter::resize_table() {
    TRACED("shared_file_counter::resize_table", own_level);
    int capacity = _table_capacity;
    // Capacity goes from 0 to 16, then 32, 64 and so on.
    if (capacity < first_capacity / 2) {
        capacity = first_capacity;
    } else if (capacity > INT_MAX / 2) {
        // Checked before the doubling, which would overflow an int.
        TLOG(2, "counter table cannot grow beyond %d counters", _table_capacity);
        return;
    } else {
        capacity *= 2;
    }
    // The new array is zeroed, so the added counters start at 0. If the allocation fails, the old
    // table and its capacity stay in place.
    zlong *grown = new (std::nothrow) zlong[capacity]();
    if (grown == nullptr) {
        TLOG(2, "no memory for %d counters", capacity);
        return;
    }
    int keep = _table_size;
    // The size starts at -1, which must become 0 before it is used as a copy length.
    if (keep < 0 || _table == nullptr) keep = 0;
    if (keep > _table_capacity) keep = _table_capacity;
    if (keep > 0) std::memcpy(grown, _table, sizeof(zlong) * (size_t)keep);
    delete[] _table;
    _table = grown;
    _table_capacity = capacity;
    TLOG(5, "capacity %d", capacity);
}
