// The encoded software package: one object stream of three fields, the
// signature text (0), the variables that travel with the package (1) and
// the package with its whole action tree (2); and its zipped file form,
// whose first member holds that stream.
#ifndef ULVEX_PACKAGE_SP_OBJECT_H
#define ULVEX_PACKAGE_SP_OBJECT_H

#include "base/ulvex_types.h"

class cm_package;
class input_channel;
class output_channel;
class spmessage;
class ustring;
class variable_list;
class zq_pathname;
struct _sequence_string;

// The accepted signatures of each family, newest first, ended by null.
// Writers write the first entry of their family.
extern "C" ULVEX_EXPORT const char *const sp_signatures[];
extern "C" ULVEX_EXPORT const char *const spb_signatures[];

class ULVEX_EXPORT sp_object {
public:
    // Signature family: what encode writes and what decoding accepts.
    enum sp_type { SP = 0, SPB = 1, SP_OR_SPB = 2 };
    enum { success = 0, failure = 9 };

    sp_object();
    ~sp_object();

    // Where messages of failures go (not owned); null adds none.
    void set_message(spmessage *m) { message = m; }
    // Source of the command-line variables of the decoder chain (not owned).
    void set_command_line_variables(_sequence_string *s) { command_line_variables = s; }
    zlong last_error() const { return error; }
    // 1 after a decoding that refused the signature.
    zlong get_bad_signature() const { return bad_signature; }

    // 1 when the text is one of the family's signatures (exact case).
    static int is_valid_signature(const ustring &text, sp_type type);

    // Writes the stream to out, then flushes and closes it (never deletes it),
    // also after a failure. 0, or 9 when the encoder or out failed.
    int encode(cm_package *package, variable_list *variables, output_channel &out, sp_type type);
    // The zipped form, replacing the file at path (mode 0600) only once it is
    // written whole; a failure leaves the old file as it was.
    int encode(cm_package *package, variable_list *variables, const zq_pathname &path, sp_type type);

    // Reads one stream from in (which stays the caller's: it is inhibited).
    // On success package is a new package for the caller, its variables
    // bound to the decoder chain. A refused signature, a decoding error of
    // the decoder or of in, or a record that is not a package gives 9 and a
    // null package.
    int decode(cm_package *&package, input_channel *in, int substitute, sp_type type);
    // The first member of the zipped form at path.
    int decode(cm_package *&package, const zq_pathname &path, int substitute, sp_type type);
    // The signature (either family) and the variables only; variables is left
    // as it was when the stream has no field 1.
    int decode_variables(input_channel *in, variable_list *&variables);

private:
    sp_object(const sp_object &) = delete;
    sp_object &operator=(const sp_object &) = delete;
    void add_message(zlong number, const char *a = nullptr, const char *b = nullptr);

    spmessage *message;
    zlong error;  // last_error(): 0 success, 9 failure
    _sequence_string *command_line_variables;
    zlong bad_signature;
};

#endif
