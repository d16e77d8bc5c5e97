// What the rules tests read back from descriptors: texts and the elements of
// their vectors.
#ifndef ULVEX_TESTS_RULES_RULES_TEST_SUPPORT_H
#define ULVEX_TESTS_RULES_RULES_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "codable/pair.h"
#include "codable/vector.h"
#include "text/ustring.h"

namespace rules_test {

inline std::string text(const ustring &s) { return s.mbcs_str() != nullptr ? s.mbcs_str() : ""; }

// The elements of a vector of texts, or of pairs as "x:y".
inline std::vector<std::string> items(const vector &v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); ++i) {
        if (const pair *p = dynamic_cast<const pair *>(v[i]))
            out.push_back(text(p->get_x()) + ":" + text(p->get_y()));
        else if (const ustring *s = dynamic_cast<const ustring *>(v[i]))
            out.push_back(text(*s));
        else
            out.push_back("?");
    }
    return out;
}

}  // namespace rules_test

#endif
