// Finds entry points (above all the object factories make_<name>) by name in
// the plug-in libraries of the process-wide library table. Libraries are
// opened lazily, in table order, and every address found is remembered.
#ifndef ULVEX_CONFIG_LIBRARY_LOADER_H
#define ULVEX_CONFIG_LIBRARY_LOADER_H

#include "codable/Hashtable.h"
#include "base/codable.h"
#include "fs/zq_pathname.h"
#include "text/ustring.h"

// An entry-point address as a value of the loader's symbol cache; it never
// travels.
class ULVEX_EXPORT func_ptr : public codable {
public:
    explicit func_ptr(void *address);
    func_ptr(const func_ptr &other);

    // codable slots, in order
    codable *clone() const override;
    ~func_ptr() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    void *get_value() const { return value; }

private:
    void *value;
};

class ULVEX_EXPORT library_loader {
public:
    // One entry of the library table.
    struct libs_t {
        libs_t();
        libs_t &operator=(const libs_t &other);
        ~libs_t();
        int is_empty() const { return file_name.empty(); }
        int is_loaded() const { return handle != nullptr; }

        ustring file_name;  // base name and ".so"; empty for a free entry
        void *handle;       // null while not opened
        int flag;           // 0 once the loader opened the library itself
    };

    // The process-wide loader, made (and the libraries file read) on the
    // first call; never null.
    static library_loader *instance();
    // Closes what the loader opened and forgets it; nothing without a loader.
    static void discard();

    // The address of the entry point `name` from the first library of the
    // table that has it, or null.
    void *get_api(const ustring &name);
    // The address of `name` in the library base_name of the table (opened
    // when needed), remembered for that library alone; null when the table
    // has no such library or the library lacks the name.
    void *get_api(const ustring &base_name, const ustring &name);

    // Adds base_name + ".so" to the table, at index 0 when at_front is set.
    void add_library(const ustring &base_name, int at_front);
    // Adds every acceptable line of the file; 1 when it was read, 0 when it
    // cannot be opened.
    int add_libraries_from_file(const zq_pathname &file);
    // The index of the entry that add_library fills.
    unsigned find_pos(int at_front);

    // A copy of the symbol cache; replacing it by a copy of `table`.
    Hashtable get_symbols();
    void set_symbols(Hashtable &table);

private:
    friend struct library_loader_inspector;  // tests look at the table

    library_loader();
    ~library_loader();
    library_loader(const library_loader &) = delete;
    library_loader &operator=(const library_loader &) = delete;

    void *cached(const ustring &key);
    void remember(const ustring &key, void *address);
    // Opens the entry's library when it is not open yet; 1 when it is open.
    int open(libs_t &lib);
    void grow(unsigned shift);

    Hashtable symbols;  // entry-point name -> func_ptr
    unsigned int _libs_size;
    libs_t *libs;

    static library_loader *_instance;
};

void *CorvLoadLibrary(const char *file);
void *CorvGetProcAddress(void *handle, const char *symbol);
int CorvUnloadLibrary(void *handle);

#endif
