// Writer of a package definition in one text format. The concrete classes
// live in the plug-in library configured for the format. A host gets one
// from importer_factory::load_exporter and hands it back with
// unload_exporter: the plug-in disposes of its own objects through release().
#ifndef ULVEX_CONFIG_EXPORTER_H
#define ULVEX_CONFIG_EXPORTER_H

#include "text/ustring.h"

class codable;
class zq_pathname;

class ULVEX_EXPORT exporter {
public:
    exporter() {}

    // Slot order is part of the plug-in interface: keep it.
    virtual void release() = 0;

    // One keyword with its value in the stanza being written.
    virtual void put_boolean(const ustring &key, int value) = 0;
    virtual void put_string(const ustring &key, const ustring &value) = 0;
    virtual void put_pathname(const ustring &key, const zq_pathname &value) = 0;
    virtual void put_integer(const ustring &key, int value) = 0;
    // The object as a nested stanza of the key.
    virtual void put_object(const ustring &key, const codable *obj) = 0;

    // 1 before an add action or container writes its stanza, 0 before a remove.
    virtual void set_action_kind(int kind) = 0;
    virtual int is_shared_supported() = 0;
    virtual ustring get_action_keyword() = 0;
    virtual ustring get_stanza_name() = 0;
    virtual void begin_stanza(const ustring &name) = 0;
    virtual void end_stanza() = 0;

    // One variable of the package.
    virtual void put_variable(const ustring &name, const ustring &value) = 0;

protected:
    // Only the plug-in deletes its objects, from release().
    virtual ~exporter() {}
};

#endif
