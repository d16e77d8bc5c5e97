// A small codable for the encoder and decoder tests, found by the decoder
// through its factory in this plug-in library.
#ifndef ULVEX_TESTS_CODABLE_TEST_NODE_H
#define ULVEX_TESTS_CODABLE_TEST_NODE_H

#include "base/codable.h"
#include "text/ustring.h"

class test_node : public codable {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.TestNode"

    test_node();
    test_node(int number, const char *label);
    test_node(const test_node &other);

    codable *clone() const override;
    int operator==(const codable &other) const override;
    ~test_node() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &) override {}
    void export_(exporter &) override {}
    zlong codable_version() const override { return 1; }

    // Live instances, to see that failed decodes free what they made.
    static int live();

    int number;       // field 100
    ustring label;    // field 101
    codable *child;   // field 102, owned
    codable *ref;     // field 103, borrowed: may point anywhere in the graph
};

extern "C" ULVEX_EXPORT codable *make_TestNode();

#endif
