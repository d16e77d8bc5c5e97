// Stanza and attribute descriptors, the conversions of rules-file texts and
// the test that a default value fits its attribute.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codable/pair.h"
#include "codable/vector.h"
#include "rules/attribute_descriptor.h"
#include "rules/stanza_descriptor.h"
#include "rules/value_validation.h"
#include "text/ustring.h"

#include "rules_test_support.h"

namespace {

using rules_test::items;
using rules_test::text;

// Callers pass the result of value_to_list or value_to_pair_list as a temporary, so the descriptor
// needs its own hold on the items once set_values returns. The kind of items must suit the type:
// pairs for choices, plain texts for a range.
attribute_descriptor attribute(zlong type, const vector &values) {
    attribute_descriptor a;
    a.set_type(type);
    a.set_values(values);
    return a;
}

struct default_case {
    const char *value;
    int accepted;
};

// Checks all cases against one descriptor. A failure does not stop the loop, and what and the
// value tell which case it was.
void expect_defaults(attribute_descriptor &a, const std::vector<default_case> &cases, const char *what) {
    for (const default_case &c : cases) {
        EXPECT_EQ(c.accepted, is_a_valid_default(ustring(c.value), &a)) << what << " default '" << c.value << "'";
    }
}

TEST(DescriptorValueConversion, TypeWords) {
    // The order is part of the test: the position plus one is the type number, from boolean as 1
    // to range as 10. 0 is left for texts that are no type word.
    const char *words[] = {"boolean",        "numeric", "string", "pathname",
                           "hex_buffer",     "single_choice", "multi_choice",
                           "character_mask", "object",  "range"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(i + 1, value_to_type(ustring(words[i]))) << words[i];
    // The match is exact: no change of case, no trimming and no accepted prefix, so "numeric " and
    // "range2" are both unknown.
    for (const char *other : {"", "Boolean", "numeric ", "int", "range2"})
        EXPECT_EQ(0, value_to_type(ustring(other))) << "'" << other << "'";
    EXPECT_EQ(1, equals_word(ustring("type"), "type"));
    EXPECT_EQ(0, equals_word(ustring("typ"), "type"));
    EXPECT_EQ(0, equals_word(ustring("types"), "type"));
    EXPECT_EQ(0, equals_word(ustring("Type"), "type"));
    // A text of two units whose second is a null unit. Comparing only up to the terminator would
    // take it for "y", so the length has to count as well.
    const zunit with_nul[] = {'y', 0};
    EXPECT_EQ(0, equals_word(ustring(with_nul, 2), "y"));
    EXPECT_EQ(1, equals_word(ustring(), ""));
    EXPECT_EQ(1, value_to_boolean(ustring("y")));
    // Only "y" means true. All other texts mean false and are not reported as errors, even "Y" and
    // "yes".
    for (const char *other : {"n", "Y", "yes", ""}) EXPECT_EQ(0, value_to_boolean(ustring(other))) << other;
}

TEST(DescriptorValueConversion, ListsLeaveEmptyPartsOutAndTrimNothing) {
    // The text splits into "", "a", "", " b", "c " and "". The three empty parts are dropped,
    // while the blanks in " b" and "c " stay part of the items.
    EXPECT_EQ((std::vector<std::string>{"a", " b", "c "}), items(value_to_list(ustring(",a,, b,c ,"))));
    EXPECT_TRUE(items(value_to_list(ustring(""))).empty());
    EXPECT_TRUE(items(value_to_list(ustring(",,,"))).empty());
    // A part is cut at its first ':' only; a part without one is its own key and value.
    EXPECT_EQ((std::vector<std::string>{"a:1", "x:x", "k:v:w", ":", "e:"}),
              items(value_to_pair_list(ustring("a:1,x,k:v:w,:,e:"))));
}

TEST(DescriptorValueConversion, LeadingIntegerReadsAsAtoiAndStaysInRange) {
    // Leading white space is skipped, one sign may follow, and reading stops at the first
    // character that is no digit: "1.5" gives 1 and "- 3" gives 0. Numbers beyond 32 bits are held
    // at the nearest limit, where atoi itself promises nothing.
    struct {
        const char *text;
        zlong n;
    } cases[] = {{"42", 42},          {"  -7x", -7},         {"+3", 3},  {"x4", 0},
                 {"", 0},             {"1.5", 1},            {"- 3", 0}, {"\t\n12", 12},
                 {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
    for (const auto &c : cases) EXPECT_EQ(c.n, leading_integer(ustring(c.text))) << "'" << c.text << "'";
}

TEST(DescriptorDefaultValidation, BooleanAndNumeric) {
    vector none(1);
    attribute_descriptor b = attribute(attribute_descriptor::t_boolean, none);
    // Stricter than value_to_boolean, which quietly reads unknown texts as false: a default has to
    // be exactly "y" or "n".
    expect_defaults(b, {{"y", 1}, {"n", 1}, {"Y", 0}, {"yes", 0}, {"", 0}, {"N", 0}}, "boolean");
    // The test looks at characters only: at most one sign, then nothing but digits, with no
    // blanks. That is why 99999999999 passes although leading_integer would have to cut it down to
    // the 32-bit limit.
    attribute_descriptor n = attribute(attribute_descriptor::t_numeric, none);
    // A sign alone passes as the empty text does: nothing but digits follows it.
    expect_defaults(n, {{"42", 1}, {"-7", 1}, {"+0", 1}, {"", 1}, {"-", 1}, {"4x", 0}, {"x4", 0},
                        {"1.5", 0}, {"- 3", 0}, {" 3", 0}, {"3 ", 0}, {"+-3", 0}, {"99999999999", 1}},
                    "numeric");
}

TEST(DescriptorDefaultValidation, SingleChoiceNamesTheValuePart) {
    attribute_descriptor a = attribute(attribute_descriptor::t_single_choice, value_to_pair_list(ustring("a:1,b:2")));
    // In "a:1" the key is "a" and the value "1". A default has to be one of the values, so the
    // keys "a" and "b" are refused.
    expect_defaults(a, {{"1", 1}, {"2", 1}, {"a", 0}, {"b", 0}, {"3", 0}, {"", 0}}, "single_choice");

    // The starting text shows whether the output is written: a lookup that fails returns 0 and
    // must leave it alone.
    ustring value("unchanged");
    EXPECT_EQ(1, a.find_choice_by_key(ustring("a"), value));
    EXPECT_EQ("1", text(value));
    ustring key("unchanged");
    // The output comes first here, whereas in find_choice_by_key it comes second. Both parameters
    // are strings, so the compiler does not notice when they are swapped.
    EXPECT_EQ(1, a.find_choice_by_value(key, ustring("2")));
    EXPECT_EQ("b", text(key));
    value = "unchanged";
    EXPECT_EQ(0, a.find_choice_by_key(ustring("c"), value));
    EXPECT_EQ("unchanged", text(value));
    key = "unchanged";
    // "a" is a key and not a value, so the search by value must not find it.
    EXPECT_EQ(0, a.find_choice_by_value(key, ustring("a")));
    EXPECT_EQ("unchanged", text(key));

    // A choice without ':' maps to itself both ways.
    attribute_descriptor x = attribute(attribute_descriptor::t_single_choice, value_to_pair_list(ustring("x")));
    EXPECT_EQ(1, x.find_choice_by_key(ustring("x"), value));
    EXPECT_EQ("x", text(value));
    EXPECT_EQ(1, x.find_choice_by_value(key, ustring("x")));
    EXPECT_EQ("x", text(key));
    expect_defaults(x, {{"x", 1}, {"X", 0}}, "single_choice x");
}

TEST(DescriptorDefaultValidation, FirstMatchingChoiceWins) {
    // The key "k" and the value "1" both occur twice. The search by key stops at k:1 and not k:2,
    // and the search by value also stops at k:1 and not j:1.
    attribute_descriptor a = attribute(attribute_descriptor::t_single_choice, value_to_pair_list(ustring("k:1,k:2,j:1")));
    ustring value, key;
    EXPECT_EQ(1, a.find_choice_by_key(ustring("k"), value));
    EXPECT_EQ("1", text(value));
    EXPECT_EQ(1, a.find_choice_by_value(key, ustring("1")));
    EXPECT_EQ("k", text(key));
}

TEST(DescriptorDefaultValidation, MultiChoiceValuesAreBitFlags) {
    // The flags add up to 7, and a default passes when its leading integer has no bit outside that
    // sum. So " 5" and "6abc" pass as 5 and 6, while 8 and 9 have the bit of 8 and -1 has all bits
    // set.
    attribute_descriptor a = attribute(attribute_descriptor::t_multi_choice, value_to_pair_list(ustring("r:1,w:2,x:4")));
    // Not a number counts as 0, which has no bit outside the flags.
    expect_defaults(a, {{"3", 1}, {"7", 1}, {"0", 1}, {"1", 1}, {"8", 0}, {"9", 0}, {"15", 0}, {"x", 1},
                        {"", 1}, {" 5", 1}, {"6abc", 1}, {"-1", 0}},
                    "multi_choice");
    // The flags are summed, not ORed: 1 and 1 give 2.
    attribute_descriptor twice = attribute(attribute_descriptor::t_multi_choice, value_to_pair_list(ustring("a:1,b:1")));
    // With a sum of 2 only that bit is allowed, so 1 and 3 are refused even though 1 is the value
    // of both choices.
    expect_defaults(twice, {{"2", 1}, {"1", 0}, {"3", 0}}, "multi_choice 1+1");
    // Large flags wrap instead of overflowing: these add up to 2^32, that is 0.
    attribute_descriptor big =
        attribute(attribute_descriptor::t_multi_choice, value_to_pair_list(ustring("a:2147483647,b:2147483647,c:2")));
    // 2147483647 + 2147483647 + 2 is 4294967296, which is 0 in 32 bits. No bit is left to allow,
    // not even that of the choice c:2.
    expect_defaults(big, {{"0", 1}, {"2", 0}, {"1", 0}}, "multi_choice wrapped");
    // No choices: only 0 (and texts that read as 0) pass.
    vector none(1);
    attribute_descriptor empty = attribute(attribute_descriptor::t_multi_choice, none);
    expect_defaults(empty, {{"0", 1}, {"abc", 1}, {"1", 0}}, "multi_choice without choices");
}

TEST(DescriptorDefaultValidation, RangeHoldsFirstNumberToLowAndSecondToHigh) {
    attribute_descriptor a = attribute(attribute_descriptor::t_range, value_to_list(ustring("1,10")));
    // A single number has to lie between both bounds. Of two numbers the first is only held to the
    // low bound and the second only to the high one, so "7,3" and "12,5" pass. Empty parts are
    // dropped, which makes ",5," a single 5 but leaves "," with no number; three numbers are
    // refused. "x" reads as 0 and falls below 1.
    expect_defaults(a, {{"5", 1},    {"1", 1},    {"10", 1},   {"1,10", 1}, {"0", 0},     {"11", 0},
                        {"0,5", 0},  {"5,11", 0}, {"7,3", 1},  {"12,5", 1}, {"1,2,3", 0}, {"", 0},
                        {",", 0},    {",5,", 1},  {"x", 0},    {"3x,4y", 1}},
                    "range 1,10");
    // Further bounds are not used.
    attribute_descriptor three = attribute(attribute_descriptor::t_range, value_to_list(ustring("1,10,3")));
    expect_defaults(three, {{"5", 1}, {"10", 1}, {"11", 0}}, "range 1,10,3");
    // A single bound refuses every value.
    attribute_descriptor one = attribute(attribute_descriptor::t_range, value_to_list(ustring("1")));
    // Even the bound itself is refused, because the test needs a low and a high bound before it
    // compares anything.
    expect_defaults(one, {{"1", 0}, {"5", 0}, {"", 0}}, "range 1");
    vector none(1);
    attribute_descriptor empty = attribute(attribute_descriptor::t_range, none);
    expect_defaults(empty, {{"0", 0}}, "range without bounds");
}

TEST(DescriptorDefaultValidation, OtherTypesAcceptAnything) {
    vector none(1);
    // 0 is the type of an attribute that was never given one; the others are string, pathname,
    // hex_buffer, character_mask and object. None of them puts a demand on the text, so even ""
    // passes.
    for (zlong type : {0, 3, 4, 5, 8, 9}) {
        attribute_descriptor a = attribute(type, none);
        expect_defaults(a, {{"", 1}, {"anything at all", 1}, {"-", 1}}, "untyped or free-text");
    }
    // Unknown type numbers accept too; a null attribute accepts nothing.
    attribute_descriptor odd = attribute(99, none);
    EXPECT_EQ(1, is_a_valid_default(ustring("z"), &odd));
    EXPECT_EQ(0, is_a_valid_default(ustring("z"), nullptr));
}

TEST(DescriptorDefaultValidation, ValuesOfTheOtherKindCountAsAbsent) {
    // A choice attribute whose block ended its values with "range": no pair, no choice.
    attribute_descriptor choice = attribute(attribute_descriptor::t_single_choice, value_to_list(ustring("1,2")));
    // The items here are plain texts and not pairs, so they are passed over: "1" is among them and
    // is still no valid choice.
    EXPECT_EQ(0, is_a_valid_default(ustring("1"), &choice));
    ustring v("kept");
    EXPECT_EQ(0, choice.find_choice_by_key(ustring("1"), v));
    EXPECT_EQ("kept", text(v));
    attribute_descriptor multi = attribute(attribute_descriptor::t_multi_choice, value_to_list(ustring("1,2")));
    // With no pair to add up, the sum of the flags is 0, so only a default that reads as 0 passes.
    EXPECT_EQ(1, is_a_valid_default(ustring("0"), &multi));
    EXPECT_EQ(0, is_a_valid_default(ustring("1"), &multi));
    // A range attribute whose values are choice pairs: no bounds.
    attribute_descriptor range = attribute(attribute_descriptor::t_range, value_to_pair_list(ustring("1,10")));
    // 5 lies between 1 and 10, but the bounds are stored as pairs and do not count, which leaves a
    // range without bounds.
    EXPECT_EQ(0, is_a_valid_default(ustring("5"), &range));
}

TEST(Descriptors, FreshAttributeIsEmpty) {
    // Type 0 is the untyped case, which accepts any default, so a descriptor that is not filled in
    // refuses nothing.
    attribute_descriptor a;
    EXPECT_EQ(0, a.get_type());
    EXPECT_EQ(0, a.get_mandatory());
    EXPECT_TRUE(a.get_default_value().empty());
    EXPECT_EQ(0, a.get_values().size());
    EXPECT_TRUE(a.get_validation_rule().empty());
    EXPECT_TRUE(a.get_object_builder().empty());
    EXPECT_EQ(nullptr, a.codable_name());
    EXPECT_EQ(0, a.hash_code());
    EXPECT_EQ(1, a.codable_version());
    EXPECT_EQ(0, a.class_id());
    EXPECT_EQ(0, a.object_size());
    stanza_descriptor s;
    EXPECT_EQ(nullptr, s.codable_name());
    EXPECT_EQ(0, s.hash_code());
    EXPECT_EQ(0, s.get_contexts().size());
    // An unknown name gives null, so callers have to check the result before using it.
    EXPECT_EQ(nullptr, s.get_attribute(ustring("x")));
}

TEST(Descriptors, AttributeNameGivenTwiceKeepsTheFirst) {
    stanza_descriptor s;
    // add_attribute takes over the descriptor in either case: it keeps it and returns 1, or
    // deletes it and returns 0. After a 0 the caller's pointer must not be used any more.
    attribute_descriptor *first = new attribute_descriptor();
    first->set_type(2);
    EXPECT_EQ(1, s.add_attribute(ustring("size"), first));
    attribute_descriptor *second = new attribute_descriptor();
    second->set_type(3);
    EXPECT_EQ(0, s.add_attribute(ustring("size"), second));  // deleted by the call
    ASSERT_NE(nullptr, s.get_attribute(ustring("size")));
    // Type 2 is that of the first descriptor, so the second one neither replaced nor changed it.
    EXPECT_EQ(2, s.get_attribute(ustring("size"))->get_type());
    EXPECT_EQ(nullptr, s.get_attribute(ustring("Size")));
}

TEST(Descriptors, CloneIsDeep) {
    std::unique_ptr<stanza_descriptor> original(new stanza_descriptor());
    original->set_contexts(value_to_list(ustring("add,remove")));
    original->set_inherits(value_to_list(ustring("base")));
    original->set_builder(ustring("make_it"));
    // Each field gets a value that differs from its default, so a field that clone forgets would
    // show up in the comparisons below.
    attribute_descriptor *a = new attribute_descriptor();
    a->set_type(attribute_descriptor::t_single_choice);
    a->set_mandatory(1);
    a->set_values(value_to_pair_list(ustring("a:1,b:2")));
    a->set_default_value(ustring("1"));
    a->set_validation_rule(ustring("rule"));
    a->set_object_builder(ustring("ob"));
    // The stanza owns the descriptor from here on. The pointer a stays usable only as long as
    // original lives, which is until the end of the test.
    ASSERT_EQ(1, original->add_attribute(ustring("mode"), a));

    // clone returns a pointer to a new object that the caller owns, and the cast restores its real
    // type.
    std::unique_ptr<stanza_descriptor> copy(static_cast<stanza_descriptor *>(original->clone()));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ((std::vector<std::string>{"add", "remove"}), items(copy->get_contexts()));
    EXPECT_EQ((std::vector<std::string>{"base"}), items(copy->get_inherits()));
    EXPECT_EQ("make_it", text(copy->get_builder()));
    // Borrowed from copy: it must not be used once copy has been reset.
    const attribute_descriptor *ca = copy->get_attribute(ustring("mode"));
    ASSERT_NE(nullptr, ca);
    EXPECT_NE(a, ca);
    // Compares the addresses of the items, not their texts. Two containers that shared their items
    // would have equal contents but would both delete the same objects.
    EXPECT_NE(original->get_contexts()[0], copy->get_contexts()[0]);
    EXPECT_NE(a->get_values()[0], ca->get_values()[0]);
    EXPECT_EQ(attribute_descriptor::t_single_choice, ca->get_type());
    EXPECT_EQ(1, ca->get_mandatory());
    EXPECT_EQ("1", text(ca->get_default_value()));
    EXPECT_EQ((std::vector<std::string>{"a:1", "b:2"}), items(ca->get_values()));
    EXPECT_EQ("rule", text(ca->get_validation_rule()));
    EXPECT_EQ("ob", text(ca->get_object_builder()));

    // Deleting the clone leaves the first descriptor intact (ASan checks the reads).
    copy.reset();
    EXPECT_EQ((std::vector<std::string>{"add", "remove"}), items(original->get_contexts()));
    ASSERT_NE(nullptr, original->get_attribute(ustring("mode")));
    EXPECT_EQ((std::vector<std::string>{"a:1", "b:2"}), items(original->get_attribute(ustring("mode"))->get_values()));

    std::unique_ptr<attribute_descriptor> acopy(static_cast<attribute_descriptor *>(a->clone()));
    // An attribute can also be cloned without its stanza. Replacing the values of the clone must
    // not reach the items that the original still holds.
    acopy->set_values(value_to_list(ustring("9")));
    EXPECT_EQ((std::vector<std::string>{"a:1", "b:2"}), items(a->get_values()));
}

}  // namespace
