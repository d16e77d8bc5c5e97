// The built-in message catalogue, exported as plain data for the host
// programs. Entry 0 is the catalogue's name ("spcatalog"), entry n the
// default text of message n (1 to 569). Every text but the dialog labels
// (541 to 556) opens with its severity letter and a blank.
#ifndef ULVEX_MESSAGE_SPCATALOG_H
#define ULVEX_MESSAGE_SPCATALOG_H

#include "base/ulvex_types.h"

// Entries of the table: the name and messages 1 to 569.
const int spcatalog_size = 570;

extern "C" ULVEX_EXPORT const char *const spcatalog[spcatalog_size];

#endif
