// Shared by the codec, stream and profile tests: small packages, their
// encoded streams and blocks, and the bytes of a file.
#ifndef ULVEX_TESTS_PACKAGE_CODEC_TEST_SUPPORT_H
#define ULVEX_TESTS_PACKAGE_CODEC_TEST_SUPPORT_H

#include "config/loader_test_support.h"

#include <memory>
#include <string>

#include "codable/array_input_channel.h"
#include "config/variable_list.h"
#include "config/variable_list_builder.h"
#include "package/dynamic_variable_list.h"
#include "fs/zq_pathname.h"
#include "package/cm_package.h"
#include "package/sp_object.h"
#include "support/test_support.h"
#include "test_command.h"
#include "zip/zipping_channel.h"
#include "fs/file_output_channel.h"

namespace codec_test {

using ulvex_test::bytes;
using ulvex_test::operator+;

inline std::string text(const ustring &s) { return s.mbcs_str() ? s.mbcs_str() : ""; }

inline variable_list *variables_of(std::initializer_list<std::pair<const char *, const char *>> entries) {
    variable_list *l = new variable_list(nullptr);
    for (const auto &e : entries) l->put(ustring(e.first), ustring(e.second));
    return l;
}

// A package "pkg" 1.0 > composite > n test commands "t0".."t<n-1>".
inline cm_package *small_package(int n = 1) {
    register_test_commands();
    cm_package *p = new cm_package();
    p->set_name(ustring("pkg"));
    p->set_version(ustring("1.0"));
    p->set_description(ustring("$(codec_v)"));
    p->set_dependency(ustring("$(codec_v)"));
    cm_composite_command *box = new cm_composite_command(0);
    p->add(box, nullptr);
    for (int i = 0; i < n; ++i) box->add(new test_command(("t" + std::to_string(i)).c_str(), 3), nullptr);
    return p;
}

// The encoded software package in memory.
inline bytes encoded_package(cm_package *p, variable_list *vars, sp_object::sp_type type) {
    ulvex_test::memory_output out;
    sp_object sp;
    EXPECT_EQ(0, sp.encode(p, vars, out, type));
    return bytes(out.data.begin(), out.data.end());
}

// The package alone, as the object stream writes it, to compare two trees.
inline std::string package_record(const cm_package *p) {
    bytes b = ulvex_test::encoded(p);
    return std::string(b.begin(), b.end());
}

inline void write_bytes(const std::string &path, const bytes &b) {
    ulvex_test::write_file(path, std::string(b.begin(), b.end()));
}

inline bytes file_bytes(const std::string &path) {
    std::string s = ulvex_test::read_file(path);
    return bytes(s.begin(), s.end());
}

// A block: member "SoftwarePackage" with the stream, then members "data1"
// and "data2" holding the given texts.
inline void write_block(const std::string &path, const bytes &stream, const std::string &data1,
                        const std::string &data2) {
    std::string member = path + ".member";
    write_bytes(member, stream);
    std::string d1 = path + ".d1", d2 = path + ".d2";
    ulvex_test::write_file(d1, data1);
    ulvex_test::write_file(d2, data2);
    {
        file_output_channel out(zq_pathname(path.c_str()), 0);
        zipping_channel zip(&out);
        zip.add(zq_pathname(member.c_str()), 1, "SoftwarePackage");
        zip.add(zq_pathname(d1.c_str()), 1, "data1");
        zip.add(zq_pathname(d2.c_str()), 0, "data2");
        zip.finish();
        EXPECT_EQ(0, zip.get_error());
    }
    ::unlink(member.c_str());
    ::unlink(d1.c_str());
    ::unlink(d2.c_str());
}

}  // namespace codec_test

#endif
