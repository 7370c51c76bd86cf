// The velmora executable.
#include "native/shell/gtk/run.h"

int main() { velmora::main_entry(); }
