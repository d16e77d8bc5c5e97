// A package-definition plug-in of the format "tdef" for the tests: the
// exporter writes, and the importer reads, a file of lines
//
//   stanza <name>                  begin_stanza (end_stanza writes "stanza end")
//   key <b|s|p|i> <key> <value>    one keyword of the stanza above it
//   object <key> <class>|-         a nested object (its own lines follow) ...
//   endobject                      ... up to here
//   var <name> <value>             one variable
//
// Texts are written unit by unit: printable ASCII as it is, anything else
// (and '%' and blanks) as %uXXXX, so every text comes back exactly. Objects
// are made through their factories, "make_" and the last part of the class
// name. The importer hands a time keyword (a key asked for as an object) back
// as a counted object of its own, so a test can see that it is freed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/codable.h"
#include "fs/zq_pathname.h"
#include "support/blank_plugins.h"
#include "text/ustring.h"

namespace {

int live_plugin_objects = 0;  // importers, exporters and time values not yet freed

std::string escape(const ustring &s) {
    std::string out;
    for (zulong i = 0; i < s.size(); ++i) {
        zunit u = s[i];
        if (u > 32 && u < 127 && u != '%') {
            out += (char)u;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%%u%04X", (unsigned)u);
            out += buf;
        }
    }
    return out.empty() ? std::string("%e") : out;  // the empty text is not an empty field
}

ustring unescape(const std::string &s) {
    std::vector<zunit> units;
    if (s == "%e") return ustring();
    for (size_t i = 0; i < s.size();) {
        if (s[i] == '%' && i + 6 <= s.size() && s[i + 1] == 'u') {
            units.push_back((zunit)std::strtoul(s.substr(i + 2, 4).c_str(), nullptr, 16));
            i += 6;
        } else {
            units.push_back((zunit)(unsigned char)s[i]);
            i += 1;
        }
    }
    ustring out;
    if (!units.empty()) out.append(units.data(), (zulong)units.size());
    return out;
}

std::string text_of(const ustring &s) { return s.mbcs_str() != nullptr ? s.mbcs_str() : ""; }

// What the importer hands back for a keyword that holds a value, not an object.
class time_value : public codable {
public:
    explicit time_value(const ustring &t) : text(t) { ++live_plugin_objects; }
    ~time_value() override { --live_plugin_objects; }
    codable *clone() const override { return new time_value(text); }
    const char *codable_name() const override { return nullptr; }
    codable *decode_object(decoder &, zlong) override { return this; }
    void encode_object(encoder &) const override {}
    void import(importer &) override {}
    void export_(exporter &) override {}
    zlong codable_version() const override { return 1; }

private:
    ustring text;
};

// ---- the text read back -------------------------------------------------------

struct block;

struct object_entry {
    std::string class_name;  // "-" for a null object
    std::unique_ptr<block> lines;
};

// A stanza (or the head of a block, before its first stanza): its keys,
// its objects and its variables.
struct stanza {
    std::string name;
    std::map<std::string, std::string> keys;
    std::map<std::string, object_entry> objects;
    std::vector<std::pair<std::string, std::string>> variables;
};

struct block {
    stanza head;
    std::vector<std::unique_ptr<stanza>> stanzas;
};

// Reads lines up to "endobject" or the end; 0 on a malformed line.
int parse_block(std::istream &in, block &b) {
    std::string line;
    stanza *current = &b.head;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag.empty()) continue;
        if (tag == "endobject") return 1;
        if (tag == "stanza") {
            std::unique_ptr<stanza> s(new stanza());
            words >> s->name;
            current = s.get();
            b.stanzas.push_back(std::move(s));
        } else if (tag == "key") {
            std::string type, key, value;
            words >> type >> key >> value;
            current->keys[key] = value;
        } else if (tag == "object") {
            std::string key, cls;
            words >> key >> cls;
            object_entry e;
            e.class_name = cls;
            e.lines.reset(new block());
            if (!parse_block(in, *e.lines)) return 0;
            current->objects[key] = std::move(e);
        } else if (tag == "var") {
            std::string name, value;
            words >> name >> value;
            current->variables.emplace_back(name, value);
        } else {
            return 0;
        }
    }
    return 1;
}

codable *make_object(const std::string &class_name) {
    std::string last = class_name.substr(class_name.rfind('.') + 1);
    std::string factory = "make_" + last;
    typedef codable *(*factory_fn)();
    factory_fn f = reinterpret_cast<factory_fn>(dlsym(RTLD_DEFAULT, factory.c_str()));
    return f != nullptr ? f() : nullptr;
}

class tdef_importer : public ulvex_test::blank_importer {
public:
    tdef_importer() { ++live_plugin_objects; }
    void release() override { delete this; }

    int load(const char *path) {
        std::ifstream in(path);
        if (!in) return 0;
        root.reset(new block());
        contexts.clear();
        if (!parse_block(in, *root)) return 0;
        contexts.push_back(context{root.get(), &root->head, 0, 0, &root->head, 0});
        return 1;
    }

