// Placeholder until the signal name table generator is built.
int main() { return 2; }
