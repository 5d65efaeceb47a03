// velmora-baskool: the weighbridge workstation's desktop program.
#include "lib/run_app.h"

int main() { velmora::lib::run_app(); }
