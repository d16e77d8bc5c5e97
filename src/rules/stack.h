// A stack of owned codables: the operators waiting in a conversion, the
// values of an evaluation.
#ifndef ULVEX_RULES_STACK_H
#define ULVEX_RULES_STACK_H

#include "codable/vector.h"

class stack {
public:
    stack();
    // Deletes what the stack still holds.
    ~stack();

    // Takes the object over.
    void push(codable *c);
    // Removes the top and deletes it; nothing on an empty stack.
    void pop();
    // The top, still owned by the stack; only on a stack that is not empty.
    codable *peek() const;
    int is_empty() const;
    int size() const;

private:
    stack(const stack &) = delete;
    stack &operator=(const stack &) = delete;

    vector items;  // owning
};

#endif
