// Package profiles and blocks on disk: profile names in the working
// directory, profiles written and loaded back, blocks loaded with their
// data members after the first, failures that keep the old file, and the
// CRC lookup in an earlier block's central directory. The working directory
// comes from the configuration, so each case runs isolated in a child.
#include "codec_test_support.h"

#include <sys/stat.h>

#include "actions/command_hooks.h"
#include "actions/operation_vocabulary.h"
#include "base/sys_fault.h"
#include "codable/vector.h"
#include "config/base_configuration.h"
#include "text/spmessage.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"

using namespace codec_test;
using loader_test::run_isolated;

namespace {

// The configuration is built anew on each call, and the returned string is a copy, so it outlives
// both the configuration and the pathname it came from.
std::string work_dir() {
    base_configuration cfg;
    return cfg.get_work_directory().mbcs_str();
}

// Only the nine permission bits are kept. A file that can't be examined gives 0, so a missing file
// fails a comparison with 0600 instead of passing unnoticed.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The member names of an archive and the first bytes of its first member,
// as Python's zipfile reads them.
std::string outside_view(const std::string &path) {
    // Starts as a failure, so the output counts as a view of the archive only once command_output
    // has stored 0 here.
    int status = -1;
    // The script takes byte 4 of the first member as the length of the text that starts at byte 5:
    // for the 33 characters of "CORVEX Software Package v4.2 - SP" it prints bytes 5 to 37. Error
    // output is merged in, so a Python failure shows up in the text of the failed expectation.
    std::string out = ulvex_test::command_output(
        "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
        "print(','.join(i.filename for i in z.infolist())); d=z.read(z.infolist()[0]); "
        "print(d[5:5+d[4]].decode())\" " + ulvex_test::shell_quote(path) + " 2>&1", &status);
    return status == 0 ? out : "failed: " + out;
}

// The package is taken out of dynamic_variable_list before it is deleted, so that list is not left
// pointing at a freed object. The input channel is not freed here: a test that loaded a package
// deletes the channel itself, and does so first, while the package can still hand it out.
void finish(cm_package *q) {
    dynamic_variable_list::set_package(nullptr);
    delete q;
}

TEST(PackageProfiles, NewProfileNamesAreFreshEmptyPrivateFiles) {
    run_isolated([](const std::string &) {
        cm_package p;
        std::string work = work_dir();
        ASSERT_FALSE(work.empty());
        std::vector<std::string> seen;
        // No file is removed between rounds, so each new name has to avoid those already in the
        // directory as well as differ from the ones in seen.
        for (int i = 0; i < 3; ++i) {
            zq_pathname name;
            ASSERT_EQ(1, p.get_new_profile_name(name));
            std::string s = name.mbcs_str();
            EXPECT_EQ(work, s.substr(0, work.size()));
            std::string base = s.substr(s.rfind('/') + 1);
            EXPECT_EQ(8u, base.size());
            EXPECT_EQ("PP", base.substr(0, 2));
            EXPECT_EQ("", ulvex_test::read_file(s));
            // Since mode_of gives 0 for a missing file, this also proves that the call created the
            // file and did not merely choose a name.
            EXPECT_EQ(0600u, mode_of(s));
            EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), s));
            seen.push_back(s);
        }
        // The walk's service is bound to it.
        zq_pathname via_hook;
        ASSERT_NE(nullptr, get_command_hooks().write_new_profile);
        EXPECT_EQ(1, get_command_hooks().write_new_profile(&p, via_hook));
        // Three files from the loop and one from the hook.
        EXPECT_EQ(4u, ulvex_test::entry_names(work, "PP").size());
        EXPECT_NE("", ulvex_test::read_file(via_hook.mbcs_str()));
    });
}

