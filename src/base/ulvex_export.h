// Marks what the shipped libraries export. They are built with hidden
// visibility: only the classes and functions marked here (and the factories
// and C entry points) are seen by hosts and plug-ins; the rest stays inside.
#ifndef ULVEX_BASE_ULVEX_EXPORT_H
#define ULVEX_BASE_ULVEX_EXPORT_H

#define ULVEX_EXPORT __attribute__((visibility("default")))

#endif
