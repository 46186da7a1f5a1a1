// quarinit.exe: initializes the distribution copy of quardel.exe in the
// current directory with its own key block.
#include "quarinit/initializer.h"

int main() { return quarinit::run(); }
