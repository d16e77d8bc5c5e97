// The rules checker over real rules files: loading, the two stanza lookups,
// the attribute lookup through inherited stanzas, the version test, and
// rules files that are malformed, huge or deep.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codable/pair.h"
#include "codable/vector.h"
#include "fs/zq_pathname.h"
#include "rules/attribute_descriptor.h"
#include "rules/rules_checker.h"
#include "rules/stanza_descriptor.h"
#include "support/test_support.h"
#include "text/ustring.h"

#include "rules_test_support.h"

namespace {

using ulvex_test::temp_dir_test;
using ulvex_test::write_file;

using rules_test::items;
using rules_test::text;

const std::string header =
    "versions = \"4.0:4.1:4.2\"\n"
    "signature = \"CORVEX Software Package v4.2 - SP\"\n";

// A valid file that yields four stanzas from six blocks: package, common, file and file.remove.
// Its defaults fit their types, for example 5 for `mode` is r:1 plus x:4, and 2,9 for `level` lies
// within 1,10. The random test also uses it as the text to damage, so it must stay loadable.
const std::string sample = header +
    "# every kind of item\n"
    "package {\n"
    "  context = root\n"
    "  builder = make_CmPackage\n"
    "  name { type = string mandatory = y }\n"
    "  version { type = string default = \"1.0\" }\n"
    "}\n"
    "common {\n"
    "  context = none\n"
    "  log_mode { type = single_choice choice = quiet:0,loud:1 default = 1 }\n"
    "}\n"
    "file {\n"
    "  context = add,package\n"
    "  inherits = common\n"
    "  builder = make_CmAddObject\n"
    "  size { type = numeric default = -12 }\n"
    "  mode { type = multi_choice choice = r:1,w:2,x:4 default = 5 mandatory = n }\n"
    "  level { type = range range = 1,10 default = \"2,9\" }\n"
    "  flags { mask = a,b,c type = character_mask validation_rule = \"not empty\" object_builder = ob }\n"
    "}\n"
    "file {\n"
    "  context = remove\n"
    "  keep { type = boolean default = n }\n"
    "}\n"
    "file { context = remove builder = third }   # key taken: not stored\n"
    "file { builder = fourth }                    # no context, name taken: not stored\n";

// Gives each test a temporary directory and one checker. The helpers load into that checker and
// look things up in it, so load() has to come first.
class RulesChecker : public temp_dir_test {
protected:
    const char *tag() const override { return "rules"; }

    // Writes the rules file and loads it into `rules`.
    int load(const std::string &content, const std::string &name = "rules.spr") {
        // Returns the result of initialize(), 1 for success and 0 for failure. Calling it twice in
        // a test loads into the same checker, and the second file's stanzas then join those of the
        // first.
        return rules.initialize(zq_pathname(write_file(at(name), content).c_str()));
    }

    const stanza_descriptor *stanza(const char *key) const { return rules.get_stanza_descriptor(ustring(key)); }
    // Searches the stanza `in` and then the ones it inherits from, and gives null when nothing
    // matches. Calling get_attribute() on a stanza's descriptor names the owner directly, so the
    // tests compare the two pointers to see where an attribute was found.
    const attribute_descriptor *attribute(const char *name, const char *in) const {
        return rules.get_attribute_descriptor(ustring(name), ustring(in));
    }

