// Fixture: catches the kill check lets pass.
struct XError {};
namespace ovcore::detail {
bool IsThreadKill(const XError&);
void PassThreadKill();
}  // namespace ovcore::detail
bool Known(const XError&);
void Work();
void Log();

int AsksForTheKill() {
    try {
        Work();
    } catch (const XError& e) {
        // Must come before the return, which would turn a kill into the plain result 1.
        if (ovcore::detail::IsThreadKill(e)) throw;
        return 1;
    }
    return 0;
}

int PassesIt() {
    try {
        Work();
    } catch (...) {
        // Called inside the handler, while the caught exception is still the current one.
        ovcore::detail::PassThreadKill();
        return 1;
    }
    return 0;
}

void KeepsOnlyWhatItKnows() {
    try {
        Work();
    } catch (const XError& e) {
        // This rethrow leaves the function: the catch (...) below guards only the try block, not
        // its sibling handler.
        if (!Known(e)) throw;
    } catch (...) {  // no XError comes here
        Log();
    }
}

int TakesNoXError() {
    try {
        Work();
    } catch (int) {
        return 1;
    }
    return 0;
}
