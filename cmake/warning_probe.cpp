// Compiled only by the test tirm_warnings_are_errors: its one warning must stop
// the build when warnings are errors.
int warning_probe() {
    int unused = 0;
    return 0;
}
