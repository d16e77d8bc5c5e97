/*
 * Writes and reads the package stream, bare or as the member of a zip file. The path forms wrap
 * the stream forms: encode puts the stream in a temporary file and zips that into the target,
 * while decode opens the zip and passes its first member on. Decoding must go signature,
 * variables, package, since the variables form the chain that substitutes values while the package
 * is read. The outcome of a call is both returned and kept in error, and failures also go to the
 * message collection if one is set.
 */
#include "package/sp_object.h"

#include <cstdio>
#include <memory>

#include <cerrno>

#include "base/output_channel.h"
#include "base/sys_calls.h"
#include "codable/buffered_input_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "config/variable_list.h"
#include "config/variable_list_builder.h"
#include "fs/file.h"
#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"
#include "fs/zq_pathname.h"
#include "package/cm_package.h"
#include "package/descriptor_output_channel.h"
#include "package/dynamic_variable_list.h"
#include "text/spmessage.h"
#include "text/traced.h"
#include "text/ustring.h"
#include "zip/unzipping_channel.h"
#include "zip/zipping_channel.h"

extern "C" {
const char *const sp_signatures[] = {"CORVEX Software Package v4.2 - SP", "CORVEX Software Package v4.1 - SP",
                                     "CORVEX Software Package v4.0 - SP", nullptr};
const char *const spb_signatures[] = {"CORVEX Software Package v4.2 - SPB",
                                      "CORVEX Software Package v4.1 - SPB",
                                      "CORVEX Software Package v4.0 - SPB", nullptr};
}

namespace {

const int own_level = default_own_level;

// Bytes fetched at a time from a zip member; other channels are not read ahead.
const int read_ahead_size = 16384;

// The arguments go with the number: 24 takes the path and the error code as text, 25 the path
// alone, 82 none.
const zlong msg_cannot_open = 24;
const zlong msg_cannot_create = 25;
const zlong msg_cannot_decode = 82;

// Compares whole strings and stops at the null entry, so a table without that last null would be
// read past its end.
int in_table(const ustring &text, const char *const *table) {
    for (; *table != nullptr; ++table) {
        if (text == *table) return 1;
    }
    return 0;
}

}  // namespace

sp_object::sp_object() : message(nullptr), error(0), command_line_variables(nullptr), bad_signature(0) {}

sp_object::~sp_object() {}

void sp_object::add_message(zlong number, const char *a, const char *b) {
    if (message == nullptr) return;
    // The first null argument ends the list: with a null, b is ignored even when it is given.
    if (a == nullptr) {
        message->add(number, (const char *)nullptr);
    } else if (b == nullptr) {
        message->add(number, a, (const char *)nullptr);
    } else {
        message->add(number, a, b, (const char *)nullptr);
    }
}

int sp_object::is_valid_signature(const ustring &text, sp_type type) {
    // Each test leaves out one family, so SP_OR_SPB goes through both tables. For example, a v4.1
    // SPB text with type SP misses the first table, skips the second and gives 0.
    if (type != SPB && in_table(text, sp_signatures)) return 1;
    if (type != SP && in_table(text, spb_signatures)) return 1;
    return 0;
}

int sp_object::encode(cm_package *package, variable_list *variables, output_channel &out, sp_type type) {
    TRACED("sp_object::encode", own_level);
    error = success;
    {
        // Releasing the channel flushes into out and closes it, after a
        // failure too.
        encode_channel channel(&out);
        encoder e(&channel);
        // Only SPB selects the other family: SP_OR_SPB, meant for decoding, writes the SP
        // signature here.
        e.encode_string_field(0, ustring(type == SPB ? spb_signatures[0] : sp_signatures[0]));
        e.encode_object_field(1, variables);
        e.encode_object_field(2, package);
        if (e.get_error() != 0) {
            TLOG(2, "Encoding error. rc = %d", e.get_error());
            error = failure;
        }
    }
    // Checked only after the block above has closed the channel: the last bytes are flushed there,
    // so a write error may not show in out before that.
    if (error == success && out.get_error() != 0) {
        TLOG(2, "Encoding error. rc = %d", out.get_error());
        error = failure;
    }
    TRETURN((int)error);
}

