// The growable array of codable pointers, its iterator and its collection form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "codable/vector.h"
#include "codable/vector_iterator.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

// SetUp sets it to 0 before a test and TearDown expects 0 after it.
int g_alive = 0;  // live item objects

// A small codable whose equality is its number.
struct item : codable {
    explicit item(int n) : n(n) { ++g_alive; }
    // Clones come through here, so they must be counted too, or their destructors would take the
    // count below zero.
    item(const item &o) : codable(o), n(o.n) { ++g_alive; }
    ~item() override { --g_alive; }
    codable *clone() const override { return new item(*this); }
    int operator==(const codable &o) const override {
        const item *p = dynamic_cast<const item *>(&o);
        return p != nullptr && p->n == n;
    }
    const char *codable_name() const override { return nullptr; }
    void import(importer &) override {}
    void export_(exporter &) override {}
    int n;
};

// Equal to nothing, whatever it is compared with.
struct loner : item {
    explicit loner(int n) : item(n) {}
    int operator==(const codable &) const override { return 0; }
};

// Reads the protected state that the interface does not show.
struct probe : vector {
    explicit probe(int owning) : vector(owning) {}
    // Goes through vector's copy constructor, so that the capacity and ownership it sets can be
    // read.
    explicit probe(const vector &v) : vector(v) {}
    using vector::operator=;
    int cap() const { return capacity; }
    int owns() const { return owning; }
};

// The cast is unchecked: v must hold items at valid indexes.
int num(const vector &v, int i) { return static_cast<item *>(v[i])->n; }

std::string nums(const vector &v) {
    std::string s;
    for (int i = 0; i < v.size(); ++i) s += std::to_string(num(v, i)) + (i + 1 < v.size() ? "," : "");
    return s;
}

// Adds items numbered from 0 to n - 1. They are made with new, so v must be an owning vector.
void fill(vector &v, int n) {
    for (int i = 0; i < n; ++i) v.push_back(new item(i));
}

// The locals of a test body are gone when TearDown runs, so items still counted then were leaked,
// and a negative count means a double delete.
class VectorTest : public ::testing::Test {
protected:
    void SetUp() override { g_alive = 0; }
    void TearDown() override { EXPECT_EQ(0, g_alive) << "items leaked or deleted twice"; }
};

TEST_F(VectorTest, GrowthStartsAt32AndDoublesFromTheSize) {
    probe v(1);
    EXPECT_EQ(0, v.cap());
    v.push_back(new item(0));
    EXPECT_EQ(32, v.cap());
    fill(v, 31);
    EXPECT_EQ(32, v.cap());
    // The 33rd item meets a full array of 32, which doubles to 64.
    v.push_back(new item(32));
    EXPECT_EQ(64, v.cap());
    EXPECT_EQ(33, v.size());

    probe small(1);
    fill(small, 5);
    probe copy(small);
    // A copy gets room for exactly its elements. The next push_back then doubles 5 to 10 and does
    // not go to the 32 that an empty vector starts with.
    EXPECT_EQ(5, copy.cap());
    copy.push_back(new item(5));
    EXPECT_EQ(10, copy.cap());
    EXPECT_EQ("0,1,2,3,4,5", nums(copy));
}

TEST_F(VectorTest, InsertClampsItsIndex) {
    struct {
        // Anything below 0 inserts at the front and anything above the size appends: with three
        // items, 13 acts as 3.
        int index;
        const char *expected;
    } cases[] = {{-5, "9,0,1,2"}, {0, "9,0,1,2"}, {1, "0,9,1,2"}, {3, "0,1,2,9"}, {13, "0,1,2,9"}};
    for (const auto &c : cases) {
        vector v(1);
        fill(v, 3);
        v.insert(new item(9), c.index);
        EXPECT_EQ(c.expected, nums(v)) << "index " << c.index;
    }
}

