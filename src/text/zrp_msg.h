// Message binding for the host programs, exported with unmangled names.
// Every text returned is a framework block (mg_malloc); the caller releases
// it with mg_free.
#ifndef ULVEX_MESSAGE_ZRP_MSG_H
#define ULVEX_MESSAGE_ZRP_MSG_H

#include "platform/bxq_msg.h"
#include "base/ulvex_types.h"

extern "C" {

// The message handle that bxq_msg_new gives for the same arguments.
ULVEX_EXPORT bxq_msg_seq *zrp_msg_new(const char *catalog, const char *default_text,
                                      zlong number, bxq_any args);

// The identifiers of the sequence's messages, one after the other without
// separator: the catalogue's prefix ("KOLVE" by default) and the number in
// four digits. Messages without catalogue name or with number 0 add
// nothing. Null for a null sequence.
ULVEX_EXPORT char *get_MsgId(bxq_msg_seq *seq);

// The bound text of every message of the sequence, each preceded by its
// identifier, joined by newlines; the two further arguments go unchanged to
// bxq_msg_bind. An empty sequence gives an empty text, a null one null.
ULVEX_EXPORT char *zrp_msg_bind(bxq_msg_seq *seq, void *locale, void *options);

// The catalogue's tag ("KOL:VMAR" by default), ':', the number in four
// digits, a newline and the text (a null text counts as empty).
ULVEX_EXPORT char *zrp_ep_kol_vmar(const char *catalog, zulong number, const char *text);

}  // extern "C"

#endif