int sp_object::encode(cm_package *package, variable_list *variables, const zq_pathname &path, sp_type type) {
    TRACED("sp_object::encode", own_level);
    // Failure is the starting value, so the early returns need not set it; success is set only
    // after the target has been replaced.
    error = failure;
    // The encoded stream goes to a temporary file beside the target first:
    // it becomes the archive's member, named after it.
    std::unique_ptr<file> temp(file::get_temp_name(path.get_parent(), ustring("PP"), 1));
    if (temp == nullptr) {
        TLOG(2, "Unable to create temporary file.");
        add_message(msg_cannot_create, path.mbcs_str());
        TRETURN((int)error);
    }
    zq_pathname temp_path = temp->get_path();
    int encoded = 0;
    {
        // The inner scope destroys the file channel before the zip step below reads the same file
        // by its path.
        file_output_channel channel(temp_path, 0);
        if (channel.get_error() != 0) {
            TLOG(2, "Unable to create the file '%s'. rc = %d", temp_path.mbcs_str(), (int)channel.get_error());
            add_message(msg_cannot_create, temp_path.mbcs_str());
            temp->remove(0);
            TRETURN((int)error);
        }
        encoded = encode(package, variables, channel, type) == success;
    }
    if (!encoded) {
        temp->remove(0);
        error = failure;
        TRETURN((int)error);
    }
    ustring member = temp_path.get_file().to_string();
    // Writes the whole archive to the descriptor it is given and answers 1 for success, 0 for
    // failure. The zip error is read after finish(), so that it covers the closing of the archive,
    // and the descriptor's own error is checked beside it.
    auto fill = [&](int fd) -> int {
        descriptor_output_channel out(fd);
        zipping_channel zip(&out);
        zip.add(temp_path, 1, member.mbcs_str());
        zip.finish();
        int zip_error = zip.get_error();
        if (zip_error != 0) TLOG(2, "the archive cannot be written: zip error %d", zip_error);
        return zip_error == 0 && out.get_error() == 0;
    };
    sys::replace_options options;
    options.mode = 0600;
    int written = sys::replace_atomically(path.mbcs_str(), fill, options);
    // Saved at once, because removing the temporary file may change errno before it is logged.
    int saved = errno;
    temp->remove(0);
    if (!written) {
        TLOG(2, "Unable to create the file '%s'. rc = %d", path.mbcs_str(), saved);
        add_message(msg_cannot_create, path.mbcs_str());
        error = failure;
        TRETURN((int)error);
    }
    error = success;
    TRETURN((int)error);
}

int sp_object::decode(cm_package *&package, input_channel *in, int substitute, sp_type type) {
    TRACED("sp_object::decode", own_level);
    error = success;
    bad_signature = 0;
    package = nullptr;
    // Unbound before anything can fail, so that no failing return leaves the process's list on the
    // package of an earlier decode.
    dynamic_variable_list::set_package(nullptr);
    if (in == nullptr) {
        TLOG(2, "Unable to decode package. The Software Package is corrupted");
        error = failure;
        add_message(msg_cannot_decode);
        TRETURN((int)error);
    }
    in->inhibit(1);
    // A zip member ends where its package ends, so it may be read ahead in
    // blocks: one inflation per block instead of one per byte. Any other
    // channel is read no further than the stream goes.
    std::unique_ptr<buffered_input_channel> ahead;
    input_channel *source = in;
    if (dynamic_cast<unzipping_channel *>(in) != nullptr) {
        ahead.reset(new buffered_input_channel(in, read_ahead_size));
        ahead->inhibit(1);
        source = ahead.get();
    }
    // Declared after ahead, so destroyed before it: the channel and the decoder never outlive the
    // buffer they read from.
    decode_channel channel(source, nullptr);
    decoder d(&channel);
    ustring signature;
    d.decode_string_field(0, signature);
    // Tested before any object is decoded. A text that could not be read fails here as well and so
    // counts as a bad signature, not as a damaged package.
    if (!is_valid_signature(signature, type)) {
        TLOG(2, "Invalid signature '%s' for the Software Package. Aborting decode", signature.mbcs_str());
        error = failure;
        bad_signature = 1;
        add_message(msg_cannot_decode);
        TRETURN((int)error);
    }
    codable *list_record = nullptr;
    d.decode_object_field(1, list_record);
    variable_list *list = dynamic_cast<variable_list *>(list_record);
    // A null record is accepted as a package without variables; a record of another type is
    // refused. Errors of in are tested apart from the decoder's.
    if (d.get_error() != 0 || in->get_error() != 0 || (list_record != nullptr && list == nullptr)) {
        // The variables are the stream's first record: nobody else holds it.
        delete list_record;
        TLOG(2, "Unable to decode the variables. The Software Package is corrupted");
        error = failure;
        add_message(msg_cannot_decode);
        TRETURN((int)error);
    }
    // The chain takes the list over.
    variable_list *chain = variable_list_builder::get_decoder_variables(command_line_variables, list);
    // Set only now, so substitution affects the package but not the variables themselves. Without
    // substitute the package is read as written, yet it still gets the chain on success.
    if (substitute) d.set_variable_list(chain);
    codable *record = nullptr;
    // A new record gets the next id; a back-reference names an object of
    // the variables, which the chain holds.
    zlong next_id = d.object_count();
    d.decode_object_field(2, record);
    cm_package *decoded = dynamic_cast<cm_package *>(record);
    // With 3 objects read so far, next_id is 3: a new record is found under 3 and is fresh, while
    // a reference back to object 1 yields a pointer that find(3) does not return. Only a fresh
    // record may be deleted or handed to the caller.
    int fresh = record != nullptr && d.find(next_id) == record;
    if (ahead != nullptr && d.get_error() == 0) {
        // Read the member to its end, where the zip reader checks its size
        // and CRC: a damaged member is refused even when its damage decodes.
        unsigned char rest[512];
        // The bytes are thrown away. What counts is the error that reading them may leave in in,
        // which the next test picks up.
        while (ahead->read(rest, sizeof rest) > 0) {
        }
    }
    if (d.get_error() != 0 || in->get_error() != 0 || decoded == nullptr || !fresh) {
        // A record made here is ours to free; a back-reference is the variables'.
        if (fresh) delete record;
        TLOG(2, "Unable to decode package. The Software Package is corrupted");
        if (d.get_error() != 0 || in->get_error() != 0)
            TLOG(2, "decoder error %d, channel error %d", d.get_error(), in->get_error());
        error = failure;
        add_message(msg_cannot_decode);
        TRETURN((int)error);
    }
    package = decoded;
    package->set_variable_list(chain);
    // Bound last, once the package has passed the checks and has its own variable list.
    dynamic_variable_list::set_package(package);
    TRETURN((int)error);
}

