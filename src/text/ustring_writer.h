// Writes strings on an output channel, in their multibyte form (each with its
// terminating 0 byte unless told otherwise) or in the wire's UTF form.
#ifndef ULVEX_TEXT_USTRING_WRITER_H
#define ULVEX_TEXT_USTRING_WRITER_H

#include "text/ustring.h"
#include "text/writer.h"

class ustring_writer : public writer {
public:
    // utf not 0: every string is written as a UTF record (ustring::writeUTF).
    ustring_writer(output_channel *ch, int utf);
    ~ustring_writer() override;

    using writer::write;
    virtual int write(ustring &s);
    virtual int writeln(ustring &s);
    virtual int writeln();
    virtual int write(const char *s);

    void set_terminate_strings(int t) { terminate_strings = t; }

protected:
    int utf;
    int terminate_strings;
};

#endif
