/*
 * Gathers the texts of a selection in three owning lists, which log_protocol::test compares with a
 * report.
 */
#include "report/filter.h"

#include <memory>

#include "text/ustring.h"

namespace {

void add_text(vector &list, const char *text) {
    if (text == nullptr) return;
    // s keeps the text until the list has it: an exception in push_back frees it, and the release
    // prevents a second deletion.
    std::unique_ptr<ustring> s(new ustring(text));
    list.push_back(s.get());
    s.release();
}

}  // namespace

filter::filter(int deleted)
    : distribution_ids(1), target_names(1), logger_names(1), include_deleted(deleted) {}

filter::~filter() {}

void filter::add_distribution_id(const char *id) { add_text(distribution_ids, id); }

void filter::add_target_name(const char *name) { add_text(target_names, name); }

void filter::add_logger_name(const char *name) { add_text(logger_names, name); }
