/*
 * Keeps a growable table of plug-in libraries and turns entry-point names into addresses through
 * dlopen and dlsym. The first call of instance fills the table from the configured file without
 * opening a library; a lookup asks the symbol cache, then the table, and opens entries as it needs
 * them. Both forms of get_api share the one cache. An address is usable only while its library is
 * open, so callers must be done with it before discard closes what the loader opened.
 */
#include "config/library_loader.h"

#include "base/sys_calls.h"

#include <dlfcn.h>

#include <cstdio>

#include "config/base_configuration.h"
#include "text/traced.h"

library_loader *library_loader::_instance = nullptr;

namespace {

const int own_level = quiet_own_level;

// A cache key for a name looked up in one library only. File names in the
// table hold no '/', nor do entry-point names, so such a key never equals
// a plain entry-point name nor one of another library.
ustring library_key(const ustring &file_name, const ustring &name) {
    // Example: "foo.so" and "make_x" give "foo.so/make_x", while the lookup over the whole table
    // uses plain "make_x".
    ustring key(file_name);
    key += "/";
    key += name;
    return key;
}

}  // namespace

// --- func_ptr ---------------------------------------------------------------

func_ptr::func_ptr(void *address) : value(address) {}

func_ptr::func_ptr(const func_ptr &other) : codable(other), value(other.value) {}

codable *func_ptr::clone() const { return new func_ptr(*this); }

func_ptr::~func_ptr() {}

// An address means something only inside the process that looked it up, so there is no name to
// code it under and the coding slots below do nothing.
const char *func_ptr::codable_name() const { return nullptr; }

codable *func_ptr::decode_object(decoder &, zlong) { return nullptr; }

void func_ptr::encode_object(encoder &) const {}

void func_ptr::import(importer &) {}

void func_ptr::export_(exporter &) {}

zlong func_ptr::codable_version() const { return 1; }

// --- libs_t -----------------------------------------------------------------

library_loader::libs_t::libs_t() : handle(nullptr), flag(1) {}

// Copies the handle without opening the library again, and the destructor closes nothing. Entries
// can thus be moved and old arrays deleted while the libraries stay open.
library_loader::libs_t &library_loader::libs_t::operator=(const libs_t &other) {
    if (this != &other) {
        file_name = other.file_name;
        handle = other.handle;
        flag = other.flag;
    }
    return *this;
}

library_loader::libs_t::~libs_t() {}

// --- library_loader ---------------------------------------------------------

library_loader::library_loader() : _libs_size(2), libs(new libs_t[2]) {
    TRACED("library_loader::library_loader", own_level);
    base_configuration cfg;
    zq_pathname path = cfg.get_library_file();
    // A relative path is taken from the current directory.
    if (path.empty()) return;  // already reported by the configuration
    if (add_libraries_from_file(path) == 0) TLOG(1, "LIBRARIES FILE NOT FOUND!");
}

library_loader::~library_loader() {
    TRACED("library_loader::~library_loader", own_level);
    // flag is 0 only after open() succeeded, so a handle that the loader did not obtain itself is
    // left alone.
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
    TRACED("library_loader::instance", own_level);
    if (_instance == nullptr) {
        TLOG(4, "Create the library_loader instance");
        // _instance is set only after the constructor has returned, so nothing the constructor
        // calls may ask for instance(): it would find null and start another loader.
        _instance = new library_loader();
    }
    return _instance;
}

void library_loader::discard() {
    TRACED("library_loader::discard", own_level);
    if (_instance != nullptr) {
        TLOG(4, "Destroy the library_loader instance");
        delete _instance;
        _instance = nullptr;
    }
}

int library_loader::add_libraries_from_file(const zq_pathname &file) {
    TRACED("library_loader::add_libraries_from_file", own_level);
    FILE *f = sys::fopen(file.mbcs_str(), "r");
    if (f == nullptr) {
        TRETURN(0);
    }
    ustring line;
    while (line.getline(f)) {
        // A line names a library by its base name, for the linker's search
        // rules; with a '/' it would be opened as a path of its own.
        if (line.find(static_cast<zunit>('/')) != ustring::npos) {
            TLOG(2, "library name '%s' refused: it holds a '/'", line.mbcs_str());
            continue;
        }
        // Appending keeps the order of the file. On a new loader three names go to indexes 0, 1
        // and 2: two fill the entries made by the constructor, the third grows the table.
        add_library(line, 0);
    }
    std::fclose(f);
    TRETURN(1);
}

void *library_loader::cached(const ustring &key) {
    codable *v = symbols.get(static_cast<const codable &>(key));
    const func_ptr *p = dynamic_cast<const func_ptr *>(v);
    return p != nullptr ? p->get_value() : nullptr;
}

void library_loader::remember(const ustring &key, void *address) {
    symbols.update(new ustring(key), new func_ptr(address));
}

int library_loader::open(libs_t &lib) {
    TRACED("library_loader::open", own_level);
    if (lib.is_loaded()) return 1;
    if (lib.is_empty()) return 0;
    TLOG(4, "load the library '%s'", lib.file_name.mbcs_str());
    lib.handle = CorvLoadLibrary(lib.file_name.mbcs_str());
    // A failed load leaves the handle null, so the entry stays in the table and the next lookup
    // that reaches it tries again.
    if (lib.handle == nullptr) return 0;
    lib.flag = 0;
    return 1;
}