    // Googletest builds a new fixture object for each test, so no stanza or signature carries over
    // from one test to the next.
    rules_checker rules;
};

TEST_F(RulesChecker, LoadsEveryKindOfItem) {
    // An assertion rather than an expectation, since the lines below dereference what the load
    // stored.
    ASSERT_EQ(1, load(sample));
    EXPECT_EQ(0, rules.get_error_line());
    EXPECT_EQ("4.0:4.1:4.2", text(rules.get_versions()));
    EXPECT_EQ("CORVEX Software Package v4.2 - SP", text(rules.get_signature()));
    // In the sample, package is the block whose context is root.
    EXPECT_EQ("package", text(rules.get_root_stanza()));

    const stanza_descriptor *package = stanza("package");
    ASSERT_NE(nullptr, package);
    EXPECT_EQ((std::vector<std::string>{"root"}), items(package->get_contexts()));
    EXPECT_EQ("make_CmPackage", text(package->get_builder()));
    const attribute_descriptor *name = package->get_attribute(ustring("name"));
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(attribute_descriptor::t_string, name->get_type());
    EXPECT_EQ(1, name->get_mandatory());
    EXPECT_EQ("1.0", text(package->get_attribute(ustring("version"))->get_default_value()));

    const stanza_descriptor *file = stanza("file");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ((std::vector<std::string>{"add", "package"}), items(file->get_contexts()));
    EXPECT_EQ((std::vector<std::string>{"common"}), items(file->get_inherits()));
    EXPECT_EQ("make_CmAddObject", text(file->get_builder()));
    EXPECT_EQ("-12", text(file->get_attribute(ustring("size"))->get_default_value()));
    const attribute_descriptor *mode = file->get_attribute(ustring("mode"));
    ASSERT_NE(nullptr, mode);
    EXPECT_EQ(attribute_descriptor::t_multi_choice, mode->get_type());
    EXPECT_EQ(0, mode->get_mandatory());
    EXPECT_EQ((std::vector<std::string>{"r:1", "w:2", "x:4"}), items(mode->get_values()));
    EXPECT_EQ("5", text(mode->get_default_value()));
    const attribute_descriptor *level = file->get_attribute(ustring("level"));
    EXPECT_EQ((std::vector<std::string>{"1", "10"}), items(level->get_values()));
    // The default keeps its text as written, while the bounds of the range above are split at the
    // comma into two items.
    EXPECT_EQ("2,9", text(level->get_default_value()));
    const attribute_descriptor *flags = file->get_attribute(ustring("flags"));
    EXPECT_EQ(attribute_descriptor::t_character_mask, flags->get_type());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), items(flags->get_values()));
    EXPECT_EQ("not empty", text(flags->get_validation_rule()));
    EXPECT_EQ("ob", text(flags->get_object_builder()));

    // The second block of the name goes under name.context; the third and fourth are dropped.
    const stanza_descriptor *remove = stanza("file.remove");
    ASSERT_NE(nullptr, remove);
    EXPECT_EQ(attribute_descriptor::t_boolean, remove->get_attribute(ustring("keep"))->get_type());
    // Counts the keys that resolve, so all four must be in the table at once.
    EXPECT_EQ(4, [&] {
        int n = 0;
        for (const char *k : {"package", "common", "file", "file.remove"}) n += stanza(k) != nullptr;
        return n;
    }());
    // The dropped blocks carry the builders `third` and `fourth`. Had either replaced a stored
    // stanza, its name would show up in one of these two checks.
    EXPECT_TRUE(file->get_builder() == "make_CmAddObject");
    EXPECT_TRUE(remove->get_builder().empty());
    // The first block of a name is stored under the bare name even when it lists contexts, so
    // file.add is no key. The next check shows that keys are case-sensitive.
    EXPECT_EQ(nullptr, stanza("file.add"));
    EXPECT_EQ(nullptr, stanza("File"));

    ustring choice;
    // The block file has no log_mode of its own; it comes from common through `inherits`. The key
    // loud then selects the value 1 out of loud:1.
    EXPECT_EQ(1, attribute("log_mode", "file")->find_choice_by_key(ustring("loud"), choice));
    EXPECT_EQ("1", text(choice));
}

