// A program that is only ever chosen in file dialogs, never run.
int main() { return 0; }
