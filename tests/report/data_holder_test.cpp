/*
 * Compares the encoded bytes of the device, inventory and database data holders with records put
 * together by hand, and checks that decoding and cloning give back the same contents. A holder is
 * filled through its add methods, encoded after a common base part as fields numbered from 300,
 * and travels inside a report as that report's field 122. The tests also pin down what happens to
 * null arguments, missing fields, references to earlier objects and a holder that is absent or of
 * another kind. Elements come back as plain pointers, so each test casts them to the type its list
 * is known to hold.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codable/pair.h"
#include "platform/mg_mem.h"
#include "report/device_data_holder.h"
#include "report/device_report.h"
#include "report/inventory_data_holder.h"
#include "report/inventory_report.h"
#include "report/proxy_device_log_protocol.h"
#include "report/vorn2_db_data_holder.h"
#include "report/vorn2_db_report.h"
#include "report_test_support.h"

namespace {

using report_test::text_of;
using ulvex_test::bytes;
using ulvex_test::from_hex;
using ulvex_test::operator+;
using ulvex_test::ustring_record;

// The cast is unchecked: use it only on lists of texts, not on the name and version list, which
// holds pairs, and only with an index below the size.
std::string text_at(vector *v, int i) { return text_of(*static_cast<ustring *>((*v)[i])); }

bytes pair_record(const char *x, const char *y) {
    pair p{ustring(x), ustring(y)};
    return ulvex_test::encoded(&p);
}

// What the three kinds of holder have in common between the record header and field 300.
const bytes k_base = from_hex("0000 04 00000001");

TEST(DataHolders, GoldenBytes) {
    // An empty list is still written: 012C is field 300, and the 00 right after 15 closes the list
    // before any element.
    device_data_holder dev;
    EXPECT_EQ(report_test::record_header("com.corvex.zq.cmObjects.CmDeviceDataHolder") + k_base +
                  from_hex("012C 15 00 012D 15 00 FFFF"),
              ulvex_test::encoded(&dev));
    dev.add_good_devices(const_cast<char *>("d1"));
    // Added twice on purpose: the list keeps duplicates, so the golden record holds "d1" two
    // times.
    dev.add_good_devices(const_cast<char *>("d1"));
    dev.add_fail_devices(const_cast<char *>(""));
    // Null adds nothing, while the empty text before it is stored as an element: field 301 has
    // exactly one record.
    dev.add_fail_devices(nullptr);
    bytes dev_golden = report_test::record_header("com.corvex.zq.cmObjects.CmDeviceDataHolder") + k_base +
                       from_hex("012C 15") + ustring_record("d1") + ustring_record("d1") + from_hex("00") +
                       from_hex("012D 15") + ustring_record("") + from_hex("00 FFFF");
    EXPECT_EQ(ulvex_test::show_hex(dev_golden), ulvex_test::show_hex(ulvex_test::encoded(&dev)));

    inventory_data_holder inv;
    // The initial action type, which is written even when nobody set it, as the value 00000004 in
    // field 300.
    EXPECT_EQ(4, inv.get_action_type());
    EXPECT_EQ(report_test::record_header("com.corvex.zq.cmObjects.CmInventoryDataHolder") + k_base +
                  from_hex("012C 04 00000004 012D 15 00 012E 15 00 012F 15 00 FFFF"),
              ulvex_test::encoded(&inv));
    inv.set_action_type(7);
    inv.add_hardware_id(const_cast<char *>("hw"));
    pair p{ustring("sp"), ustring("1.2")};
    inv.add_sp_name_version(&p);
    // A null pair is skipped like a null text; the golden record has a single pair.
    inv.add_sp_name_version(nullptr);
    inv.add_operation(const_cast<char *>("install"));
    bytes inv_golden = report_test::record_header("com.corvex.zq.cmObjects.CmInventoryDataHolder") + k_base +
                       from_hex("012C 04 00000007") + from_hex("012D 15") + ustring_record("hw") + from_hex("00") +
                       from_hex("012E 15") + pair_record("sp", "1.2") + from_hex("00") + from_hex("012F 15") +
                       ustring_record("install") + from_hex("00 FFFF");
    EXPECT_EQ(ulvex_test::show_hex(inv_golden), ulvex_test::show_hex(ulvex_test::encoded(&inv)));

    vorn2_db_data_holder db;
    db.add_target_by_oid(ustring("o1"));
    db.add_target_by_name(ustring("n1"));
    db.add_error(ustring("e1"));
    bytes db_golden = report_test::record_header("com.corvex.zq.cmObjects.CmVorn2DBDataHolder") + k_base +
                      from_hex("012C 15") + ustring_record("o1") + from_hex("00") + from_hex("012D 15") +
                      ustring_record("n1") + from_hex("00") + from_hex("012E 15") + ustring_record("e1") +
                      from_hex("00 FFFF");
    EXPECT_EQ(ulvex_test::show_hex(db_golden), ulvex_test::show_hex(ulvex_test::encoded(&db)));
    EXPECT_EQ(0, db.get_distribution_id());

    // And back, in order, to the same bytes.
    for (const bytes &g : {dev_golden, inv_golden, db_golden}) {
        // Starts at -1 so that the 0 expected below must come from the decoding.
        int error = -1;
        std::unique_ptr<codable> back(ulvex_test::decoded(g, &error));
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(0, error);
        // Encoding the decoded holder again compares all fields and the order of elements at once,
        // without a getter for each.
        EXPECT_EQ(g, ulvex_test::encoded(back.get()));
    }
}

TEST(DataHolders, ReportsCarryTheirHolderInField122) {
    device_report r;
    r.set_exec_time(ustring("2003-04-05 06:07:08"));
    r.add_good_devices(const_cast<char *>("d1"));
    r.add_fail_devices(const_cast<char *>("d2"));
    report plain;
    // Both reports get the same time, so that the fields they share are equal byte for byte.
    plain.set_exec_time(ustring("2003-04-05 06:07:08"));
    bytes plain_fields = report_test::fields_of(ulvex_test::encoded(&plain));
    // Field 122 of a plain report is the null record "007A 09 00": the holder takes its place.
    bytes null_122 = from_hex("007A 09 00");
    auto at = std::search(plain_fields.begin(), plain_fields.end(), null_122.begin(), null_122.end());
    ASSERT_NE(plain_fields.end(), at);
    device_data_holder h;
    h.add_good_devices(const_cast<char *>("d1"));
    h.add_fail_devices(const_cast<char *>("d2"));
    // The null record is four bytes long. The first three, field number and tag, are kept (at +
    // 3), the final 00 gives way to the encoded holder, and the rest follows from at + 4.
    bytes fields = bytes(plain_fields.begin(), at + 3) + ulvex_test::encoded(&h) + bytes(at + 4, plain_fields.end());
    // The header and the closing FFFF are added back here, because fields_of leaves both out.
    bytes golden = report_test::record_header("com.corvex.zq.cmObjects.CmDeviceReport") + fields + from_hex("FFFF");
    EXPECT_EQ(ulvex_test::show_hex(golden), ulvex_test::show_hex(ulvex_test::encoded(&r)));

    int error = -1;
    std::unique_ptr<codable> back(ulvex_test::decoded(golden, &error));
    device_report *d = dynamic_cast<device_report *>(back.get());
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, error);
    device_data_holder *dh = dynamic_cast<device_data_holder *>(d->get_opt_params());
    ASSERT_NE(nullptr, dh);
    ASSERT_EQ(1, dh->get_good_devices_list()->size());
    EXPECT_EQ("d2", text_at(dh->get_fail_devices_list(), 0));
    // With both lists null the call does nothing harmful and returns 0.
    EXPECT_EQ(0, d->add_fail_good_targets(nullptr, nullptr));

    // New reports hold an empty holder of their kind.
    inventory_report inv;
    vorn2_db_report db;
    EXPECT_NE(nullptr, dynamic_cast<inventory_data_holder *>(inv.get_opt_params()));
    EXPECT_NE(nullptr, dynamic_cast<vorn2_db_data_holder *>(db.get_opt_params()));
    // The constructor that takes a protocol must create the holder as well, not only the default
    // one.
    device_report with_protocol(new proxy_device_log_protocol());
    EXPECT_NE(nullptr, dynamic_cast<device_data_holder *>(with_protocol.get_opt_params()));
}

TEST(DataHolders, DecodingAppendsAndMissingFieldsKeepTheList) {
    // Field 300 missing: field 301 is still read.
    bytes b = report_test::record_header("com.corvex.zq.cmObjects.CmDeviceDataHolder") + k_base +
              from_hex("012D 15") + ustring_record("f") + from_hex("00 FFFF");
    int error = -1;
    std::unique_ptr<codable> c(ulvex_test::decoded(b, &error));
    device_data_holder *h = dynamic_cast<device_data_holder *>(c.get());
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, error);
    // The absent field leaves an empty list, not a null pointer, so callers can ask for its size.
    EXPECT_EQ(0, h->get_good_devices_list()->size());
    EXPECT_EQ("f", text_at(h->get_fail_devices_list(), 0));

    // Into a holder that holds elements: appended behind them.
    inventory_data_holder inv;
    inv.add_hardware_id(const_cast<char *>("old"));
    inventory_data_holder src;
    src.add_hardware_id(const_cast<char *>("new1"));
    src.add_hardware_id(const_cast<char *>("new2"));
    bytes fields = report_test::fields_of(ulvex_test::encoded(&src));
    // Decodes into the existing inv instead of through decoded(), which would create a new holder
    // and could not show what happens to elements already there.
    decode_channel channel(new array_input_channel(&fields[0], (int)fields.size()), nullptr);
    decoder d(&channel);
    inv.decode_object(d, 1);
    // One old element and two decoded ones; a decoder that cleared the list first would leave 2.
    ASSERT_EQ(3, inv.get_hwd_id_list()->size());
    EXPECT_EQ("old", text_at(inv.get_hwd_id_list(), 0));
    EXPECT_EQ("new2", text_at(inv.get_hwd_id_list(), 2));
}

TEST(DataHolders, BackReferencedElementsAreCopies) {
    // ids: 0 the holder, 1 the first text; the second element refers to it,
    // the third to the holder itself (no text: a decoding error).
    bytes head = report_test::record_header("com.corvex.zq.cmObjects.CmDeviceDataHolder") + k_base;
    int error = -1;
    // 02 followed by an id refers to an object read earlier. Id 1 is used twice, as the second
    // element of field 300 and as the only element of field 301, so one encoded text yields three
    // elements.
    std::unique_ptr<codable> c(ulvex_test::decoded(
        head + from_hex("012C 15") + ustring_record("a") + from_hex("02 00000001 00") + from_hex("012D 15 02 00000001 00 FFFF"),
        &error));
    device_data_holder *h = dynamic_cast<device_data_holder *>(c.get());
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, error);
    ASSERT_EQ(2, h->get_good_devices_list()->size());
    // The pointers must differ although the texts are equal: each element belongs to its own place
    // in a list and can be removed without touching the other.
    EXPECT_NE((*h->get_good_devices_list())[0], (*h->get_good_devices_list())[1]);
    EXPECT_EQ("a", text_at(h->get_fail_devices_list(), 0));
    // Id 0 is the holder, and accepting it would put a non-text into a list whose elements are
    // cast to ustring unchecked. The reset also deletes the first holder, so h must not be used
    // from here on.
    c.reset(ulvex_test::decoded(head + from_hex("012C 15 02 00000000 00 FFFF"), &error));
    EXPECT_NE(0, error);
}

TEST(DataHolders, CopiesAreDeep) {
    inventory_report r;
    pair p{ustring("sp"), ustring("1")};
    r.add_sp_name_version(&p);
    // Changes the caller's pair after it was added. The value "1" found in the clone further down
    // shows that the holder had stored a copy.
    p.set_y(ustring("changed"));
    r.add_hardware_id(const_cast<char *>("hw"));
    r.set_action_type(9);
    std::unique_ptr<codable> c(r.clone());
    inventory_report *copy = dynamic_cast<inventory_report *>(c.get());
    ASSERT_NE(nullptr, copy);
    inventory_data_holder *a = static_cast<inventory_data_holder *>(r.get_opt_params());
    inventory_data_holder *b = static_cast<inventory_data_holder *>(copy->get_opt_params());
    ASSERT_NE(a, b);
    EXPECT_EQ(9, b->get_action_type());
    ASSERT_EQ(1, b->get_sp_name_version_list()->size());
    // Comparing the holders alone is not enough: a clone with its own list could still share the
    // pairs in it.
    EXPECT_NE((*a->get_sp_name_version_list())[0], (*b->get_sp_name_version_list())[0]);
    EXPECT_EQ("1", text_of(static_cast<pair *>((*b->get_sp_name_version_list())[0])->get_y()));
    // Deletes the clone first and then reads the original, which would fail if the two shared
    // elements.
    c.reset();
    EXPECT_EQ("hw", text_at(a->get_hwd_id_list(), 0));
}

TEST(DataHolders, Vorn2DbReportKeepsLongTextsWhole) {
    long blocks = mg_test_live_blocks();
    vorn2_db_report r;
    // Long enough to reveal a fixed-size buffer on the way from the add method to the list.
    std::string long_text(1000, 'x');
    r.add_error(ustring(long_text.c_str()));
    r.add_target_by_name(ustring(long_text.c_str()));
    r.add_target_by_oid(ustring("oid"));
    vorn2_db_data_holder *h = static_cast<vorn2_db_data_holder *>(r.get_opt_params());
    EXPECT_EQ(long_text, text_at(h->get_error_list(), 0));
    EXPECT_EQ(long_text, text_at(h->get_targets_by_name(), 0));
    EXPECT_EQ("oid", text_at(h->get_targets_by_oid(), 0));
    // Counted while r still holds its texts: the add methods must have released every counted
    // block they used for the conversion.
    EXPECT_EQ(blocks, mg_test_live_blocks());

    // Without a holder: nothing stored, nothing broken.
    r.set_opt_params(nullptr);
    // The add methods look up the holder on each call, so they must cope with none being set; the
    // call returns without creating a new one.
    r.add_target_by_oid(ustring("x"));
    r.add_error(ustring("x"));
    EXPECT_EQ(nullptr, r.get_opt_params());
    device_report d;
    // A device report expects a device holder. Treating this one as such would write into an
    // object of another layout, so the add method has to check the kind first.
    d.set_opt_params(new vorn2_db_data_holder());
    d.add_good_devices(const_cast<char *>("x"));  // a holder of another kind is left alone
}

}  // namespace