TEST_F(VectorTest, RemoveClampsAndDeletesOnlyWhenOwning) {
    vector v(1);
    fill(v, 3);
    // 99 is brought down to the last index, 2, which leaves "0,1".
    v.remove(99);
    EXPECT_EQ("0,1", nums(v));
    EXPECT_EQ(2, g_alive);
    // -1 is brought up to 0, so the first item goes.
    v.remove(-1);
    EXPECT_EQ("1", nums(v));
    EXPECT_EQ(1, g_alive);

    vector empty(1);
    empty.remove(0);
    EXPECT_EQ(0, empty.size());

    // These live on the stack, so the vector that holds them must be a borrowing one; an owning
    // one would delete them.
    item a(1), b(2), c(3);
    vector borrowing(0);
    borrowing.push_back(&a);
    borrowing.push_back(&b);
    borrowing.push_back(&c);
    borrowing.remove(1);
    EXPECT_EQ("1,3", nums(borrowing));
    // Counts a, b, c and the one item left in v.
    EXPECT_EQ(4, g_alive);  // b is still alive
}

TEST_F(VectorTest, PopBackAndResize) {
    vector v(1);
    item *kept = new item(7);
    v.push_back(new item(0));
    v.push_back(kept);
    // 0 takes the item out without deleting it, even from an owning vector. The caller is then
    // responsible for it, hence the delete below.
    v.pop_back(0);
    EXPECT_EQ(1, v.size());
    EXPECT_EQ(2, g_alive);
    delete kept;
    v.pop_back(1);
    EXPECT_EQ(0, v.size());
    EXPECT_EQ(0, g_alive);
    v.pop_back(1);  // empty: nothing

    fill(v, 3);
    // resize does not add elements: asking for 5 leaves the three that exist.
    v.resize(5);
    EXPECT_EQ(3, v.size());
    // Shrinking an owning vector deletes the items cut off, here 1 and 2.
    v.resize(1);
    EXPECT_EQ("0", nums(v));
    EXPECT_EQ(1, g_alive);

    item a(1), b(2), c(3);
    vector borrowing(0);
    borrowing.push_back(&a);
    borrowing.push_back(&b);
    borrowing.push_back(&c);
    borrowing.resize(1);
    EXPECT_EQ(1, borrowing.size());
    borrowing.pop_back(1);  // a borrowing vector deletes nothing
    // The item left in v, and a, b and c.
    EXPECT_EQ(4, g_alive);
}

TEST_F(VectorTest, CopiesOwnClones) {
    item a(1), b(2);
    vector borrowing(0);
    borrowing.push_back(&a);
    borrowing.push_back(&b);
    {
        probe copy(borrowing);
        // A copy owns its elements even when the source only borrows, because they are fresh
        // clones that nobody else would delete.
        EXPECT_EQ(1, copy.owns());
        EXPECT_EQ("1,2", nums(copy));
        EXPECT_NE(&a, copy[0]);
        EXPECT_EQ(4, g_alive);
    }
    EXPECT_EQ(2, g_alive);  // the clones went with the copy, the originals stay

    codable *c = borrowing.clone();
    vector *cv = dynamic_cast<vector *>(c);
    ASSERT_NE(nullptr, cv);
    EXPECT_EQ("1,2", nums(*cv));
    // clone copies deeply as well: the element is a new object and not b itself.
    EXPECT_NE(&b, (*cv)[1]);
    delete c;
    EXPECT_EQ(2, g_alive);
}

TEST_F(VectorTest, Assignment) {
    vector owning(1);
    fill(owning, 3);
    vector &same = owning;
    // Source and target are one vector. Deleting the old items first would destroy the ones to be
    // cloned.
    owning = same;
    EXPECT_EQ("0,1,2", nums(owning));
    EXPECT_EQ(3, g_alive);

    item x(8);
    {
        probe target(0);
        target.push_back(&x);
        target = owning;  // drops x without deleting it, then owns clones
        EXPECT_EQ(1, target.owns());
        EXPECT_EQ("0,1,2", nums(target));
        // Three originals, x and three clones make 7.
        EXPECT_EQ(7, g_alive);
    }
    EXPECT_EQ(4, g_alive);

    {
        vector target(1);
        fill(target, 5);
        target = owning;  // an owning target deletes what it held
        // Three originals, x and three clones again; the five items that target held are gone, or
        // the count would be 12.
        EXPECT_EQ(7, g_alive);
    }
    EXPECT_EQ(4, g_alive);
}