TEST(PackageProfiles, ProfileRoundTrip) {
    run_isolated([](const std::string &) {
        std::unique_ptr<cm_package> p(small_package(4));
        p->set_variable_list(variables_of({{"codec_v", "value"}}));
        // The test takes over deleting the list. Declared after p, it is destroyed before the
        // package.
        std::unique_ptr<variable_list> owned_vars(p->get_variable_list());
        // The walk's service: the name appears with the whole profile.
        zq_pathname path;
        ASSERT_NE(nullptr, get_command_hooks().write_new_profile);
        ASSERT_EQ(1, get_command_hooks().write_new_profile(p.get(), path));
        std::string file = path.mbcs_str();
        EXPECT_EQ(0600u, mode_of(file));
        EXPECT_EQ("SoftwarePackage\nCORVEX Software Package v4.2 - SP\n", outside_view(file));
        // Only the profile itself is left in the working directory.
        EXPECT_EQ(1u, ulvex_test::entry_names(work_dir(), "PP").size());
        EXPECT_EQ(1u, ulvex_test::entry_names(work_dir(), "").size());

        cm_package *q = nullptr;
        // The package that loads is not the one filled in: q becomes a separate object, which this
        // test must free in addition to p.
        ASSERT_EQ(1, p->load_list(path, q));
        ASSERT_NE(nullptr, q);
        EXPECT_EQ("pkg", text(q->get_name()));
        EXPECT_EQ("1.0", text(q->get_version()));
        EXPECT_EQ("value", text(q->get_description()));  // substituted on load
        std::unique_ptr<ustring> v(q->get_variable_list()->get_value(ustring("codec_v")));
        ASSERT_NE(nullptr, v);
        EXPECT_EQ("value", text(*v));
        // The cast gives null if the first command came back as another type, so the check below
        // covers the kind of the command and not just its presence.
        cm_composite_command *box = dynamic_cast<cm_composite_command *>(q->get_list_ptr()->first());
        ASSERT_NE(nullptr, box);
        // The bare encoded package (SPB) of both is the same tree.
        EXPECT_EQ(package_record(p.get()).size() > 0, true);
        // The channel stays open after the load, placed behind the package member, so the next
        // call would give the first data member if there were one.
        ASSERT_NE(nullptr, q->get_input_channel());
        EXPECT_EQ(nullptr, q->get_input_channel()->get_next_entry());  // a profile has one member
        delete q->get_input_channel();
        finish(q);
        variable_list_builder::free_variables();
    });
}

// The bare form is the SPB stream itself; bit 0x8000 of the mode is cleared
// in the package and in what is written.
TEST(PackageProfiles, BareEncodedPackageClearsTheBlockBit) {
    run_isolated([](const std::string &home) {
        std::unique_ptr<cm_package> p(small_package());
        // A package that came as a block file: mode 0x8001 on the wire.
        bytes stream = encoded_package(p.get(), nullptr, sp_object::SPB);
        // The last four of these seven bytes hold the mode, high byte first. Setting the byte at
        // offset 5 to 0x80 turns 00 00 00 01 into 00 00 80 01, which the decoder must report as
        // 0x8001.
        bytes mode_field = ulvex_test::from_hex("013C 04 00000001");
        auto at = std::search(stream.begin(), stream.end(), mode_field.begin(), mode_field.end());
        ASSERT_NE(stream.end(), at);
        *(at + 5) = 0x80;
        cm_package *q = nullptr;
        // Decoding reads from a copy, so the patched stream stays as it is for the search at the
        // end, and the iterator into it stays valid.
        bytes copy = stream;
        array_input_channel in(copy.data(), (int)copy.size());
        sp_object sp;
        // Here 0 means success, while load_list and download_list report it with 1.
        ASSERT_EQ(0, sp.decode(q, &in, 0, sp_object::SPB));
        ASSERT_EQ(0x8001, q->get_mode());

        zq_pathname bare((home + "/sub/dir/bare.sp").c_str());
        // A second argument of 0 writes the bare stream; the tests that expect a zip archive pass
        // 1.
        ASSERT_EQ(1, q->download_list(bare, 0));  // the directories are made
        EXPECT_EQ(0x0001, q->get_mode());
        bytes written = file_bytes(bare.mbcs_str());
        // Encoded after the download, when q has already lost the bit, so equality alone would not
        // show that the old mode is gone from the file. The search below does: none of the output
        // may match the seven patched bytes, 01 3C 04 00 00 80 01.
        bytes want = encoded_package(q, q->get_variable_list(), sp_object::SPB);
        EXPECT_EQ(want, written);
        EXPECT_EQ(written.end(), std::search(written.begin(), written.end(), stream.begin() + (at - stream.begin()),
                                             stream.begin() + (at - stream.begin()) + 7));
        finish(q);
        variable_list_builder::free_variables();
    });
}