TEST_F(RulesChecker, StanzaForContext) {
    ASSERT_EQ(1, load(sample));
    // The name argument is both input and output. For file in remove, the first block lists add
    // and package, so the lookup goes on to file.remove and writes that key back into the name.
    // When neither block serves the context, the result is null and the name stays as it was.
    struct {
        const char *name;
        const char *context;
        const char *found_key;  // null: not found
        const char *name_after;
    } cases[] = {
        {"file", "remove", "file.remove", "file.remove"},
        {"file", "add", "file", "file"},
        {"file", "package", "file", "file"},
        {"file", "other", nullptr, "file"},
        {"file", "Remove", nullptr, "file"},
        {"nothing", "add", nullptr, "nothing"},
        {"package", "anything", nullptr, "package"},
        {"package", "root", "package", "package"},
    };
    for (const auto &c : cases) {
        // Made anew for each case, because the call may rewrite it.
        ustring name(c.name);
        const stanza_descriptor *got = rules.get_stanza_descriptor(name, ustring(c.context));
        // Compares pointers, so the context lookup must return the very stanza that the plain key
        // lookup returns, not an equal one.
        EXPECT_EQ(c.found_key ? stanza(c.found_key) : nullptr, got) << c.name << " in " << c.context;
        EXPECT_EQ(c.name_after, text(name)) << c.name << " in " << c.context;
    }

    // A first block without contexts serves every context.
    rules_checker open;
    // Both blocks are stored, as dir and dir.remove. The context lookup still answers with dir,
    // because the open first block is accepted before the second key matters.
    ASSERT_EQ(1, open.initialize(zq_pathname(
                     write_file(at("open.spr"), header + "dir { } dir { context = remove }").c_str())));
    ustring name("dir");
    EXPECT_EQ(open.get_stanza_descriptor(ustring("dir")), open.get_stanza_descriptor(name, ustring("remove")));
    EXPECT_EQ("dir", text(name));
    EXPECT_NE(nullptr, open.get_stanza_descriptor(ustring("dir.remove")));
}

TEST_F(RulesChecker, AttributesThroughInheritedStanzasDepthFirst) {
    // Looking for y from a visits a, b, the unknown name missing, then d, where the numeric y is
    // found. The boolean y of c comes later in the order. A name without a stanza is passed over
    // and does not end the search.
    ASSERT_EQ(1, load(header +
                      "a { inherits = b,c own { } }\n"
                      "b { inherits = missing,d }\n"
                      "c { x { type = string } y { type = boolean } }\n"
                      "d { y { type = numeric } }\n"
                      "e { inherits = \"file.remove\" }\n"
                      "file { } file { context = remove kept { type = pathname } }\n"));
    EXPECT_EQ(stanza("a")->get_attribute(ustring("own")), attribute("own", "a"));
    // b, then b's d, before c: depth-first.
    EXPECT_EQ(stanza("d")->get_attribute(ustring("y")), attribute("y", "a"));
    // Here the search has to come back from b and d without a result before it reaches c.
    EXPECT_EQ(stanza("c")->get_attribute(ustring("x")), attribute("x", "a"));
    EXPECT_EQ(stanza("c")->get_attribute(ustring("y")), attribute("y", "c"));
    EXPECT_EQ(nullptr, attribute("z", "a"));
    // A starting stanza that does not exist gives null, just like an attribute that is not found.
    EXPECT_EQ(nullptr, attribute("x", "nowhere"));
    // Inherited names are plain keys.
    EXPECT_EQ(stanza("file.remove")->get_attribute(ustring("kept")), attribute("kept", "e"));
}

TEST_F(RulesChecker, InheritsCyclesArePassed) {
    ASSERT_EQ(1, load(header +
                      "self { inherits = self own { } }\n"
                      "p { inherits = q }\n"
                      "q { inherits = p,r }\n"
                      "r { z { } }\n"
                      "loop1 { inherits = loop2 }\n"
                      "loop2 { inherits = loop1 }\n"
                      "d { x { } }\n"
                      "e { x { } }\n"
                      "wide { inherits = loop1,self,d,e }\n"
                      "top { inherits = left,right }\n"
                      "left { inherits = base }\n"
                      "right { inherits = base w { } }\n"
                      "base { }\n"));
    // A stanza that inherits from itself must end the search with null, while its own attributes
    // are still found.
    EXPECT_EQ(nullptr, attribute("z", "self"));
    EXPECT_NE(nullptr, attribute("own", "self"));
    // The search meets p again before it reaches r: that edge is passed.
    const attribute_descriptor *z = stanza("r")->get_attribute(ustring("z"));
    ASSERT_NE(nullptr, z);
    // From p the path is p, q, p again (passed), r. From q it is q, p, q again (passed), r.
    EXPECT_EQ(z, attribute("z", "p"));
    EXPECT_EQ(z, attribute("z", "q"));
    EXPECT_EQ(z, attribute("z", "r"));
    // Cycles early in the list leave the later stanzas to search, in order.
    EXPECT_EQ(stanza("d")->get_attribute(ustring("x")), attribute("x", "wide"));
    EXPECT_EQ(stanza("self")->get_attribute(ustring("own")), attribute("own", "wide"));
    EXPECT_EQ(nullptr, attribute("y", "wide"));
    EXPECT_EQ(nullptr, attribute("x", "loop1"));
    // A stanza reached twice without a cycle is no cycle.
    EXPECT_EQ(stanza("right")->get_attribute(ustring("w")), attribute("w", "top"));
    EXPECT_EQ(nullptr, attribute("v", "top"));
}

