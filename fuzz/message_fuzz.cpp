// Decodes arbitrary bytes as one object record and, when it is a message or
// a policy, copies, executes, lists, sorts and encodes it: no crash, no
// double delete, no leak, whatever back-references the collections hold. A
// decoded message has no file of its own, so nothing touches the disk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "message/CompositeMessage.h"
#include "message/NotificationPolicy.h"
#include "message/ZRPMessage.h"
#include "report/filter.h"
#include "report/formatter.h"
#include "text/ustring_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::vector<unsigned char> copy(data, data + size);
    decode_channel channel(
        new array_input_channel(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size())), nullptr);
    decoder d(&channel);
    codable *obj = nullptr;
    d.decode_object(obj);
    array_output_channel out(64);
    ustring_writer w(&out, 0);
    filter f;
    formatter fmt("%distribution_id% %state% %listeners%\\n");
    if (auto *m = dynamic_cast<Message *>(obj)) {
        codable *twin = m->clone();
        if (auto *c = dynamic_cast<CompositeMessage *>(m)) c->sort();
        m->is_disposable();
        m->execute();
        m->to_text(f, w, fmt);
        m->remove(f, w, fmt);
        m->serialize(1);
        m->rollback();
        if (auto *z = dynamic_cast<ZRPMessage *>(m)) z->dispose();
        delete twin;
    } else if (auto *p = dynamic_cast<NotificationPolicy *>(obj)) {
        codable *twin = p->clone();
        p->is_executable();
        p->execute();
        p->to_text(f, w, fmt);
        p->remove(f, w, fmt);
        p->get_status();
        delete twin;
    }
    if (obj != nullptr) {
        array_output_channel again(64);
        encode_channel ch(&again);
        encoder(&ch).encode_object(obj);
    }
    delete obj;
    return 0;
}
