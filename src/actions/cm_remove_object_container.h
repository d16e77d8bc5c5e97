// The container of a package's remove actions: a composite whose one-channel
// save, delta save and load write nothing, with a defaults object (a remove
// action) that carries the settings of the container's own definition
// stanza. The library never applies the defaults to the children.
#ifndef ULVEX_ACTIONS_CM_REMOVE_OBJECT_CONTAINER_H
#define ULVEX_ACTIONS_CM_REMOVE_OBJECT_CONTAINER_H

#include "actions/cm_composite_command.h"
#include "base/ulvex_types.h"

class cm_remove_object;

class cm_remove_object_container : public cm_composite_command {
public:
    static const char *const cod_name;  // "com.corvex.zq.cmObjects.CmRemoveObjectsContainer"

    // Empty, stop-on-failure 1, no defaults object.
    cm_remove_object_container();
    // The composite part copied (children cloned) and a clone of the defaults.
    cm_remove_object_container(const cm_remove_object_container &other);
    // Takes a clone of other's defaults object; nothing else is assigned.
    cm_remove_object_container &operator=(const cm_remove_object_container &other);

    static codable *build();

    // codable slots, in order
    codable *clone() const override;
    // Deletes the defaults object, then the composite part.
    ~cm_remove_object_container() override;
    const char *codable_name() const override;
    // The composite part, then field 300: the defaults object, a remove action
    // read inside this record, or none.
    codable *decode_object(decoder &d, zlong version) override;
    void encode_object(encoder &e) const override;
    // The container's stanza goes into the defaults object and the composite
    // part; a condition on it belongs to the container.
    void import(importer &i) override;
    // Reverses the children in place (they stay reversed), then writes the
    // composite part and the children; the defaults are not written.
    void export_(exporter &e) override;
    zlong codable_version() const override;

    // command slots, in order
    // result := 0; no child is visited.
    void delta_save_command(zq_pathname *base, unzipping_channel *in, zipping_channel *out) override;
    using cm_composite_command::save_command;
    // result := 0; no child is visited.
    void save_command(zipping_channel *out) override;
    // Nothing: the result stays as it is.
    void load_command() override;
    // The defaults object first, then the composite part.
    void set_package(cm_package *p) override;

    // Borrowed; null when there is none.
    cm_remove_object *get_global_defaults() { return global_defaults; }
    // Deletes the present defaults and takes `defaults` (may be null).
    void set_global_defaults(cm_remove_object *defaults);

private:
    cm_remove_object *global_defaults;  // owned
};

extern "C" ULVEX_EXPORT codable *make_CmRemoveObjectsContainer();

#endif
