// Velmora.exe, a Windows GUI program.
#include "native/shell/win32/run.h"

int main() { velmora::main_entry(); }