// Runs body on a thread with a small stack: a lookup that recursed once per
// inherited stanza would overflow it.
template <class F>
void on_small_stack(F body) {
    // The assertions here leave just this helper, not the calling test. A caller must therefore
    // preset its results so that a body which did not run shows up as a failure.
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_attr_init(&attr));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 256 * 1024));
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so the body travels through the void pointer. It points at this function's parameter, which
    // stays alive because the thread is joined before the return.
    ASSERT_EQ(0, pthread_create(&thread, &attr, [](void *p) -> void * {
        (*static_cast<F *>(p))();
        return nullptr;
    }, &body));
    // After the join the caller can read what the body wrote without further locking.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(RulesChecker, LongInheritsChainsNeedNoDeepStack) {
    // With 20000 links and a stack of 262144 bytes, about 13 bytes would be left for each level,
    // less than a recursive call needs.
    const int n = 20000;
    std::string content = header;
    for (int i = 0; i < n; ++i)
        content += "s" + std::to_string(i) + " { inherits = s" + std::to_string(i + 1) + " }\n";
    content += "s" + std::to_string(n) + " { deep { type = numeric } }\n";
    for (int i = 0; i < n; ++i)
        content += "loop" + std::to_string(i) + " { inherits = loop" + std::to_string(i + 1) + " }\n";
    // Closes the ring from loop20000 back to loop0.
    content += "loop" + std::to_string(n) + " { inherits = loop0 }\n";
    ASSERT_EQ(1, load(content));
    const attribute_descriptor *deep = stanza(("s" + std::to_string(n)).c_str())->get_attribute(ustring("deep"));
    ASSERT_NE(nullptr, deep);
    // Each variable starts with the opposite of what is expected: null where the attribute must be
    // found, and `deep` where null must come back. If the thread did not run, the checks below
    // would fail.
    const attribute_descriptor *found = nullptr, *in_loop = deep, *in_loop_middle = deep;
    on_small_stack([&] {
        found = attribute("deep", "s0");
        in_loop = attribute("deep", "loop0");
        // Enters the ring in the middle, so the search must recognise loop77 as its start after
        // passing loop20000 and loop0.
        in_loop_middle = attribute("deep", "loop77");
    });
    EXPECT_EQ(deep, found);
    EXPECT_EQ(nullptr, in_loop);
    EXPECT_EQ(nullptr, in_loop_middle);
}

