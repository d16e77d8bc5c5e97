/*
 * Keeps the pushed objects in an owning vector whose last element is the top; a null is not
 * pushed.
 */
#include "rules/stack.h"

stack::stack() : items(1) {}

stack::~stack() {}

void stack::push(codable *c) {
    if (c != nullptr) items.push_back(c);
}

void stack::pop() { items.pop_back(1); }

codable *stack::peek() const { return items[items.size() - 1]; }

int stack::is_empty() const { return items.size() == 0; }

int stack::size() const { return items.size(); }
