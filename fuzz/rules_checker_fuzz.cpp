// Loads arbitrary bytes as a rules file and runs the lookups over what was
// stored: every load ends in a result, never a crash, a hang or a leak.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/zq_pathname.h"
#include "rules/rules_checker.h"
#include "text/ustring.h"

namespace {

// The input lives in a memory file, reached by its /proc path: no file is
// left behind, whatever way the fuzzer ends.
int memory_file() {
    static int fd = ::memfd_create("rules.spr", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16)) return 0;
    int fd = memory_file();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != (ssize_t)size) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    rules_checker rules;
    int loaded = rules.initialize(zq_pathname(path.c_str()));
    if (loaded != 0 && loaded != 1) std::abort();
    if (loaded == 0 && rules.get_error_line() == 0) std::abort();

    // Names from the input itself, so that stored keys are met.
    const char *names[] = {"file", "a", "b", "root", "remove", "x", "size"};
    for (const char *n : names) {
        for (const char *m : names) {
            ustring name(n);
            rules.get_stanza_descriptor(name, ustring(m));
            rules.get_attribute_descriptor(ustring(n), ustring(m));
        }
    }
    ustring version("4.2");
    rules.validate_version(version);
    return 0;
}
