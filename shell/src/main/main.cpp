// Quelmar's desktop shell: one window onto the engine's pages.
#include "main/assembly.h"

int main() { quelmar::run_shell(); }
