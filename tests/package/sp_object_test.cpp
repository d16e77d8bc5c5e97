// The encoded software package: its signatures, its first bytes, decoding
// with and without substitution, refusals, cut streams and the zipped file
// form. Decoding builds the process-wide variable chain (which reads the
// configuration), so those cases run isolated in a child.
#include "codec_test_support.h"

#include <sys/stat.h>

#include "base/sys_fault.h"
#include "codable/pair.h"
#include "fs/zq_pathname.h"
#include "text/spmessage.h"
#include "zip/unzipping_channel.h"

using namespace codec_test;
using loader_test::run_isolated;
using ulvex_test::from_hex;
using ulvex_test::utf_form;

namespace {

// Gives the collected message text, or an empty string when get_msgstr returns null, so callers
// can search the result with find and get npos instead of constructing a string from a null
// pointer.
std::string messages(spmessage &m) {
    const char *t = m.get_msgstr();
    return t != nullptr ? t : "";
}

// Decodes bytes from memory.
int decode_bytes(const bytes &data, cm_package *&p, int substitute, sp_object::sp_type type,
                 spmessage *m = nullptr, sp_object *out = nullptr) {
    // The channel is given a non-const pointer, so it reads a private copy and the caller's bytes
    // stay reusable for the next decode. An empty vector is passed as a null buffer of length 0,
    // the case that the "empty" row and the cut at 0 rely on.
    bytes copy = data;
    array_input_channel in(copy.empty() ? nullptr : copy.data(), (int)copy.size());
    // The local object serves callers that need only the return code. A caller that wants to ask
    // get_bad_signature afterwards passes its own object in `out`, because the local one is gone
    // when this function returns.
    sp_object local;
    sp_object &sp = out != nullptr ? *out : local;
    sp.set_message(m);
    return sp.decode(p, &in, substitute, type);
}

// A stream signed with `signature`, with no variables and no package.
bytes signed_stream(const std::string &signature) {
    // Each field starts with a two-byte number and a one-byte tag, and utf_form puts a two-byte
    // length before the text. With a 33-character signature the stream is 3 + 2 + 33 bytes for
    // field 0, then 4 bytes for each of the two null records, 46 in all.
    return from_hex("0000 08") + utf_form(signature) + from_hex("0001 09 00 0002 09 00");
}

// A signature counts only if the whole text matches. "... - SP" is a prefix of "... - SPB", so the
// 0 entries in the first six rows would fail under a prefix comparison in either direction. The
// later rows vary one thing at a time: version, letter case, a trailing space, a missing last
// letter, no text.
TEST(SoftwarePackageSignatures, AcceptanceTable) {
    struct row {
        const char *text;
        int sp, spb, both;
    } rows[] = {
        {"CORVEX Software Package v4.2 - SP", 1, 0, 1},
        {"CORVEX Software Package v4.1 - SP", 1, 0, 1},
        {"CORVEX Software Package v4.0 - SP", 1, 0, 1},
        {"CORVEX Software Package v4.2 - SPB", 0, 1, 1},
        {"CORVEX Software Package v4.1 - SPB", 0, 1, 1},
        {"CORVEX Software Package v4.0 - SPB", 0, 1, 1},
        {"CORVEX Software Package v3.0 - SP", 0, 0, 0},
        {"CORVEX Software Package v4.3 - SPB", 0, 0, 0},
        {"corvex software package v4.2 - sp", 0, 0, 0},
        {"CORVEX Software Package v4.2 - SP ", 0, 0, 0},
        {"CORVEX Software Package v4.2 - S", 0, 0, 0},
        {"", 0, 0, 0},
    };
    // In each row `both` is 1 exactly when `sp` or `spb` is 1, so SP_OR_SPB is the union of the
    // two tables and admits nothing of its own. The results are compared with 1 and 0, not merely
    // as true or false.
    for (const row &r : rows) {
        ustring t(r.text);
        EXPECT_EQ(r.sp, sp_object::is_valid_signature(t, sp_object::SP)) << r.text;
        EXPECT_EQ(r.spb, sp_object::is_valid_signature(t, sp_object::SPB)) << r.text;
        EXPECT_EQ(r.both, sp_object::is_valid_signature(t, sp_object::SP_OR_SPB)) << r.text;
    }
    // The tables themselves: newest first, ended by null.
    EXPECT_STREQ("CORVEX Software Package v4.2 - SP", sp_signatures[0]);
    // The null at index 3 fixes three accepted versions for each kind. Adding a version moves the
    // terminator, so these index checks and the acceptance rows have to change together with the
    // tables.
    EXPECT_EQ(nullptr, sp_signatures[3]);
    EXPECT_STREQ("CORVEX Software Package v4.2 - SPB", spb_signatures[0]);
    EXPECT_EQ(nullptr, spb_signatures[3]);
}

// Encoding needs one concrete signature even when the type allows both: SP_OR_SPB writes the SP
// text. Every kind is written with the newest version, the entry at index 0 of its table.
TEST(SoftwarePackageEncoding, FirstBytesAndClosedChannel) {
    std::unique_ptr<cm_package> p(small_package());
    struct row {
        sp_object::sp_type type;
        const char *signature;
    } rows[] = {{sp_object::SP, "CORVEX Software Package v4.2 - SP"},
                {sp_object::SPB, "CORVEX Software Package v4.2 - SPB"},
                {sp_object::SP_OR_SPB, "CORVEX Software Package v4.2 - SP"}};
    for (const row &r : rows) {
        ulvex_test::memory_output out;
        sp_object sp;
        // The null second argument means no variables, which is what puts the null record in field
        // 1. The encoder closes the channel itself, exactly once, so the count below is 1 although
        // nothing here calls close.
        ASSERT_EQ(0, sp.encode(p.get(), nullptr, out, r.type));
        EXPECT_EQ(1, out.closes);
        bytes got(out.data.begin(), out.data.end());
        size_t sig = std::strlen(r.signature);
        // Field 0, tag 8, the text; field 1, tag 9, the null record; field
        // 2, tag 9, a new record of the package class.
        bytes want = from_hex("0000 08") + utf_form(r.signature) + from_hex("0001 09 00 0002 09 01") +
                     utf_form("com.corvex.zq.cmObjects.CmPackage");
        // Stops the test before the next line builds an iterator `want.size()` bytes into `got`,
        // which would be undefined if the output were shorter.
        ASSERT_GE(got.size(), want.size());
        EXPECT_EQ(ulvex_test::show_hex(want), ulvex_test::show_hex(bytes(got.begin(), got.begin() + want.size())));
        // Bytes 0 to 2 hold the field number and tag, and bytes 3 and 4 the length of the text
        // with the high byte first. Byte 4 is therefore 0x21 for the 33 characters of the SP text
        // and 0x22 for the 34 of the SPB text.
        EXPECT_EQ(sig == 33 ? 0x21 : 0x22, got[4]);
    }
}

// A write failure has to show in both places a caller may look, the return value and last_error.
// The channel is still closed exactly once, as after a success, so a caller has the same duties on
// either path.
TEST(SoftwarePackageEncoding, FailingChannelIsReportedAndClosed) {
    std::unique_ptr<cm_package> p(small_package());
    ulvex_test::memory_output out(40);
    sp_object sp;
    EXPECT_EQ(9, sp.encode(p.get(), nullptr, out, sp_object::SP));
    EXPECT_EQ(9, sp.last_error());
    EXPECT_EQ(1, out.closes);
}

TEST(SoftwarePackageDecoding, RoundTripWithAndWithoutSubstitution) {
    run_isolated([](const std::string &) {
        std::unique_ptr<cm_package> p(small_package(3));
        std::unique_ptr<variable_list> vars(variables_of({{"codec_v", "value"}}));
        // One stream serves both passes of the loop, so any difference between the two decoded
        // packages comes from the substitute argument alone.
        bytes stream = encoded_package(p.get(), vars.get(), sp_object::SPB);
        for (int substitute : {0, 1}) {
            cm_package *q = nullptr;
            sp_object sp;
            ASSERT_EQ(0, decode_bytes(stream, q, substitute, sp_object::SP_OR_SPB, nullptr, &sp));
            ASSERT_NE(nullptr, q);
            // The stream carries an SPB signature and is read with SP_OR_SPB, so this also shows
            // that the combined type accepts the second table in a real decode and not only in
            // is_valid_signature.
            EXPECT_EQ(0, sp.get_bad_signature());
            EXPECT_EQ("pkg", text(q->get_name()));
            // The dependency keeps its references in both cases.
            EXPECT_EQ("$(codec_v)", text(q->get_dependency()));
            // Substitution replaces the reference in the description with the variable's value
            // from field 1 of the same stream. Without it the text stays "$(codec_v)", just as it
            // was encoded.
            EXPECT_EQ(substitute ? "value" : "$(codec_v)", text(q->get_description()));
            // The chain is bound and finds the package's variables.
            ASSERT_NE(nullptr, q->get_variable_list());
            // The same pointer is expected, not an equal list: the package is bound to the chain
            // that variable_list_builder holds for the whole process. This is why the chain is
            // freed only at the end, after the last package is deleted.
            EXPECT_EQ(variable_list_builder::get_internal_variables(), q->get_variable_list());
            // get_value hands back a string that the caller must delete, hence the unique_ptr. The
            // later uses of get_value in these tests follow the same rule.
            std::unique_ptr<ustring> v(q->get_variable_list()->get_value(ustring("codec_v")));
            ASSERT_NE(nullptr, v);
            EXPECT_EQ("value", text(*v));
            // Only the pass without substitution can be compared byte for byte with the original,
            // because the other one has "value" where the original description has the reference.
            if (!substitute) {
                EXPECT_EQ(package_record(p.get()), package_record(q));
            }
            // The dynamic variable list is process-wide and reads its values from the package it
            // was last given. It is detached before the package is deleted, so that no later
            // lookup can go through a pointer to freed memory.
            dynamic_variable_list::set_package(nullptr);
            delete q;
        }
        // No variables: the null record, and the chain is still bound.
        bytes bare = encoded_package(p.get(), nullptr, sp_object::SP);
        cm_package *q = nullptr;
        ASSERT_EQ(0, decode_bytes(bare, q, 1, sp_object::SP));
        ASSERT_NE(nullptr, q);
        EXPECT_NE(nullptr, q->get_variable_list());
        dynamic_variable_list::set_package(nullptr);
        delete q;
        // The chain outlives each single decode, so it has to be released explicitly before the
        // child ends, or it would be left for the leak check to find.
        variable_list_builder::free_variables();
    });
}

TEST(SoftwarePackageDecoding, RefusedSignatures) {
    run_isolated([](const std::string &) {
        std::unique_ptr<cm_package> p(small_package());
        bytes sp_stream = encoded_package(p.get(), nullptr, sp_object::SP);
        bytes spb_stream = encoded_package(p.get(), nullptr, sp_object::SPB);
        // Skips the whole of field 0: 3 bytes of field number and tag, 2 of length and the 33
        // characters of the SP signature. The remaining 38-byte offset leaves fields 1 and 2
        // intact, so the rows below can put another signature in front of a valid body.
        bytes body(sp_stream.begin() + 3 + 2 + 33, sp_stream.end());
        struct row {
            const char *what;
            bytes stream;
            sp_object::sp_type type;
        } rows[] = {
            {"SPB under SP", spb_stream, sp_object::SP},
            {"SP under SPB", sp_stream, sp_object::SPB},
            {"version 3.0", from_hex("0000 08") + utf_form("CORVEX Software Package v3.0 - SP") + body,
             sp_object::SP_OR_SPB},
            {"other case", from_hex("0000 08") + utf_form("CORVEX SOFTWARE PACKAGE v4.2 - SP") + body,
             sp_object::SP_OR_SPB},
            {"no field 0", body, sp_object::SP_OR_SPB},
            {"empty", bytes{}, sp_object::SP_OR_SPB},
        };
        for (const row &r : rows) {
            // A fresh message object for each row ensures that the text found below was added by
            // this decode and not left over from an earlier one.
            spmessage m;
            sp_object sp;
            // The pointer starts as a non-null value that is never dereferenced. Only then does
            // the null check below prove that a failed decode clears the caller's pointer instead
            // of leaving it untouched.
            cm_package *q = reinterpret_cast<cm_package *>(&m);  // any old value
            EXPECT_EQ(9, decode_bytes(r.stream, q, 1, r.type, &m, &sp)) << r.what;
            EXPECT_EQ(nullptr, q) << r.what;
            // The flag is 1 not only for a wrong text but also when there is no signature to read,
            // as in the "no field 0" and "empty" rows. A known signature of the kind not asked for
            // counts as bad too.
            EXPECT_EQ(1, sp.get_bad_signature()) << r.what;
            EXPECT_NE(std::string::npos, messages(m).find("Error decoding software package object")) << r.what;
        }
        variable_list_builder::free_variables();
    });
}

// A record in field 1 or 2 that is not what the field holds, or a package
// given as a reference, is refused and freed.
TEST(SoftwarePackageDecoding, WrongRecordsAreRefused) {
    run_isolated([](const std::string &) {
        pair a(ustring("x"), ustring("y"));
        std::unique_ptr<cm_package> p(small_package());
        std::unique_ptr<variable_list> vars(variables_of({{"k", "v"}}));
        // The signature is valid in every row, so each failure has to come from field 1 or field
        // 2. That is why get_bad_signature is expected to be 0 here, while the return code and
        // message are the same as for a refused signature.
        bytes sig = from_hex("0000 08") + utf_form("CORVEX Software Package v4.2 - SP");
        bytes pair_rec = ulvex_test::encoded(&a);
        bytes vars_rec = ulvex_test::encoded(vars.get());
        bytes pkg_rec = ulvex_test::encoded(p.get());
        // The byte after tag 9 tells the kind of record: 00 is null, 01 a new record that starts
        // with its class name, and 02 a reference to an object already read in the stream. The
        // reference row points at handle 00000000, the variables from field 1.
        struct row {
            const char *what;
            bytes stream;
        } rows[] = {
            {"pair as variables", sig + from_hex("0001 09") + pair_rec + from_hex("0002 09") + pkg_rec},
            {"pair as package", sig + from_hex("0001 09 00 0002 09") + pair_rec},
            {"variables as package", sig + from_hex("0001 09 00 0002 09") + vars_rec},
            {"reference to the variables", sig + from_hex("0001 09") + vars_rec + from_hex("0002 09 02 00000000")},
            {"null package", sig + from_hex("0001 09 00 0002 09 00")},
            {"no package field", sig + from_hex("0001 09 00")},
            {"unknown class", sig + from_hex("0001 09 00 0002 09 01") + utf_form("com.corvex.zq.cmObjects.Nothing") +
                                  from_hex("00000001 FFFF")},
        };
        for (const row &r : rows) {
            cm_package *q = nullptr;
            spmessage m;
            sp_object sp;
            EXPECT_EQ(9, decode_bytes(r.stream, q, 1, sp_object::SP_OR_SPB, &m, &sp)) << r.what;
            EXPECT_EQ(nullptr, q) << r.what;
            EXPECT_EQ(0, sp.get_bad_signature()) << r.what;
            EXPECT_NE(std::string::npos, messages(m).find("Error decoding software package object")) << r.what;
        }
        // The control: one encoder's stream of the same objects decodes.
        cm_package *q = nullptr;
        // Uses the same package and variables as the rows above, so their refusal is down to how
        // the records were arranged and not to objects that could not be decoded in the first
        // place.
        ASSERT_EQ(0, decode_bytes(encoded_package(p.get(), vars.get(), sp_object::SP), q, 1, sp_object::SP_OR_SPB));
        dynamic_variable_list::set_package(nullptr);
        delete q;
        variable_list_builder::free_variables();
    });
}

// A stream cut after any byte is refused: never a package built as far as
// the bytes went, never a crash or a leak (the child checks for leaks).
TEST(SoftwarePackageDecoding, CutStreamsAreRefused) {
    run_isolated([](const std::string &) {
        std::unique_ptr<cm_package> p(small_package(2));
        std::unique_ptr<variable_list> vars(variables_of({{"codec_v", "value"}, {"w", "2"}}));
        bytes stream = encoded_package(p.get(), vars.get(), sp_object::SPB);
        // The count is taken while `p` is alive and before the first decode, so it already
        // includes the commands of `p`. Coming back to the same number after a refused cut means
        // that every command built from the partial stream was destroyed again.
        int live = test_command::live();
        // The range stops one short of the full size, since the complete stream is the one length
        // that has to decode, as checked after the loop. At n = 0 the decoder gets a null buffer.
        for (size_t n = 0; n < stream.size(); ++n) {
            cm_package *q = nullptr;
            bytes cut(stream.begin(), stream.begin() + n);
            ASSERT_EQ(9, decode_bytes(cut, q, 1, sp_object::SP_OR_SPB)) << "cut at " << n;
            ASSERT_EQ(nullptr, q) << "cut at " << n;
            ASSERT_EQ(live, test_command::live()) << "cut at " << n;
        }
        cm_package *q = nullptr;
        // Decoding the whole stream after all the failures shows that they left nothing in the
        // process-wide variable chain that hinders a later decode.
        ASSERT_EQ(0, decode_bytes(stream, q, 1, sp_object::SP_OR_SPB));
        dynamic_variable_list::set_package(nullptr);
        delete q;
        variable_list_builder::free_variables();
    });
}

TEST(SoftwarePackageDecoding, VariablesAlone) {
    run_isolated([](const std::string &) {
        std::unique_ptr<cm_package> p(small_package());
        std::unique_ptr<variable_list> vars(variables_of({{"codec_v", "value"}}));
        // decode_variables takes no type argument, and both kinds of signature are accepted.
        for (sp_object::sp_type t : {sp_object::SP, sp_object::SPB}) {
            bytes stream = encoded_package(p.get(), vars.get(), t);
            array_input_channel in(stream.data(), (int)stream.size());
            variable_list *got = nullptr;
            sp_object sp;
            ASSERT_EQ(0, sp.decode_variables(&in, got));
            ASSERT_NE(nullptr, got);
            std::unique_ptr<ustring> v(got->get_value(ustring("codec_v")));
            ASSERT_NE(nullptr, v);
            EXPECT_EQ("value", text(*v));
            // The list returned here belongs to the caller and is deleted directly, unlike the
            // chain that a full decode binds to its package.
            delete got;
        }
        // No field 1 (field 2 follows): the caller's value stays.
        bytes no_vars = from_hex("0000 08") + utf_form("CORVEX Software Package v4.2 - SP") + from_hex("0002 09 00");
        array_input_channel in(no_vars.data(), (int)no_vars.size());
        // This list lives on the stack, so decode_variables must neither delete it nor replace the
        // pointer to it, whether the field is absent or the decode fails. Comparing `got` with its
        // address checks the second half of that.
        variable_list mine(nullptr);
        variable_list *got = &mine;
        sp_object sp;
        // A missing field 1 is a success, not an error. A caller can therefore not tell from the
        // return code whether it received a list and has to look at its pointer.
        EXPECT_EQ(0, sp.decode_variables(&in, got));
        EXPECT_EQ(&mine, got);
        // A cut list: 9, the caller's value stays, nothing leaks.
        bytes stream = encoded_package(p.get(), vars.get(), sp_object::SP);
        // Field 0 takes 38 bytes and the number and tag of field 1 take 3 more, so a cut at 50
        // falls 9 bytes into the list's record: the field is recognised, but its object cannot be
        // completed.
        bytes cut(stream.begin(), stream.begin() + 50);
        array_input_channel in2(cut.data(), (int)cut.size());
        EXPECT_EQ(9, sp.decode_variables(&in2, got));
        EXPECT_EQ(&mine, got);
        bytes bad = signed_stream("CORVEX Software Package v3.0 - SP");
        array_input_channel in3(bad.data(), (int)bad.size());
        // A wrong signature is refused here just as in a full decode, before field 1 matters. The
        // flag is read from an object that has already been through one success and one failure,
        // so it reflects the latest call.
        EXPECT_EQ(9, sp.decode_variables(&in3, got));
        EXPECT_EQ(1, sp.get_bad_signature());
    });
}

TEST(SoftwarePackageFiles, EncodeToPathAndBack) {
    run_isolated([](const std::string &home) {
        std::unique_ptr<cm_package> p(small_package(2));
        std::unique_ptr<variable_list> vars(variables_of({{"codec_v", "value"}}));
        std::string path = home + "/pkg.spb";
        sp_object sp;
        ASSERT_EQ(0, sp.encode(p.get(), vars.get(), zq_pathname(path.c_str()), sp_object::SPB));
        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        // The mask keeps only the permission bits. The finished file must be readable and writable
        // by its owner alone, with nothing for group or others.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        // No temporary left beside it.
        EXPECT_EQ(std::vector<std::string>{"pkg.spb"}, ulvex_test::entry_names(home, "p"));
        EXPECT_TRUE(ulvex_test::entry_names(home, "PP").empty());
        // An outside reader sees one deflated member named like a "PP" file
        // whose bytes are the encoded stream.
        int status = -1;
        // The script prints the number of members, the first two characters of the first name,
        // that name's length and its compression method, then a newline and the member's bytes in
        // hex. Reading the member with Python also checks its CRC independently of the project's
        // own reader.
        std::string listing = ulvex_test::command_output(
            "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); i=z.infolist(); "
            "print(len(i), i[0].filename[:2], len(i[0].filename), i[0].compress_type); "
            "sys.stdout.write(z.read(i[0]).hex())\" " + ulvex_test::shell_quote(path), &status);
        ASSERT_EQ(0, status) << listing;
        bytes stream = encoded_package(p.get(), vars.get(), sp_object::SPB);
        // Builds the same lower-case, two-digit form that Python's hex() prints, so the two texts
        // can be compared directly.
        std::string hex;
        for (unsigned char c : stream) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        // "1 PP 8 8" reads as one member, a name that starts with PP, eight characters in that
        // name, and method 8, which is deflate.
        EXPECT_EQ("1 PP 8 8\n" + hex, listing);
        // The output of unzip is discarded and the shell prints its exit status instead, so the
        // text "0" means that the archive test passed.
        EXPECT_EQ(0, ulvex_test::command_output("unzip -tq " + ulvex_test::shell_quote(path) + " >/dev/null 2>&1; echo -n $?") == "0" ? 0 : 1);

        cm_package *q = nullptr;
        // Decodes with substitution off, because the package record can equal the original only
        // while the references are still in place.
        ASSERT_EQ(0, sp.decode(q, zq_pathname(path.c_str()), 0, sp_object::SP_OR_SPB));
        ASSERT_NE(nullptr, q);
        EXPECT_EQ(package_record(p.get()), package_record(q));
        dynamic_variable_list::set_package(nullptr);
        delete q;
        variable_list_builder::free_variables();
    });
}

TEST(SoftwarePackageFiles, BadFilesAreRefused) {
    run_isolated([](const std::string &home) {
        std::string missing = home + "/missing.spb";
        std::string not_zip = ulvex_test::write_file(home + "/plain.spb", "not a zip archive at all");
        std::string empty = home + "/empty.spb";
        // This is a ZIP end-of-central-directory record with all its counts at zero, 22 bytes in
        // all. It forms a valid archive without members, so the refusal comes from finding no
        // package and not from a broken format.
        write_bytes(empty, from_hex("504B0506 0000 0000 0000 0000 00000000 00000000 0000"));
        struct row {
            std::string path;
            const char *message;
        } rows[] = {{missing, "Unable to open the file"},
                    {not_zip, "Error decoding software package object"},
                    {empty, "Error decoding software package object"}};
        // All three failures return 9 and leave a null package, so only the message tells them
        // apart. The open error is kept for a file that cannot be opened; one that opens but
        // yields no package gets the decoding message.
        for (const row &r : rows) {
            spmessage m;
            sp_object sp;
            sp.set_message(&m);
            cm_package *q = nullptr;
            EXPECT_EQ(9, sp.decode(q, zq_pathname(r.path.c_str()), 1, sp_object::SP_OR_SPB)) << r.path;
            EXPECT_EQ(nullptr, q);
            EXPECT_NE(std::string::npos, messages(m).find(r.message)) << r.path << ": " << messages(m);
        }
    });
}

// Every failing write, sync or rename while the file is replaced leaves the
// old file as it was and no temporary behind.
TEST(SoftwarePackageFiles, FailedEncodeKeepsTheOldFile) {
    run_isolated([](const std::string &home) {
        std::unique_ptr<cm_package> p(small_package(2));
        std::string path = ulvex_test::write_file(home + "/old.spb", "old content");
        for (auto kind : {sys::fault::write_call, sys::fault::fsync_call, sys::fault::rename_call}) {
            // The loop has no fixed end because the number of calls is not known here. It fails
            // the first call, then the second, and so on, until an encode finishes without
            // reaching the nth one. If an encode made two sync calls, for instance, passes 1 and 2
            // would fail a call and pass 3 would end the loop.
            for (int nth = 1;; ++nth) {
                int r;
                {
                    // The scope ends with this block, before the directory and file are examined,
                    // so an armed fault cannot hit the calls made by the checks themselves.
                    sys::fault::scope faults;
                    sys::fault::fail_nth(kind, nth, ENOSPC);
                    sp_object sp;
                    r = sp.encode(p.get(), nullptr, zq_pathname(path.c_str()), sp_object::SP);
                    if (!sys::fault::triggered()) {
                        ASSERT_EQ(sp_object::success, r);
                        break;
                    }
                }
                // A failure after the rename (the directory's sync) has
                // replaced the file all the same; any other keeps the old one.
                if (r == 0) {
                    // A ZIP file starts with "PK", so this tells the new archive from the old
                    // text. The old content is then written back, because the next pass again
                    // expects to find it.
                    EXPECT_EQ("PK", ulvex_test::read_file(path).substr(0, 2)) << kind << " " << nth;
                    ulvex_test::write_file(path, "old content");
                } else {
                    EXPECT_EQ(sp_object::failure, r) << kind << " " << nth;
                    EXPECT_EQ("old content", ulvex_test::read_file(path)) << kind << " " << nth;
                }
                // Checked on both outcomes: whether or not the target was replaced, it must be the
                // only entry in the directory.
                EXPECT_EQ(std::vector<std::string>{"old.spb"}, ulvex_test::entry_names(home, "")) << kind << " " << nth;
            }
            // The pass that ended the inner loop was a complete encode and replaced the file, so
            // the old content is restored before the next kind of fault is tried.
            ulvex_test::write_file(path, "old content");
        }
        variable_list_builder::free_variables();
    });
}

}  // namespace

