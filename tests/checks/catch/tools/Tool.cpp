// Fixture: a tool's catch (...) that translates.
void Report();
void Work();

int main() {
    try {
        Work();
    } catch (...) {
        Report();
        return 1;
    }
    return 0;
}
