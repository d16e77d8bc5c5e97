#include "config/library_loader.h"

#include <dlfcn.h>

#include <new>

#include "text/traced.h"

library_loader *library_loader::_instance = nullptr;

library_loader::libs_t::libs_t() : handle(nullptr), flag(1) {}

library_loader::libs_t &library_loader::libs_t::operator=(const libs_t &other) {
    if (this != &other) {
        file_name = other.file_name;
        handle = other.handle;
        flag = other.flag;
    }
    return *this;
}

library_loader::libs_t::~libs_t() {}

library_loader::library_loader() : _libs_size(2), libs(new libs_t[2]) {
    TRACED("library_loader::library_loader", 3);
    // The libraries file comes with the configuration; until it names one,
    // the table keeps its two free entries and every lookup gives null.
}

library_loader::~library_loader() {
    TRACED("library_loader::~library_loader", 3);
    for (unsigned i = 0; i < _libs_size; ++i) {
        if (libs[i].is_loaded() && libs[i].flag == 0) {
            TLOG(4, "Unload the library '%s'", libs[i].file_name.mbcs_str());
            CorvUnloadLibrary(libs[i].handle);
            TLOG(4, "library unloaded");
        }
    }
    delete[] libs;
}

library_loader *library_loader::instance() {
    TRACED("library_loader::instance", 3);
    if (_instance == nullptr) {
        TLOG(4, "Create the library_loader instance");
        _instance = new library_loader();
    }
    return _instance;
}

void library_loader::discard() {
    TRACED("library_loader::discard", 3);
    if (_instance != nullptr) {
        TLOG(4, "Destroy the library_loader instance");
        delete _instance;
        _instance = nullptr;
    }
}

void *library_loader::lookup(libs_t &lib, const ustring &name) {
    return CorvGetProcAddress(lib.handle, name.mbcs_str());
}

void *library_loader::get_api(const ustring &name) {
    TRACED("library_loader::get_api", 3);
    TLOG(4, "function pointer = '%s'", name.mbcs_str());
    for (unsigned i = 0; i < _libs_size; ++i) {
        if (!libs[i].is_loaded()) continue;
        void *p = lookup(libs[i], name);
        if (p != nullptr) {
            TLOG(4, "found in the library '%s'", libs[i].file_name.mbcs_str());
            return p;
        }
    }
    for (unsigned i = 0; i < _libs_size; ++i) {
        if (libs[i].is_empty() || libs[i].is_loaded()) continue;
        TLOG(4, "load the library '%s'", libs[i].file_name.mbcs_str());
        libs[i].handle = CorvLoadLibrary(libs[i].file_name.mbcs_str());
        if (libs[i].handle == nullptr) continue;
        libs[i].flag = 0;
        void *p = lookup(libs[i], name);
        if (p != nullptr) {
            TLOG(4, "found in the library '%s'", libs[i].file_name.mbcs_str());
            return p;
        }
    }
    TLOG(4, "'%s' not found", name.mbcs_str());
    return nullptr;
}

// Grows the table by one entry; the old entries move up by `shift`.
void library_loader::grow(unsigned shift) {
    libs_t *bigger = new libs_t[_libs_size + 1];
    for (unsigned i = 0; i < _libs_size; ++i) bigger[i + shift] = libs[i];
    delete[] libs;
    libs = bigger;
    ++_libs_size;
}

unsigned library_loader::find_pos(int at_front) {
    TRACED("library_loader::find_pos", 3);
    unsigned free_pos = _libs_size;
    for (unsigned i = 0; i < _libs_size; ++i) {
        if (libs[i].is_empty()) {
            free_pos = i;
            break;
        }
    }
    if (!at_front) {
        if (free_pos < _libs_size) return free_pos;
        grow(0);
        return _libs_size - 1;
    }
    if (free_pos < _libs_size) {
        for (unsigned i = free_pos; i > 0; --i) libs[i] = libs[i - 1];
        libs[0] = libs_t();
    } else {
        grow(1);
    }
    return 0;
}

void library_loader::add_library(const ustring &base_name, int at_front) {
    TRACED("library_loader::add_library", 3);
    unsigned pos = find_pos(at_front);
    libs[pos] = libs_t();
    libs[pos].file_name = base_name;
    libs[pos].file_name += ".so";
    TLOG(4, "library '%s' at index %u", libs[pos].file_name.mbcs_str(), pos);
}

void *CorvLoadLibrary(const char *file) {
    TRACED("::CorvLoadLibrary", 3);
    void *handle = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        TLOG(2, "dlopen () ==> '%s'", why ? why : "");
    }
    return handle;
}

void *CorvGetProcAddress(void *handle, const char *symbol) {
    TRACED("::CorvGetProcAddress", 3);
    dlerror();
    void *p = dlsym(handle, symbol);
    if (p == nullptr) {
        const char *why = dlerror();
        TLOG(3, "dlsym () ==> '%s'", why ? why : "");
    }
    return p;
}

int CorvUnloadLibrary(void *handle) {
    TRACED("::CorvUnloadLibrary", 3);
    return dlclose(handle);
}
