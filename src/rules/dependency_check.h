// The dependency check of a package: its dependency text, a condition over
// the installed software, evaluated without and with the package counted as
// installed, and decided by a check style.
#ifndef ULVEX_RULES_DEPENDENCY_CHECK_H
#define ULVEX_RULES_DEPENDENCY_CHECK_H

#include "base/ulvex_types.h"
#include "text/ustring.h"

class variable_list;

// 1 when the dependency holds under the style, 0 when not; on 0 `rc` is 1
// when an operand variable stayed undefined (else 0) and `message` explains
// the verdict. On 1 both are left as they were. `package` is name^version,
// or empty for a single evaluation. Styles: 1 holds now; 2 a verdict that
// only the package makes true is refused; 3 a verdict that the package
// makes false is refused; others accept whatever differs.
// `variables` resolves the text's variables (the installed-software list or
// a chain headed by it); the installed_software value of its own table is
// changed only between the two evaluations.
ULVEX_EXPORT int is_valid_dependency(variable_list *variables, const ustring &dependency,
                                     const ustring &package, int style, int &rc, ustring &message);

// The check style for an operation code and a catalogue db status: 0, 2 or
// 3. The first argument is not used.
ULVEX_EXPORT int get_check_dependency_style(zlong unused, zlong operation, zlong status);

#endif
