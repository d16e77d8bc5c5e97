// Base of every object that is stored in a file or sent to the server.
#ifndef ULVEX_BASE_CODABLE_H
#define ULVEX_BASE_CODABLE_H

#include "base/ulvex_types.h"

class encoder;
class decoder;
class importer;
class exporter;
class ustring;

class ULVEX_EXPORT codable {
public:
    // Inline: the base of every object a decoder makes.
    codable() : version(1) {}
    codable(const codable &other);
    codable &operator=(const codable &other) = default;

    // Slot order is part of the plug-in interface: keep it.
    virtual zlong hash_code() const;
    virtual codable *clone() const = 0;
    virtual int operator==(const codable &other) const;
    virtual ~codable();
    virtual const char *codable_name() const = 0;
    virtual codable *decode_object(decoder &d, zlong version);
    virtual void encode_object(encoder &e) const;
    virtual void import(importer &i) = 0;
    virtual void export_(exporter &e) = 0;
    virtual zlong codable_version() const;

protected:
    zlong version;
};

// Turns a server class name into its factory name in place ("a.b.C" -> "make_C").
ustring &builder_name(ustring &name);

typedef codable *(*codable_factory)();

#endif