TEST_F(RulesChecker, ValidateVersion) {
    ASSERT_EQ(1, load(sample));
    // The order of the steps matters, since they share one checker. The first call turns v4.2 in
    // the signature into v4.1; after that 4.0 and 4.2 are accepted without changing it. A refused
    // version is replaced by the last one in the list, 4.2. The text "4." is refused although
    // listed versions begin with it.
    struct {
        const char *version;
        int result;
        const char *version_after;
        const char *signature_after;
    } steps[] = {
        // The replacement lasts: later calls see the signature as the first one left it.
        {"4.1", 1, "4.1", "CORVEX Software Package v4.1 - SP"},
        {"4.0", 1, "4.0", "CORVEX Software Package v4.1 - SP"},
        {"3.0", 0, "4.2", "CORVEX Software Package v4.1 - SP"},
        {"4.", 0, "4.2", "CORVEX Software Package v4.1 - SP"},
        {"", 0, "4.2", "CORVEX Software Package v4.1 - SP"},
        {"4.2", 1, "4.2", "CORVEX Software Package v4.1 - SP"},
    };
    for (const auto &s : steps) {
        ustring v(s.version);
        EXPECT_EQ(s.result, rules.validate_version(v)) << s.version;
        EXPECT_EQ(s.version_after, text(v)) << s.version;
        EXPECT_EQ(s.signature_after, text(rules.get_signature())) << s.version;
    }

    rules_checker many;
    ASSERT_EQ(1, many.initialize(zq_pathname(
                     write_file(at("many.spr"), "versions = \"4.2:4.2.1\" signature = \"4.2 and 4.2\"").c_str())));
    ustring v("4.2.1");
    // Both occurrences are replaced, each one once. The new text 4.2.1 itself contains 4.2, and
    // replacing inside it again would give 4.2.1.1.
    EXPECT_EQ(1, many.validate_version(v));
    EXPECT_EQ("4.2.1 and 4.2.1", text(many.get_signature()));

    // A list of separators only has no versions: the argument becomes empty.
    rules_checker none;
    // The value ::: has three characters, enough for the load to accept it, though no version is
    // left once it is split.
    ASSERT_EQ(1, none.initialize(zq_pathname(write_file(at("none.spr"), "versions = ::: signature = x").c_str())));
    v = "4.2";
    EXPECT_EQ(0, none.validate_version(v));
    EXPECT_TRUE(v.empty());
}

TEST_F(RulesChecker, GrammarDetails) {
    // Where a block name is expected, a token that is not a word ends the file with success, and
    // the rest is not looked at. A word there must be followed by '{', which is why CORVEX
    // Software { } loads with a block named Software, while CORVEX Software Package fails. A
    // versions value needs three characters: abc passes, 42 does not. After '=' even a '}' is
    // taken as the value, so it no longer closes its block.
    struct {
        const char *what;
        std::string content;
        int result;
    } cases[] = {
        {"quoted keyword", "\"versions\" = '4.2' 'signature' = ''", 1},
        {"signature of any length", "versions = abc signature = ''", 1},
        {"stray } ends the blocks", header + "a { } } garbage { { { = = \"", 1},
        {"quoted text ends the blocks", header + "a { } \"b\" { broken", 1},
        {"equals ends the blocks", header + "a { } = b {", 1},
        {"unquoted versions value too short", "versions = 4.2 signature = x", 0},
        {"two characters", "versions = \"42\" signature = x", 0},
        {"unquoted signature of several words", "versions = \"4.2\" signature = CORVEX Software Package", 0},
        {"unquoted signature then a block", "versions = \"4.2\" signature = CORVEX Software { }", 1},
        {"default before type meets type 0", header + "a { v { default = zzz type = numeric } }", 1},
        {"default checked against the values so far", header + "a { v { type = single_choice default = 1 choice = a:1 } }", 0},
        {"default after its choices", header + "a { v { type = single_choice choice = a:1 default = 1 } }", 1},
        {"mandatory is exact case", header + "a { v { mandatory = Y } }", 0},
        {"value of '=' then '}' is empty", header + "a { v { type = } } }", 0},
        {"an empty validation rule goes on", header + "a { v { validation_rule = } type = string } }", 1},
        {"comment to the line end", header + "a { # context = { \n }", 1},
        {"keyword without value", header + "a { builder = }", 0},
    };
    for (const auto &c : cases) {
        // A new checker for each case, so blocks named a in earlier cases cannot influence the
        // result.
        rules_checker r;
        EXPECT_EQ(c.result, r.initialize(zq_pathname(write_file(at("g.spr"), c.content).c_str()))) << c.what;
    }
}

