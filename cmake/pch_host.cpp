// Compiles the precompiled headers of cmake/Halvo.cmake; it has nothing of its own.
int main() { return 0; }