TEST_F(VectorTest, IndexOfUsesTheElementsEquality) {
    vector v(1);
    EXPECT_EQ(-1, v.index_of(item(1)));
    v.push_back(new item(4));
    v.push_back(new item(5));
    v.push_back(new item(5));
    // Two elements match; the index of the first is returned.
    EXPECT_EQ(1, v.index_of(item(5)));
    EXPECT_EQ(-1, v.index_of(item(6)));

    vector lonely(1);
    // item(5) == loner(5) would hold, as a loner is an item with the same number. So the result
    // shows which side's operator== is called.
    lonely.push_back(new loner(5));
    // The argument would accept it, but the element decides.
    EXPECT_EQ(-1, lonely.index_of(item(5)));
}

TEST_F(VectorTest, SortPassesSlotPointers) {
    vector v(1);
    int order[] = {3, 1, 2, 0};
    for (int n : order) v.push_back(new item(n));
    // As with qsort, the comparator gets the addresses of two slots, and a slot holds a pointer.
    // It has to dereference once to reach the item pointer.
    v.sort([](const void *a, const void *b) {
        const item *x = *static_cast<item *const *>(a);
        const item *y = *static_cast<item *const *>(b);
        return x->n - y->n;
    });
    EXPECT_EQ("0,1,2,3", nums(v));
}

TEST_F(VectorTest, IteratorWalksAndMayOwnItsVector) {
    vector empty(0);
    // The 0 leaves the vector with the caller; with 1 the iterator deletes it, as at the end of
    // this test.
    vector_iterator none(&empty, 0);
    EXPECT_EQ(0, none.hasMoreElements());
    EXPECT_EQ(nullptr, none.nextElement());

    vector v(1);
    fill(v, 2);
    vector_iterator it(&v, 0);
    std::string seen;
    while (it.hasMoreElements()) {
        item *e = static_cast<item *>(it.nextElement());
        seen += std::to_string(e->n);
        if (e->n == 1) v.push_back(new item(2));  // reached: the size is read each time
    }
    EXPECT_EQ("012", seen);
    // Past the end nextElement keeps answering with null.
    EXPECT_EQ(nullptr, it.nextElement());

    vector *owned = new vector(1);
    fill(*owned, 2);
    iterator *owner = new vector_iterator(owned, 1);
    delete owner;  // deletes the vector and so its elements
    // The three items still counted belong to v, which its borrowing iterator left alone.
    EXPECT_EQ(3, g_alive);
}

TEST(VectorCodable, HasNoNameAndVersionOne) {
    vector v(0);
    EXPECT_EQ(nullptr, v.codable_name());
    EXPECT_EQ(1, v.codable_version());
}

// --- collection form ------------------------------------------------------

TEST(VectorWire, StringsTravelAsACollection) {
    vector strings(1);
    strings.push_back(new ustring("a"));
    strings.push_back(new ustring("bc"));
    bytes written = encoded_with([&](encoder &e) {
        vector_iterator it(&strings, 0);
        e.encode_iterator(7, it);
    });
    // Field id 7 and the type byte 15 come first, then the records of the elements, then a 00
    // where another record would start. No element count is sent.
    bytes golden = from_hex("00 07 15") + ustring_record("a") + ustring_record("bc") + from_hex("00");
    EXPECT_EQ(golden, written);

    // Read back: the iterator owns a borrowing vector; the caller takes the elements.
    bytes data = written;
    decode_channel channel(new array_input_channel(&data[0], static_cast<int>(data.size())), nullptr);
    decoder d(&channel);
    iterator *it = nullptr;
    d.decode_iterator(7, &it);
    ASSERT_EQ(0, d.get_error());
    ASSERT_NE(nullptr, it);
    // back has to own the elements: deleting the iterator removes its vector but not the strings
    // in it.
    vector back(1);
    while (it->hasMoreElements()) back.push_back(it->nextElement());
    delete it;
    ASSERT_EQ(2, back.size());
    EXPECT_EQ(0, static_cast<ustring *>(back[1])->compare(ustring("bc")));

    // Encoding the strings read back must give the first bytes again.
    bytes again = encoded_with([&](encoder &e) {
        vector_iterator it2(&back, 0);
        e.encode_iterator(7, it2);
    });
    EXPECT_EQ(written, again);
}

}  // namespace