void *library_loader::get_api(const ustring &name) {
    TRACED("library_loader::get_api", own_level);
    TLOG(4, "function pointer = '%s'", name.mbcs_str());
    void *p = cached(name);
    if (p != nullptr) return p;
    // The first pass asks open libraries only, so nothing is loaded without need. It also lets an
    // open library win over an unopened one nearer the front: with A unopened at 0 and B open at
    // 1, both having the name, B's address is returned.
    for (unsigned i = 0; i < _libs_size; ++i) {
        if (!libs[i].is_loaded()) continue;
        p = CorvGetProcAddress(libs[i].handle, name.mbcs_str());
        if (p != nullptr) {
            TLOG(4, "found in the library '%s'", libs[i].file_name.mbcs_str());
            remember(name, p);
            return p;
        }
    }
    for (unsigned i = 0; i < _libs_size; ++i) {
        if (libs[i].is_empty() || libs[i].is_loaded()) continue;
        if (!open(libs[i])) continue;
        p = CorvGetProcAddress(libs[i].handle, name.mbcs_str());
        if (p != nullptr) {
            TLOG(4, "found in the library '%s'", libs[i].file_name.mbcs_str());
            remember(name, p);
            return p;
        }
    }
    TLOG(4, "'%s' not found", name.mbcs_str());
    return nullptr;
}

void *library_loader::get_api(const ustring &base_name, const ustring &name) {
    TRACED("library_loader::get_api", own_level);
    ustring file_name(base_name);
    file_name += ".so";
    TLOG(4, "function pointer = '%s' of the library '%s'", name.mbcs_str(), file_name.mbcs_str());
    ustring key = library_key(file_name, name);
    void *p = cached(key);
    if (p != nullptr) return p;
    for (unsigned i = 0; i < _libs_size; ++i) {
        // The first entry with this file name decides: when it cannot be opened or lacks the name,
        // the result is null and no other library is asked.
        if (libs[i].file_name.compare(file_name) != 0) continue;
        if (!open(libs[i])) return nullptr;
        p = CorvGetProcAddress(libs[i].handle, name.mbcs_str());
        if (p != nullptr) remember(key, p);
        return p;
    }
    TLOG(4, "the library '%s' is not in the table", file_name.mbcs_str());
    return nullptr;
}

// Grows the table by one entry; the old entries move up by `shift`.
void library_loader::grow(unsigned shift) {
    // The new array is made before the old one is given up, so a failed allocation leaves the
    // table as it was. References to old entries are invalid afterwards.
    libs_t *bigger = new libs_t[_libs_size + 1];
    for (unsigned i = 0; i < _libs_size; ++i) bigger[i + shift] = libs[i];
    delete[] libs;
    libs = bigger;
    ++_libs_size;
}

unsigned library_loader::find_pos(int at_front) {
    TRACED("library_loader::find_pos", own_level);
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
        // Goes downwards so that no entry is overwritten before it has moved. With [A, B, free], B
        // goes to 2 and A to 1; index 0 is then cleared, as it would otherwise hold A's handle a
        // second time.
        for (unsigned i = free_pos; i > 0; --i) libs[i] = libs[i - 1];
        libs[0] = libs_t();
    } else {
        grow(1);
    }
    return 0;
}

void library_loader::add_library(const ustring &base_name, int at_front) {
    TRACED("library_loader::add_library", own_level);
    unsigned pos = find_pos(at_front);
    libs[pos] = libs_t();
    libs[pos].file_name = base_name;
    libs[pos].file_name += ".so";
    TLOG(4, "library '%s' at index %u", libs[pos].file_name.mbcs_str(), pos);
}

Hashtable library_loader::get_symbols() {
    TRACED("library_loader::get_symbols", own_level);
    return symbols;
}

void library_loader::set_symbols(Hashtable &table) {
    TRACED("library_loader::set_symbols", own_level);
    if (&table != &symbols) symbols = table;
}

void *CorvLoadLibrary(const char *file) {
    TRACED("::CorvLoadLibrary", own_level);
    // RTLD_NOW makes a library with unresolved functions fail here and not at a later call;
    // RTLD_GLOBAL offers its symbols to libraries loaded after it.
    void *handle = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        TLOG(2, "dlopen () ==> '%s'", why ? why : "");
    }
    return handle;
}

void *CorvGetProcAddress(void *handle, const char *symbol) {
    TRACED("::CorvGetProcAddress", own_level);
    // Drops an error left by an earlier call, so that the text logged below belongs to this
    // lookup.
    dlerror();
    void *p = dlsym(handle, symbol);
    if (p == nullptr) {
        const char *why = dlerror();
        TLOG(3, "dlsym () ==> '%s'", why ? why : "");
    }
    return p;
}

int CorvUnloadLibrary(void *handle) {
    TRACED("::CorvUnloadLibrary", own_level);
    return dlclose(handle);
}
