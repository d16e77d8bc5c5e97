/*
 * Stores codable pointers in one heap array whose slots below count are in use. The owning flag
 * decides whether dropping an element also deletes it, and the destructor, assignment and
 * shrinking all go through resize, which applies that rule. Copies are made of clones and own
 * them, whatever the source did. The class has no stored form: its encode and import slots do
 * nothing, and decoding gives null.
 */
#include "codable/vector.h"

#include <cstdlib>

#include "text/traced.h"

namespace {

const int own_level = default_own_level;

}  // namespace

vector::vector(int owning) : capacity(0), count(0), data(nullptr), owning(owning) {
    TRACED("vector::vector", own_level);
}

vector::vector(const vector &other) : codable(other), capacity(0), count(0), data(nullptr), owning(1) {
    TRACED("vector::vector", own_level);
    reserve(other.count);
    append_clones(other);
}

vector &vector::operator=(const vector &other) {
    TRACED("vector::operator=", own_level);
    if (this == &other) return *this;
    // This must run before owning is set to 1: the old elements are dropped under the old flag, so
    // borrowed ones are not deleted.
    resize(0);
    append_clones(other);
    owning = 1;
    return *this;
}

// A null slot stays null instead of being dereferenced.
void vector::append_clones(const vector &other) {
    for (zlong i = 0; i < other.count; ++i) {
        codable *e = other.data[i];
        push_back(e != nullptr ? e->clone() : nullptr);
    }
}

codable *vector::clone() const {
    TRACED("vector::clone", own_level);
    return new vector(*this);
}

vector::~vector() {
    TRACED("vector::~vector", own_level);
    resize(0);
    delete[] data;
}

// Never travels by name.
const char *vector::codable_name() const { return nullptr; }

codable *vector::decode_object(decoder &, zlong) { return nullptr; }

void vector::encode_object(encoder &) const {}

void vector::import(importer &) {}

void vector::export_(exporter &) {}

zlong vector::codable_version() const { return 1; }

int vector::index_of(const codable &obj) const {
    TRACED("vector::index_of", own_level);
    for (zlong i = 0; i < count; ++i) {
        if (data[i] != nullptr && (*data[i] == obj)) {
            TRETURN(i);
        }
    }
    TRETURN(-1);
}

void vector::reserve(int n) {
    TRACED("vector::reserve", own_level);
    if (capacity >= n) return;
    codable **slots = new codable *[n]();
    for (zlong i = 0; i < count; ++i) slots[i] = data[i];
    delete[] data;
    data = slots;
    capacity = n;
}

void vector::push_back(codable *obj) {
    TRACED("vector::push_back", own_level);
    // Growth from empty gives 32 slots, then 64, 128 and so on. reserve moves only the pointers,
    // so the elements stay where they are in memory.
    if (count == capacity) reserve(count == 0 ? initial_capacity : count * 2);
    data[count++] = obj;
}

void vector::insert(codable *obj, int index) {
    TRACED("vector::insert", own_level);
    if (index < 0) index = 0;
    if (index > count) index = count;
    // The null makes room at the end, growing the array if needed. Shifting then runs from the
    // back so that no pointer is overwritten early: inserting X at 1 into A, B, C gives A, X, B,
    // C.
    push_back(nullptr);
    for (zlong i = count - 1; i > index; --i) data[i] = data[i - 1];
    data[index] = obj;
}

// A borrowing vector only drops the pointer: its elements belong to others.
void vector::remove(int index) {
    TRACED("vector::remove", own_level);
    if (count == 0) return;
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
    if (owning && data[index] != nullptr) delete data[index];
    for (zlong i = index; i < count - 1; ++i) data[i] = data[i + 1];
    --count;
    data[count] = nullptr;
}

void vector::pop_back(int del) {
    TRACED("vector::pop_back", own_level);
    if (count == 0) return;
    --count;
    // With del 0 the old pointer stays in the slot beyond count, where neither resize nor the
    // destructor looks, so the element survives.
    if (del) {
        if (owning) delete data[count];
        data[count] = nullptr;
    }
}

void vector::resize(int n) {
    TRACED("vector::resize", own_level);
    // A negative n gets past this test and then counts as 0. Capacity is kept for later use.
    if (n >= count) return;
    if (n < 0) n = 0;
    for (zlong i = n; i < count; ++i) {
        if (owning && data[i] != nullptr) delete data[i];
        data[i] = nullptr;
    }
    count = n;
}

void vector::sort(int (*compare)(const void *, const void *)) {
    TRACED("vector::sort", own_level);
    if (count < 2 || compare == nullptr) return;
    std::qsort(data, (size_t)count, sizeof(codable *), compare);
}
