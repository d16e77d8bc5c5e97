#include "actions/preview_only.h"

#include <cstring>

#include "actions/cm_command.h"
#include "base/output_channel.h"

preview_only::~preview_only() {}

int preview_only::operator()(cm_command &cmd) {
    ustring name = cmd.get_name();
    const char *bytes = cm_text(name);
    // The channel's interface takes a writable buffer; it does not write to it.
    out.write(reinterpret_cast<unsigned char *>(const_cast<char *>(bytes)), (int)std::strlen(bytes));
    out.write('\n');
    return 0;
}
