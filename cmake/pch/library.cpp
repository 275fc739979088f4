// Defines a single function that takes nothing and returns 0.
int tirm_pch_library() {
    return 0;
}