namespace {

// A block cut at any byte: while the cut lies inside the first member (its
// data descriptor included) the package is refused; after it the package
// is whole and decodes. Never a crash or a leak. A flipped byte inside the
// member is caught by its CRC even where it would still decode.
TEST(SoftwarePackageFiles, CutAndDamagedBlocksAreRefused) {
    run_isolated([](const std::string &home) {
        std::unique_ptr<cm_package> p(small_package(2));
        std::unique_ptr<variable_list> vars(variables_of({{"codec_v", "value"}}));
        std::string path = home + "/block.spb";
        write_block(path, encoded_package(p.get(), vars.get(), sp_object::SPB), "data one", "data two");
        bytes block = file_bytes(path);
        // These four bytes open every local file header in a ZIP file. The search starts at offset
        // 4 to step over the first member's own header, so the match marks where the second member
        // begins, which is also where the first one ends.
        bytes local = from_hex("504B0304");
        auto second = std::search(block.begin() + 4, block.end(), local.begin(), local.end());
        ASSERT_NE(block.end(), second);
        size_t member_end = (size_t)(second - block.begin());
        int live = test_command::live();
        // The upper bound is inclusive, so the last pass reads the undamaged block.
        for (size_t n = 0; n <= block.size(); ++n) {
            bytes cut(block.begin(), block.begin() + n);
            cm_package *q = nullptr;
            // Starting from failure makes a cut that is too short to give an entry count as
            // refused, although decode is then never called.
            int r = sp_object::failure;
            {
                // The inner channel is allocated here and not deleted by this test; the zip
                // channel takes it over. `cut` is declared outside the block, so its bytes outlive
                // both channels.
                unzipping_channel zip(new array_input_channel(cut.empty() ? nullptr : cut.data(), (int)cut.size()));
                if (zip.get_next_entry() != nullptr) {
                    sp_object sp;
                    r = sp.decode(q, &zip, 1, sp_object::SP_OR_SPB);
                }
            }
            // A cut exactly at member_end must succeed, and one byte less must fail. Decoding
            // therefore depends on the first member being complete to its last byte, but not on
            // the later members or on the central directory at the end of the archive.
            if (n < member_end) {
                ASSERT_EQ(sp_object::failure, r) << "cut at " << n;
                ASSERT_EQ(nullptr, q) << "cut at " << n;
            } else {
                ASSERT_EQ(sp_object::success, r) << "cut at " << n;
                ASSERT_NE(nullptr, q) << "cut at " << n;
            }
            // Runs for refused cuts as well, where `q` is null and the delete does nothing. After
            // it the live count must be back at its starting value on either outcome.
            dynamic_variable_list::set_package(nullptr);
            delete q;
            ASSERT_EQ(live, test_command::live()) << "cut at " << n;
        }
        // Stored members keep the stream's bytes as they are: flip one in
        // the package's description text, which still decodes.
        std::string stored = home + "/stored.spb";
        bytes stream = encoded_package(p.get(), vars.get(), sp_object::SPB);
        write_bytes(home + "/member", stream);
        {
            // The inner block destroys the zip channel first and the file channel after it, so the
            // archive is complete on disk before it is read back below.
            file_output_channel out(zq_pathname(stored.c_str()), 0);
            zipping_channel zip(&out);
            zip.add(zq_pathname((home + "/member").c_str()), 0, "SoftwarePackage");
            zip.finish();
        }
        bytes sb = file_bytes(stored);
        bytes marker = ulvex_test::bytes_of("$(codec_v)");
        // The text can be found in the archive only because the member is not compressed. Changing
        // the letter at offset 2 turns "$(codec_v)" into "$(Codec_v)": the length stays the same,
        // so every length field in the stream remains right and only the checksum disagrees.
        auto at = std::search(sb.begin(), sb.end(), marker.begin(), marker.end());
        ASSERT_NE(sb.end(), at);
        *(at + 2) = 'C';
        write_bytes(stored, sb);
        sp_object sp;
        cm_package *q = nullptr;
        // The stream by itself would still give a package, so the refusal has to come from the
        // check at the end of the member. The package built by then must be dropped, which the
        // null pointer below confirms.
        EXPECT_EQ(9, sp.decode(q, zq_pathname(stored.c_str()), 0, sp_object::SP_OR_SPB));
        EXPECT_EQ(nullptr, q);
        variable_list_builder::free_variables();
    });
}

}  // namespace
