// Fixture: a catch (...) that cleans up by hand and rethrows, allowed by
// name in cmake/CatchRethrows.cmake.
void Undo();
void Work();

void CleansUpByHand() {
    try {
        Work();
    } catch (...) {
        Undo();
        throw;
    }
}