int sp_object::decode(cm_package *&package, const zq_pathname &path, int substitute, sp_type type) {
    TRACED("sp_object::decode", own_level);
    error = success;
    std::unique_ptr<file_input_channel> source(new file_input_channel(path));
    if (source->get_error() != 0) {
        int rc = source->get_error();
        TLOG(2, "Unable to open the file '%s'. rc = %d", path.mbcs_str(), rc);
        // Room enough for a 32-bit int: -2147483648 takes 11 characters and the ending null.
        char number[16];
        std::snprintf(number, sizeof number, "%d", rc);
        add_message(msg_cannot_open, path.mbcs_str(), number);
        error = failure;
        TRETURN((int)error);
    }
    // The reader owns the file channel from here on.
    unzipping_channel zip(source.release());
    if (zip.get_error() != 0 || zip.get_next_entry() == nullptr) {
        TLOG(2, "[%s %d]: Can't get next entry from zip file", __FILE__, __LINE__);
        add_message(msg_cannot_decode);
        error = failure;
        TRETURN((int)error);
    }
    // zip is an unzipping_channel, so the stream form reads it ahead in blocks and on to the end
    // of the member.
    TRETURN(decode(package, &zip, substitute, type));
}

int sp_object::decode_variables(input_channel *in, variable_list *&variables) {
    TRACED("sp_object::decode_variables", own_level);
    error = success;
    bad_signature = 0;
    if (in == nullptr) {
        error = failure;
        add_message(msg_cannot_decode);
        TRETURN((int)error);
    }
    in->inhibit(1);
    // Decodes straight from in, without a read-ahead buffer, and stops after field 1; the package
    // that follows is not decoded.
    decode_channel channel(in, nullptr);
    decoder d(&channel);
    ustring signature;
    d.decode_string_field(0, signature);
    if (!is_valid_signature(signature, SP_OR_SPB)) {
        TLOG(2, "Invalid signature '%s' for the Software Package. Aborting decode", signature.mbcs_str());
        error = failure;
        bad_signature = 1;
        add_message(msg_cannot_decode);
        TRETURN((int)error);
    }
    // The old pointer goes in as the field's starting value, so that an unchanged pointer
    // afterwards shows that the field gave no new list.
    codable *before = variables;
    codable *list_record = before;
    d.decode_object_field(1, list_record);
    // A failed record was freed by the decoder, which left the old value.
    int fresh = list_record != before;
    variable_list *list = fresh ? dynamic_cast<variable_list *>(list_record) : nullptr;
    if (d.get_error() != 0 || in->get_error() != 0 || (fresh && list_record != nullptr && list == nullptr)) {
        // Deleted only when it came from this stream; otherwise the pointer is still the caller's
        // own list.
        if (fresh) delete list_record;
        TLOG(2, "Unable to decode the variables. The Software Package is corrupted");
        error = failure;
        add_message(msg_cannot_decode);
        TRETURN((int)error);
    }
    // A null read from the stream over a non-null list also counts as fresh, and then sets
    // variables to null.
    if (fresh) variables = list;
    TRETURN((int)error);
}