TEST_F(RulesChecker, LastOfChoiceRangeAndMaskWins) {
    // In the block named empty, the first '}' is consumed as the value of validation_rule and the
    // second closes the attribute. The builder lines therefore still belong to a. If the first one
    // closed the attribute, the second would end a and the load would fail at `builder =`.
    ASSERT_EQ(1, load(header +
                      "a { context = x context = y,z\n"
                      "    v { choice = a:1 range = 1,5 }\n"
                      "    w { range = 1,5 mask = m choice = k:v }\n"
                      "    empty { validation_rule = } }\n"
                      "  builder = one builder = two }\n"));
    const stanza_descriptor *a = stanza("a");
    ASSERT_NE(nullptr, a);
    // A repeated key replaces the earlier value and does not add to it, so x is gone.
    EXPECT_EQ((std::vector<std::string>{"y", "z"}), items(a->get_contexts()));
    EXPECT_EQ("two", text(a->get_builder()));
    // Choice, range and mask share one list of values: 1,5 replaces a:1 here, and in w the later
    // k:v replaces both 1,5 and m.
    EXPECT_EQ((std::vector<std::string>{"1", "5"}), items(a->get_attribute(ustring("v"))->get_values()));
    EXPECT_EQ((std::vector<std::string>{"k:v"}), items(a->get_attribute(ustring("w"))->get_values()));
    EXPECT_TRUE(a->get_attribute(ustring("empty"))->get_validation_rule().empty());
}

TEST_F(RulesChecker, FailureKeepsWhatWasStoredAndLaterLoadsAdd) {
    EXPECT_EQ(0, load(header + "a { }\nb { }\nc { v { type = nothing } }\nd { }\n"));
    EXPECT_EQ(5, rules.get_error_line());
    EXPECT_NE(nullptr, stanza("a"));
    EXPECT_NE(nullptr, stanza("b"));
    EXPECT_EQ(nullptr, stanza("c"));
    EXPECT_EQ(nullptr, stanza("d"));

    // A second call clears nothing; its blocks join the table by the same rule.
    ASSERT_EQ(1, load("versions = \"5.0\" signature = second\na { context = remove } e { }\n", "second.spr"));
    // Versions and signature are replaced by the second file, whereas its stanzas are added. Since
    // the name a is taken, its new block goes under a.remove.
    EXPECT_EQ("5.0", text(rules.get_versions()));
    EXPECT_EQ("second", text(rules.get_signature()));
    // The line still belongs to the first load. A caller has to go by the result of initialize()
    // and read the line after a failure.
    EXPECT_EQ(5, rules.get_error_line());  // left by the successful load
    EXPECT_NE(nullptr, stanza("a.remove"));
    EXPECT_NE(nullptr, stanza("b"));
    EXPECT_NE(nullptr, stanza("e"));
}

TEST_F(RulesChecker, UnreadableFileGivesMinusOne) {
    EXPECT_EQ(0, rules.initialize(zq_pathname(at("missing.spr").c_str())));
    EXPECT_EQ(-1, rules.get_error_line());

    rules_checker on_dir;
    EXPECT_EQ(0, on_dir.initialize(zq_pathname(dir.c_str())));
    EXPECT_EQ(-1, on_dir.get_error_line());

    rules_checker empty_path;
    // An empty path is reported in the same way as a missing file.
    EXPECT_EQ(0, empty_path.initialize(zq_pathname("")));
    EXPECT_EQ(-1, empty_path.get_error_line());

    // Permissions hold only for an ordinary user.
    std::string locked = write_file(at("locked.spr"), sample);
    ASSERT_EQ(0, ::chmod(locked.c_str(), 0));
    // Lets the other user pass through the directory, so that the refusal comes from the mode of
    // the file and not from that of the directory.
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    int rc = ulvex_test::as_ordinary_user([&]() {
        rules_checker r;
        int result = r.initialize(zq_pathname(locked.c_str()));
        // Turns the outcome into a status, 0 when the load failed with line -1. The expectation on
        // rc outside then checks it.
        return result == 0 && r.get_error_line() == -1 ? 0 : 1;
    });
    EXPECT_EQ(0, rc);
}

