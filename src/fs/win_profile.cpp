/*
 * Edits an INI file as the flat list of lines inherited from text_file. A section has no object of
 * its own: it is the run of lines from its header up to the next header or the end. Most methods
 * find the header with find_section, which also loads the file on first use, then walk on while
 * is_header is 0; those that start without a search call load(0) first. Edits by name end in
 * commit_changes, which acts only when changed is set. Line indexes hold only until the next
 * insertion or removal.
 */
#include "fs/win_profile.h"

#include <new>

#include "codable/pair.h"
#include "codable/vector.h"
#include "text/traced.h"

namespace {

const int own_level = default_own_level;

// Key "port" gives "port=*", which takes "port=80" but neither "ports=80" nor "port =80". A '*' or
// '?' inside the key acts as a wildcard too.
ustring key_pattern(const ustring &key) {
    ustring p(key);
    p += "=*";
    return p;
}

ustring header_of(const ustring &name) {
    ustring h("[");
    h += name;
    h += "]";
    return h;
}

}  // namespace

ustring section_pattern(const ustring &name) {
    ustring p("[");
    p += name;
    p += "]*";
    return p;
}

ustring section_pattern() { return ustring("[*]*"); }

// The path is made absolute here, so a later change of the working directory does not move the
// file.
win_profile::win_profile(const zq_pathname &path) : text_file(path.get_absolute_path()) {}

// The base destructor only frees the lines, so pending edits have to be written here. The result
// is dropped: a caller who needs it commits beforehand.
win_profile::~win_profile() { commit_changes(); }

zlong win_profile::find_section(const ustring &name) const {
    return find_line_matching_pattern(section_pattern(name), 0);
}

// An index outside the lines reads as the shared empty line and so is no header. Loops therefore
// test i < lines() as well, or they would run on past the end.
int win_profile::is_header(zlong index) const {
    return (*this)[index].get_text().matches_pattern(section_pattern(), 0);
}

int win_profile::is_empty() const {
    TRACED("win_profile::is_empty", own_level);
    load(0);
    int r = lines() == 0;
    TRETURN(r);
}

int win_profile::check_path() const {
    TRACED("win_profile::check_path", own_level);
    int r = 1;
    if (!txt_file.exists()) r = file(txt_file.get_parent()).mk_tree();
    TRETURN(r);
}

// Not virtual in text_file: a call through a text_file pointer or reference runs the base version,
// without the directory creation done here.
int win_profile::commit_changes() {
    TRACED("win_profile::commit_changes", own_level);
    int r = 1;
    if (changed) {
        if (lines() == 0) {
            if (txt_file.remove(0)) {
                // Cleared only once the file is gone, so after a failed removal the next commit
                // tries again.
                changed = 0;
            } else {
                TLOG(3, "Attempted to remove empty INI file '%s' but failed",
                     txt_file.get_path().mbcs_str());
            }
        } else if (!check_path()) {
            TLOG(2, "Cannot save changes to the '%s' INI file. It cannot be written",
                 txt_file.get_path().mbcs_str());
            r = 0;
        } else {
            r = text_file::commit_changes();
        }
    }
    TRETURN(r);
}

int win_profile::section_exists(const ustring &name) const {
    TRACED("win_profile::section_exists", own_level);
    int r = find_section(name) != -1;
    TRETURN(r);
}

int win_profile::create_section(const ustring &name) {
    TRACED("win_profile::create_section", own_level);
    int r = 1;
    if (!section_exists(name)) {
        add_line(header_of(name), at_end, ustring());
        r = commit_changes();
    }
    TRETURN(r);
}

int win_profile::create_section(const ustring &name, const vector &items) {
    TRACED("win_profile::create_section", own_level);
    create_section(name);
    for (int i = 0; i < items.size(); ++i) {
        const ustring *item = dynamic_cast<const ustring *>(items[i]);
        if (item != nullptr) create_item(*item, name, 1);
    }
    TRETURN(1);
}

int win_profile::is_section_empty(zlong header_index) const {
    TRACED("win_profile::is_section_empty", own_level);
    load(0);
    zlong i = header_index + 1;
    // Index -1 asks about the lines ahead of the first header.
    if (i < 0) i = 0;
    while (i < lines() && (*this)[i].get_text().empty()) ++i;
    int r = i >= lines() || is_header(i);
    TRETURN(r);
}

int win_profile::is_section_empty(const ustring &name) const {
    TRACED("win_profile::is_section_empty", own_level);
    zlong h = find_section(name);
    // A section that does not exist counts as empty.
    int r = h == -1 ? 1 : is_section_empty(h);
    TRETURN(r);
}

void win_profile::delete_section(zlong header_index) {
    TRACED("win_profile::delete_section", own_level);
    load(0);
    // An index outside the lines names no header: removing at a clamped
    // index would take some other line.
    if (header_index < 0 || header_index >= lines()) return;
    remove_line_at_index(static_cast<zulong>(header_index));
    // Each removal moves the following lines up, so the index stays put and the next line comes to
    // it.
    while (header_index < lines() && !is_header(header_index)) {
        remove_line_at_index(static_cast<zulong>(header_index));
    }
}

int win_profile::delete_section(const ustring &name, int force) {
    TRACED("win_profile::delete_section", own_level);
    int r = 1;
    zlong h = find_section(name);
    // A missing section, or one with items when force is 0, is left alone and still gives 1.
    if (h != -1 && (force || is_section_empty(h))) {
        delete_section(h);
        r = commit_changes();
    }
    TRETURN(r);
}

