// The selection of reports that a listing or removal asks for: by
// distribution id, endpoint (target) name and logger name, and whether
// finished or removed reports are shown too. An empty list selects nothing
// away.
#ifndef ULVEX_REPORT_FILTER_H
#define ULVEX_REPORT_FILTER_H

#include "codable/vector.h"

class filter {
public:
    // Lists empty; include_deleted as given.
    explicit filter(int include_deleted = 0);
    ~filter();

    // Each appends a new ustring of the multibyte text; a null text is ignored.
    void add_distribution_id(const char *id);
    void add_target_name(const char *name);
    void add_logger_name(const char *name);

    // The lists themselves (owning vectors of ustring).
    vector &get_distribution_ids() { return distribution_ids; }
    vector &get_target_names() { return target_names; }
    vector &get_logger_names() { return logger_names; }
    const vector &get_distribution_ids() const { return distribution_ids; }
    const vector &get_target_names() const { return target_names; }
    const vector &get_logger_names() const { return logger_names; }

    int get_include_deleted() const { return include_deleted; }
    void set_include_deleted(int value) { include_deleted = value; }

private:
    filter(const filter &) = delete;
    filter &operator=(const filter &) = delete;

    vector distribution_ids;
    vector target_names;
    vector logger_names;
    int include_deleted;
};

#endif
