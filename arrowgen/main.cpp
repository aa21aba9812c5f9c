// ptrglyph / altglyph: no arguments; reads ARROW_INPUT from the current
// directory and writes ARROW_OUTPUT there. The build sets both names,
// ARROW_AFTER_COMMENT, the text that follows the header comment, and
// ARROW_PROGRAM, the name --version prints.
#include "arrow.h"
#include "signal_cleanup.h"

int main(int argc, char** argv) {
  pixmill::install_signal_cleanup();
  return pixmill::arrow_main(argc, argv, {ARROW_PROGRAM, ARROW_INPUT, ARROW_OUTPUT, ARROW_AFTER_COMMENT});
}
