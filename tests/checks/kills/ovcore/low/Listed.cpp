// Fixture: a catch that keeps every error, listed in cmake/KillFreeCatches.cmake.
void Work();

void Keeps() noexcept {
    try {
        Work();
    } catch (...) {
    }
}
