// Reader of a package definition in one text format. The concrete classes
// live in the plug-in library configured for the format; the library only
// drives them through these operations. A host gets one from
// importer_factory::load_importer and hands it back with unload_importer:
// the plug-in disposes of its own objects through release().
#ifndef ULVEX_CONFIG_IMPORTER_H
#define ULVEX_CONFIG_IMPORTER_H

#include "text/ustring.h"

class codable;
class cm_command;
class spmessage;
class zq_pathname;

class ULVEX_EXPORT importer {
public:
    // Outcome of an import; the failures are set by the classes that read
    // their part of a definition and find it wrong.
    enum result : int {
        import_ok = 0,
        import_mixed_package = 0x10000,
        import_unclosed_stanza = 0x20000,
        import_wrong_condition = 0x30000
    };

    explicit importer(spmessage *message_handle = nullptr)
        : _result(import_ok), _message_handle(message_handle) {}

    void set_result(result r) { _result = r; }
    result get_result() const { return _result; }
    // Collects the user messages of the import; not owned.
    spmessage *get_message_handle() const { return _message_handle; }

    // Slot order is part of the plug-in interface: keep it.
    virtual void release() = 0;

    // Each getter changes its target only when the current stanza has the
    // key, and then answers non-zero.
    virtual int get_boolean(const ustring &key, int &value) = 0;
    virtual int get_string(const ustring &key, ustring &value) = 0;
    virtual int get_pathname(const ustring &key, zq_pathname &value) = 0;
    virtual int get_integer(const ustring &key, int &value) = 0;
    // A new object read from the nested stanza of the key, for the caller to
    // delete; holder is left alone when the key is absent.
    virtual void get_object(const ustring &key, codable *&holder) = 0;

    // The next stanza keyword; 0 when there is none. unread_stanza gives the
    // keyword just read back to the next next_stanza.
    virtual int next_stanza(ustring &name) = 0;
    virtual void unread_stanza() = 0;
    // The next child command of the current container, fully read, for the
    // caller to delete; null after the last.
    virtual cm_command *next_command() = 0;

    virtual int is_shared_supported() = 0;
    // 1 before an add action or container reads its stanza, 0 before a remove.
    virtual void set_action_kind(int kind) = 0;
    virtual ustring get_action_keyword() = 0;
    virtual cm_command *get_current_container() = 0;
    virtual void set_current_container(cm_command *container) = 0;
    virtual int get_line_number() = 0;

    // The next variable of the definition; 0 when there is none.
    virtual int next_variable(ustring &name, ustring &value) = 0;

protected:
    // Only the plug-in deletes its objects, from release().
    virtual ~importer() {}

    result _result;
    spmessage *_message_handle;
};

#endif
