// Reads arbitrary bytes as a zip archive, member by member through the
// sequential reader (in pieces, as a network stream delivers them) and
// through the central directory reader: every input must end in members or
// an error, never a crash, a hang or a leak.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/input_channel.h"
#include "codable/vector.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"
#include "zip/zip_file.h"

namespace {

// Serves the input in pieces of a fixed size.
class pieces : public input_channel {
public:
    pieces(const uint8_t *data, size_t size, int piece) : data(data), size(size), piece(piece) {}
    int read() override { return pos < size ? data[pos++] : -1; }
    int read(unsigned char *buf, int n) override {
        if (n < 1) return 0;
        if (pos >= size) return -1;
        size_t k = std::min({(size_t)n, (size_t)piece, size - pos});
        std::memcpy(buf, data + pos, k);
        pos += k;
        return (int)k;
    }
    zlong ignore(zlong n) override {
        size_t k = n < 0 ? 0 : std::min((size_t)n, size - pos);
        pos += k;
        return (zlong)k;
    }
    void close() override {}
    int get_error() override { return 0; }

private:
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    int piece;
};

void read_members(const uint8_t *data, size_t size, int piece, int block) {
    unzipping_channel z(new pieces(data, size, piece));
    std::vector<unsigned char> buf((size_t)block);
    size_t delivered = 0;
    for (int member = 0; member < 256; ++member) {
        zip_entry *e = (member % 5 == 4) ? z.get_next_directory_entry() : z.get_next_entry();
        if (e == nullptr) break;
        int n;
        // Half of the members are left half read, for get_next_entry to skip.
        int reads = member % 2 == 0 ? 1 << 30 : 2;
        while (reads-- > 0 && (n = z.read(buf.data(), block)) > 0) {
            delivered += (size_t)n;
            if (delivered > (64u << 20)) return;  // enough of a highly compressed bomb
        }
        (void)z.get_bytes_read();
    }
    (void)z.get_error();
}

void read_directory(const uint8_t *data, size_t size) {
    int fd = ::memfd_create("unzip_fuzz", 0);
    if (fd < 0) return;
    if (::write(fd, data, size) == (ssize_t)size) {
        char name[64];
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        zip_file z(name);
        z.readCEN();
        std::unique_ptr<vector> entries(z.getCEN());
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    read_members(data, size, 1 << 20, 4096);
    read_members(data, size, 1 + (int)(size % 13), 1 + (int)(size % 700));
    read_directory(data, size);
    return 0;
}
