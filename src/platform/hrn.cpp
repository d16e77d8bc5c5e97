/*
 * Answers queries from process-wide settings that the test hooks fill and that are all null at the
 * start. The setters share one copy helper, which frees the previous text, so a label or cache
 * directory handed out earlier must not be used after the next set or reset. Variables sit in two
 * parallel arrays with a common index, and a slot is free when its name is null.
 */
#include "platform/hrn.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mg_mem.h"

namespace {

// Plain data only: every text is a malloc'd copy or null.
char *label_text = nullptr;
char *cache_base_text = nullptr;
char *interp_override = nullptr;
char interp_text[96];

const int max_variables = 16;
char *variable_names[max_variables];
char *variable_values[max_variables];

// Replaces *slot by a copy of text (null clears). 0 when no memory.
int keep_copy(char **slot, const char *text) {
    // Copying comes before freeing, so the old text survives a failed allocation and text may even
    // be *slot itself.
    char *copy = nullptr;
    if (text != nullptr) {
        copy = strdup(text);
        if (copy == nullptr) return 0;
    }
    free(*slot);
    *slot = copy;
    return 1;
}

int variable_index(const char *name) {
    for (int i = 0; i < max_variables; ++i) {
        if (variable_names[i] != nullptr && strcmp(variable_names[i], name) == 0) return i;
    }
    return -1;
}

}  // namespace

extern "C" {

const char *hrn_get_label() { return label_text; }

const char *hrn_get_cache_base() { return cache_base_text; }

char *hrn_expand_variable(const char *name) {
    if (name == nullptr) return nullptr;
    int i = variable_index(name);
    // A name can stand without a value when memory ran out between the two copies; it counts as
    // unknown.
    if (i < 0 || variable_values[i] == nullptr) return nullptr;
    return mg_strdup(variable_values[i]);
}

const char *get_interp(int, int) {
    if (interp_override != nullptr) return interp_override;
    struct utsname u;
    const char *machine = uname(&u) == 0 ? u.machine : "unknown";
    snprintf(interp_text, sizeof interp_text, "linux-%s", machine);
    return interp_text;
}

void hrn_test_set_label(const char *label) { keep_copy(&label_text, label); }

void hrn_test_set_cache_base(const char *dir) { keep_copy(&cache_base_text, dir); }

int hrn_test_set_variable(const char *name, const char *value) {
    if (name == nullptr) return 0;
    int i = variable_index(name);
    if (i < 0) {
        if (value == nullptr) return 1;
        // Removals leave gaps, so the first free slot is taken: with slots 0 and 2 in use, the new
        // name goes to 1.
        for (i = 0; i < max_variables && variable_names[i] != nullptr; ++i) {
        }
        if (i == max_variables) return 0;
        if (!keep_copy(&variable_names[i], name)) return 0;
    }
    if (!keep_copy(&variable_values[i], value)) return 0;
    if (value == nullptr) keep_copy(&variable_names[i], nullptr);
    return 1;
}

void hrn_test_set_interp(const char *type) { keep_copy(&interp_override, type); }

void hrn_test_reset() {
    keep_copy(&label_text, nullptr);
    keep_copy(&cache_base_text, nullptr);
    keep_copy(&interp_override, nullptr);
    for (int i = 0; i < max_variables; ++i) {
        keep_copy(&variable_names[i], nullptr);
        keep_copy(&variable_values[i], nullptr);
    }
}

}  // extern "C"
