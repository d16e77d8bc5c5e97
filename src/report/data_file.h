// Helpers of the reports that keep a data file: the bulk report and the
// property-file reports.
#ifndef ULVEX_REPORT_DATA_FILE_H
#define ULVEX_REPORT_DATA_FILE_H

#include "fs/zq_pathname.h"

class log_protocol;
class report;
class ustring;

// Initialises p (when there is one) with r's values, path as its pathname
// and no optional parameters: what a report with a data file hands its
// protocol after decoding.
void initialize_with_data_file(log_protocol *p, const report &r, const zq_pathname &path);

// The data file of a property-file report named by a text from a stream: the
// path when it names a file "vn2" or "dm" and six digits directly in the
// queue directory, else the empty path (the text comes from a message file,
// and the host's protocol reads the file it names).
zq_pathname queued_data_file(const ustring &text);

#endif
