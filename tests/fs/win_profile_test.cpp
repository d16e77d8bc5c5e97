#include "fs/win_profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "codable/pair.h"
#include "codable/vector.h"
#include "support/test_support.h"
#include "text/ustring.h"

using namespace ulvex_test;

namespace {

typedef std::vector<std::string> strings;
typedef std::map<std::string, std::map<std::string, std::string>> ini_view;

strings texts(const vector &v) {
    strings r;
    for (int i = 0; i < v.size(); ++i) {
        r.push_back(static_cast<const ustring *>(v[i])->mbcs_str());
    }
    return r;
}

// Each pair as "x|y".
strings pairs(const vector &v) {
    strings r;
    for (int i = 0; i < v.size(); ++i) {
        const pair *p = static_cast<const pair *>(v[i]);
        r.push_back(std::string(p->get_x().mbcs_str()) + "|" + p->get_y().mbcs_str());
    }
    return r;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What the library reads from the profile, in the form configparser gives
// it: keys lowered (ours match ignoring case), the last of a repeated key.
ini_view library_view(const win_profile &p) {
    ini_view view;
    vector names(1);
    p.get_section_names(names);
    for (const std::string &s : texts(names)) {
        std::map<std::string, std::string> &items = view[s];
        vector found(1);
        p.get_items_with_key(ustring(), ustring(s.c_str()), found);
        for (int i = 0; i < found.size(); ++i) {
            const pair *item = static_cast<const pair *>(found[i]);
            if (item->get_x().empty()) continue;  // empty lines
            items[lower(item->get_x().mbcs_str())] = item->get_y().mbcs_str();
        }
    }
    return view;
}

// The same file as Python's configparser reads it.
ini_view python_view(const std::string &path, std::string &error) {
    const char *script =
        "import configparser, sys\n"
        "cp = configparser.ConfigParser(interpolation=None, strict=False)\n"
        "with open(sys.argv[1], encoding='utf-8') as f:\n"
        "    cp.read_file(f)\n"
        "for s in cp.sections():\n"
        "    print('S\\t' + s)\n"
        "    for k, v in cp.items(s, raw=True):\n"
        "        print('K\\t' + k + '\\t' + v)\n";
    std::string script_path = write_file(path + ".py", script);
    int status = -1;
    std::string text =
        command_output("python3 " + shell_quote(script_path) + " " + shell_quote(path) + " 2>&1", &status);
    std::remove(script_path.c_str());
    ini_view view;
    if (status != 0) {
        error = text.empty() ? "python3 failed without a word" : text;
        return view;
    }
    std::istringstream lines(text);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "S\t") == 0) {
            section = line.substr(2);
            view[section];
        } else if (line.compare(0, 2, "K\t") == 0) {
            size_t tab = line.find('\t', 2);
            view[section][line.substr(2, tab - 2)] = line.substr(tab + 1);
        }
    }
    return view;
}

class WinProfile : public temp_dir_test {
protected:
    const char *tag() const override { return "wp"; }
    zq_pathname zp(const std::string &name) const { return zq_pathname(at(name).c_str()); }

    // Both readers see the same sections, keys and values.
    void expect_python_agrees(const win_profile &p) {
        std::string path = p.get_file().get_path().mbcs_str();
        std::string error;
        ini_view py = python_view(path, error);
        EXPECT_EQ(error, "") << read_file(path);
        EXPECT_EQ(py, library_view(p)) << read_file(path);
    }
};

}  // namespace

TEST(SectionPattern, Texts) {
    EXPECT_STREQ(section_pattern(ustring("Main")).mbcs_str(), "[Main]*");
    EXPECT_STREQ(section_pattern().mbcs_str(), "[*]*");
}

