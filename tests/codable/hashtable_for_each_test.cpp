/*
 * Checks that Hashtable::for_each hands its callback the same pairs in the same order as a
 * Keyslist walk, returns the number of calls it made, and ends once the callback returns 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codable/Hashtable.h"
#include "codable/HashtableEntry.h"
#include "codable/Keyslist.h"
#include "text/ustring.h"

namespace {

std::string text(const codable &c) { return static_cast<const ustring &>(c).mbcs_str(); }

struct seen {
    std::vector<std::string> pairs;
    size_t stop_after = 0;  // 0: never stop
};

int note(const codable &key, const codable &value, void *context) {
    seen *s = static_cast<seen *>(context);
    s->pairs.push_back(text(key) + "=" + text(value));
    // With stop_after 2 the first call finds 1 < 2 and returns 1, the second finds 2 < 2 false and
    // returns 0, so the pair that stops the visit is recorded too.
    return s->stop_after == 0 || s->pairs.size() < s->stop_after;
}

Hashtable filled(int n) {
    Hashtable t(3);
    for (int i = 0; i < n; ++i) {
        std::string k = "key" + std::to_string(i);
        // The table owns both strings once put accepts them; the keys all differ, so none is
        // refused.
        t.put(new ustring(k.c_str()), new ustring(std::to_string(i * i).c_str()));
    }
    return t;
}

TEST(HashtableForEach, VisitsEveryPairInKeyslistOrder) {
    Hashtable t = filled(12);  // grows past its first bucket array
    std::vector<std::string> expected;
    Keyslist walk(t.get_table(), t.get_length());
    while (walk.hasMoreElements()) {
        HashtableEntry *e = static_cast<HashtableEntry *>(walk.nextElement());
        expected.push_back(text(*e->key) + "=" + text(*e->value));
    }
    seen s;
    EXPECT_EQ(t.for_each(note, &s), 12);
    EXPECT_EQ(s.pairs, expected);
    EXPECT_EQ(expected.size(), 12u);
}

TEST(HashtableForEach, StopsWhenTheVisitSaysSo) {
    Hashtable t = filled(5);
    seen s;
    s.stop_after = 2;
    EXPECT_EQ(t.for_each(note, &s), 2);
    EXPECT_EQ(s.pairs.size(), 2u);
}

TEST(HashtableForEach, EmptyTableMakesNoCall) {
    Hashtable t;
    seen s;
    EXPECT_EQ(t.for_each(note, &s), 0);
    EXPECT_TRUE(s.pairs.empty());
}

}  // namespace
