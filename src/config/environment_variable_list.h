// Every variable of the process environment, read at each lookup.
#ifndef ULVEX_CONFIG_ENVIRONMENT_VARIABLE_LIST_H
#define ULVEX_CONFIG_ENVIRONMENT_VARIABLE_LIST_H

#include "config/variable_list.h"
#include "text/ustring.h"

class environment_variable_list : public variable_list {
public:
    // The singleton, made on the first call.
    static environment_variable_list *get_list();
    static void terminate();
    // The singleton if it exists, without building it.
    static environment_variable_list *peek() { return _vl; }

    ~environment_variable_list() override;
    // The environment's value (an empty one included), substituted; the
    // chain's when the environment lacks the name.
    ustring *get_value(const ustring &name) const override;

private:
    environment_variable_list();

    static environment_variable_list *_vl;
};

#endif