TEST_F(WinProfile, CreateItemReplacesOrAppends) {
    std::string path = write_file(at("p.ini"), "[Main]\nkey=0\nother=x\n[Next]\nz=1\n");
    win_profile p(zp("p.ini"));

    EXPECT_EQ(p.create_item(ustring("KEY=1"), ustring("Main"), 1), 1);
    EXPECT_EQ(read_file(path), "[Main]\nKEY=1\nother=x\n[Next]\nz=1\n");

    // Equal ignoring case: nothing changes and nothing is written, with or
    // without replacing (the file changed behind the profile's back shows it).
    write_file(path, "untouched\n");
    EXPECT_EQ(p.create_item(ustring("key=1"), ustring("Main"), 1), 1);
    EXPECT_EQ(p.create_item(ustring("KEY=1"), ustring("Main"), 0), 1);
    EXPECT_EQ(read_file(path), "untouched\n");

    // Without replacing, another value of the key is added at the section's end.
    EXPECT_EQ(p.create_item(ustring("key=2"), ustring("Main"), 0), 1);
    EXPECT_EQ(read_file(path), "[Main]\nKEY=1\nother=x\nkey=2\n[Next]\nz=1\n");
    vector found(1);
    p.get_items_with_key(ustring("key"), ustring("Main"), found);
    EXPECT_EQ(pairs(found), (strings{"KEY|1", "key|2"}));

    // Replacing takes the first item of the key only.
    EXPECT_EQ(p.create_item(ustring("Key=3"), ustring("Main"), 1), 1);
    EXPECT_EQ(read_file(path), "[Main]\nKey=3\nother=x\nkey=2\n[Next]\nz=1\n");
    // A blank before '=' belongs to the key: "k =" is another key than "k=".
    EXPECT_EQ(p.create_item(ustring("other =y"), ustring("Main"), 1), 1);
    EXPECT_EQ(read_file(path), "[Main]\nKey=3\nother=x\nkey=2\nother =y\n[Next]\nz=1\n");
    EXPECT_EQ(p.delete_item_with_key(ustring("other "), ustring("Main"), 0), 1);

    // A missing section is appended with its item.
    EXPECT_EQ(p.create_item(ustring("n=1"), ustring("New"), 0), 1);
    EXPECT_EQ(read_file(path), "[Main]\nKey=3\nother=x\nkey=2\n[Next]\nz=1\n[New]\nn=1\n");
    expect_python_agrees(p);
}

TEST_F(WinProfile, MatchingRules) {
    write_file(at("p.ini"),
        "top=level\n[Main] ; comment\nk =1\nName=v\n\n[[x]]\nopt*\n[ a ]\n[main]\nlow=1\n");
    win_profile p(zp("p.ini"));

    struct key_row {
        const char *key, *section;
        int exists;
    } keys[] = {
        {"k", "Main", 0},     // "k =1" has the key "k "
        {"k ", "Main", 1},    {"name", "Main", 1}, {"NAME", "Main", 1},
        {"top", "Main", 0},   // lines before the first header belong to no section
        {"low", "Main", 0},   {"low", "main", 1},  // section names are case-sensitive
        {"name", "M*", 1},    // the name is a pattern
        {"name", "Nope", 0},
    };
    for (const key_row &r : keys) {
        EXPECT_EQ(p.item_with_key_exists(ustring(r.key), ustring(r.section)), r.exists)
            << r.key << " in " << r.section;
    }
    EXPECT_TRUE(p.item_exists(ustring("NAME=V"), ustring("Main")));
    EXPECT_FALSE(p.item_exists(ustring("Name=v "), ustring("Main")));
    EXPECT_FALSE(p.item_exists(ustring("low=1"), ustring("Main")));
    EXPECT_TRUE(p.section_exists(ustring("Main")));
    EXPECT_TRUE(p.section_exists(ustring("main")));
    EXPECT_FALSE(p.section_exists(ustring("MAIN")));
    EXPECT_FALSE(p.section_exists(ustring("x")));  // the header is "[[x]]"

    vector names(1);
    p.get_section_names(names);
    EXPECT_EQ(texts(names), (strings{"Main", "x", " a ", "main"}));

    // Empty key: every line, empty ones as two empty texts; contents skip them.
    vector all(1), contents(1);
    p.get_items_with_key(ustring(), ustring("Main"), all);
    EXPECT_EQ(pairs(all), (strings{"k|1", "Name|v", "|"}));
    p.get_section_contents(ustring("Main"), contents);
    EXPECT_EQ(texts(contents), (strings{"k =1", "Name=v"}));
    vector none(1);
    p.get_items_with_key(ustring(), ustring("Nope"), none);
    p.get_section_contents(ustring("Nope"), none);
    EXPECT_EQ(none.size(), 0);

    // The file's line acts as the pattern in delete_item.
    EXPECT_EQ(p.delete_item(ustring("OPTION=1"), ustring("[x]")), 1);
    EXPECT_EQ(read_file(at("p.ini")),
              "top=level\n[Main] ; comment\nk =1\nName=v\n\n[[x]]\n[ a ]\n[main]\nlow=1\n");
    EXPECT_EQ(p.delete_item(ustring("absent"), ustring("Main")), 1);
    EXPECT_EQ(p.delete_item_with_key(ustring("k"), ustring("Main"), 1), 1);
    EXPECT_TRUE(p.item_with_key_exists(ustring("k "), ustring("Main")));
}

