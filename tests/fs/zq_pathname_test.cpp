/*
 * Checks the path class and its separator helpers mostly through tables: a row holds an input and
 * the text expected back, and a loop turns both into plain strings to compare. Inputs reach the
 * class by two routes. The constructors normalise, while raw() joins onto an empty path, so that
 * trailing slashes and similar forms survive to reach the method under test. Later tests change
 * the process's working directory and restore it through a guard object. The last ones compare the
 * encoded record byte by byte, then decode hand-built records and encode them again.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "fs/zq_pathname.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

// Both overloads give a std::string, so the checks compare characters and do not depend on the
// equality operators that are themselves under test.
std::string text_of(const zq_pathname &p) { return p.mbcs_str(); }
std::string text_of(const ustring &s) { return s.mbcs_str(); }

// A path holding exactly `text` (no normalisation): joined onto an empty path,
// which keeps a trailing '/' as it is.
zq_pathname raw(const char *text) {
    // The constructor would turn "a/b/" into "a/b", so the text has to come in by a join. The join
    // still strips outer blanks and turns backslashes into '/', so only a text without those comes
    // through unchanged.
    zq_pathname p;
    p += text;
    return p;
}

// The record of a path object, built from the wire tables by hand.
bytes path_record(const std::string &text) {
    // utf_form supplies a two-byte length and then the characters. The golden-bytes test compares
    // this helper with a record written out in full, so the decoding test can rely on it.
    return bytes{0x01} + utf_form("com.corvex.zq.cmObjects.pathname") +
           bytes{0x00, 0x00, 0x00, 0x01,                    // version
                 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,  // base part: integer field 0 = 1
                 0x00, 0x64, 0x08} +                        // string field 100
           utf_form(text) + bytes{0xFF, 0xFF};
}

// Restores the working directory on scope exit.
class cwd_guard {
public:
    cwd_guard() {
        // With a null buffer getcwd allocates the result itself, hence the free. If it fails,
        // saved stays empty and the destructor leaves the working directory alone.
        char *d = getcwd(nullptr, 0);
        if (d != nullptr) saved = d;
        free(d);
    }
    ~cwd_guard() {
        if (!saved.empty()) (void)chdir(saved.c_str());
    }
    std::string saved;
};

std::string current_dir() {
    char *d = getcwd(nullptr, 0);
    // A failed getcwd gives an empty string, which the caller has to check for; free accepts the
    // null pointer.
    std::string s = d != nullptr ? d : "";
    free(d);
    return s;
}

}  // namespace

TEST(Pathname, Normalisation) {
    // Two leading slashes are kept but three or more collapse to nothing, and a drive gets exactly
    // one slash. A backslash inside "$(...)" is left alone. In "$(A$(B)\\X)" the first ')' already
    // ends the reference, so the backslash before X is converted.
    struct row {
        const char *in;
        const char *out;
    } rows[] = {
        {"", ""},
        {"/", "/"},
        {"//", "//"},
        {"D:/", "D:/"},
        {"D:", "D:/"},
        {"D://", "D:/"},
        {"a/b/", "a/b"},
        {"a///", "a"},
        {"a//b", "a//b"},  // inner runs stay
        {"   ", ""},
        {"///", ""},
        {"/////", ""},
        {"  x  ", "x"},
        {"\tx", "\tx"},  // only blanks are stripped
        {" /tmp\\x ", "/tmp/x"},
        {"a\\b\\", "a/b"},
        {"$(DIR)\\x", "$(DIR)/x"},
        {"$(A\\B)", "$(A\\B)"},
        {"$(A$(B)\\X)", "$(A$(B)/X)"},  // the reference flag is a switch, not a depth
        {"$\\(x)", "$/(x)"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(text_of(zq_pathname(r.in)), r.out) << "'" << r.in << "'";
        EXPECT_EQ(text_of(zq_pathname(ustring(r.in))), r.out) << "'" << r.in << "'";
        // Starting from a non-empty path shows that assignment replaces the old text, even where
        // the expected result is empty.
        zq_pathname a("other");
        a = r.in;
        EXPECT_EQ(text_of(a), r.out) << "'" << r.in << "'";
        zq_pathname b("other");
        b = ustring(r.in);
        EXPECT_EQ(text_of(b), r.out) << "'" << r.in << "'";
        ustring s(r.in);
        fix_path(s);
        EXPECT_EQ(text_of(s), r.out) << "'" << r.in << "'";
    }
    // Copying keeps a text as it is, normalised or not.
    zq_pathname trailing = raw("a/b/");
    EXPECT_EQ(text_of(zq_pathname(trailing)), "a/b/");
    zq_pathname assigned;
    assigned = trailing;
    EXPECT_EQ(text_of(assigned), "a/b/");
    // The cast selects the const char * constructor; a null text gives an empty path.
    zq_pathname null_text(static_cast<const char *>(nullptr));
    EXPECT_TRUE(null_text.empty());
}

TEST(Pathname, ConvertSeparators) {
    ustring s("a\\b$(c\\d)e\\f");
    // The conversion works in place on the characters. One byte replaces another, so the length of
    // the string stays right.
    convert_separators(&s[0]);
    EXPECT_EQ(text_of(s), "a/b$(c\\d)e/f");
    convert_separators(nullptr);  // harmless
}

TEST(Pathname, Joining) {
    struct row {
        const char *path;  // exact text
        const char *component;
        const char *out;
    } rows[] = {
        {"", "b", "b"},
        {"a", "b", "a/b"},
        {"a", "/b", "a/b"},
        {"a/", "b", "a/b"},
        {"a/", "/b", "a/b"},
        {"a/", "//b", "a//b"},  // only one '/' on each side is reconciled
        {"a", " b\\c ", "a/b/c"},
        {"a", "b/", "a/b/"},  // no normalisation afterwards
        {"/", "x", "/x"},
        {"D:/", "x", "D:/x"},
        {"x", "  ", "x"},
        {"x", "", "x"},
        {"", "  /y/  ", "/y/"},
        {"a", "$(V\\W)\\z", "a/$(V\\W)/z"},
    };
    for (const row &r : rows) {
        zq_pathname p = raw(r.path);
        // raw() is itself built on +=, the operation under test, so a row whose starting text is
        // wrong stops here before it can mislead the checks below.
        ASSERT_EQ(text_of(p), r.path);
        zq_pathname sum = p + r.component;
        EXPECT_EQ(text_of(sum), r.out) << r.path << " + " << r.component;
        EXPECT_EQ(text_of(p + ustring(r.component)), r.out) << r.path << " + " << r.component;
        EXPECT_EQ(text_of(p), r.path);  // operator+ leaves the path alone
        // This changes p, so it has to come after the operator+ checks. For "a" and "b/" the text
        // join above gives "a/b/", but the component as a path is "b" first, so here p becomes
        // "a/b".
        zq_pathname &self = (p += zq_pathname(ustring(r.component)));
        EXPECT_EQ(&self, &p);
        // The component as a path is normalised first, so compare with that form.
        zq_pathname q = raw(r.path);
        q += zq_pathname(r.component).to_string();
        EXPECT_EQ(text_of(p), text_of(q));
    }
    zq_pathname self_join("a/b");
    // Source and target are the same object, so the join must not read its operand after it has
    // begun to change it.
    self_join += self_join;
    EXPECT_EQ(text_of(self_join), "a/b/a/b");
    zq_pathname null_join("a");
    null_join += static_cast<const char *>(nullptr);
    EXPECT_EQ(text_of(null_join), "a");
}

TEST(Pathname, ParentAndLastComponent) {
    // The parent is the text before the last '/', so "a/b/" gives "a/b" and "D:/" gives "D:". When
    // only leading slashes would be left they are kept: "/abc" gives "/". A text without a slash
    // has an empty parent.
    struct row {
        const char *path;
        const char *parent;
    } rows[] = {
        {"", ""},
        {"abc", ""},
        {"/abc", "/"},
        {"/", "/"},
        {"//x", "//"},
        {"//", "//"},
        {"a/b/c", "a/b"},
        {"a/b/", "a/b"},
        {"D:/x", "D:"},
        {"D:/", "D:"},
    };
    for (const row &r : rows) {
        zq_pathname p = raw(r.path);
        EXPECT_EQ(text_of(p.get_parent()), r.parent) << r.path;
        EXPECT_EQ(text_of(p), r.path);
        // The postfix form hands back the old path and the prefix form below returns the object
        // itself; both leave the parent in the object.
        zq_pathname before = p--;
        EXPECT_EQ(text_of(before), r.path);
        EXPECT_EQ(text_of(p), r.parent);
        zq_pathname q = raw(r.path);
        EXPECT_EQ(&--q, &q);
        EXPECT_EQ(text_of(q), r.parent);
    }

    // The file is what follows the last '/', so it is empty for "a/b/". The root is the first
    // component, or "/" for a path that starts with one, and a drive keeps its slash: "D:/x" gives
    // "D:/".
    struct file_row {
        const char *path;
        const char *file;
        const char *root;
    } files[] = {
        {"/", "", "/"},
        {"name", "name", "name"},
        {"/a/b.txt", "b.txt", "/"},
        {"a/b", "b", "a"},
        {"a/b/", "", "a"},
        {"D:/x", "x", "D:/"},
        {"a\\b", "b", "a"},
    };
    for (const file_row &r : files) {
        zq_pathname p = raw(r.path);
        EXPECT_EQ(text_of(p.get_file()), r.file) << r.path;
        EXPECT_EQ(text_of(p.get_root()), r.root) << r.path;
        // get_dir gives back the whole path, file name included, and get_volume is "/" even for a
        // path with a drive.
        EXPECT_EQ(text_of(p.get_dir()), text_of(p));
        EXPECT_EQ(text_of(p.get_volume()), "/");
    }
}

TEST(Pathname, Extensions) {
    // The extension runs from the last '.' of the last component and includes the dot. In "a.b/c"
    // the dot belongs to the directory, so there is none; ".profile" is all extension, and
    // removing it leaves nothing of the name.
    struct row {
        const char *path;
        const char *extension;
        const char *removed;
    } rows[] = {
        {"a/b.tar.gz", ".gz", "a/b.tar"},
        {".profile", ".profile", ""},
        {"dir/.profile", ".profile", "dir/"},
        {"a.b/c", "", "a.b/c"},
        {"a/b.txt", ".txt", "a/b"},
        {"noext", "", "noext"},
        {"a.", ".", "a"},
        {"", "", ""},
    };
    for (const row &r : rows) {
        zq_pathname p = raw(r.path);
        EXPECT_EQ(text_of(p.get_extension()), r.extension) << r.path;
        EXPECT_EQ(text_of(p.remove_extension()), r.removed) << r.path;
    }

    // Setting appends to what is there, while changing replaces the present extension. Leading
    // dots of the new one are dropped, so "..gz" counts as "gz". When nothing is left, setting
    // keeps "a.txt" but changing gives "a.", with the dot still there.
    struct edit_row {
        const char *path;
        const char *ext;
        const char *set;
        const char *changed;
    } edits[] = {
        {"a.txt", "gz", "a.txt.gz", "a.gz"},
        {"a.txt", ".log", "a.txt.log", "a.log"},
        {"a.txt", "..gz", "a.txt.gz", "a.gz"},
        {"a.txt", "", "a.txt", "a."},
        {"a.txt", "...", "a.txt", "a."},
        {"a.b/c", "x", "a.b/c.x", "a.b/c.x"},
        {"a", "x.y", "a.x.y", "a.x.y"},
    };
    for (const edit_row &r : edits) {
        // Each call gets a path of its own, so no result builds on an earlier edit.
        zq_pathname s(r.path);
        EXPECT_EQ(text_of(s.set_extension(r.ext)), r.set) << r.path << " " << r.ext;
        zq_pathname su(r.path);
        EXPECT_EQ(text_of(su.set_extension(ustring(r.ext))), r.set) << r.path << " " << r.ext;
        zq_pathname c(r.path);
        EXPECT_EQ(text_of(c.change_extension(r.ext)), r.changed) << r.path << " " << r.ext;
        zq_pathname cu(r.path);
        EXPECT_EQ(text_of(cu.change_extension(ustring(r.ext))), r.changed) << r.path << " " << r.ext;
    }
}

TEST(Pathname, MakeAbsoluteAndRelative) {
    // The base counts only for a path that is not absolute, and a drive makes a path absolute
    // here. "../../x" against "/a/b/c" drops c and b and gives "/a/x". A ".." at the root has no
    // effect, and a trailing slash is kept.
    struct row {
        const char *path;
        const char *base;
        const char *out;
    } rows[] = {
        {"a/../b", "/x", "/x/b"},
        {"/a/./b//c/", "/ignored", "/a/b/c/"},
        {"/../x", "/y", "/x"},
        {"/a/b/../../..", "", "/"},
        {"../../x", "/a/b/c", "/a/x"},
        {"./x", "/a", "/a/x"},
        {"b", "", "/b"},
        {"", "/base", "/base/"},
        {"D:/x/../y", "/base", "D:/y"},
        {"/a/ b /c", "", "/a/ b/c"},  // pieces lose blanks at their ends
        {"/a/..b/.c", "", "/a/..b/.c"},
        // choices where the steps leave it open:
        {"/.", "", "/"},
        {"/..", "", "/"},
        {"x", "rel", "rel/x"},
        {"x", "r", "r/x"},
        {"x", "a/.", "a/x"},
        {"x", "..", "x"},
    };
    for (const row &r : rows) {
        zq_pathname p = raw(r.path);
        zq_pathname base = raw(r.base);
        EXPECT_EQ(&p.make_absolute(base), &p);
        EXPECT_EQ(text_of(p), r.out) << r.path << " against " << r.base;
    }
    zq_pathname own("a/b");
    // The path is its own base here, so the base must be read before the path is overwritten.
    own.make_absolute(own);
    EXPECT_EQ(text_of(own), "a/b/a/b");

    // Slashes at both ends go and each ':' becomes '_', so "//x:y:z//" gives "x_y_z".
    struct rel_row {
        const char *path;
        const char *out;
    } rels[] = {
        {"/a/b/", "a/b"},
        {"D:/dir", "D_/dir"},
        {"//x:y:z//", "x_y_z"},
        {"///", ""},
        {"plain", "plain"},
    };
    for (const rel_row &r : rels) {
        zq_pathname p = raw(r.path);
        EXPECT_EQ(text_of(p.make_relative()), r.out) << r.path;
    }
}

TEST(Pathname, AbsolutePathFromWorkingDirectory) {
    const std::string cwd = current_dir();
    ASSERT_FALSE(cwd.empty());
    struct row {
        const char *path;
        // A std::string, because some expected texts are put together from the working directory
        // at run time.
        std::string out;
    } rows[] = {
        {"/etc/x", "/etc/x"},
        {"x/y", cwd + "/x/y"},
        {"", cwd},
        {"D:/x", cwd + "/D:/x"},  // not absolute on this platform
    };
    for (const row &r : rows) {
        zq_pathname p = raw(r.path);
        EXPECT_EQ(text_of(p.get_absolute_path()), r.out) << r.path;
        EXPECT_EQ(text_of(p), r.path);
    }
}

TEST(Pathname, AbsolutePathBeyondShortBuffer) {
    temp_dir dir("pathname");
    ASSERT_TRUE(dir.ok());
    // Declared after dir and so destroyed before it: the process has left the temporary directory
    // by the time dir's destructor runs.
    cwd_guard guard;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // About 3000 bytes of working directory: more than a 1024-byte buffer.
    const std::string component(200, 'd');
    // Each round adds a '/' and 200 letters, so 15 rounds add 3015 bytes, above the 3000 asserted
    // below whatever the length of the temporary directory. Going down by relative name keeps the
    // argument of each call short.
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(mkdir(component.c_str(), 0700), 0);
        ASSERT_EQ(chdir(component.c_str()), 0);
    }
    const std::string deep = current_dir();
    ASSERT_GT(deep.size(), 3000u);
    EXPECT_EQ(text_of(zq_pathname("f").get_absolute_path()), deep + "/f");
}

TEST(Pathname, AbsolutePathWhenWorkingDirectoryIsGone) {
    temp_dir dir("pathname");
    ASSERT_TRUE(dir.ok());
    // The guard must record the working directory before the chdir below; once "gone" is removed,
    // getcwd could no longer supply a place to return to.
    cwd_guard guard;
    std::string gone = dir.path() + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    // getcwd fails: the path comes back relative and unchanged.
    EXPECT_EQ(text_of(zq_pathname("x/y").get_absolute_path()), "x/y");
}

TEST(Pathname, Tests) {
    struct row {
        const char *path;
        int root, absolute, wildcards;
    } rows[] = {
        {"/", 1, 1, 0}, {"//", 0, 1, 0}, {"/a", 0, 1, 0}, {"D:/x", 0, 0, 0},
        {"", 0, 0, 0},  {"a*", 0, 0, 1}, {"/a?", 0, 1, 1},
    };
    for (const row &r : rows) {
        zq_pathname p = raw(r.path);
        // The double negation turns any non-zero answer into 1, so it can be compared with the
        // table's 0 or 1. "//" is absolute without being the root.
        EXPECT_EQ(!!p.is_root(), r.root) << r.path;
        EXPECT_EQ(!!p.is_absolute(), r.absolute) << r.path;
        EXPECT_EQ(!!p.contains_wildcards(), r.wildcards) << r.path;
        EXPECT_FALSE(p.is_network());
        // The expected value comes from the row itself: a path is valid when it has at least one
        // character.
        EXPECT_EQ(!!p.is_valid(), r.path[0] != 0);
    }

    // The match must end at a component boundary, so "/ab" is not under "/a". A path counts as
    // under itself, case matters, and an empty base contains nothing, not even an empty path.
    struct sub_row {
        const char *path;
        const char *base;
        int yes;
    } subs[] = {
        {"/a/b", "/a", 1},  {"/a", "/a", 1},   {"/a/b", "/a/", 1}, {"/ab", "/a", 0},
        {"x/a", "a", 0},    {"/A/b", "/a", 0}, {"/a", "/a/b", 0},  {"/a", "", 0},
        {"", "", 0},        {"/a/", "/a/", 1},
    };
    for (const sub_row &r : subs) {
        EXPECT_EQ(!!raw(r.path).is_subpath_of(raw(r.base)), r.yes) << r.path << " of " << r.base;
    }

    // A name is long when a component has more than eight characters before its dot or more than
    // three after it. Directories count too, so "LONGDIRNAME/A.B" is long although its file name
    // is short.
    struct long_row {
        const char *path;
        int yes;
    } longs[] = {
        {"ABCDEFGH.TXT", 0}, {"ABCDEFGHI", 1},   {"A.TEXT", 1},         {"A.B.X", 0},
        {"LONGDIRNAME/A.B", 1}, {"SHORT/A.B", 0}, {"C:/SHORT/A.B", 0},  {"ABCDEFGH", 0},
        {"ABCDEFGHI.T", 1},  {"/DIR/ABCDEFGH.TX", 0}, {"", 0},
    };
    for (const long_row &r : longs) {
        EXPECT_EQ(!!zq_pathname(r.path).is_long_format(), r.yes) << r.path;
    }
}

TEST(Pathname, ComparisonMatchingAndHash) {
    zq_pathname a("/x/a"), b("/x/b"), upper("/X/A");
    EXPECT_LT(a.compare(b), 0);
    EXPECT_GT(b.compare(a), 0);
    EXPECT_NE(a.compare(upper), 0);  // case respected
    EXPECT_EQ(a.compare(ustring("/x/a")), 0);
    EXPECT_EQ(a.compare("/x/a"), 0);
    EXPECT_TRUE(a == zq_pathname("/x/a/"));
    EXPECT_FALSE(a == upper);

    EXPECT_TRUE(a.matches(zq_pathname("/x/*")));
    EXPECT_TRUE(a.matches(ustring("/?/a")));
    EXPECT_FALSE(a.matches(ustring("/X/*")));

    // The hash is pinned by number, so a different hash function fails here even if equal paths
    // still hash alike.
    EXPECT_EQ(zq_pathname("ab").hash_code(), 0xA0);
    EXPECT_EQ(zq_pathname().hash_code(), 0);

    // Through the base: only another path can be equal.
    const codable &ca = a;
    zq_pathname same("/x/a");
    ustring same_text("/x/a");
    EXPECT_TRUE(ca == static_cast<const codable &>(same));
    EXPECT_FALSE(ca == static_cast<const codable &>(b));
    // The characters are the same but the class is not, so the two objects are unequal.
    EXPECT_FALSE(ca == static_cast<const codable &>(same_text));

    // The copy belongs to the caller, who deletes it through the base class.
    codable *c = a.clone();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(*c == ca);
    EXPECT_STREQ(c->codable_name(), "com.corvex.zq.cmObjects.pathname");
    EXPECT_EQ(c->codable_version(), 1);
    delete c;

    codable *made = make_pathname();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(static_cast<zq_pathname *>(made)->empty());
    delete made;
    codable *built = zq_pathname::build();
    ASSERT_NE(built, nullptr);
    delete built;
}

TEST(Pathname, CodableFormGoldenBytes) {
    zq_pathname p("/tmp/x");
    const std::string name = "com.corvex.zq.cmObjects.pathname";
    // The length is written as 0x00 0x20, high byte first. These bytes are spelled out without
    // utf_form, so the comparison at the end also tests path_record.
    bytes want = {0x01, 0x00, 0x20};  // new object, class name of 32 bytes
    want.insert(want.end(), name.begin(), name.end());
    const unsigned char tail[] = {
        0x00, 0x00, 0x00, 0x01,                    // version 1
        0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,  // field 0, integer, 1
        0x00, 0x64, 0x08, 0x00, 0x06,              // field 100, string, 6 bytes
        '/',  't',  'm',  'p',  '/',  'x',
        0xFF, 0xFF,                                // end mark
    };
    want.insert(want.end(), tail, tail + sizeof(tail));
    EXPECT_EQ(encoded(&p), want);
    EXPECT_EQ(path_record("/tmp/x"), want);
}

TEST(Pathname, DecodedTextIsKeptAsSentAndReencodesIdentically) {
    const char *texts[] = {"a\\b/", "/tmp/x", " x ", "D:", ""};
    for (const char *t : texts) {
        bytes wire = path_record(t);
        // The channel is given the exact record size, so the read after decoding can show whether
        // any bytes are left over.
        decode_channel dc(new array_input_channel(wire.data(), (int)wire.size()), nullptr);
        decoder d(&dc);
        codable *obj = nullptr;
        d.decode_object(obj);
        ASSERT_EQ(d.get_error(), 0) << t;
        // The decoder picks the class from the name in the record; the cast gives null if it built
        // some other type.
        zq_pathname *p = dynamic_cast<zq_pathname *>(obj);
        ASSERT_NE(p, nullptr) << t;
        // The constructor would have turned "a\\b/" into "a/b" and "D:" into "D:/". Keeping the
        // text as sent is what lets the re-encoded bytes below match the input.
        EXPECT_EQ(text_of(*p), t);  // no normalisation on the way in
        EXPECT_EQ(encoded(p), wire) << t;
        EXPECT_EQ(dc.read(), -1);  // the whole record was consumed
        delete obj;
    }
}
