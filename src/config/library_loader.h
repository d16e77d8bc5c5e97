// Finds entry points (above all the object factories make_<name>) by name in
// the plug-in libraries of the process-wide library table.
#ifndef ULVEX_CONFIG_LIBRARY_LOADER_H
#define ULVEX_CONFIG_LIBRARY_LOADER_H

#include "text/ustring.h"

class library_loader {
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

    // The process-wide loader, made on the first call; never null.
    static library_loader *instance();
    static void discard();

    // The address of the entry point `name`, or null when no library has it.
    void *get_api(const ustring &name);
    // Adds base_name + ".so" to the table, at index 0 when at_front is set.
    void add_library(const ustring &base_name, int at_front);
    // The index of the entry that add_library fills.
    unsigned find_pos(int at_front);

private:
    library_loader();
    ~library_loader();
    library_loader(const library_loader &) = delete;
    library_loader &operator=(const library_loader &) = delete;
    void *lookup(libs_t &lib, const ustring &name);
    void grow(unsigned shift);

    unsigned int _libs_size;
    libs_t *libs;

    static library_loader *_instance;
};

void *CorvLoadLibrary(const char *file);
void *CorvGetProcAddress(void *handle, const char *symbol);
int CorvUnloadLibrary(void *handle);

#endif
