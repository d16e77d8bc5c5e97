// One open entry point of a thread's profiling stack.
#ifndef ULVEX_TRACING_Q_STACKELEMENT_H
#define ULVEX_TRACING_Q_STACKELEMENT_H

#include "base/codable.h"
#include "text/ustring.h"
#include "base/ulvex_types.h"

class q_stackelement : public codable {
public:
    // Starts the element's clock now.
    explicit q_stackelement(const ustring &name);
    q_stackelement(const ustring &name, zlong start);

    // codable slots, in order. The class never travels: the stream slots do nothing.
    // A clone has the same name and a fresh start.
    codable *clone() const override;
    ~q_stackelement() override;
    const char *codable_name() const override;
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    void import(importer &i) override;
    void export_(exporter &e) override;
    zlong codable_version() const override;

    ustring &get_name() { return name; }
    zlong get_start() const { return start; }

private:
    q_stackelement &operator=(const q_stackelement &) = delete;

    ustring name;
    zlong start;  // now_msec() when the method was entered
};

#endif