TEST_F(WinProfile, DeletingItemsAndSections) {
    std::string path = write_file(at("p.ini"),
                           "[A]\nk=1\nx=0\nK=2\nk=3\n[B]\nk=9\n[Blank]\n\n\n[Full]\nv=1\n");
    win_profile p(zp("p.ini"));

    EXPECT_EQ(p.delete_item_with_key(ustring("k"), ustring("A"), 0), 1);
    EXPECT_EQ(read_file(path), "[A]\nx=0\nK=2\nk=3\n[B]\nk=9\n[Blank]\n\n\n[Full]\nv=1\n");
    EXPECT_EQ(p.delete_item_with_key(ustring("k"), ustring("A"), 1), 1);
    EXPECT_EQ(read_file(path), "[A]\nx=0\n[B]\nk=9\n[Blank]\n\n\n[Full]\nv=1\n");
    expect_python_agrees(p);

    struct row {
        const char *name;
        zlong header;
        int empty;
    } rows[] = {{"A", 0, 0}, {"Blank", 4, 1}, {"Full", 7, 0}, {"Missing", -1, 1}};
    for (const row &r : rows) {
        EXPECT_EQ(p.is_section_empty(ustring(r.name)), r.empty) << r.name;
        if (r.header >= 0) {
            EXPECT_EQ(p.is_section_empty(r.header), r.empty) << r.name;
        }
    }

    // Without force a section with an item stays; one of empty lines goes.
    EXPECT_EQ(p.delete_section(ustring("Full"), 0), 1);
    EXPECT_TRUE(p.section_exists(ustring("Full")));
    EXPECT_EQ(p.delete_section(ustring("Blank"), 0), 1);
    EXPECT_EQ(read_file(path), "[A]\nx=0\n[B]\nk=9\n[Full]\nv=1\n");
    EXPECT_EQ(p.delete_section(ustring("Missing"), 1), 1);
    EXPECT_EQ(p.delete_section(ustring("Full"), 1), 1);
    EXPECT_EQ(read_file(path), "[A]\nx=0\n[B]\nk=9\n");

    // By index: nothing is written until a commit; a bad index does nothing.
    p.delete_section(static_cast<zlong>(2));
    p.delete_section(static_cast<zlong>(-1));
    p.delete_section(static_cast<zlong>(99));
    EXPECT_EQ(read_file(path), "[A]\nx=0\n[B]\nk=9\n");
    EXPECT_EQ(p.commit_changes(), 1);
    EXPECT_EQ(read_file(path), "[A]\nx=0\n");

    // The last section goes: the empty profile removes its file.
    EXPECT_EQ(p.delete_section(ustring("A"), 1), 1);
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(p.is_empty());
}

