// Decodes arbitrary bytes as an encoded software package (first byte even)
// or as a package block whose first member holds one (first byte odd): the
// result is a package or a refusal, never a crash, a hang or a leak.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codable/array_input_channel.h"
#include "package/cm_package.h"
#include "package/dynamic_variable_list.h"
#include "package/sp_object.h"
#include "zip/unzipping_channel.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Decoding builds the variable chain, which reads the configuration:
    // keep it out of the real one.
    char home[] = "/tmp/ulvex-sp-fuzz-XXXXXX";
    if (mkdtemp(home) != nullptr) setenv("HOME", home, 1);
    if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        struct stat st;
        const char *target = stat("/etc/Corvex", &st) == 0 ? "/etc/Corvex" : "/etc";
        if (mount("ulvex-fuzz", target, "tmpfs", 0, "mode=0755") == 0 && stat("/etc/Corvex", &st) != 0)
            mkdir("/etc/Corvex", 0755);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    std::vector<unsigned char> copy(data + 1, data + size);
    int zipped = data[0] & 1;
    int substitute = (data[0] >> 1) & 1;
    sp_object::sp_type type = (sp_object::sp_type)((data[0] >> 2) % 3);
    cm_package *package = nullptr;
    sp_object sp;
    array_input_channel *in = new array_input_channel(copy.empty() ? nullptr : copy.data(), (int)copy.size());
    int result = -1;
    if (zipped) {
        unzipping_channel zip(in);
        if (zip.get_next_entry() != nullptr) result = sp.decode(package, &zip, substitute, type);
    } else {
        result = sp.decode(package, in, substitute, type);
        delete in;
    }
    // A package exactly when the decoding succeeded.
    if (result != -1 && (package != nullptr) != (result == 0)) std::abort();
    dynamic_variable_list::set_package(nullptr);
    delete package;
    return 0;
}
