// Conversions of rules-file texts into descriptor members, and the test
// that a value fits an attribute. All comparisons are exact, with case.
#ifndef ULVEX_RULES_VALUE_VALIDATION_H
#define ULVEX_RULES_VALUE_VALIDATION_H

#include "codable/vector.h"
#include "base/ulvex_types.h"
#include "text/ustring.h"

class attribute_descriptor;

// 1 when the text is exactly the ASCII word, compared unit by unit without
// building a string.
int equals_word(const ustring &text, const char *word);

// The type number of one of the ten type words ("boolean" 1 ... "range" 10),
// 0 for any other text.
zlong value_to_type(const ustring &text);
// 1 for "y", 0 for any other text.
zlong value_to_boolean(const ustring &text);
// Owning vector of the non-empty parts between ',' characters, untrimmed.
vector value_to_list(const ustring &text);
// Owning vector of pair: each part as value_to_list cuts it becomes the pair
// of the texts before and after its first ':', or the part twice without ':'.
vector value_to_pair_list(const ustring &text);

// 1 when the value fits the attribute's type and values as they stand, else 0.
// A null attribute accepts nothing.
int is_a_valid_default(ustring value, attribute_descriptor *attribute);

// The tests that is_a_valid_default uses. Entries of `values` of the other
// kind (texts where pairs are read, or pairs where texts are read) count as
// absent.
// The value equals the value text of one of the choice pairs.
int is_a_choice(const ustring &value, const vector &choices);
// The leading integer of the value has no bit outside the sum of the leading
// integers of the choice values.
int is_a_multichoice(const ustring &value, const vector &choices);
// "a" or "a,b" with a at least the first bound and b (a when absent) at most
// the second; fewer than two bounds refuse every value.
int is_a_valid_range(const ustring &value, const vector &bounds);

// The text's leading integer as atoi reads its multibyte form (leading
// blanks, a sign, digits), held within the 32-bit range; 0 without digits.
zlong leading_integer(const ustring &text);

#endif
