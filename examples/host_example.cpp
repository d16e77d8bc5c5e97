// A host's first steps: write a package block (a zip whose first member is an
// encoded object), read it back, and open a catalogue. Run: host_example DIR
#include "fs/file_handle.h"  // before <fcntl.h>: see "For host developers"
#include "codable/decode_channel.h"
#include "codable/decoder.h"
#include "codable/encode_channel.h"
#include "codable/encoder.h"
#include "fs/file_input_channel.h"
#include "fs/file_output_channel.h"
#include "store/Persistent_Hashtable.h"
#include "store/cm_catalog_entry.h"
#include "store/cm_catalog_key.h"
#include "text/ustring.h"
#include "ulvex_version.h"
#include "zip/unzipping_channel.h"
#include "zip/zip_entry.h"
#include "zip/zipping_channel.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : ".", block = dir + "/example.spb";
    ustring tree("an action tree");  // any codable; a package puts its action tree here
    {   // Write: stored (the default) needs each size up front, deflated does not.
        file_output_channel file(zq_pathname(block.c_str()), 0);
        zipping_channel zip(&file);
        zip.set_method(zipping_channel::DEFLATED);
        zip.put_next_entry(new zip_entry("tree"));  // the writer owns the entry
        encode_channel out(&zip);                     // closing it finishes the zip
        encoder(&out).encode_object(&tree).flush();
    }
    // Read back: each input channel owns the one below; copy a member's name before its data.
    auto *unzip = new unzipping_channel(new file_input_channel(block.c_str()));
    zip_entry *entry = unzip->get_next_entry();
    std::string name = entry ? entry->get_name() : "";
    decode_channel in(unzip, nullptr);
    codable *object = nullptr;
    decoder(&in).decode_object(object);
    ustring *back = dynamic_cast<ustring *>(object);
    // Catalogue: lock 0 reads no configuration (1 would: see base_configuration.h).
    Persistent_Hashtable catalog(zq_pathname((dir + "/catalog").c_str()), 0);
    int put = catalog.put(new cm_catalog_key(ustring("example"), ustring("1.0")), new cm_catalog_entry());
    int ok = name == "tree" && back && *back == tree && put == 1 && catalog.get_error() == 0;
    std::printf("libulvex %s: %s\n", ULVEX_VERSION_STRING, ok ? "ok" : "FAILED");
    delete object;
    return ok ? 0 : 1;
}
