// Property lists of the framework (stand-in). A property object holds text
// properties (name and value) and named lists of property sequences, each
// in the order in which it was put. Every block belongs to the object that
// holds it; whatever a function hands out is the caller's, released with
// properties_free or properties_list_free.
//
// properties_save writes a plain text file, replacing the target atomically
// (a temporary file beside it, checked writes, sync, rename), and gives a
// result. properties_load raises a framework exception (platform/eh.h) when
// the file cannot be read or is no property file: call it inside a frame.
#ifndef ULVEX_PLATFORM_PROPERTIES_H
#define ULVEX_PLATFORM_PROPERTIES_H

#include "base/ulvex_types.h"

extern "C" {

struct BXQ_Vorn2_Property {
    char *name;
    char *value;
};

struct properties_named_list;

// A property object; as an element of a list, a property sequence (its own
// lists are then not used).
struct _sequence_BXQ_Vorn2_Property {
    zulong _maximum;
    zulong _length;
    struct BXQ_Vorn2_Property *_buffer;
    zulong list_maximum;
    zulong list_length;
    struct properties_named_list *lists;
};

// A list of property sequences.
struct _sequence_sequence_BXQ_Vorn2_Property {
    zulong _maximum;
    zulong _length;
    struct _sequence_BXQ_Vorn2_Property **_buffer;
};

// Code of the exception that properties_load raises.
enum { properties_load_error = 7 };

// A new empty object, or null when memory is short.
ULVEX_EXPORT struct _sequence_BXQ_Vorn2_Property *properties_new(void);
ULVEX_EXPORT void properties_free(struct _sequence_BXQ_Vorn2_Property *p);
// Sets a text property (replacing one of the same name); 0 on success.
ULVEX_EXPORT int properties_put(struct _sequence_BXQ_Vorn2_Property *p, const char *name, const char *value);
// The value of a text property, borrowed, or null.
ULVEX_EXPORT const char *properties_get(const struct _sequence_BXQ_Vorn2_Property *p, const char *name);

// A new empty list, or null.
ULVEX_EXPORT struct _sequence_sequence_BXQ_Vorn2_Property *properties_list_new(void);
ULVEX_EXPORT void properties_list_free(struct _sequence_sequence_BXQ_Vorn2_Property *l);
// Appends a copy of the text properties of s; 0 on success.
ULVEX_EXPORT int properties_list_append(struct _sequence_sequence_BXQ_Vorn2_Property *l,
                                        const struct _sequence_BXQ_Vorn2_Property *s);

// Stores a copy of l under key (replacing a list of that key); 0 on success.
ULVEX_EXPORT int properties_put_properties_list(struct _sequence_BXQ_Vorn2_Property *p, const char *key,
                                                const struct _sequence_sequence_BXQ_Vorn2_Property *l);
// A copy of the list stored under key, or null when there is none.
ULVEX_EXPORT struct _sequence_sequence_BXQ_Vorn2_Property *properties_get_properties_list(
    const struct _sequence_BXQ_Vorn2_Property *p, const char *key);
// Removes the text property and the list of that name.
ULVEX_EXPORT void properties_remove(struct _sequence_BXQ_Vorn2_Property *p, const char *key);

// Adds what the file holds to p (a property of the same name is replaced).
// Raises properties_load_error when the file is missing, unreadable or not
// a whole property file; p is unchanged then.
ULVEX_EXPORT void properties_load(struct _sequence_BXQ_Vorn2_Property *p, const char *path);
// Writes p into the file at path; 0 on success, -1 on failure (the target
// is then unchanged).
ULVEX_EXPORT int properties_save(const struct _sequence_BXQ_Vorn2_Property *p, const char *path);

// Test hook: the next load raises this code instead of loading (0: load
// normally). Saves fail through the system-call fault seam.
ULVEX_EXPORT void properties_test_raise_on_load(int code);

}  // extern "C"

#endif