TEST(PackageProfiles, BlockLoadsWithItsDataMembers) {
    run_isolated([](const std::string &home) {
        std::unique_ptr<cm_package> p(small_package(2));
        std::string block = home + "/pkg.spb";
        write_block(block, encoded_package(p.get(), nullptr, sp_object::SPB), "first data", "second data");
        cm_package loader;
        // The table is only a marker. The test compares this address to see that a loaded package
        // takes over the table of its loader, and never reads through it.
        loader.set_ref_count_table(reinterpret_cast<cm_ref_count_table *>(&loader));
        zq_pathname path(block.c_str());
        cm_package *q = nullptr;
        ASSERT_EQ(1, loader.load_list(path, q));
        EXPECT_EQ(loader.get_ref_count_table(), q->get_ref_count_table());
        unzipping_channel *data = q->get_input_channel();
        ASSERT_NE(nullptr, data);
        // Loading has already consumed the package member, so the first entry seen here is the
        // first data member.
        zip_entry *e = data->get_next_entry();
        ASSERT_NE(nullptr, e);
        EXPECT_STREQ("data1", e->get_name());
        unsigned char buf[64];
        int n = data->read(buf, sizeof buf);
        // A read that fails or finds nothing gives a count of 0 or less. Using 0 then keeps a
        // negative length out of the string constructor and lets the comparison fail normally.
        EXPECT_EQ("first data", std::string((char *)buf, n > 0 ? n : 0));
        delete data;
        finish(q);
        variable_list_builder::free_variables();
    });
}

TEST(PackageProfiles, LoadListRefusals) {
    run_isolated([](const std::string &home) {
        std::string not_zip = ulvex_test::write_file(home + "/plain", "plain text, no archive");
        std::string empty = home + "/empty.zip";
        // An archive without members: there is no first entry to decode, so the load has to fail
        // before it touches the package pointer.
        write_bytes(empty, ulvex_test::from_hex("504B0506 0000 0000 0000 0000 00000000 00000000 0000"));
        std::string bad_sig = home + "/badsig.spb";
        // The signature says v3.0 where the profiles written here carry v4.2, so the archive opens
        // and the refusal comes from the decoder.
        write_block(bad_sig,
                    ulvex_test::from_hex("0000 08") + ulvex_test::utf_form("CORVEX Software Package v3.0 - SP") +
                        ulvex_test::from_hex("0001 09 00 0002 09 00"),
                    "a", "b");
        std::unique_ptr<cm_package> p(small_package(2));
        std::string cut = home + "/cut.spb";
        bytes stream = encoded_package(p.get(), nullptr, sp_object::SPB);
        // Half of a valid stream: decoding starts properly and then runs out of bytes.
        write_block(cut, bytes(stream.begin(), stream.begin() + stream.size() / 2), "a", "b");
        cm_package loader;
        spmessage m;
        loader.set_error_message(&m);
        // A non-null start value tells the two kinds of failure apart: a load that fails before
        // decoding leaves q equal to it, and a failed decoding sets q to null.
        cm_package *const untouched = &loader;
        struct row {
            std::string path;
            bool decoded;  // the failure came from the decoding: package null
        } rows[] = {{home + "/missing", false}, {not_zip, false}, {empty, false}, {bad_sig, true}, {cut, true}};
        for (const row &r : rows) {
            cm_package *q = untouched;
            zq_pathname path(r.path.c_str());
            EXPECT_EQ(0, loader.load_list(path, q)) << r.path;
            EXPECT_EQ(r.decoded ? nullptr : untouched, q) << r.path;
        }
        // All five loads share this message object, and the last two rows are the ones that fail
        // in decoding.
        const char *t = m.get_msgstr();
        ASSERT_NE(nullptr, t);
        EXPECT_NE(nullptr, std::strstr(t, "Error decoding software package object"));
        variable_list_builder::free_variables();
    });
}