TEST_F(RulesChecker, HugeInputsLoad) {
    // One token of 4 MB, and many blocks.
    std::string big(4 << 20, 'x');
    ASSERT_EQ(1, load("versions = \"4.2\" signature = \"" + big + "\"\n"));
    // Comparing the length with the 4194304 characters written shows that the token was not cut
    // short.
    EXPECT_EQ(big.size(), rules.get_signature().size());

    std::string content = header;
    const int n = 10000;
    // The names run from b0 to b9999, so the lookups below take the last block and the first name
    // beyond it.
    for (int i = 0; i < n; ++i) content += "b" + std::to_string(i) + " { v { type = numeric default = 7 } }\n";
    rules_checker many;
    ASSERT_EQ(1, many.initialize(zq_pathname(write_file(at("many.spr"), content).c_str())));
    EXPECT_NE(nullptr, many.get_attribute_descriptor(ustring("v"), ustring("b9999")));
    EXPECT_EQ(nullptr, many.get_stanza_descriptor(ustring("b10000")));
}

TEST_F(RulesChecker, DeepNestingFailsWithItsLine) {
    std::string content = header + "a {\n";
    // Blocks nest two deep at most, an action and its attributes. The load must give up at the
    // third opening; a line above 5 would mean that it had read further into the 100000.
    for (int i = 0; i < 100000; ++i) content += "n" + std::to_string(i) + " {\n";
    // a { n0 { n1 {  : n1 is a key that wants '=' and finds '{' on line 5.
    EXPECT_EQ(0, load(content));
    EXPECT_EQ(5, rules.get_error_line());
}

// Rules files of random bytes, and a valid file with random edits: each load
// ends with a result and, when it fails, an error line; ASan watches the rest.
TEST_F(RulesChecker, RandomFilesNeverCrash) {
    // The seed is fixed and the generator's sequence is defined by the standard, so a failing
    // round comes back on the next run.
    std::mt19937 rng(25);
    // Mostly the grammar's own punctuation, blanks and line ends plus a few letters and digits, so
    // that random text often forms tokens. The last four bytes add a control character and values
    // above 127.
    const std::string alphabet = "{}=\"'#,:._-* \n\r\tabcfilexynotype0123456789\x01\xff\xc3\xa9";
    const std::string path = at("random.spr");
    // Of the 600 rounds, 300 edit the sample, 150 are pure random text and 150 put the header in
    // front, so that the parser gets past versions and signature to the blocks.
    for (int round = 0; round < 600; ++round) {
        std::string content;
        if (round % 2 == 0) {
            size_t len = rng() % 400;
            for (size_t i = 0; i < len; ++i) content += alphabet[rng() % alphabet.size()];
            if (round % 4 == 0) content = header + content;
        } else {
            content = sample;
            for (int edits = 1 + rng() % 6; edits > 0; --edits) {
                size_t at_pos = rng() % content.size();
                switch (rng() % 3) {
                // Removes 1 to 8 characters; erase() stops at the end of the string when fewer are
                // left.
                case 0: content.erase(at_pos, 1 + rng() % 8); break;
                case 1: content.insert(at_pos, 1, alphabet[rng() % alphabet.size()]); break;
                default: content[at_pos] = alphabet[rng() % alphabet.size()]; break;
                }
                // Keeps the text from becoming empty, because the next edit takes a remainder by
                // its size.
                if (content.empty()) content = "x";
            }
        }
        rules_checker r;
        int result = r.initialize(zq_pathname(write_file(path, content).c_str()));
        ASSERT_TRUE(result == 0 || result == 1);
        if (result == 0) {
            EXPECT_GE(r.get_error_line(), 1) << content;
        }
        ustring v("4.1");
        // These calls also run after a failed load, on whatever was stored up to the error. Their
        // results are ignored, since the random content decides them; the calls just have to
        // return.
        r.validate_version(v);
        r.get_attribute_descriptor(ustring("size"), ustring("file"));
        ustring name("file");
        r.get_stanza_descriptor(name, ustring("remove"));
    }
}

}  // namespace
