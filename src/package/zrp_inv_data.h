// Inventory data gathered while an operation runs: the host's file records
// and the set of paths that were skipped. The host makes it and binds it to
// the package.
#ifndef ULVEX_PACKAGE_ZRP_INV_DATA_H
#define ULVEX_PACKAGE_ZRP_INV_DATA_H

#include "codable/Hashtable.h"
#include "codable/vector.h"
#include "text/ustring.h"

#include "package/file_data.h"

class zrp_inv_data {
public:
    zrp_inv_data();
    ~zrp_inv_data();

    // Appends the record (the vector takes it as the host built it).
    void add(file_data *record);
    // Adds the path to the skipped set; a path already there is kept once.
    void add_skipped(const ustring &path);
    // Every skipped path followed by a newline, in the table's order.
    void get_all_skipped(ustring &out);
    // The record vector itself.
    vector *get_vector() { return &records; }

private:
    zrp_inv_data(const zrp_inv_data &) = delete;
    zrp_inv_data &operator=(const zrp_inv_data &) = delete;

    vector records;
    Hashtable skipped;
};

#endif