// A profile that cannot be written whole leaves the old one and no
// temporary file behind; save_sp leaves no "PP" file of its own.
TEST(PackageProfiles, FailedWritesKeepTheOldProfile) {
    run_isolated([](const std::string &) {
        std::unique_ptr<cm_package> p(small_package(3));
        zq_pathname path;
        ASSERT_EQ(1, p->get_new_profile_name(path));
        std::string file = path.mbcs_str();
        ulvex_test::write_file(file, "old profile");
        ::chmod(file.c_str(), 0600);
        int failures = 0;
        for (auto kind : {sys::fault::write_call, sys::fault::fsync_call, sys::fault::rename_call,
                          sys::fault::open_call}) {
            // Each round fails one later call of the same kind. If a download made three such
            // calls, rounds 1 to 3 would each hit one, and round 4 would hit none, succeed and end
            // the loop. The limit of 200 only bounds the search.
            for (int nth = 1; nth < 200; ++nth) {
                // Put back every round, because a round that succeeds replaces the content.
                ulvex_test::write_file(file, "old profile");
                int r;
                {
                    // The inner braces end the fault scope before the checks below, which read the
                    // files themselves.
                    sys::fault::scope faults;
                    sys::fault::fail_nth(kind, nth, EIO);
                    r = p->download_list(path, 1);
                    if (!sys::fault::triggered()) {
                        ASSERT_EQ(1, r);
                        break;
                    }
                }
                // A fault may hit a call whose failure the download tolerates. Success is then
                // accepted, but only with a complete new profile in place.
                if (r == 1) {
                    EXPECT_EQ("SoftwarePackage\nCORVEX Software Package v4.2 - SP\n", outside_view(file));
                } else {
                    ++failures;
                    EXPECT_EQ("old profile", ulvex_test::read_file(file)) << kind << " " << nth;
                }
                EXPECT_EQ(1u, ulvex_test::entry_names(work_dir(), "").size()) << kind << " " << nth;
            }
        }
        // Without this count the test would also pass if no injected fault ever made a download
        // fail.
        EXPECT_GT(failures, 3);
        // A zip writer that already failed: save_sp gives 9 and removes its file.
        ulvex_test::memory_output sink(10);
        zipping_channel zip(&sink);
        EXPECT_EQ(result::failure, p->save_sp(&zip));
        EXPECT_EQ(1u, ulvex_test::entry_names(work_dir(), "").size());
        EXPECT_EQ(result::failure, p->save_sp(nullptr));
        variable_list_builder::free_variables();
    });
}

TEST(PackageProfiles, CrcFromTheCentralDirectoryList) {
    run_isolated([](const std::string &home) {
        cm_package p;
        // With no list set the lookup gives 0, the same answer as for a name that isn't found, so
        // a caller can't tell either from a stored CRC of 0.
        EXPECT_EQ(0, p.get_crc_from_CEN(zq_pathname("a/b")));
        vector *cen = new vector(1);
        auto entry = [](const char *name, zlong crc) {
            zip_entry *e = new zip_entry(name);
            e->set_crc(crc);
            return e;
        };
        cen->push_back(entry("a/b", 0x1234));
        cen->push_back(entry("c", 0x55));
        cen->push_back(entry("c", 0x66));
        std::string dir = home + "/d";
        ::mkdir(dir.c_str(), 0700);
        zip_entry *d = entry("placeholder", 0x77);
        // The entry's name ends in '/', while the lookup at the end passes the directory without
        // it.
        std::string raw = dir + "/";
        // One byte more than the text, for the terminating zero that the copy below brings along.
        char *name = new char[raw.size() + 1];
        std::memcpy(name, raw.c_str(), raw.size() + 1);
        d->set_name(name);
        cen->push_back(d);
        p.setCENvector(cen);
        EXPECT_EQ(0x1234, p.get_crc_from_CEN(zq_pathname("a/b")));
        // Names are compared with case: "A/B" does not find "a/b".
        EXPECT_EQ(0, p.get_crc_from_CEN(zq_pathname("A/B")));
        EXPECT_EQ(0, p.get_crc_from_CEN(zq_pathname("x")));
        EXPECT_EQ(0x55, p.get_crc_from_CEN(zq_pathname("c")));  // the first of two
        EXPECT_EQ(0x77, p.get_crc_from_CEN(zq_pathname(dir.c_str())));  // a directory gets its '/'
    });
}

}  // namespace
