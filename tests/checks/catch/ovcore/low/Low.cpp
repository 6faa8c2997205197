// Fixture: catch (...) blocks the check lets pass.
#include <cstdio>

void Undo();
void Translate();
void Recover();
void Work();

void Translates() {
    try {
        Work();
    } catch (...) {
        Undo();
        Translate();  // "throw;" in a comment or a "{ string }" counts for nothing
    }
}

void NestedRethrowInside() {
    try {
        Work();
    } catch (...) {
        if (std::puts("}") < 0) {
            Undo();
            throw;
        }
        Recover();
    }
}
