// Writes the name of each action it is shown, one line each, to a channel.
#ifndef ULVEX_ACTIONS_PREVIEW_ONLY_H
#define ULVEX_ACTIONS_PREVIEW_ONLY_H

#include "actions/preview_operation.h"

class output_channel;

class preview_only : public preview_operation {
public:
    // The channel is not owned; the caller keeps it open.
    explicit preview_only(output_channel &out) : out(out) {}
    ~preview_only() override;
    // The name in the local code set and a newline; write errors are not
    // looked at. 0.
    int operator()(cm_command &cmd) override;

private:
    output_channel &out;
};

#endif