TEST_F(WinProfile, CreatesFileAndDirectories) {
    std::string path = at("etc/Corvex/zrpis.ini");
    {
        win_profile p(zq_pathname(path.c_str()));
        EXPECT_TRUE(p.is_empty());
        EXPECT_EQ(p.create_section(ustring("#GENERIC")), 1);
        EXPECT_EQ(read_file(path), "[#GENERIC]\n");
        EXPECT_EQ(p.create_section(ustring("#GENERIC")), 1);
        vector items(1);
        items.push_back(new ustring("trace_level=0"));
        items.push_back(new ustring("trace_size=1000000"));
        items.push_back(new ustring("trace_level=3"));
        EXPECT_EQ(p.create_section(ustring("#MOBILE"), items), 1);
        EXPECT_EQ(read_file(path), "[#GENERIC]\n[#MOBILE]\ntrace_level=3\ntrace_size=1000000\n");
        expect_python_agrees(p);

        // Plain line edits stay pending until the profile goes.
        p.add_line(ustring("; added by hand"), text_file::at_beginning, ustring());
        EXPECT_EQ(read_file(path), "[#GENERIC]\n[#MOBILE]\ntrace_level=3\ntrace_size=1000000\n");
    }
    EXPECT_EQ(read_file(path),
              "; added by hand\n[#GENERIC]\n[#MOBILE]\ntrace_level=3\ntrace_size=1000000\n");

    // A relative path is taken from the working directory.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    {
        win_profile rel(zq_pathname("rel.ini"));
        EXPECT_STREQ(rel.get_file().get_path().mbcs_str(), at("rel.ini").c_str());
        rel.create_section(ustring("S"));
    }
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(read_file(at("rel.ini")), "[S]\n");

    // A file stands where the directory should be: result 0, the edit stays
    // pending and a later commit tries again.
    write_file(at("plain"), "x");
    win_profile blocked(zp("plain/sub/p.ini"));
    EXPECT_EQ(blocked.create_section(ustring("S")), 0);
    EXPECT_EQ(blocked.commit_changes(), 0);
    EXPECT_EQ(blocked.lines(), 1);
}

// Files written through a sequence of profile edits read the same in
// Python's configparser as through the profile.
TEST_F(WinProfile, PythonReadsWhatWeWrite) {
    win_profile p(zp("conf/agent.ini"));
    p.create_section(ustring("#GENERIC"));
    p.create_item(ustring("product_dir=/opt/corvex"), ustring("#GENERIC"), 1);
    p.create_item(ustring("working_dir = /var/corvex/work"), ustring("#GENERIC"), 1);
    p.create_item(ustring("search=/bin:/usr/bin::/sbin"), ustring("#GENERIC"), 1);
    expect_python_agrees(p);

    p.create_item(ustring("Trace_Level=5"), ustring("node-7"), 1);
    p.create_item(ustring("trace_level=6"), ustring("node-7"), 1);  // same key, replaced
    p.create_item(ustring("url=http://srv/x?a=1;b=%(c)s #frag"), ustring("node-7"), 1);
    p.create_item(ustring("empty="), ustring("node-7"), 1);
    p.create_item(ustring("dup=1"), ustring("node-7"), 0);
    p.create_item(ustring("dup=2"), ustring("node-7"), 0);  // configparser keeps the last
    expect_python_agrees(p);

    p.create_section(ustring(" spaced name "));
    p.create_item(ustring("k=v"), ustring(" spaced name "), 0);
    p.delete_item_with_key(ustring("search"), ustring("#GENERIC"), 1);
    p.delete_item(ustring("empty="), ustring("node-7"));
    expect_python_agrees(p);

    p.delete_section(ustring(" spaced name "), 1);
    p.create_section(ustring("#SERVER"));
    expect_python_agrees(p);
    EXPECT_EQ(read_file(at("conf/agent.ini")),
              "[#GENERIC]\nproduct_dir=/opt/corvex\nworking_dir = /var/corvex/work\n"
              "[node-7]\ntrace_level=6\nurl=http://srv/x?a=1;b=%(c)s #frag\ndup=1\ndup=2\n"
              "[#SERVER]\n");
}
