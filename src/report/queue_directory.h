// The directory of the endpoint's message queue: "message" under the
// working directory, its path ending in '/'. Computed on first use and kept
// for the life of the process, so a later change of the setting is not seen.
// The queued messages take it from here too (the message layer lies above
// this one), so every user sees the same directory.
#ifndef ULVEX_REPORT_QUEUE_DIRECTORY_H
#define ULVEX_REPORT_QUEUE_DIRECTORY_H

#include "fs/zq_pathname.h"

class queue_directory {
public:
    // The working directory (setting "working_dir") joined with "message/";
    // "/message/" when the setting is empty.
    static zq_pathname &get_work_dir();
    // 0 when the setting was empty when the directory was computed: the
    // directory is then "/message/", where nothing is to be queued.
    static int has_working_directory();
};

#endif
