/*
 * Holds the base destructor, which runs after a derived style's own.
 */
#include "text/trace_style.h"

trace_style::~trace_style() {}