    int get_boolean(const ustring &key, int &value) override {
        const std::string *v = find(key);
        if (v == nullptr) return 0;
        value = *v == "1" ? 1 : 0;
        return 1;
    }
    int get_string(const ustring &key, ustring &value) override {
        const std::string *v = find(key);
        if (v == nullptr) return 0;
        value = unescape(*v);
        return 1;
    }
    int get_pathname(const ustring &key, zq_pathname &value) override {
        const std::string *v = find(key);
        if (v == nullptr) return 0;
        value = zq_pathname(unescape(*v));
        return 1;
    }
    int get_integer(const ustring &key, int &value) override {
        const std::string *v = find(key);
        if (v == nullptr) return 0;
        value = (int)std::strtol(v->c_str(), nullptr, 10);
        return 1;
    }
    void get_object(const ustring &key, codable *&holder) override {
        if (contexts.empty()) return;
        stanza *s = contexts.back().current;
        const std::string k = text_of(key);
        auto o = s->objects.find(k);
        if (o == s->objects.end()) {
            const std::string *v = find(key);
            if (v != nullptr) holder = new time_value(unescape(*v));
            return;
        }
        if (o->second.class_name == "-") return;  // a null object: nothing to give
        codable *obj = make_object(o->second.class_name);
        if (obj == nullptr) return;
        block *b = o->second.lines.get();
        contexts.push_back(context{b, &b->head, 0, 0, &b->head, 0});
        obj->import(*this);
        contexts.pop_back();
        holder = obj;
    }
    int next_stanza(ustring &name) override {
        if (contexts.empty()) return 0;
        context &c = contexts.back();
        c.last_pos = c.pos;
        c.last_current = c.current;
        if (c.pos >= c.lines->stanzas.size()) return 0;
        c.current = c.lines->stanzas[c.pos++].get();
        c.var_pos = 0;
        name = unescape(c.current->name);
        return 1;
    }
    void unread_stanza() override {
        if (contexts.empty()) return;
        context &c = contexts.back();
        c.pos = c.last_pos;
        c.current = c.last_current;
    }
    int next_variable(ustring &name, ustring &value) override {
        if (contexts.empty()) return 0;
        context &c = contexts.back();
        if (c.var_pos >= c.current->variables.size()) return 0;
        const auto &v = c.current->variables[c.var_pos++];
        name = unescape(v.first);
        value = unescape(v.second);
        return 1;
    }

private:
    ~tdef_importer() override { --live_plugin_objects; }

    const std::string *find(const ustring &key) {
        if (contexts.empty()) return nullptr;
        const stanza *s = contexts.back().current;
        auto f = s->keys.find(text_of(key));
        return f != s->keys.end() ? &f->second : nullptr;
    }

    struct context {
        block *lines;
        stanza *current;
        size_t pos;
        size_t last_pos;
        stanza *last_current;
        size_t var_pos;
    };
    std::unique_ptr<block> root;
    std::vector<context> contexts;
};

class tdef_exporter : public ulvex_test::blank_exporter {
public:
    tdef_exporter() { ++live_plugin_objects; }
    void release() override { delete this; }

    void put_boolean(const ustring &key, int value) override { put('b', key, value ? "1" : "0"); }
    void put_string(const ustring &key, const ustring &value) override { put('s', key, escape(value)); }
    void put_pathname(const ustring &key, const zq_pathname &value) override {
        put('p', key, escape(value.to_string()));
    }
    void put_integer(const ustring &key, int value) override { put('i', key, std::to_string(value)); }
    void put_object(const ustring &key, const codable *obj) override {
        const char *cls = obj != nullptr ? obj->codable_name() : nullptr;
        out << "object " << escape(key) << ' ' << (cls != nullptr ? cls : "-") << '\n';
        if (obj != nullptr) const_cast<codable *>(obj)->export_(*this);
        out << "endobject\n";
    }
    ustring get_stanza_name() override { return open.empty() ? ustring() : open.back(); }
    void begin_stanza(const ustring &name) override {
        open.push_back(name);
        out << "stanza " << escape(name) << '\n';
    }
    void end_stanza() override {
        if (!open.empty()) open.pop_back();
        out << "stanza end\n";
    }
    void put_variable(const ustring &name, const ustring &value) override {
        out << "var " << escape(name) << ' ' << escape(value) << '\n';
    }

    int save(const char *path) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << out.str();
        f.close();
        return f.good() ? 1 : 0;
    }

private:
    ~tdef_exporter() override { --live_plugin_objects; }
    void put(char type, const ustring &key, const std::string &value) {
        out << "key " << type << ' ' << escape(key) << ' ' << value << '\n';
    }

    std::ostringstream out;
    std::vector<ustring> open;
};

}  // namespace

extern "C" ULVEX_EXPORT importer *make_importer() { return new tdef_importer(); }
extern "C" ULVEX_EXPORT exporter *make_exporter() { return new tdef_exporter(); }
// Reads the definition file into an importer of this library; 0 on failure.
extern "C" ULVEX_EXPORT int tdef_read(importer *imp, const char *path) {
    tdef_importer *t = dynamic_cast<tdef_importer *>(imp);
    return t != nullptr ? t->load(path) : 0;
}
// Writes what an exporter of this library was given; 0 on failure.
extern "C" ULVEX_EXPORT int tdef_write(exporter *exp, const char *path) {
    tdef_exporter *t = dynamic_cast<tdef_exporter *>(exp);
    return t != nullptr ? t->save(path) : 0;
}
// Importers, exporters and time values of this library not yet freed.
extern "C" ULVEX_EXPORT int tdef_live() { return live_plugin_objects; }
