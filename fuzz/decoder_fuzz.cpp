// Decodes arbitrary bytes as a stream of object records and fields: the
// decoder must end in an error or a result, never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "codable/array_input_channel.h"
#include "base/codable.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/iterator.h"
#include "config/variable_list.h"
#include "text/ustring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<unsigned char> copy(data, data + size);
    variable_list vars(nullptr);
    vars.put(ustring("a"), ustring("$(b)"));
    vars.put(ustring("b"), ustring("x$(a)"));
    vars.put(ustring("c"), ustring("value"));

    decode_channel channel(new array_input_channel(copy.empty() ? nullptr : copy.data(),
                                                   static_cast<int>(copy.size())),
                           nullptr);
    decoder d(&channel);
    // Odd sizes have their decoded strings substituted.
    if (size % 2 == 1) d.set_variable_list(&vars);

    // Objects get ids in the order their records start: a record read here
    // is ours only when it starts at the next free id; a back-reference may
    // name an object that another one holds.
    auto next_free = [&d](zlong from) {
        while (d.find(from) != nullptr) ++from;
        return from;
    };
    std::set<codable *> owned;
    zlong next_id = 0;
    for (int round = 0; round < 64 && d.get_error() == 0; ++round) {
        codable *obj = nullptr;
        zlong before = next_free(next_id);
        d.decode_object(obj);
        if (obj != nullptr && d.find(before) == obj) owned.insert(obj);
        next_id = before;

        int i = 0;
        d.decode_integer_field(0, i);
        ustring s;
        d.decode_string_field(1, s);
        unsigned char *bytes = nullptr;
        int n = 0;
        d.decode_byte_array_field(12, bytes, n);
        delete[] bytes;
        iterator *it = nullptr;
        zlong first = next_free(next_id);
        d.decode_iterator(21, &it);
        if (it != nullptr) {
            zlong at = first;
            while (it->hasMoreElements()) {
                codable *e = it->nextElement();
                if (e == nullptr) continue;
                zlong end = next_free(at);
                zlong k = at;
                while (k < end && d.find(k) != e) ++k;
                if (k < end) {
                    owned.insert(e);
                    at = k + 1;
                }
            }
            delete it;
        }
        if (channel.get_bytes_read() >= static_cast<zlong>(size)) break;
    }
    for (codable *o : owned) delete o;
    return 0;
}
