/*
 * Checks how a catalogue entry turns its fields into one 32-bit status word and into the
 * five-letter text of that word. Each test sets fields and compares the word or the letters made
 * from it. The last test also sends the entry through the encoder and decoder, to compare the
 * composed word with the one that arrives as the stored status.
 */
#include <gtest/gtest.h>

#include <string>

#include "actions/operation_vocabulary.h"
#include "codable/array_input_channel.h"
#include "codable/array_output_channel.h"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "store/cm_catalog_entry.h"

namespace {

cm_catalog_entry committed_install() {
    cm_catalog_entry e;
    e.set_cm_status(2);
    e.set_current_cm_status(2);
    e.set_last_action(action::install);
    return e;
}

// The buffer holds five letters and the NUL; the text is copied into the returned string before
// the buffer goes out of scope.
std::string letters(const cm_catalog_entry &e) {
    char buf[6];
    return e.get_status_text(buf);
}

// The entry as it comes back from its own wire form.
cm_catalog_entry read_back(const cm_catalog_entry &e) {
    array_output_channel out(256);
    {
        encode_channel channel(&out);
        encoder en(&channel);
        e.encode_object(en);
        en.flush();
    }
    decode_channel channel(new array_input_channel(out.get_buffer(), (int)out.get_index()), nullptr);
    decoder d(&channel);
    cm_catalog_entry back;
    back.decode_object(d, 1);
    EXPECT_EQ(d.get_error(), 0);
    return back;
}

TEST(CatalogStatusText, ComposedWithoutAWrite) {
    cm_catalog_entry e = committed_install();
    EXPECT_EQ(e.get_db_status(), 0);  // nothing stored yet
    EXPECT_EQ((zulong)e.get_status_word(), 0x04020000u);
    EXPECT_EQ(letters(e), "IC---");
}

TEST(CatalogStatusText, KeepsTheStoredHighBits) {
    cm_catalog_entry e = committed_install();
    e.set_db_status((zlong)0x40000000u);
    EXPECT_EQ((zulong)e.get_status_word(), 0x44020000u);
    EXPECT_EQ(letters(e), "IC-D-");
    e.set_db_status((zlong)0xC0000000u);
    EXPECT_EQ((zulong)e.get_status_word(), 0xC4020000u);
    EXPECT_EQ(letters(e), "IC-H-");
    // Bits 24 to 27 come from the fields, never from the stored word.
    e.set_db_status((zlong)0x0F000000u);
    EXPECT_EQ((zulong)e.get_status_word(), 0x04020000u);
}

TEST(CatalogStatusText, IsTheWordTheEntryWrites) {
    cm_catalog_entry e;
    e.set_cm_status(1);
    // Just the current status carries 0x10000 here, so the E shows which of the two fields is
    // read: 0x10001 gives 0x10002, and with remove (0x08000000) and the stored top bit the word is
    // 0x88010002, which reads RP-HE.
    e.set_current_cm_status(0x10001);
    e.set_last_action(action::remove);
    e.set_db_status((zlong)0x80000000u);
    cm_catalog_entry back = read_back(e);
    EXPECT_EQ(back.get_db_status(), e.get_status_word());
    EXPECT_EQ(back.get_status_word(), e.get_status_word());
    EXPECT_EQ(letters(back), letters(e));
    EXPECT_EQ(letters(e), "RP-HE");
}

}  // namespace
