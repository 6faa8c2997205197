// Fixture: tests are not scanned.
void Undo();
void Work();

void TestRethrows() {
    try {
        Work();
    } catch (...) {
        Undo();
        throw;
    }
}
