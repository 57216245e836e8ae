// The start-up floor: a program that does nothing, linked like the release
// binary.
int main() { return 0; }