// With replace, "port=90" searches for "port=*"; an old "port=80" is removed and the new line
// takes its index, which keeps the order of items. Without replace, or without '=', the whole item
// is the pattern. Only the first matching line is treated.
int win_profile::create_item(const ustring &item, const ustring &section, int replace) {
    TRACED("win_profile::create_item", own_level);
    zlong h = find_section(section);
    if (h == -1) {
        add_line(header_of(section), at_end, ustring());
        h = lines() - 1;
    }
    ustring pattern(item);
    zulong eq = item.find(static_cast<zunit>('='));
    if (replace && eq != ustring::npos) pattern = key_pattern(ustring(item, 0, eq));

    zlong i = h + 1;
    for (; i < lines() && !is_header(i); ++i) {
        const ustring &text = (*this)[i].get_text();
        if (!text.matches_pattern(pattern, 1)) continue;
        if (text.compare(item, 1) == 0) {
            // Nothing to write for this item. A header added above cannot be left uncommitted by
            // this return, since no lines follow it and the loop does not run.
            TRETURN(1);
        }
        if (replace) remove_line_at_index(static_cast<zulong>(i));
        break;
    }
    // Here i is the index of the matched line, of the next header, or lines(). An item that
    // matched nothing thus goes to the end of its section, after any blank lines there.
    add_line_at_index(item, static_cast<zulong>(i));
    int r = commit_changes();
    TRETURN(r);
}

int win_profile::delete_item_with_key(const ustring &key, const ustring &section, int all) {
    TRACED("win_profile::delete_item_with_key", own_level);
    zlong h = find_section(section);
    if (h != -1) {
        ustring pattern = key_pattern(key);
        zlong i = h + 1;
        while (i < lines() && !is_header(i)) {
            if ((*this)[i].get_text().matches_pattern(pattern, 1)) {
                // No ++i after a removal: the next line now has this index, and a step would skip
                // it.
                remove_line_at_index(static_cast<zulong>(i));
                if (!all) break;
            } else {
                ++i;
            }
        }
    }
    // Tests the flag, not whether this call removed a line, so edits still pending from before are
    // written as well.
    int r = changed ? commit_changes() : 1;
    TRETURN(r);
}

int win_profile::delete_item(const ustring &item, const ustring &section) {
    TRACED("win_profile::delete_item", own_level);
    int r = 1;
    zlong h = find_section(section);
    if (h != -1) {
        for (zlong i = h + 1; i < lines() && !is_header(i); ++i) {
            // The file's line is the pattern: wildcards in it match the item.
            if (item.matches_pattern((*this)[i].get_text(), 1)) {
                remove_line_at_index(static_cast<zulong>(i));
                r = commit_changes();
                break;
            }
        }
    }
    TRETURN(r);
}

int win_profile::item_with_key_exists(const ustring &key, const ustring &section) const {
    TRACED("win_profile::item_with_key_exists", own_level);
    int r = 0;
    zlong h = find_section(section);
    if (h != -1) {
        ustring pattern = key_pattern(key);
        for (zlong i = h + 1; i < lines() && !is_header(i) && !r; ++i) {
            r = (*this)[i].get_text().matches_pattern(pattern, 1);
        }
    }
    TRETURN(r);
}

int win_profile::item_exists(const ustring &item, const ustring &section) const {
    TRACED("win_profile::item_exists", own_level);
    int r = 0;
    zlong h = find_section(section);
    if (h != -1) {
        for (zlong i = h + 1; i < lines() && !is_header(i) && !r; ++i) {
            r = (*this)[i].get_text().compare(item, 1) == 0;
        }
    }
    TRETURN(r);
}

void win_profile::get_items_with_key(const ustring &key, const ustring &section,
                                     vector &out) const {
    TRACED("win_profile::get_items_with_key", own_level);
    zlong h = find_section(section);
    if (h == -1) return;
    // An empty key selects each line of the section, not the lines that start with '='.
    ustring pattern = key.empty() ? ustring("*") : key_pattern(key);
    for (zlong i = h + 1; i < lines() && !is_header(i); ++i) {
        const ustring &text = (*this)[i].get_text();
        if (!text.matches_pattern(pattern, 1)) continue;
        pair *p = new (std::nothrow) pair(text);
        if (p != nullptr) out.push_back(p);
    }
}

void win_profile::get_section_names(vector &out) const {
    TRACED("win_profile::get_section_names", own_level);
    load(0);
    for (zlong i = 0; i < lines(); ++i) {
        if (!is_header(i)) continue;
        ustring *name = new (std::nothrow) ustring((*this)[i].get_text());
        if (name == nullptr) continue;
        // Cuts from the ']' on, then drops the '[': "[net] ; x" becomes "[net" and then "net".
        // is_header has made sure that a ']' is there.
        name->remove(name->find(static_cast<zunit>(']')));
        name->strip(strip_leading, '[');
        out.push_back(name);
    }
}

void win_profile::get_section_contents(const ustring &section, vector &out) const {
    TRACED("win_profile::get_section_contents", own_level);
    zlong h = find_section(section);
    if (h == -1) return;
    for (zlong i = h + 1; i < lines() && !is_header(i); ++i) {
        const ustring &text = (*this)[i].get_text();
        if (text.empty()) continue;
        codable *copy = text.clone();
        if (copy != nullptr) out.push_back(copy);
    }
}
